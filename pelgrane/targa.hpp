#pragma once
// The 24-bit Targa file: 18-byte header, 375 rows of 496 pixels, top row first.

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "planes.hpp"

namespace pelgrane {

inline constexpr std::array<std::uint8_t, 18> targa_header{
    0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // no id, no colour map, true colour; origin 0,0
    0xF0, 0x01, 0x77, 0x01,              // 496 x 375
    24, 0x20};                           // 24 bits; bit 5: top row first
inline constexpr std::size_t targa_file_size = 18 + 375 * 496 * 3;

// The whole file in memory: blue, green, red of plane columns 4 to 499, rows 0 to 374.
std::vector<std::uint8_t> encode_targa(const SamplePlane& red, const SamplePlane& green,
                                       const SamplePlane& blue);

// Writes the file to the stream; returns false when the stream reports a write error.
bool write_targa(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 std::FILE* output);

}  // namespace pelgrane
