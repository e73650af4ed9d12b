#include "jpeg_extract.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace morvane {
namespace {

// The stored stream without its first two bytes and without a last odd byte.
std::span<const std::uint8_t> stored_pairs(std::span<const std::uint8_t> image_data) {
    const auto stream = image_data.subspan(std::min(dropped_bytes, image_data.size()));
    return stream.first(stream.size() / 2 * 2);
}

// The pairs with their two bytes exchanged, eight bytes at a time (the exchange of neighbouring
// bytes is the same in either byte order of the machine). `out` may be the pairs' own storage.
void swap_pairs(std::span<const std::uint8_t> pairs, std::uint8_t* out) {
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
        const std::uint8_t first = in[i], second = in[i + 1];  // `out` may be `in`
        out[i] = second;
        out[i + 1] = first;
    }
}

}  // namespace

void extract_jpeg(std::span<const std::uint8_t> image_data, std::vector<std::uint8_t>& jpeg) {
    const auto pairs = stored_pairs(image_data);
    jpeg.resize(jfif_header.size() + pairs.size());
    std::copy(jfif_header.begin(), jfif_header.end(), jpeg.begin());
    swap_pairs(pairs, jpeg.data() + jfif_header.size());
}

bool copy_jpeg_stream(std::FILE* input, std::FILE* output,
                      std::span<const std::uint8_t> after_header) {
    // A block holds an even number of bytes; a last odd byte of a read waits at the front of
    // the next block for its partner, and is dropped when none comes.
    constexpr std::size_t block = std::size_t{1} << 18;
    // Left uncleared: every byte used is read from the input first. The pairs are exchanged in
    // place (swap_pairs reads each unit before it writes it). Allocated before the first byte is
    // written, so that running out of memory writes nothing.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[block + 1]);

    bool written = std::fwrite(jfif_header.data(), 1, jfif_header.size(), output) ==
                   jfif_header.size();
    if (!after_header.empty())
        written = std::fwrite(after_header.data(), 1, after_header.size(), output) ==
                      after_header.size() && written;
    std::uint8_t skipped[dropped_bytes];
    if (std::fread(skipped, 1, dropped_bytes, input) < dropped_bytes) return written;

    std::size_t carried = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.get() + carried, 1, block, input);
        const std::size_t have = carried + got;
        const std::size_t pairs = have / 2 * 2;
        swap_pairs(std::span<const std::uint8_t>(buffer.get(), pairs), buffer.get());
        if (pairs > 0 && std::fwrite(buffer.get(), 1, pairs, output) != pairs) written = false;
        carried = have - pairs;
        if (carried != 0) buffer[0] = buffer[pairs];
        if (got < block || !written) return written;
    }
}

std::vector<std::uint8_t> kdc_to_jpeg(std::span<const std::uint8_t> image_data) {
    std::vector<std::uint8_t> jpeg;
    extract_jpeg(image_data, jpeg);
    return jpeg;
}

}  // namespace morvane
