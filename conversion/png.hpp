#pragma once
// 8-bit RGB PNG output: the rows filtered and compressed here (or by libdeflate, on request),
// in the chunks IHDR, any extra chunks (the camera's data), one IDAT and IEND. Builds without
// libdeflate, whose checksums the encoder uses, write no PNG.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace conversion {

// PNG's scan-line filters: the filter type byte that leads each row of the image data.
// `adaptive` is no type of its own: it takes for each row the filter whose bytes, read as signed
// numbers, sum smallest in magnitude (the usual choice of PNG encoders), the first on a tie.
enum class PngFilter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4, adaptive = 5 };

// The bytes of the image data of a width x height 8-bit RGB PNG before compression: each row's
// filter type byte and its width * 3 bytes.
std::size_t filtered_bytes(int width, int height);

// The image data before compression: each of the height rows of width * 3 bytes (red, green,
// blue, top row first) filtered with `filter` and led by its type byte, into `out`
// (filtered_bytes(width, height) bytes).
void filter_rows(int width, int height, std::span<const std::uint8_t> rgb, PngFilter filter,
                 std::span<std::uint8_t> out);

// The compressor of the filtered rows. `photo`: a deflate stream made for filtered photographs, a
// Huffman code for each band of rows of about 128 KiB, with repeats of the previous pixel's bytes
// as matches; its bytes depend on nothing but the pixels and the filter. `library`: libdeflate at
// a level, three to seven times slower, and only at its higher levels smaller.
enum class PngCoder : std::uint8_t { photo, library };

// How encode_png encodes: the rows' filter, the compressor, and libdeflate's compression level
// (0 to 12; checked with either compressor, used by `library` only).
struct PngSettings {
    PngFilter filter = PngFilter::paeth;
    PngCoder coder = PngCoder::photo;
    int level = 1;
};

// A chunk written between IHDR and IDAT, where every ancillary chunk may stand (eXIf, tEXt).
struct PngChunk {
    char type[4];
    std::span<const std::uint8_t> data;  // at most 2^31 - 1 bytes
};

// Whether this build writes PNG.
bool png_available();

// Encodes width x height pixels (red, green, blue bytes, top row first; rgb holds exactly
// width * height * 3 bytes) as a whole 8-bit RGB PNG file (IHDR, the `extra` chunks in their
// order, one IDAT, IEND) in `work`, which it resizes as needed, and returns the file's bytes, a
// part of `work`. Returns no bytes when the picture, the settings or an extra chunk are out of
// range, memory for the compressor can't be had, or the build has no PNG output.
std::span<const std::uint8_t> encode_png(int width, int height,
                                         std::span<const std::uint8_t> rgb,
                                         const PngSettings& settings,
                                         std::vector<std::uint8_t>& work,
                                         std::span<const PngChunk> extra = {});

// The CRC-32 of `bytes` (ISO-HDLC, as PNG, ZIP and gzip use it), in every build.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// The CRC-32 of a whole PNG file whose chunks carry their right CRCs, as encode_png writes them:
// worked out from those CRCs, without reading the chunks' data again. (A chunk whose CRC is wrong
// gives a wrong result.) 0 in a build without PNG output.
std::uint32_t png_file_crc(std::span<const std::uint8_t> png);

}  // namespace conversion
