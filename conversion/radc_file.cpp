#include "radc_file.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "radc.hpp"

namespace conversion::radc {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::string folded(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string_view without(std::string_view text, std::string_view start) {
    return text.starts_with(start) ? text.substr(start.size()) : text;
}

// Big-endian reads; the caller has checked the range.
std::uint32_t u16(Bytes b, std::uint64_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }
std::uint32_t u32(Bytes b, std::uint64_t at) { return u16(b, at) << 16 | u16(b, at + 2); }

// The entry `tag` of the IFD at `at`: where its value lies, when the IFD and the value of
// `count` items of `item_bytes` each lie within the bytes; the entry's own type and count must
// be `type` and at least `count`.
std::optional<std::uint64_t> entry_value(Bytes b, std::uint64_t at, std::uint32_t tag,
                                         std::uint32_t type, std::uint32_t count,
                                         std::uint64_t item_bytes) {
    if (at < 8 || at > b.size() || b.size() - at < 2) return std::nullopt;
    const std::uint32_t entries = u16(b, at);
    if (std::uint64_t{entries} * 12 > b.size() - at - 2) return std::nullopt;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t e = at + 2 + 12 * std::uint64_t{i};
        if (u16(b, e) != tag) continue;
        if (u16(b, e + 2) != type || u32(b, e + 4) < count) return std::nullopt;
        const std::uint64_t size = item_bytes * count;
        const std::uint64_t value_at = size <= 4 ? e + 8 : u32(b, e + 8);
        if (value_at > b.size() || size > b.size() - value_at) return std::nullopt;
        return value_at;
    }
    return std::nullopt;
}

constexpr std::uint32_t long_type = 4, rational_type = 5, srational_type = 10, ifd_type = 13;

std::optional<std::uint64_t> raw_ifd(Bytes b) {
    const std::uint64_t ifd0 = u32(b, 4);
    for (std::uint32_t type : {long_type, ifd_type})
        if (const auto at = entry_value(b, ifd0, 0x014A, type, 1, 4)) return u32(b, *at);
    return std::nullopt;
}

// The matrix of entry 37400 at `at`: rows of four signed rationals, the first of each ignored.
std::optional<ColourMatrix> matrix_at(Bytes b, std::uint64_t at) {
    ColourMatrix matrix{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint64_t item = at + 8 * (4 * r + c + 1);
            const auto numerator = static_cast<std::int32_t>(u32(b, item));
            const auto denominator = static_cast<std::int32_t>(u32(b, item + 4));
            if (denominator == 0) return std::nullopt;
            const double value = static_cast<double>(numerator) / denominator;
            if (!(std::abs(value) <= 16)) return std::nullopt;  // no camera's colours
            matrix[r][c] = static_cast<float>(value);
        }
    return matrix;
}

ColourMatrix dc50_matrix() {
    ColourMatrix matrix{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            const SignedRational e = dc50_matrix_entry[4 * r + c + 1];
            matrix[r][c] = static_cast<float>(static_cast<double>(e.numerator) / e.denominator);
        }
    return matrix;
}

}  // namespace

Model model_of(const kdc::CameraData& camera) {
    if (folded(camera.make).find("kodak") == std::string::npos) return Model::none;
    if (camera.model.find("DC50") != std::string::npos) return Model::dc50;
    const std::string_view model = without(without(camera.model, "Kodak "), "Digital Camera ");
    if (model == "40" || camera.model.find("DC40") != std::string::npos) return Model::dc40;
    return Model::none;
}

std::size_t file_bytes_used(Model model) {
    switch (model) {
    case Model::dc50: return dc50_data_offset + max_coded_bytes;
    case Model::dc40: return dc40_data_offset + max_coded_bytes;
    case Model::none: break;
    }
    return 0;
}

Coding coding_of(Bytes b) {
    Coding coding;
    coding.matrix = dc50_matrix();
    if (!kdc::starts_as_tiff(b)) return coding;
    const std::optional<std::uint64_t> raw = raw_ifd(b);
    // The entry's first 32-bit word, the numerator; the raw IFD's entry over IFD0's.
    for (const std::uint64_t ifd : {std::uint64_t{u32(b, 4)}, raw.value_or(0)})
        if (const auto at = entry_value(b, ifd, 0x9102, rational_type, 1, 8))
            coding.literal_bits = u32(b, *at) == 243 ? 6 : 5;
    if (raw)
        if (const auto at = entry_value(b, *raw, 0x9218, srational_type, 12, 8))
            if (const std::optional<ColourMatrix> matrix = matrix_at(b, *at)) {
                coding.matrix = *matrix;
                coding.file_matrix = true;
            }
    return coding;
}

Decoded develop_file(Bytes file, Model model, Buffers& buffers, DevelopBuffers& develop_buffers,
                     std::vector<std::uint8_t>& rgb) {
    const std::size_t offset = model == Model::dc50 ? dc50_data_offset : dc40_data_offset;
    const Coding coding = coding_of(file);
    buffers.values.resize(site_count);
    const Bytes coded = file.size() > offset ? file.subspan(offset) : Bytes();
    const Decoded decoded = decode(coded, coding.literal_bits, buffers.values);
    if (decoded.whole_bands == 0) return decoded;
    // The rows of the bands not decoded whole: neutral, half the full level, so that they pull
    // nothing towards black or white.
    const int rows_held = 4 * decoded.whole_bands;
    std::fill(buffers.values.begin() + std::ptrdiff_t(std::size_t(rows_held) * width),
              buffers.values.end(), std::uint16_t{full_level / 2});
    buffers.sites.resize(site_count);
    std::transform(buffers.values.begin(), buffers.values.end(), buffers.sites.begin(),
                   [](std::uint16_t v) { return static_cast<float>(v) / full_level; });
    Development development;
    development.matrix = coding.matrix;
    development.crop_x = (width - picture_width) / 2;
    development.crop_y = (height - picture_height) / 2;
    development.crop_width = development.width = picture_width;
    development.crop_height = development.height = picture_height;
    // At least the crop's first row, where the file holds none of it (its picture is all grey).
    if (!decoded.ok()) development.measured_rows = std::max(rows_held - development.crop_y, 1);
    rgb.resize(std::size_t{picture_width} * picture_height * 3);
    develop({width, height, buffers.sites}, development, develop_buffers, rgb);
    return decoded;
}

}  // namespace conversion::radc
