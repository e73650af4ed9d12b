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

// The tone curve T[v] = floor(255 x (v / 255)^(1/1.7) + 0.5), worked out in double precision.
inline constexpr std::array<std::uint8_t, 256> bmp_tone_curve{
    0,   10,  15,  19,  22,  25,  28,  31,  33,  36,  38,  40,  42,  44,  46,  48,
    50,  52,  54,  55,  57,  59,  60,  62,  64,  65,  67,  68,  70,  71,  72,  74,
    75,  77,  78,  79,  81,  82,  83,  84,  86,  87,  88,  89,  91,  92,  93,  94,
    95,  97,  98,  99,  100, 101, 102, 103, 105, 106, 107, 108, 109, 110, 111, 112,
    113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
    129, 130, 131, 132, 133, 134, 135, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 144, 145, 146, 147, 148, 149, 150, 150, 151, 152, 153, 154, 155, 156, 156,
    157, 158, 159, 160, 160, 161, 162, 163, 164, 164, 165, 166, 167, 168, 168, 169,
    170, 171, 172, 172, 173, 174, 175, 175, 176, 177, 178, 178, 179, 180, 181, 181,
    182, 183, 184, 184, 185, 186, 187, 187, 188, 189, 190, 190, 191, 192, 192, 193,
    194, 195, 195, 196, 197, 197, 198, 199, 199, 200, 201, 202, 202, 203, 204, 204,
    205, 206, 206, 207, 208, 208, 209, 210, 210, 211, 212, 212, 213, 214, 214, 215,
    216, 216, 217, 218, 218, 219, 220, 220, 221, 222, 222, 223, 224, 224, 225, 226,
    226, 227, 227, 228, 229, 229, 230, 231, 231, 232, 233, 233, 234, 234, 235, 236,
    236, 237, 238, 238, 239, 239, 240, 241, 241, 242, 242, 243, 244, 244, 245, 245,
    246, 247, 247, 248, 248, 249, 250, 250, 251, 251, 252, 253, 253, 254, 254, 255};

// The same table.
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
