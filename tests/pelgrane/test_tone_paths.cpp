// The tone pass and the row stretch run 16 and 32 samples at a time with gathers on processors
// that allow it. Whatever the path, the planes must come out as the plain rules give them:
// compared here with a transcription, on noisy planes that hold any 16-bit value, noisy raw rows
// and several black and white levels, gammas and highlight thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tone_curve.hpp"

namespace {

using pelgrane::RawRows;
using pelgrane::SamplePlane;

std::uint32_t next(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Rows 1 to 241 mapped (grey where the raw sample and a direct neighbour reach the threshold)
// into rows 0 to 240, then stretched to 375 rows by the 32-bit float rule.
void plain_map_and_stretch(SamplePlane* planes[3], int black, int white, const RawRows& raw,
                           const pelgrane::ConversionSettings& s) {
    const auto table = pelgrane::build_gamma_table(white - black, s.gamma_value);
    const int t = s.highlight_threshold;
    for (int i = 1; i <= 241; ++i)
        for (int j = 2; j <= 501; ++j) {
            const bool grey = raw[i][j] >= t && (raw[i][j - 1] >= t || raw[i][j + 1] >= t ||
                                                 raw[i - 1][j] >= t || raw[i + 1][j] >= t);
            for (int c = 0; c < 3; ++c) {
                SamplePlane& p = *planes[c];
                p[i - 1][j] = static_cast<std::int16_t>(
                    grey ? raw[i][j] : pelgrane::lookup_tone(p[i][j], black, white, table));
            }
        }
    const float ratio = 0.64266664f;
    for (int c = 0; c < 3; ++c) {
        SamplePlane& p = *planes[c];
        for (int row = 374; row >= 0; --row) {
            const float a = static_cast<float>(static_cast<double>(row) * ratio);
            const float b = static_cast<float>(static_cast<double>(row + 1) * ratio);
            const int s0 = static_cast<int>(a);
            int s1 = static_cast<int>(b);
            if (static_cast<float>(s1) == b) --s1;
            for (int j = 2; j <= 501; ++j) {
                if (s1 == s0) {
                    p[row][j] = p[s0][j];
                    continue;
                }
                const float q = static_cast<float>(static_cast<double>(s1) / ratio);
                const int w0 = static_cast<int>(256.0 * (static_cast<double>(q) - row));
                const int w1 = static_cast<int>(256.0 * (row + 1 - static_cast<double>(q)));
                p[row][j] = static_cast<std::int16_t>((128 + w0 * p[s0][j] + w1 * p[s1][j]) / 256);
            }
        }
    }
}

struct ToneCase {
    int black, white;
    float gamma;
    int threshold;
    int raw_low;  // raw samples from here to 255
};

TEST(TonePaths, MatchThePlainRules) {
    const ToneCase cases[] = {{100, 1100, 0.5f, 255, 0},  {0, 6528, 0.5f, 255, 200},
                              {5000, 5001, 1.0f, 200, 150}, {-300, 40000, 0.3f, 0, 0},
                              {9, 10, 0.5f, 128, 100},     {2000, 2500, -1.0f, 255, 250},
                              // levels outside the 16-bit range on one side or both
                              {40000, 50000, 0.5f, 255, 0}, {-50000, -40000, 0.5f, 255, 0},
                              {-70000, 70000, 2.2f, 250, 240}, {-32768, 32767, 0.5f, 255, 200}};
    std::uint32_t seed = 42;
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.black << ".." << c.white << " gamma " << c.gamma
                                        << " threshold " << c.threshold);
        SamplePlane red, green, blue;
        RawRows raw;
        for (SamplePlane* p : {&red, &green, &blue})
            for (int i = 0; i < pelgrane::plane_rows; ++i)
                for (int j = 0; j < pelgrane::plane_cols; ++j)
                    (*p)[i][j] = static_cast<std::int16_t>(next(seed) % 3 == 0
                                                               ? static_cast<int>(next(seed) % 65536) - 32768
                                                               : c.black - 50 + static_cast<int>(next(seed) % static_cast<std::uint32_t>(c.white - c.black + 100)));
        // The extreme levels somewhere in every plane.
        for (SamplePlane* p : {&red, &green, &blue}) {
            (*p)[1][2] = -32768;
            (*p)[241][501] = 32767;
            (*p)[120][300] = -32768;
            (*p)[121][301] = 32767;
        }
        for (int i = 0; i < pelgrane::plane_rows; ++i)
            for (int j = 0; j < pelgrane::plane_cols; ++j)
                raw[i][j] = static_cast<std::uint8_t>(c.raw_low + static_cast<int>(next(seed) % static_cast<std::uint32_t>(256 - c.raw_low)));
        pelgrane::ConversionSettings s;
        s.gamma_value = c.gamma;
        s.highlight_threshold = static_cast<std::uint8_t>(c.threshold);

        SamplePlane want_red = red, want_green = green, want_blue = blue;
        SamplePlane* want[3] = {&want_red, &want_green, &want_blue};
        plain_map_and_stretch(want, c.black, c.white, raw, s);
        ASSERT_TRUE(pelgrane::map_tones_and_stretch(red, green, blue, c.black, c.white, raw, s));
        EXPECT_TRUE(red == want_red);
        EXPECT_TRUE(green == want_green);
        EXPECT_TRUE(blue == want_blue);
    }
}

}  // namespace
