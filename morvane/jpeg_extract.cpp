#include "jpeg_extract.hpp"

#include <algorithm>
#include <cstring>

namespace morvane {
namespace {

// The stored stream without its first two bytes and without a last odd byte.
std::span<const std::uint8_t> stored_pairs(std::span<const std::uint8_t> image_data) {
    const auto stream = image_data.subspan(std::min(dropped_bytes, image_data.size()));
    return stream.first(stream.size() / 2 * 2);
}

// The JFIF header, then the pairs with their two bytes exchanged, eight bytes at a time (the
// exchange of neighbouring bytes is the same in either byte order of the machine).
void put_jpeg(std::span<const std::uint8_t> pairs, std::uint8_t* out) {
    std::copy(jfif_header.begin(), jfif_header.end(), out);
    out += jfif_header.size();
    const std::uint8_t* in = pairs.data();
    std::size_t i = 0;
    constexpr std::uint64_t low_bytes = 0x00FF00FF00FF00FFull;
    for (; i + 8 <= pairs.size(); i += 8) {
        std::uint64_t units;
        std::memcpy(&units, in + i, 8);
        units = (units & low_bytes) << 8 | (units >> 8 & low_bytes);
        std::memcpy(out + i, &units, 8);
    }
    for (; i < pairs.size(); i += 2) {
        out[i] = in[i + 1];
        out[i + 1] = in[i];
    }
}

}  // namespace

void extract_jpeg(std::span<const std::uint8_t> image_data, std::vector<std::uint8_t>& jpeg) {
    const auto pairs = stored_pairs(image_data);
    jpeg.resize(jfif_header.size() + pairs.size());
    put_jpeg(pairs, jpeg.data());
}

kdc::OutputFile jpeg_file(std::span<const std::uint8_t> image_data) {
    const auto pairs = stored_pairs(image_data);
    kdc::OutputFile file;
    file.size = jfif_header.size() + pairs.size();
    file.bytes.reset(new std::uint8_t[file.size]);
    put_jpeg(pairs, file.bytes.get());
    return file;
}

std::vector<std::uint8_t> kdc_to_jpeg(std::span<const std::uint8_t> image_data) {
    std::vector<std::uint8_t> jpeg;
    extract_jpeg(image_data, jpeg);
    return jpeg;
}

}  // namespace morvane
