#pragma once
// DC120 files made in code for the tests: a header carrying the camera name and a compression
// type, followed by whatever image data the test needs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "noise.hpp"

namespace kdc_fixtures {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view camera_text = "Kodak DC120 ZOOM Digital Camera";

// A full 15680-byte header: zeros, the camera text at 470 and `type` at 707.
inline Bytes header_bytes(std::uint8_t type) {
    Bytes header(15680, 0);
    std::copy(camera_text.begin(), camera_text.end(), header.begin() + 470);
    header[707] = type;
    return header;
}

inline Bytes kdc_file(std::uint8_t type, const Bytes& image_data = {}) {
    Bytes file = header_bytes(type);
    const std::size_t header_size = file.size();
    // Grown, then filled: gcc 12 warns, wrongly, about an insert of no bytes past the header.
    file.resize(header_size + image_data.size());
    std::copy(image_data.begin(), image_data.end(),
              file.begin() + static_cast<std::ptrdiff_t>(header_size));
    return file;
}

// Reproducible bytes that are not all alike (a small linear congruential generator).
inline Bytes noise(std::size_t count, std::uint32_t seed = 1) {
    Bytes bytes(count);
    test_support::Noise numbers(seed);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(numbers.next() >> 24);
    return bytes;
}

}  // namespace kdc_fixtures
