#pragma once
// The 24-bit Windows bitmap tallory writes: 1272 x 976 pixels, bottom row first, every pair
// of sensor columns widened to three pixels and every byte passed through a tone curve.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kdc_decode.hpp"

namespace tallory {

inline constexpr int bmp_width = kdc_cols / 2 * 3;  // 1272
inline constexpr int bmp_height = kdc_rows;         // 976
inline constexpr std::size_t bmp_row_bytes = std::size_t{bmp_width} * 3;  // 3816, no padding
inline constexpr std::size_t bmp_pixel_bytes = bmp_row_bytes * bmp_height;  // 3724416
inline constexpr std::size_t bmp_file_bytes = 54 + bmp_pixel_bytes;         // 3724470

// File header and 40-byte information header; numbers little-endian.
inline constexpr std::array<std::uint8_t, 54> bmp_header{
    'B', 'M',
    0xB6, 0xD4, 0x38, 0x00,  // file size 3724470
    0, 0, 0, 0,              // reserved
    54, 0, 0, 0,             // pixel data offset
    40, 0, 0, 0,             // information header size
    0xF8, 0x04, 0, 0,        // width 1272
    0xD0, 0x03, 0, 0,        // height 976, positive: bottom row first
    1, 0,                    // colour planes
    24, 0,                   // bits per pixel
    0, 0, 0, 0,              // no compression
    0x80, 0xD4, 0x38, 0x00,  // pixel data size 3724416
    0, 0, 0, 0,              // horizontal pixels per metre: not given
    0, 0, 0, 0,              // vertical pixels per metre: not given
    0, 0, 0, 0,              // colours used
    0, 0, 0, 0};             // important colours

// T[v] = floor(255 x (v / 255)^(1/1.7) + 0.5), in double precision; built once.
const std::array<std::uint8_t, 256>& bmp_tone_table();

// Replaces `bmp` with the whole bitmap file for the three colour planes (3724470 bytes).
void write_bmp(const KdcPlane& red, const KdcPlane& green, const KdcPlane& blue,
               std::vector<std::uint8_t>& bmp);

// The whole conversion from the image data behind the header to the bitmap file, using
// `planes` as work space.
void kdc_to_bmp(std::span<const std::uint8_t> image_data, KdcPlanes& planes,
                std::vector<std::uint8_t>& bmp);

// The same with work space of its own.
std::vector<std::uint8_t> kdc_to_bmp(std::span<const std::uint8_t> image_data);

}  // namespace tallory
