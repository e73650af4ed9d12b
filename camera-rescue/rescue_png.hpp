#pragma once
// 8-bit RGB PNG output through libspng, where the build has it.

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace camera_rescue {

// PNG's scan-line filters: the filter type byte that leads each row of the image data.
enum class PngFilter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// The image data of an 8-bit RGB PNG before compression: each of the height rows of width * 3
// bytes (red, green, blue, top row first) filtered with `filter` and led by its type byte, into
// `out` (height * (width * 3 + 1) bytes).
void filter_rows(int width, int height, std::span<const std::uint8_t> rgb, PngFilter filter,
                 std::vector<std::uint8_t>& out);

// Whether this build writes PNG.
bool png_available();

// Writes width x height pixels (red, green, blue bytes, top row first) as an 8-bit RGB PNG.
// Returns false when encoding or writing fails (or the build has no PNG output).
bool write_png(std::FILE* output, int width, int height, std::span<const std::uint8_t> rgb);

// The picture of a Targa file as pelgrane writes it (24 bits, top row first) as RGB rows.
void targa_to_rgb(std::span<const std::uint8_t> targa, std::vector<std::uint8_t>& rgb,
                  int& width, int& height);

// The picture of a BMP file as tallory writes it (24 bits, bottom row first) as RGB rows.
void bmp_to_rgb(std::span<const std::uint8_t> bmp, std::vector<std::uint8_t>& rgb, int& width,
                int& height);

}  // namespace camera_rescue
