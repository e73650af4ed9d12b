// The 3 x 3 sharpening filter over the finished planes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sharpen.hpp"
#include "noise.hpp"

namespace {

using pelgrane::ConversionSettings;
using pelgrane::SamplePlane;

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

struct Planes {
    SamplePlane red, green, blue;
};

void sharpen(Planes& p, std::int32_t opt_lev) {
    ConversionSettings s;
    s.opt_lev = opt_lev;
    pelgrane::sharpen_planes(p.red, p.green, p.blue, s);
}

// Row 1, column 3 is the first position filtered, so all eight of its neighbours still hold
// their old values: v = centre weight x sample - 8 x neighbour, then / divisor, then 0 to 255.
TEST(Sharpen, WeightsFollowTheLevel) {
    struct Case {
        std::int32_t opt_lev;
        int sample, neighbours, want;
    };
    const Case cases[] = {
        {1, 100, 90, 102},   // (40 x 100 - 720) / 32
        {2, 100, 90, 105},   // (2300 - 720) / 15 = 105.33
        {2, 90, 100, 84},    // (2070 - 800) / 15 = 84.67
        {3, 100, 90, 108},   // / 10
        {4, 100, 90, 111},   // / 7
        {5, 100, 90, 116},   // / 5
        {6, 100, 90, 120},   // / 4
        {7, 100, 90, 126},   // / 3
        {8, 100, 90, 126},
        {9, 100, 90, 140},   // / 2
        {11, 100, 90, 140},
        {12, 100, 90, 180},  // centre 9, no division
        {16, 100, 90, 180},
        {17, 100, 90, 180},
        {int_max, 100, 90, 180},
        {12, 200, 100, 255},  // 1000
        {12, 50, 100, 0},     // -350
        {0, 100, 90, 100},    // strength 1: (10700 - 720) / 99 = 100.8
        {-4, 100, 90, 100},
        {int_min, 100, 90, 100},
    };
    for (const Case& c : cases) {
        Planes p;
        for (auto* plane : {&p.red, &p.green, &p.blue}) {
            plane->fill(static_cast<std::int16_t>(c.neighbours));
            (*plane)[1][3] = static_cast<std::int16_t>(c.sample);
        }
        sharpen(p, c.opt_lev);
        EXPECT_EQ(p.red[1][3], c.want) << "level " << c.opt_lev;
        EXPECT_EQ(p.green[1][3], c.want) << "level " << c.opt_lev;
        EXPECT_EQ(p.blue[1][3], c.want) << "level " << c.opt_lev;
    }
}

TEST(Sharpen, FlatAreasKeepTheirLevel) {
    for (std::int32_t level : {int_min, 1, 2, 5, 9, 12, 17, int_max})
        for (std::int16_t v : {0, 100, 255}) {
            Planes p;
            p.red.fill(v);
            p.green.fill(v);
            p.blue.fill(v);
            const Planes before = p;
            sharpen(p, level);
            EXPECT_TRUE(p.red == before.red && p.green == before.green && p.blue == before.blue)
                << "level " << level << " value " << v;
        }
}

// In place: when a sample is computed its left neighbour and the row above already hold new
// values. Reading only old values would give 93 at all eight neighbours and 253 in the centre.
TEST(Sharpen, WorksInPlaceAroundOneBrightSample) {
    Planes p;
    p.red.fill(100);
    p.green.fill(100);
    p.blue.fill(100);
    p.red[10][10] = 200;
    sharpen(p, 2);
    const int want[4][4] = {{93, 93, 93, 100},
                            {94, 255, 90, 101},
                            {90, 91, 90, 101},
                            {101, 101, 101, 100}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(p.red[9 + r][9 + c], want[r][c]) << 9 + r << "," << 9 + c;
    // The other planes are flat and are filtered from their own samples only.
    for (int i = 0; i < pelgrane::plane_rows; ++i)
        for (int j = 0; j < pelgrane::plane_cols; ++j) {
            ASSERT_EQ(p.green[i][j], 100);
            ASSERT_EQ(p.blue[i][j], 100);
        }
}

// The filter as a plain loop of one position at a time, straight from its definition.
void sharpen_one_by_one(SamplePlane& p, int centre, int divisor) {
    for (int i = 1; i <= 373; ++i)
        for (int j = 3; j <= 500; ++j) {
            int v = centre * p[i][j] - (p[i - 1][j - 1] + p[i - 1][j] + p[i - 1][j + 1] +
                                        p[i][j - 1] + p[i][j + 1] + p[i + 1][j - 1] +
                                        p[i + 1][j] + p[i + 1][j + 1]);
            if (divisor > 1) v /= divisor;
            p[i][j] = static_cast<std::int16_t>(v > 255 ? 255 : v < 0 ? 0 : v);
        }
}

// Textured planes with steps and out-of-range samples, at every distinct strength, give the
// same as the one-at-a-time loop.
TEST(Sharpen, MatchesThePlainLoopAtEveryStrength) {
    struct Case {
        std::int32_t opt_lev;
        int centre, divisor;
    };
    const Case cases[] = {{1, 40, 32}, {2, 23, 15}, {3, 18, 10}, {4, 15, 7},  {5, 13, 5},
                          {6, 12, 4},  {7, 11, 3},  {9, 10, 2},  {12, 9, 1},  {0, 107, 99}};
    test_support::Noise noise(7);
    auto next = [&noise] { return noise.next() >> 16; };
    for (const Case& c : cases) {
        Planes p;
        for (auto* plane : {&p.red, &p.green, &p.blue})
            for (int i = 0; i < pelgrane::plane_rows; ++i)
                for (int j = 0; j < pelgrane::plane_cols; ++j) {
                    const unsigned r = next();
                    (*plane)[i][j] = r % 50 == 0 ? static_cast<std::int16_t>(r)  // any 16 bits
                                     : static_cast<std::int16_t>((i / 7 * 40 + j / 5 * 9 + r % 30) % 256);
                }
        Planes want = p;
        sharpen_one_by_one(want.red, c.centre, c.divisor);
        sharpen_one_by_one(want.green, c.centre, c.divisor);
        sharpen_one_by_one(want.blue, c.centre, c.divisor);
        sharpen(p, c.opt_lev);
        EXPECT_TRUE(p.red == want.red) << "level " << c.opt_lev;
        EXPECT_TRUE(p.green == want.green) << "level " << c.opt_lev;
        EXPECT_TRUE(p.blue == want.blue) << "level " << c.opt_lev;
    }
}

// Any 16-bit samples at any level: the rewritten region ends in 0 to 255, rows 0 and 374 and
// columns 0 to 2 and 501 to 511 are left as they were.
TEST(Sharpen, RewritesOnlyTheInnerRegion) {
    test_support::Noise noise(99);
    auto next = [&noise] { return static_cast<std::int16_t>(noise.next() >> 16); };
    for (std::int32_t level : {int_min, 2, 12, int_max}) {
        Planes p;
        for (auto* plane : {&p.red, &p.green, &p.blue})
            for (int i = 0; i < pelgrane::plane_rows; ++i)
                for (int j = 0; j < pelgrane::plane_cols; ++j) (*plane)[i][j] = next();
        const Planes before = p;
        sharpen(p, level);
        for (int i = 0; i < pelgrane::plane_rows; ++i)
            for (int j = 0; j < pelgrane::plane_cols; ++j) {
                const bool inner = i >= 1 && i <= 373 && j >= 3 && j <= 500;
                for (auto [now, was] :
                     {std::pair{&p.red, &before.red}, std::pair{&p.green, &before.green},
                      std::pair{&p.blue, &before.blue}}) {
                    if (inner)
                        ASSERT_TRUE((*now)[i][j] >= 0 && (*now)[i][j] <= 255) << i << "," << j;
                    else
                        ASSERT_EQ((*now)[i][j], (*was)[i][j]) << level << ": " << i << "," << j;
                }
            }
    }
}

}  // namespace
