// The levels kernel works the brightness out 16 pixels at a time (tenths by multiply and shift)
// and counts pixels per brightness instead of filling the histogram. Its levels must be exactly
// those of the plain code: checked on noisy planes holding any 16-bit value, on smooth ones, on
// the brightest possible picture and at several norm percentages, wanted counts beyond the
// picture area included.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "levels.hpp"
#include "noise.hpp"
#include "simd/kernels.hpp"

namespace {

using pelgrane::SamplePlane;

// The vector kernel gives the levels of the plain code, both levels to work out.
void expect_plain_levels(const SamplePlane& r, const SamplePlane& g, const SamplePlane& b,
                         float norm) {
    const pelgrane::StageKernels* vector = pelgrane::vector_kernels();
    if (vector == nullptr) GTEST_SKIP() << "no vector kernels on this processor";
    pelgrane::ConversionSettings s;
    s.norm_percent = norm;
    const auto scratch = std::make_unique<pelgrane::KernelScratch>();
    SamplePlane spare;
    spare.fill(-1);  // counts start from whatever the plane held
    int black = -1, white = -1, want_black = -1, want_white = -1;
    vector->find_levels(r, g, b, s, black, white, *scratch, spare);
    pelgrane::find_levels(r, g, b, s, want_black, want_white);
    EXPECT_EQ(black, want_black);
    EXPECT_EQ(white, want_white);
}

TEST(LevelsPaths, FloatTenthIsTheIntegerDivisionForEveryWeightedSample) {
    for (int x = 0; x <= 6 * 65535; ++x)
        ASSERT_EQ(static_cast<int>(static_cast<float>(x) / 10.0f), x / 10) << x;
}

// The split x = 10q + d behind the 16-bit brightness: q by multiply and shift, the weighted
// tenths from q and a table over d.
TEST(LevelsPaths, MultiplyShiftTenthsAreTheIntegerDivisions) {
    const int three_tenths[10] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2};
    const int six_tenths[10] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5};
    for (int x = 0; x <= 65535; ++x) {
        const int q = (x * 52429u) >> 19;
        ASSERT_EQ(q, x / 10) << x;
        ASSERT_EQ(3 * q + three_tenths[x - 10 * q], (3 * x) / 10) << x;
        ASSERT_EQ(6 * q + six_tenths[x - 10 * q], (6 * x) / 10) << x;
    }
}

TEST(LevelsPaths, MatchThePlainCode) {
    struct Kind {
        int low, span;
    };
    // {-1, 1}: every sample 65535, the brightest picture there is.
    const Kind kinds[] = {{0, 65536}, {-32768, 65536}, {0, 7000}, {3000, 40},
                          {0, 12},    {0, 2},          {-1, 1}};
    test_support::Noise noise(7);
    for (const Kind& kind : kinds) {
        SamplePlane r, g, b;
        for (SamplePlane* p : {&r, &g, &b})
            for (int i = 0; i < pelgrane::plane_rows; ++i)
                for (int j = 0; j < pelgrane::plane_cols; ++j)
                    (*p)[i][j] = static_cast<std::int16_t>(noise.in_range(kind.low, kind.span));
        for (float norm : {0.5f, 0.0f, 0.01f, 3.0f, 49.0f, 100.0f, 100.01f, 1e30f}) {
            SCOPED_TRACE(testing::Message() << kind.low << "+" << kind.span << " norm " << norm);
            expect_plain_levels(r, g, b, norm);
        }
    }
}

// Pictures whose pixels on a regular grid over the picture area are darker (or brighter) than
// all others, so that a sample taken along such a grid misjudges how many dark or bright
// pixels there are.
TEST(LevelsPaths, MatchThePlainCodeOnGridPatterns) {
    for (const int step : {16, 32, 64, 250})
        for (const bool dark_grid : {true, false}) {
            SamplePlane r, g, b;
            test_support::Noise noise(11);
            for (int i = 1; i <= 241; ++i)
                for (int j = 2; j <= 501; ++j) {
                    const int k = (i - 1) * 500 + (j - 2);
                    const bool on_grid = k % step == 0;
                    const int spread = noise.in_range(0, 200);
                    const int level = on_grid == dark_grid ? 100 + spread : 30000 + spread;
                    for (SamplePlane* p : {&r, &g, &b}) (*p)[i][j] = static_cast<std::int16_t>(level);
                }
            for (float norm : {0.5f, 0.01f, 1.5f}) {
                SCOPED_TRACE(testing::Message() << "step " << step << (dark_grid ? " dark" : " bright")
                                                << " norm " << norm);
                expect_plain_levels(r, g, b, norm);
            }
        }
}

}  // namespace
