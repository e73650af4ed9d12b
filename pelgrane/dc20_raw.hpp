#pragma once
// The DC20 raw file: four layouts told apart by the file's length alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "planes.hpp"

namespace pelgrane {

// The four layouts of the camera's files: the file's length, the header before the first of the
// 243 sensor rows, and the bytes of a row (256: half width, 128 sample pairs widened on reading).
struct Dc20Layout {
    std::size_t file_bytes, header_bytes, row_bytes;
};
inline constexpr std::array<Dc20Layout, 4> dc20_layouts{{
    {62464, 256, 256},
    {124928, 512, 512},
    {125056, 640, 512},
    {130048, 5632, 512},
}};
inline constexpr std::size_t dc20_longest_file = dc20_layouts.back().file_bytes;

// Whether a file of `length` bytes holds the whole of one layout. (The readers below also take a
// half-width file cut short: any length below the second layout's.)
constexpr bool is_dc20_layout_length(std::uint64_t length) {
    for (const Dc20Layout& layout : dc20_layouts)
        if (layout.file_bytes == length) return true;
    return false;
}

// Fills raw rows 0 to 242 from a whole raw file held in memory. Returns 0 when the length is one
// of the known layouts, 1 otherwise (the rows are then unchanged). Bytes a short file lacks read
// as 0.
int unpack_dc20_raw(std::span<const std::uint8_t> file, RawRows& raw);

// The same from an open stream positioned anywhere (it seeks). Returns 0 or 1 as above.
int read_dc20_raw(std::FILE* input, RawRows& raw);

}  // namespace pelgrane
