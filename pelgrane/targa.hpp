#pragma once
// The 24-bit Targa file: 18-byte header, 375 rows of 496 pixels, top row first.

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "planes.hpp"

namespace pelgrane {

inline constexpr std::array<std::uint8_t, 18> targa_header{
    0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // no id, no colour map, true colour; origin 0,0
    0xF0, 0x01, 0x77, 0x01,              // 496 x 375
    24, 0x20};                           // 24 bits; bit 5: top row first
inline constexpr int targa_rows = 375;
inline constexpr int targa_cols = 496;
inline constexpr int targa_first_col = 4;  // plane columns 4 to 499 are written
inline constexpr std::size_t targa_row_bytes = targa_cols * 3;
inline constexpr std::size_t targa_file_size = 18 + targa_rows * targa_row_bytes;
static_assert(targa_file_size == targa_file_bytes);

// Rows first_row to first_row + rows - 1 from out on: blue, green, red of each pixel, the low 8
// bits of each sample.
void encode_targa_rows(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                       int first_row, int rows, std::uint8_t* out);

// The picture the Targa file holds, as rows of red, green and blue (the same low 8 bits), top row
// first: targa_rows rows of targa_cols pixels into `out` (targa_rows * targa_row_bytes bytes).
void picture_rows(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                  std::uint8_t* out);

// The whole file, into `file`.
void encode_targa(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                  std::span<std::uint8_t, targa_file_size> file);
// The whole file in memory of its own.
std::vector<std::uint8_t> encode_targa(const SamplePlane& red, const SamplePlane& green,
                                       const SamplePlane& blue);

// Puts the whole file together in `room` and writes it to the stream at once (the system stores
// one large write at a fraction of the cost of many small ones); returns false when the stream
// reports a write error.
bool write_targa(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 std::FILE* output, std::span<std::uint8_t, targa_file_size> room);
// The same with room of its own.
bool write_targa(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 std::FILE* output);

}  // namespace pelgrane
