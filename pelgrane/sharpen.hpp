#pragma once
// The 3 x 3 sharpening filter, in place, from opt_lev.

#include <algorithm>
#include <array>
#include <cstdint>

#include "planes.hpp"
#include "settings.hpp"

namespace pelgrane {

void sharpen_planes(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                    const ConversionSettings& settings);

// The strengths of the filter, which its vector kernel (simd/sharpen.cpp) shares.
namespace sharpening {

inline constexpr int first_row = 1, last_row = 373;  // rows 0 and 374 are neighbours only
inline constexpr int first_col = 3, last_col = 500;  // columns 2 and 501 likewise

// The divisor base - 1 for each base = 100 / strength that strengths 1 to 50 give.
inline constexpr std::array<int, 10> possible_divisors{99, 32, 15, 10, 7, 5, 4, 3, 2, 1};

// Centre weight base + 7, each of the eight neighbours -1, so that the weights sum to the
// divisor base - 1 and a flat area keeps its level.
constexpr int base_for(std::int32_t opt_lev) {
    // Every level from 17 on gives the strongest filter, every level from 0 down the weakest;
    // clamping first keeps 3 x opt_lev inside 32 bits.
    const int strength = std::clamp(3 * std::clamp(opt_lev, 0, 17), 1, 50);
    return 100 / strength;
}

}  // namespace sharpening

}  // namespace pelgrane
