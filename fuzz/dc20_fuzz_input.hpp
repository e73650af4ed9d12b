#pragma once
// How a DC20 fuzz input is laid out: the conversion settings in their first 29 bytes, then the
// raw file. The floats are taken bit for bit, so NaN, infinities, huge, tiny and negative values
// all occur; opt_lev is any 32-bit integer and the threshold any byte. A shorter input keeps the
// defaults for the settings it does not reach and has an empty raw file.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "settings.hpp"

namespace fuzz_input {

inline constexpr std::size_t dc20_settings_bytes = 29;

inline std::uint32_t load_u32(std::span<const std::uint8_t> bytes, std::size_t at,
                              std::uint32_t fallback) {
    if (bytes.size() < at + 4) return fallback;
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

inline void store_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline float load_float(std::span<const std::uint8_t> bytes, std::size_t at, float fallback) {
    return std::bit_cast<float>(load_u32(bytes, at, std::bit_cast<std::uint32_t>(fallback)));
}

inline pelgrane::ConversionSettings dc20_settings(std::span<const std::uint8_t> input) {
    pelgrane::ConversionSettings s;
    s.gamma_value = load_float(input, 0, s.gamma_value);
    s.saturation = load_float(input, 4, s.saturation);
    s.red_factor = load_float(input, 8, s.red_factor);
    s.green_factor = load_float(input, 12, s.green_factor);
    s.blue_factor = load_float(input, 16, s.blue_factor);
    s.norm_percent = load_float(input, 20, s.norm_percent);
    s.opt_lev = static_cast<std::int32_t>(
        load_u32(input, 24, static_cast<std::uint32_t>(s.opt_lev)));
    if (input.size() > 28) s.highlight_threshold = input[28];
    return s;
}

inline std::span<const std::uint8_t> dc20_raw_file(std::span<const std::uint8_t> input) {
    return input.size() <= dc20_settings_bytes ? std::span<const std::uint8_t>{}
                                               : input.subspan(dc20_settings_bytes);
}

// The inverse, for building seeds: the settings bytes followed by the raw file.
inline std::vector<std::uint8_t> dc20_input(const pelgrane::ConversionSettings& s,
                                            std::span<const std::uint8_t> raw_file) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(dc20_settings_bytes + raw_file.size());
    for (float f : {s.gamma_value, s.saturation, s.red_factor, s.green_factor, s.blue_factor,
                    s.norm_percent})
        store_u32(bytes, std::bit_cast<std::uint32_t>(f));
    store_u32(bytes, static_cast<std::uint32_t>(s.opt_lev));
    bytes.push_back(s.highlight_threshold);
    bytes.insert(bytes.end(), raw_file.begin(), raw_file.end());
    return bytes;
}

}  // namespace fuzz_input
