// find_levels works the brightness out 8 pixels at a time (float division by 10) and counts
// pixels per brightness before binning them, on processors that allow it. The levels must be
// exactly those of the plain rule: checked on noisy planes holding any 16-bit value, on smooth
// ones and at several norm percentages.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "levels.hpp"

namespace {

using pelgrane::SamplePlane;

// The plain rule, one pixel at a time.
void plain_levels(const SamplePlane& r, const SamplePlane& g, const SamplePlane& b, float norm,
                  int& black, int& white) {
    int top = 0;
    for (int i = 1; i <= 241; ++i)
        for (int j = 2; j <= 501; ++j) top = std::max(top, pelgrane::pixel_brightness(r[i][j], g[i][j], b[i][j]));
    if (top == 0) {
        black = 9, white = 10;
        return;
    }
    std::array<int, 4097> histogram{};
    for (int i = 1; i <= 241; ++i)
        for (int j = 2; j <= 501; ++j) ++histogram[pelgrane::pixel_brightness(r[i][j], g[i][j], b[i][j]) * 4096 / top];
    const std::int64_t wanted = pelgrane::norm_count(norm);
    int k = 0;
    if (wanted >= 1) {
        std::int64_t sum = 0;
        do sum += histogram[k++];
        while (k <= 4096 && sum < wanted);
    }
    black = (top * k + 2048) / 4096;
    k = 4096;
    if (wanted >= 1) {
        std::int64_t sum = 0;
        do sum += histogram[k--];
        while (k >= 0 && sum < wanted);
    }
    white = (top * k + 2048) / 4096;
}

TEST(LevelsPaths, FloatTenthIsTheIntegerDivisionForEveryWeightedSample) {
    for (int x = 0; x <= 6 * 65535; ++x)
        ASSERT_EQ(static_cast<int>(static_cast<float>(x) / 10.0f), x / 10) << x;
}

TEST(LevelsPaths, MatchThePlainRule) {
    struct Kind {
        int low, span;
    };
    const Kind kinds[] = {{0, 65536}, {-32768, 65536}, {0, 7000}, {3000, 40}, {0, 12}, {0, 2}};
    std::uint32_t seed = 7;
    for (const Kind& kind : kinds) {
        SamplePlane r, g, b;
        for (SamplePlane* p : {&r, &g, &b})
            for (int i = 0; i < pelgrane::plane_rows; ++i)
                for (int j = 0; j < pelgrane::plane_cols; ++j) {
                    seed = seed * 1664525u + 1013904223u;
                    (*p)[i][j] = static_cast<std::int16_t>(kind.low + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(kind.span)));
                }
        for (float norm : {0.5f, 0.0f, 3.0f, 49.0f, 100.0f}) {
            SCOPED_TRACE(testing::Message() << kind.low << "+" << kind.span << " norm " << norm);
            pelgrane::ConversionSettings s;
            s.norm_percent = norm;
            int black = -1, white = -1, want_black = 0, want_white = 0;
            pelgrane::find_levels(r, g, b, s, black, white);
            plain_levels(r, g, b, norm, want_black, want_white);
            EXPECT_EQ(black, want_black);
            EXPECT_EQ(white, want_white);
        }
    }
}

}  // namespace
