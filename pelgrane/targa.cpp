#include "targa.hpp"

#include <algorithm>

namespace pelgrane {
namespace {

constexpr int targa_rows = 375;
constexpr int first_col = 4, last_col = 499;  // the 496 columns written

}  // namespace

std::vector<std::uint8_t> encode_targa(const SamplePlane& red, const SamplePlane& green,
                                       const SamplePlane& blue) {
    std::vector<std::uint8_t> file(targa_file_size);
    auto out = std::ranges::copy(targa_header, file.begin()).out;
    for (int r = 0; r < targa_rows; ++r) {  // top row first
        const auto red_row = red[r];
        const auto green_row = green[r];
        const auto blue_row = blue[r];
        for (int c = first_col; c <= last_col; ++c) {
            // The low 8 bits of each sample; the finished planes hold 0 to 255.
            *out++ = static_cast<std::uint8_t>(blue_row[static_cast<std::size_t>(c)]);
            *out++ = static_cast<std::uint8_t>(green_row[static_cast<std::size_t>(c)]);
            *out++ = static_cast<std::uint8_t>(red_row[static_cast<std::size_t>(c)]);
        }
    }
    return file;
}

bool write_targa(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 std::FILE* output) {
    const std::vector<std::uint8_t> file = encode_targa(red, green, blue);
    // One write of the whole file, then a flush, so that a full disk shows here and not only at
    // the close.
    const std::size_t written = std::fwrite(file.data(), 1, file.size(), output);
    const bool flushed = std::fflush(output) == 0;
    return written == file.size() && flushed && std::ferror(output) == 0;
}

}  // namespace pelgrane
