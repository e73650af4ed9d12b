// The DC40 and DC50 decoder on any bytes: the first byte's low bit picks the literal width (5 or
// 6 bits), the rest is the coded picture. Beyond "no crash, no undefined behaviour, no read
// outside the bytes", the decoder keeps its promises: the bands it decodes whole (all of them,
// or those before its problem) have every value within the curve's 0..16383; bytes after a
// decoded picture change nothing; the values left in the buffer from another picture change
// nothing either.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "radc.hpp"

namespace radc = conversion::radc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int literal_bits = (data[0] & 1) != 0 ? 6 : 5;
    const std::span<const std::uint8_t> coded(data + 1, size - 1);
    std::vector<std::uint16_t> values(radc::site_count, 0);
    const radc::Decoded decoded = radc::decode(coded, literal_bits, values);
    FUZZ_CHECK(decoded.whole_bands >= 0 && decoded.whole_bands <= radc::band_count &&
                   decoded.ok() == (decoded.whole_bands == radc::band_count),
               "a count of whole bands that does not match the problem");
    // The whole bands' values are the curve's, whether the rest decodes or not.
    const auto held = values.begin() + std::ptrdiff_t(std::size_t(decoded.whole_bands) * 4 * radc::width);
    FUZZ_CHECK(std::all_of(values.begin(), held, [](std::uint16_t v) { return v <= radc::full_level; }),
               "a value beyond the curve");
    if (!decoded.ok()) return 0;

    // The same picture with bytes after it, into a buffer full of another picture's values.
    std::vector<std::uint8_t> longer(coded.begin(), coded.end());
    longer.insert(longer.end(), 64, 0xFF);
    std::vector<std::uint16_t> again(radc::site_count, 0x5A5A);
    FUZZ_CHECK(radc::decode(longer, literal_bits, again).ok(), "refused once bytes follow");
    FUZZ_CHECK(again == values, "bytes after the picture, or a used buffer, changed it");
    return 0;
}
