/*
 * Turns three colour planes into an uncompressed 24-bit Targa image in memory and writes it to a
 * stream. The stream writers fill a buffer through encode_targa, which puts the fixed header in
 * front of the pixels packed by encode_targa_rows. picture_rows stands apart from that path and
 * gives the same pixels without a header, red first. Nothing is kept between calls.
 */
#include "targa.hpp"

#include <cstring>

namespace pelgrane {

// Samples are cut to a byte, not clamped: 256 would be stored as 0, so levels must already lie in
// 0 to 255. `out` receives first_row at its start, so a caller packing a later band must offset
// the pointer itself, by 1488 bytes a row.
void encode_targa_rows(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                       int first_row, int rows, std::uint8_t* out) {
    for (int r = first_row; r < first_row + rows; ++r) {
        const auto red_row = red[r], green_row = green[r], blue_row = blue[r];
        for (int j = targa_first_col; j < targa_first_col + targa_cols; ++j) {
            *out++ = static_cast<std::uint8_t>(blue_row[j]);  // the low 8 bits of each sample
            *out++ = static_cast<std::uint8_t>(green_row[j]);
            *out++ = static_cast<std::uint8_t>(red_row[j]);
        }
    }
}

void picture_rows(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                  std::uint8_t* out) {
    for (int r = 0; r < targa_rows; ++r) {
        const auto red_row = red[r], green_row = green[r], blue_row = blue[r];
        // The same column window as in encode_targa_rows; the two must change together or picture
        // and file would differ.
        for (int j = targa_first_col; j < targa_first_col + targa_cols; ++j) {
            *out++ = static_cast<std::uint8_t>(red_row[j]);
            *out++ = static_cast<std::uint8_t>(green_row[j]);
            *out++ = static_cast<std::uint8_t>(blue_row[j]);
        }
    }
}

void encode_targa(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                  std::span<std::uint8_t, targa_file_size> file) {
    std::memcpy(file.data(), targa_header.data(), targa_header.size());
    // The pixels start at byte 18 and take 375 * 1488 = 558000 bytes, which fills the 558018-byte
    // span exactly.
    encode_targa_rows(red, green, blue, 0, targa_rows, file.data() + targa_header.size());
}

std::vector<std::uint8_t> encode_targa(const SamplePlane& red, const SamplePlane& green,
                                       const SamplePlane& blue) {
    std::vector<std::uint8_t> file(targa_file_size);
    // A span of fixed extent needs a vector of exactly that size, which the line above ensures.
    encode_targa(red, green, blue, std::span<std::uint8_t, targa_file_size>(file));
    return file;
}

bool write_targa(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 std::FILE* output, std::span<std::uint8_t, targa_file_size> room) {
    encode_targa(red, green, blue, room);
    const std::size_t written = std::fwrite(room.data(), 1, room.size(), output);
    // A flush, so that a full disk shows here and not only at the close.
    const bool flushed = std::fflush(output) == 0;
    // The stream's error flag is sticky, so an earlier failure on the same stream also gives false
    // here. The stream stays open for the caller.
    return written == targa_file_size && flushed && std::ferror(output) == 0;
}

bool write_targa(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 std::FILE* output) {
    // Running out of memory here throws std::bad_alloc; false is kept for stream errors.
    std::vector<std::uint8_t> room(targa_file_size);
    return write_targa(red, green, blue, output, std::span<std::uint8_t, targa_file_size>(room));
}

}  // namespace pelgrane
