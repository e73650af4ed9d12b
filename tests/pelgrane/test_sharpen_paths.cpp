// The sharpening kernel runs as a wavefront of rows. Every plane must come out exactly as the
// plain code, one position at a time, leaves it: compared on whole noisy planes, at every
// strength, for planes in the tone curve's 0 to 255 and for planes holding any 16-bit value.
#include <gtest/gtest.h>

#include <memory>
#include <cstdint>
#include <string>

#include "noise.hpp"
#include "sharpen.hpp"
#include "simd/kernels.hpp"

namespace {

using pelgrane::SamplePlane;

// Reproducible noise over the whole plane, `span` levels wide from `low`.
void fill_noise(SamplePlane& p, std::uint32_t seed, int low, int span) {
    test_support::Noise noise(seed);
    for (int i = 0; i < pelgrane::plane_rows; ++i)
        for (int j = 0; j < pelgrane::plane_cols; ++j)
            p[i][j] = static_cast<std::int16_t>(noise.in_range(low, span));
}

struct PlaneKind {
    const char* name;
    int low, span;
    // Columns 0, 1 and 502 to 511 are never read: any 16-bit value there, next to levels in the
    // filter's columns, must neither change the result nor be changed.
    bool wild_margins = false;
};

void fill_margins(SamplePlane& p, std::uint32_t seed) {
    test_support::Noise noise(seed);
    for (int i = 0; i < pelgrane::plane_rows; ++i)
        for (int j : {0, 1, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511})
            p[i][j] = static_cast<std::int16_t>(noise.next() >> 16);
}

class SharpenPaths : public testing::TestWithParam<PlaneKind> {};

TEST_P(SharpenPaths, EveryLevelMatchesThePlainCode) {
    const pelgrane::StageKernels* vector = pelgrane::vector_kernels();
    if (vector == nullptr) GTEST_SKIP() << "no vector kernels on this processor";
    const auto scratch = std::make_unique<pelgrane::KernelScratch>();
    const PlaneKind kind = GetParam();
    for (std::int32_t level : {1, 2, 3, 4, 5, 6, 7, 9, 12, 17, -3}) {
        SCOPED_TRACE(level);
        SamplePlane red, green, blue;
        fill_noise(red, 1u + static_cast<std::uint32_t>(level), kind.low, kind.span);
        fill_noise(green, 100u + static_cast<std::uint32_t>(level), kind.low, kind.span);
        fill_noise(blue, 200u + static_cast<std::uint32_t>(level), kind.low, kind.span);
        // Smooth areas too, where the filter's results sit near the middle of the range.
        for (int i = 150; i < 250; ++i)
            for (int j = 0; j < pelgrane::plane_cols; ++j) green[i][j] = static_cast<std::int16_t>(kind.low + (i + j) % kind.span);
        if (kind.wild_margins) {
            fill_margins(red, 300u);
            fill_margins(green, 400u);
            fill_margins(blue, 500u);
        }
        SamplePlane want_red = red, want_green = green, want_blue = blue;
        pelgrane::ConversionSettings settings;
        settings.opt_lev = level;
        pelgrane::sharpen_planes(want_red, want_green, want_blue, settings);
        vector->sharpen_planes(red, green, blue, settings, *scratch);
        EXPECT_TRUE(red == want_red);
        EXPECT_TRUE(green == want_green);
        EXPECT_TRUE(blue == want_blue);
    }
}

INSTANTIATE_TEST_SUITE_P(Planes, SharpenPaths,
                         testing::Values(PlaneKind{"levels", 0, 256}, PlaneKind{"dark", 0, 12},
                                         PlaneKind{"bright", 240, 16},
                                         PlaneKind{"any_16_bit", -32768, 65536},
                                         PlaneKind{"just_above", 0, 257},
                                         PlaneKind{"levels_wild_margins", 0, 256, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
