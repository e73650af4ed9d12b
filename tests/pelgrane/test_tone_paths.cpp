// The tone pass and the row stretch kernels work 16 and 32 samples at a time with gathers. The
// planes must come out as the plain code gives them: compared on noisy planes that hold any
// 16-bit value, noisy raw rows and several black and white levels, gammas and highlight
// thresholds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "noise.hpp"
#include "simd/kernels.hpp"
#include "tone_curve.hpp"

namespace {

using pelgrane::RawRows;
using pelgrane::SamplePlane;

struct ToneCase {
    int black, white;
    float gamma;
    int threshold;
    int raw_low;  // raw samples from here to 255
};

TEST(TonePaths, MatchThePlainCode) {
    const pelgrane::StageKernels* vector = pelgrane::vector_kernels();
    if (vector == nullptr) GTEST_SKIP() << "no vector kernels on this processor";
    const auto scratch = std::make_unique<pelgrane::KernelScratch>();
    const ToneCase cases[] = {{100, 1100, 0.5f, 255, 0},  {0, 6528, 0.5f, 255, 200},
                              {5000, 5001, 1.0f, 200, 150}, {-300, 40000, 0.3f, 0, 0},
                              {9, 10, 0.5f, 128, 100},     {2000, 2500, -1.0f, 255, 250},
                              // levels outside the 16-bit range on one side or both
                              {40000, 50000, 0.5f, 255, 0}, {-50000, -40000, 0.5f, 255, 0},
                              {-70000, 70000, 2.2f, 250, 240}, {-32768, 32767, 0.5f, 255, 200}};
    test_support::Noise noise(42);
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.black << ".." << c.white << " gamma " << c.gamma
                                        << " threshold " << c.threshold);
        SamplePlane red, green, blue;
        RawRows raw;
        for (SamplePlane* p : {&red, &green, &blue})
            for (int i = 0; i < pelgrane::plane_rows; ++i)
                for (int j = 0; j < pelgrane::plane_cols; ++j)
                    (*p)[i][j] = static_cast<std::int16_t>(
                        noise.below(3) == 0
                            ? noise.in_range(-32768, 65536)
                            : noise.in_range(c.black - 50, c.white - c.black + 100));
        // The extreme levels somewhere in every plane.
        for (SamplePlane* p : {&red, &green, &blue}) {
            (*p)[1][2] = -32768;
            (*p)[241][501] = 32767;
            (*p)[120][300] = -32768;
            (*p)[121][301] = 32767;
        }
        for (int i = 0; i < pelgrane::plane_rows; ++i)
            for (int j = 0; j < pelgrane::plane_cols; ++j)
                raw[i][j] = static_cast<std::uint8_t>(noise.in_range(c.raw_low, 256 - c.raw_low));
        pelgrane::ConversionSettings s;
        s.gamma_value = c.gamma;
        s.highlight_threshold = static_cast<std::uint8_t>(c.threshold);

        SamplePlane want_red = red, want_green = green, want_blue = blue;
        ASSERT_TRUE(pelgrane::map_tones_and_stretch(want_red, want_green, want_blue, c.black,
                                                    c.white, raw, s));
        const auto table = pelgrane::gamma_table_between(c.black, c.white, s.gamma_value);
        vector->map_tones(red, green, blue, c.black, c.white, table, raw, s.highlight_threshold,
                          *scratch);
        for (SamplePlane* p : {&red, &green, &blue}) vector->stretch_rows(*p);
        EXPECT_TRUE(red == want_red);
        EXPECT_TRUE(green == want_green);
        EXPECT_TRUE(blue == want_blue);
    }
}

}  // namespace
