#pragma once
// The full picture of a compressed DC120 file. Its JPEG stream (morvane's output) holds no picture
// but the camera's packing of its 848 x 976 sensor mosaic into 848 x 488 pixels: decoded row r,
// for each column pair 2c, 2c + 1 with red, green, blue (R0, G0, B0) and (R1, G1, B1), gives
//
//   sensor row 2r:      column 2c = 2 x G0,   column 2c + 1 = R0 + R1
//   sensor row 2r + 1:  column 2c = B0 + B1,  column 2c + 1 = 2 x G1
//
// in the range 0..510; halved and rounded down, these are the one-byte samples of the mosaic an
// uncompressed file holds, in the same places. The decode writes them as the image data of that
// uncompressed file (each row stored rotated, see kdc_row_shift), which tallory's own conversion
// (convert_to_bmp) then turns into the bitmap.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "kdc_decode.hpp"

namespace tallory {

inline constexpr int packed_width = kdc_cols;       // 848
inline constexpr int packed_height = kdc_rows / 2;  // 488
inline constexpr std::size_t packed_row_bytes = std::size_t{packed_width} * 3;

// Writes the samples of decoded row `r` (848 pixels of red, green, blue) as stored rows 2r and
// 2r + 1 of `image_data` (kdc_image_bytes), rotated as an uncompressed file stores them.
void unpack_packed_row(std::span<const std::uint8_t, packed_row_bytes> rgb, int r,
                       std::span<std::uint8_t> image_data);

// Writes the sums of decoded row `r` before halving (0..510) as rows 2r and 2r + 1 of `sums`
// (848 x 976 values), in place, not rotated.
void unpack_packed_sums(std::span<const std::uint8_t, packed_row_bytes> rgb, int r,
                        std::span<std::uint16_t> sums);

// Whether this build decodes compressed pictures (it was built with libjpeg).
bool compressed_decoding_available();

// Work space of a decode: the decoded rows it takes from libjpeg at a time.
inline constexpr int decoded_rows_at_a_time = 16;
inline constexpr std::size_t compressed_work_bytes = decoded_rows_at_a_time * packed_row_bytes;

// The outcome of a decode: empty when it worked, otherwise why the picture is damaged (libjpeg's
// words, or what is wrong with the picture's shape).
struct CompressedDecode {
    std::string problem;
    // The decoded rows written to `image_data` whole before the problem (all of them when it
    // worked): the rows libjpeg gave before it met the damage, from data it did not have to
    // make up.
    int rows_decoded = 0;
    bool ok() const { return problem.empty(); }
};

// Decodes `jpeg` (a whole JPEG file) with libjpeg's default decompression (islow DCT, fancy
// upsampling) to red, green and blue and writes the image data of the equivalent uncompressed
// file into `image_data` (kdc_image_bytes), using `work` (compressed_work_bytes, contents
// ignored). The picture must be a sequential JPEG of exactly 848 x 488 pixels with 3 components,
// and decode without a sign of lost data (any libjpeg warning but those about metadata: an
// unknown JFIF revision, an unknown Adobe transform, a bad ICC segment); otherwise the result
// names the problem, and `image_data` holds the stored rows of the decoded rows before it
// (rows_decoded), nothing of use beyond them. libjpeg prints nothing and never ends
// the process. Without libjpeg every decode fails ("built without libjpeg").
CompressedDecode decode_compressed(std::span<const std::uint8_t> jpeg,
                                   std::span<std::uint8_t> image_data,
                                   std::span<std::uint8_t> work);

// The same decode to the mosaic's sums before halving, in place: `sums` (kdc_image_bytes values)
// takes row y, column x of the mosaic at y * 848 + x, each 0..510 (2 x G for a green site, the
// sum of two reds or blues for the others).
CompressedDecode decode_compressed_sums(std::span<const std::uint8_t> jpeg,
                                        std::span<std::uint16_t> sums,
                                        std::span<std::uint8_t> work);

}  // namespace tallory
