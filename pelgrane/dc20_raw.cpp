#include "dc20_raw.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace pelgrane {
namespace {

constexpr int sensor_rows = 243;
constexpr std::size_t half_row_bytes = dc20_layouts[0].row_bytes;  // 128 sample pairs per row
constexpr std::size_t full_row_bytes = dc20_layouts[1].row_bytes;
constexpr std::size_t half_width_limit = dc20_layouts[1].file_bytes;  // shorter files are half-width
static_assert(half_row_bytes == 256 && full_row_bytes == 512);
static_assert(dc20_layouts[0].file_bytes == dc20_layouts[0].header_bytes + sensor_rows * half_row_bytes);

// Header length for a file length, or 0 when no layout has that length.
std::size_t header_bytes(std::size_t length) {
    if (length < half_width_limit) return dc20_layouts[0].header_bytes;
    for (const Dc20Layout& layout : dc20_layouts)
        if (layout.file_bytes == length) return layout.header_bytes;
    return 0;
}

// Copies count bytes from offset on; what lies beyond the end of the file reads as 0.
void copy_padded(std::span<const std::uint8_t> file, std::size_t offset,
                 std::span<std::uint8_t> out) {
    const std::size_t available = offset < file.size() ? std::min(out.size(), file.size() - offset)
                                                       : 0;
    if (available > 0) std::memcpy(out.data(), file.data() + offset, available);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(available), out.end(), std::uint8_t{0});
}

// Widens 128 sample pairs p to 512 bytes: pair g lands on columns 4g+2 and 4g+3, the columns
// 4g and 4g+1 between pairs get the means of their neighbours two columns away.
void widen_half_row(std::span<const std::uint8_t, half_row_bytes> p, RawRows::Row row) {
    for (std::size_t k = 0; k < full_row_bytes; k += 4) {
        row[k] = p[k / 2];
        row[k + 1] = p[k / 2 + 1];
        row[k + 2] = row[k];
        row[k + 3] = row[k + 1];
    }
    // The first pair of the file is not used, and column 503 repeats column 499.
    row[2] = row[6];
    row[3] = row[7];
    row[0] = row[2];
    row[1] = row[3];
    row[503] = row[499];
    for (std::size_t m = 4; m < full_row_bytes; m += 4) {
        row[m] = static_cast<std::uint8_t>((row[m - 2] + row[m + 2]) / 2);
        row[m + 1] = static_cast<std::uint8_t>((row[m - 1] + row[m + 3]) / 2);
    }
}

}  // namespace

int unpack_dc20_raw(std::span<const std::uint8_t> file, RawRows& raw) {
    const std::size_t header = header_bytes(file.size());
    if (header == 0) return 1;
    if (file.size() < half_width_limit) {
        std::array<std::uint8_t, half_row_bytes> pairs;
        for (int r = 0; r < sensor_rows; ++r) {
            copy_padded(file, header + static_cast<std::size_t>(r) * half_row_bytes, pairs);
            widen_half_row(pairs, raw[r]);
        }
    } else {
        // The full-width layouts end exactly with their last row.
        for (int r = 0; r < sensor_rows; ++r)
            copy_padded(file, header + static_cast<std::size_t>(r) * full_row_bytes, raw[r]);
    }
    return 0;
}

int read_dc20_raw(std::FILE* input, RawRows& raw) {
    if (std::fseek(input, 0, SEEK_END) != 0) return 1;
    const long length = std::ftell(input);
    if (length < 0) return 1;
    const auto size = static_cast<std::size_t>(length);
    const std::size_t header = header_bytes(size);
    if (header == 0) return 1;
    // Straight from the stream into the rows; what a short read misses counts as 0, as does
    // everything beyond the end of the file.
    bool more = std::fseek(input, static_cast<long>(header), SEEK_SET) == 0;
    const auto read_bytes = [&](std::span<std::uint8_t> row) {
        const std::size_t got = more ? std::fread(row.data(), 1, row.size(), input) : 0;
        more = more && got == row.size();
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(got), row.end(), std::uint8_t{0});
    };
    if (size < half_width_limit) {
        std::array<std::uint8_t, half_row_bytes> pairs;
        for (int r = 0; r < sensor_rows; ++r) {
            read_bytes(pairs);
            widen_half_row(pairs, raw[r]);
        }
    } else {
        // The rows of a table follow each other in memory: one read fills all of them.
        static_assert(full_row_bytes == plane_cols);
        read_bytes(std::span<std::uint8_t>(raw[0].data(), sensor_rows * full_row_bytes));
    }
    return 0;
}

}  // namespace pelgrane
