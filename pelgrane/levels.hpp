#pragma once
// Black and white levels from the brightness histogram of the picture area.

#include <cstdint>

#include "planes.hpp"
#include "settings.hpp"

namespace pelgrane {

// Brightness of one pixel; each sample is taken as an unsigned 16-bit value.
int pixel_brightness(std::int16_t red, std::int16_t green, std::int16_t blue);

// The number of pixels that norm_percent per cent of the picture area amounts to. Never negative;
// a percentage above 100 (however large, infinity included) gives more than the area holds.
std::int64_t norm_count(float norm_percent);

// Computes each level that holds -1 on entry; a level holding anything else is left alone.
void find_levels(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 const ConversionSettings& settings, int& black_level, int& white_level);

// The pieces of the stage that its vector kernel (simd/levels.cpp) shares.
namespace levels {

inline constexpr int histogram_top = 4096;  // bin of the pixels at the largest brightness

// A pixel of brightness 0 holds red <= 3, green <= 1 and blue <= 9: each weighted tenth
// truncates to 0. A black level at 9 sends every sample of such a picture to 0.
inline constexpr int darkest_brightness_zero_sample = 9;

// The level at the lower edge of a histogram bin.
int level_of_bin(int max_brightness, int bin);

}  // namespace levels

}  // namespace pelgrane
