#pragma once
// tallory's conversion as the program runs it: the image data is read whole, and the bitmap is
// rebuilt and handed on band by band, bottom row first, each band from the few stored rows it
// needs, so that the work space beside the image data is about 90 KiB. The bytes are those of
// read_sensor_rows, reconstruct_colours and write_bmp.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "bmp.hpp"
#include "kdc_decode.hpp"

namespace tallory {

// Bitmap rows rebuilt and written at a time.
inline constexpr int band_rows = 16;

// Work space of a conversion of image data held in memory: the stored rows of a band and its
// neighbour rows, the same put in place, and the band's bitmap rows.
inline constexpr std::size_t band_work_bytes =
    2 * std::size_t{band_rows + 2} * kdc_cols + std::size_t{band_rows} * bmp_row_bytes;

// Work space for converting from `input`, standing behind the header: the band buffers and
// room for all the image data.
std::size_t stream_work_bytes(std::FILE* input);

// Writes the whole bitmap file for the image data behind the header of `input` to `output`,
// using `work` (at least stream_work_bytes(input) bytes, contents ignored). Reads only the
// 827648 bytes of picture data, from where `input` stands, first of all; samples the input does
// not supply (it ends, or a read fails) are 255. Returns false when a write fails.
bool write_bmp_stream(std::FILE* input, std::FILE* output, std::span<std::uint8_t> work);

// The same for image data in memory, into `out` (bmp_file_bytes), with `work` of at least
// band_work_bytes.
void convert_to_bmp(std::span<const std::uint8_t> image_data, std::uint8_t* out,
                    std::span<std::uint8_t> work);

// The bitmap's picture as rows of red, green and blue, top row first (bmp_height rows of
// bmp_row_bytes), into `out` (bmp_pixel_bytes), with `work` of at least band_work_bytes.
void convert_to_rows(std::span<const std::uint8_t> image_data, std::uint8_t* out,
                     std::span<std::uint8_t> work);

}  // namespace tallory
