#pragma once
// The compressed DC120 picture is a JPEG stream stored in 16-bit units with their two bytes
// exchanged, after two bytes of its own. morvane puts a JFIF header in front of the stream and
// exchanges the bytes back; the picture itself is never decoded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "frame.hpp"

namespace morvane {

// Start-of-image marker and a JFIF 1.02 application segment; numbers big-endian.
inline constexpr std::array<std::uint8_t, 20> jfif_header{
    0xFF, 0xD8,                    // start of image
    0xFF, 0xE0, 0x00, 0x10,        // APP0, 16 bytes long
    'J', 'F', 'I', 'F', 0x00,      // identifier
    0x01, 0x02,                    // version 1.02
    0x01, 0x00, 0x64, 0x00, 0x4B,  // dots per inch: 100 across, 75 down
    0x00, 0x00};                   // no thumbnail

// Bytes at the start of the image data that belong to no picture.
inline constexpr std::size_t dropped_bytes = 2;

// Replaces `jpeg` with the whole output file for `image_data` (the bytes behind the header):
// the JFIF header, then every complete pair after the first two bytes with its bytes
// exchanged. A last odd byte is dropped.
void extract_jpeg(std::span<const std::uint8_t> image_data, std::vector<std::uint8_t>& jpeg);

// The same, returning the file.
std::vector<std::uint8_t> kdc_to_jpeg(std::span<const std::uint8_t> image_data);

// The same from a stream standing at the start of the image data to an output stream, in
// blocks, so that memory stays the same whatever the size of the input. Returns false when a
// write fails; reading ends at the end of the input or at a read error, as extract_jpeg's input
// ends. `after_header` (whole segments, such as EXIF in APP1) is written right after the JFIF
// header; morvane writes none.
bool copy_jpeg_stream(std::FILE* input, std::FILE* output,
                      std::span<const std::uint8_t> after_header = {});

}  // namespace morvane
