/*
 * Builds the camera metadata blocks for a picture as plain byte vectors. exif_tiff sorts the
 * camera's fields into two entry lists, append_ifd writes each list out as a directory with its
 * long values behind it, and set32 then links the first directory to the second. exif_app1 wraps
 * that result for JPEG, while creation_time_text works on the capture date alone. An empty vector
 * means there is nothing to write.
 */
#include "exif.hpp"

#include <cstddef>
#include <string_view>

namespace conversion {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
// Overwrites four bytes already in b without growing it, so at + 3 must lie inside the vector.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

struct Entry {
    std::uint16_t tag, type;
    // Counts values of the given type, not bytes: a rational has count 1 but 8 value bytes, and
    // text counts its closing zero.
    std::uint32_t count;
    Bytes value;  // big-endian
};

Entry ascii(std::uint16_t tag, const std::string& text) {
    Entry e{tag, 2, static_cast<std::uint32_t>(text.size() + 1), Bytes(text.begin(), text.end())};
    e.value.push_back(0);
    return e;
}
Entry short_value(std::uint16_t tag, std::uint32_t v) {
    Entry e{tag, 3, 1, {}};
    put16(e.value, v);
    return e;
}
Entry long_value(std::uint16_t tag, std::uint32_t v) {
    Entry e{tag, 4, 1, {}};
    put32(e.value, v);
    return e;
}
Entry rational(std::uint16_t tag, const kdc::Rational& r) {
    Entry e{tag, 5, 1, {}};
    put32(e.value, r.numerator);
    put32(e.value, r.denominator);
    return e;
}

// Appends the IFD (entries in ascending tag order) at the end of `out`, its long values after
// it, each on an even offset; returns where the IFD's entry of `pointer_tag` keeps its value, or
// 0 when it has none.
std::size_t append_ifd(Bytes& out, const std::vector<Entry>& entries, std::uint16_t pointer_tag) {
    const std::size_t at = out.size();
    // Skips the entry count, 12 bytes an entry and the next-IFD field: two entries at offset 8 put
    // the first long value at 8 + 2 + 24 + 4 = 38.
    std::size_t data_at = at + 2 + 12 * entries.size() + 4;
    Bytes data;
    std::size_t pointer_at = 0;
    put16(out, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.tag == pointer_tag) pointer_at = out.size();
        if (e.value.size() <= 4) {
            Bytes v = e.value;
            // Short values stand at the left of the four-byte field, so an orientation of 1
            // becomes 00 01 00 00.
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        } else {
            put32(out, static_cast<std::uint32_t>(data_at + data.size()));
            data.insert(data.end(), e.value.begin(), e.value.end());
            if (data.size() % 2 != 0) data.push_back(0);
        }
    }
    put32(out, 0);  // no next IFD
    out.insert(out.end(), data.begin(), data.end());
    return pointer_at;
}

}  // namespace

std::vector<std::uint8_t> exif_tiff(const kdc::CameraData& d) {
    std::vector<Entry> exif;
    if (d.exposure) exif.push_back(rational(0x829A, *d.exposure));
    if (d.aperture) exif.push_back(rational(0x829D, *d.aperture));
    // The remaining fields are only tested here, since ExifVersion (0x9000) must be pushed before
    // them to keep the tags ascending.
    const bool any_exif = !exif.empty() || !d.taken.empty() || d.flash || d.focal_length ||
                          d.frame_number;
    // Orientation alone does not count as camera data.
    if (d.make.empty() && d.model.empty() && !any_exif) return {};
    exif.push_back({0x9000, 7, 4, Bytes{'0', '2', '3', '0'}});
    if (!d.taken.empty()) exif.push_back(ascii(0x9003, d.taken));
    if (d.flash) exif.push_back(short_value(0x9209, *d.flash));
    if (d.focal_length) exif.push_back(rational(0x920A, *d.focal_length));
    if (d.frame_number) exif.push_back(long_value(0x9211, *d.frame_number));

    std::vector<Entry> ifd0;
    if (!d.make.empty()) ifd0.push_back(ascii(0x010F, d.make));
    if (!d.model.empty()) ifd0.push_back(ascii(0x0110, d.model));
    ifd0.push_back(short_value(0x0112, d.orientation.value_or(1)));
    ifd0.push_back(long_value(0x8769, 0));  // the EXIF IFD's offset, set below

    Bytes out{'M', 'M', 0, 0x2A, 0, 0, 0, 8};
    const std::size_t pointer_at = append_ifd(out, ifd0, 0x8769);
    // The EXIF IFD lands at the current end of out, so its offset must be taken before the next
    // append.
    set32(out, pointer_at, static_cast<std::uint32_t>(out.size()));
    append_ifd(out, exif, 0);
    return out;
}

std::vector<std::uint8_t> exif_app1(const kdc::CameraData& data) {
    const Bytes tiff = exif_tiff(data);
    // The explicit length keeps both zero bytes, at which a plain literal would end.
    constexpr std::string_view exif_id{"Exif\0\0", 6};
    // The length field counts itself but not the marker, which leaves at most 65527 bytes for the
    // TIFF data.
    const std::size_t length = 2 + exif_id.size() + tiff.size();
    if (tiff.empty() || length > 0xFFFF) return {};
    Bytes app1{0xFF, 0xE1};
    put16(app1, static_cast<std::uint32_t>(length));
    app1.insert(app1.end(), exif_id.begin(), exif_id.end());
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    return app1;
}

std::vector<std::uint8_t> creation_time_text(const kdc::CameraData& data) {
    if (data.taken.empty()) return {};
    // "YYYY:MM:DD HH:MM:SS", digits checked by the reader.
    const std::string& t = data.taken;
    // Reads fixed positions: "1998:06:14 10:21:07" gives month 6 and becomes "14 Jun 1998
    // 10:21:07".
    const int month = (t[5] - '0') * 10 + (t[6] - '0');
    if (month < 1 || month > 12) return {};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string date = t.substr(8, 2) + ' ' + months[month - 1] + ' ' + t.substr(0, 4) +
                             ' ' + t.substr(11);
    constexpr std::string_view keyword{"Creation Time\0", 14};
    Bytes text(keyword.begin(), keyword.end());
    text.insert(text.end(), date.begin(), date.end());
    return text;
}

}  // namespace conversion
