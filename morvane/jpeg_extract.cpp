#include "jpeg_extract.hpp"

#include <algorithm>

namespace morvane {

void extract_jpeg(std::span<const std::uint8_t> image_data, std::vector<std::uint8_t>& jpeg) {
    const auto stream = image_data.subspan(std::min(dropped_bytes, image_data.size()));
    const std::size_t pairs = stream.size() / 2;
    jpeg.resize(jfif_header.size() + 2 * pairs);
    std::copy(jfif_header.begin(), jfif_header.end(), jpeg.begin());
    std::uint8_t* out = jpeg.data() + jfif_header.size();
    for (std::size_t p = 0; p < pairs; ++p) {
        out[2 * p] = stream[2 * p + 1];
        out[2 * p + 1] = stream[2 * p];
    }
}

std::vector<std::uint8_t> kdc_to_jpeg(std::span<const std::uint8_t> image_data) {
    std::vector<std::uint8_t> jpeg;
    extract_jpeg(image_data, jpeg);
    return jpeg;
}

}  // namespace morvane
