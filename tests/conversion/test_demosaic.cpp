// Demosaicing: flat fields stay flat, every site keeps its own level, sharp grey edges get no
// colour fringes, any mosaic size is read only inside, and the results do not depend on the
// scratch space's past.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "demosaic.hpp"
#include "demosaic_paths.hpp"

namespace {

using conversion::Mosaic;

struct Colours {
    std::vector<float> red, green, blue;
};

// The level site (x, y) of a G R / B G mosaic measures of a scene of linear red, green, blue.
float measured(float red, float green, float blue, int x, int y) {
    if ((y & 1) == 0) return (x & 1) == 0 ? green : red;
    return (x & 1) == 0 ? blue : green;
}

std::vector<float> mosaic_of(int w, int h, const std::function<std::array<float, 3>(int, int)>& scene) {
    std::vector<float> sites(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto c = scene(x, y);
            sites[std::size_t(y) * std::size_t(w) + std::size_t(x)] = measured(c[0], c[1], c[2], x, y);
        }
    return sites;
}

Colours demosaiced(int w, int h, const std::vector<float>& sites, std::vector<float>& scratch) {
    const std::size_t n = std::size_t(w) * std::size_t(h);
    Colours out{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
    conversion::demosaic(Mosaic{w, h, sites}, out.red, out.green, out.blue, scratch);
    return out;
}

Colours demosaiced(int w, int h, const std::vector<float>& sites) {
    std::vector<float> scratch;
    return demosaiced(w, h, sites, scratch);
}

TEST(Demosaic, FlatFieldsStayFlatAtEverySizeAndBorder) {
    struct Case {
        int w, h;
        float red, green, blue;
    };
    for (const Case c : {Case{2, 2, 0.4f, 0.4f, 0.4f}, Case{4, 2, 0.6f, 0.3f, 0.1f}, Case{2, 6, 0.05f, 0.5f, 0.9f},
                         Case{30, 22, 0.6f, 0.3f, 0.1f}, Case{64, 48, 0.0f, 1.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const auto sites = mosaic_of(c.w, c.h, [&](int, int) { return std::array{c.red, c.green, c.blue}; });
        const Colours out = demosaiced(c.w, c.h, sites);
        for (std::size_t i = 0; i < sites.size(); ++i) {
            ASSERT_NEAR(out.red[i], c.red, 1e-6f) << "site " << i;
            ASSERT_NEAR(out.green[i], c.green, 1e-6f) << "site " << i;
            ASSERT_NEAR(out.blue[i], c.blue, 1e-6f) << "site " << i;
        }
    }
}

TEST(Demosaic, EachSiteKeepsItsOwnLevelAndResultsDoNotDependOnScratch) {
    const int w = 40, h = 26;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-0.02f, 1.02f);
    std::vector<float> sites(std::size_t(w) * std::size_t(h));
    for (float& s : sites) s = level(random);
    std::vector<float> scratch;
    const Colours first = demosaiced(w, h, sites, scratch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const float own = measured(first.red[i], first.green[i], first.blue[i], x, y);
            ASSERT_EQ(own, sites[i]) << "site " << x << ", " << y;
            ASSERT_TRUE(std::isfinite(first.red[i]) && std::isfinite(first.green[i]) && std::isfinite(first.blue[i]));
        }
    // Scratch left by a larger mosaic, then filled with garbage: the same results, bit for bit.
    demosaiced(90, 70, std::vector<float>(90 * 70, 0.7f), scratch);
    std::fill(scratch.begin(), scratch.end(), std::numeric_limits<float>::quiet_NaN());
    const Colours again = demosaiced(w, h, sites, scratch);
    EXPECT_EQ(again.red, first.red);
    EXPECT_EQ(again.green, first.green);
    EXPECT_EQ(again.blue, first.blue);
}

// The stages compiled for AVX2 give the plain code's values bit for bit: random levels (some a
// little below 0, some exactly 0 or -0), at a small size and at one wider than a vector's
// multiple.
TEST(Demosaic, VectorStagesGiveThePlainValues) {
    const conversion::DemosaicStages vector = conversion::vector_demosaic();
    if (vector == nullptr) GTEST_SKIP() << "no vector stages on this processor or in this build";
    std::mt19937 random(29);
    std::uniform_real_distribution<float> level(-0.02f, 1.02f);
    for (const auto [w, h] : {std::array{6, 4}, std::array{134, 58}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const std::size_t n = std::size_t(w) * std::size_t(h);
        std::vector<float> sites(n);
        for (std::size_t i = 0; i < n; ++i) sites[i] = i % 11 == 0 ? 0.0f : i % 13 == 0 ? -0.0f : level(random);
        Colours plain{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)}, wide = plain;
        const Mosaic mosaic{w, h, sites};
        std::vector<float> scratch(conversion::demosaic_scratch_size(mosaic));
        conversion::plain_demosaic()(mosaic, plain.red, plain.green, plain.blue, scratch);
        std::fill(scratch.begin(), scratch.end(), 0.0f);
        vector(mosaic, wide.red, wide.green, wide.blue, scratch);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(wide.red[i]), std::bit_cast<std::uint32_t>(plain.red[i])) << "site " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(wide.green[i]), std::bit_cast<std::uint32_t>(plain.green[i])) << "site " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(wide.blue[i]), std::bit_cast<std::uint32_t>(plain.blue[i])) << "site " << i;
        }
    }
}

// A grey scene's sharp edges, vertical, horizontal and diagonal, at several offsets to the
// pattern, each site the mean over its area (as the sensor sees the edge): the picture stays grey
// along rows and columns, within a tenth of the step along diagonals (bilinear interpolation
// fringes them all by a third to three quarters of the step).
TEST(Demosaic, SharpGreyEdgesGetNoColourFringes) {
    const int w = 48, h = 40;
    const float dark = 0.04f, light = 0.8f;
    struct Case {
        const char* name;
        std::function<bool(double, double)> lit;
        float bound;  // of the fringes, a fraction of the step
    };
    const Case cases[] = {{"vertical", [](double x, double) { return x >= 23; }, 0.01f},
                          {"vertical, other phase", [](double x, double) { return x >= 24.4; }, 0.01f},
                          {"horizontal", [](double, double y) { return y >= 19; }, 0.01f},
                          {"horizontal, other phase", [](double, double y) { return y >= 20.3; }, 0.01f},
                          {"diagonal", [](double x, double y) { return x + y >= 44.5; }, 0.1f},
                          {"other diagonal", [](double x, double y) { return x - y >= 7.2; }, 0.1f},
                          {"a line two sites wide", [](double x, double) { return x >= 23 && x < 25; }, 0.01f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sites = mosaic_of(w, h, [&](int x, int y) {
            int count = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) count += c.lit(x + (i + 0.5) / 8, y + (j + 0.5) / 8) ? 1 : 0;
            const float v = dark + (light - dark) * float(count) / 64;
            return std::array{v, v, v};
        });
        const Colours out = demosaiced(w, h, sites);
        float worst = 0;
        for (std::size_t i = 0; i < sites.size(); ++i)
            worst = std::max({worst, std::fabs(out.red[i] - out.green[i]), std::fabs(out.blue[i] - out.green[i])});
        EXPECT_LT(worst, c.bound * (light - dark));
    }
}

}  // namespace
