#pragma once
// JPEG encoding and decoding through libjpeg, in memory, for the sample generator and the tests.

#include <cstdint>
#include <string>
#include <vector>

namespace jpeg_codec {

using Bytes = std::vector<std::uint8_t>;

struct EncodeOptions {
    int quality = 85;
    bool jfif_header = true;  // false: no JFIF segment
    bool progressive = false;
    bool chroma_422 = false;  // true: colour at half width, full height (else libjpeg's 4:2:0)
};

// `pixels`: height rows of width pixels, top row first, `components` bytes each (3: red, green,
// blue; 1: grey). A libjpeg error prints its message and ends the process.
Bytes encode(const std::uint8_t* pixels, int width, int height, int components,
             const EncodeOptions& options = {});

struct Decoded {
    int width = 0, height = 0, components = 0;
    Bytes pixels;       // rows top first, `components` bytes a pixel
    int warnings = 0;   // libjpeg's count of warnings (a corrupt but readable stream)
    std::string error;  // libjpeg's message when it gave up; empty otherwise
};

// The stream's pixels, as red, green and blue when as_rgb is set, else as stored.
Decoded decode(const Bytes& jpeg, bool as_rgb);

}  // namespace jpeg_codec
