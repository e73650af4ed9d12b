/*
 * Pulls camera settings out of a big-endian TIFF structure held in memory, without trusting its
 * offsets or counts. read_camera_data checks the signature, has ifd_at confirm that the first
 * directory fits, and walks its entries with for_each_entry. entry_at locates each value and marks
 * it readable only if it lies wholly within the bytes; the typed readers (number, rational,
 * signed_rationals, text) test that mark before they touch the value. A second walk, over the
 * sub-directory found during the first, fills in the picture fields. No state outlives a call.
 */
#include "camera_data.hpp"

#include <cstddef>
#include <string_view>

namespace kdc {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Reads of big-endian numbers; the caller has checked the range.
std::uint32_t u16(Bytes b, std::uint64_t at) {
    return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
}
std::uint32_t u32(Bytes b, std::uint64_t at) {
    // Each byte is widened to unsigned before its shift: a byte of 0x80 or more, promoted to int
    // and shifted by 24, would not fit a signed 32-bit value.
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The types the readers below accept. type_size knows more, so an entry of another type can be
// readable and still be turned down by every reader.
enum Type : std::uint32_t {
    byte_type = 1, ascii_type = 2, short_type = 3, long_type = 4, rational_type = 5,
    srational_type = 10, ifd_type = 13
};

std::uint64_t type_size(std::uint32_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;  // unknown: its value is never read
    }
}

// One IFD entry, with where its value lies once checked.
struct Entry {
    std::uint32_t tag = 0, type = 0, count = 0;
    std::uint64_t value_at = 0;  // the value's first byte
    bool readable = false;       // the whole value lies within the bytes
};

// Needs 12 bytes at `at`, which ifd_at has confirmed for the whole directory. An unknown type or a
// zero count returns early, with readable still false.
Entry entry_at(Bytes b, std::uint64_t at) {
    Entry e;
    e.tag = u16(b, at);
    e.type = u16(b, at + 2);
    e.count = u32(b, at + 4);
    const std::uint64_t size = type_size(e.type) * e.count;  // at most 8 * (2^32 - 1): no overflow
    if (type_size(e.type) == 0 || e.count == 0) return e;
    // A value of up to 4 bytes sits in the entry itself; a larger one is reached through an offset
    // from the start of the bytes. One SHORT (2 bytes) is read at at + 8, while 12 signed
    // rationals (96 bytes) lie elsewhere.
    e.value_at = size <= 4 ? at + 8 : u32(b, at + 8);
    // The first test guards the subtraction in the second, which would otherwise wrap round for an
    // offset past the end and let it through.
    e.readable = e.value_at <= b.size() && size <= b.size() - e.value_at;
    return e;
}

// The entries of the IFD at `at`, when its count and all its entries lie within the bytes.
struct Ifd {
    std::uint64_t first = 0;
    std::uint32_t count = 0;
};

std::optional<Ifd> ifd_at(Bytes b, std::uint64_t at) {
    // An offset below 8 would point into the TIFF header. The last test leaves room for the 2-byte
    // entry count read next.
    if (at < 8 || at > b.size() || b.size() - at < 2) return std::nullopt;
    const Ifd ifd{at + 2, u16(b, at)};
    if (ifd.count * std::uint64_t{12} > b.size() - ifd.first) return std::nullopt;
    return ifd;
}

template <class Visit>
void for_each_entry(Bytes b, const Ifd& ifd, Visit visit) {
    for (std::uint32_t i = 0; i < ifd.count; ++i) visit(entry_at(b, ifd.first + 12u * i));
}

// The first value of a SHORT, LONG or IFD entry.
std::optional<std::uint32_t> number(Bytes b, const Entry& e) {
    if (!e.readable) return std::nullopt;
    // A SHORT fills the first two bytes of the 4-byte field, so reading it as a LONG would turn 1
    // into 65536.
    if (e.type == short_type) return u16(b, e.value_at);
    if (e.type == long_type || e.type == ifd_type) return u32(b, e.value_at);
    return std::nullopt;
}

std::optional<Rational> rational(Bytes b, const Entry& e) {
    if (!e.readable || e.type != rational_type) return std::nullopt;
    const Rational r{u32(b, e.value_at), u32(b, e.value_at + 4)};
    // Refusing a zero denominator here keeps the promise made by Rational.
    if (r.denominator == 0) return std::nullopt;
    return r;
}

std::optional<std::array<SignedRational, 12>> signed_rationals(Bytes b, const Entry& e) {
    if (!e.readable || e.type != srational_type || e.count != 12) return std::nullopt;
    std::array<SignedRational, 12> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint64_t at = e.value_at + 8 * i;
        values[i] = {static_cast<std::int32_t>(u32(b, at)), static_cast<std::int32_t>(u32(b, at + 4))};
        if (values[i].denominator == 0) return std::nullopt;
    }
    return values;
}

std::string text(Bytes b, const Entry& e) {
    std::string s;
    if (!e.readable || (e.type != ascii_type && e.type != byte_type)) return s;
    // The count comes from the file, but a readable entry's count cannot exceed the bytes present,
    // which bounds the loop and the string.
    for (std::uint64_t i = 0; i < e.count; ++i) {
        const std::uint8_t c = b[e.value_at + i];
        if (c == 0) break;
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// "YYYY:MM:DD HH:MM:SS": digits where digits go, nothing more.
bool is_exif_date(const std::string& s) {
    constexpr std::string_view form = "0000:00:00 00:00:00";
    if (s.size() != form.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        // A '0' in the form stands for any digit; other characters must match exactly, so index 4
        // has to be ':'.
        if (form[i] == '0' ? !digit : s[i] != form[i]) return false;
    }
    return true;
}

}  // namespace

bool starts_as_tiff(Bytes bytes) {
    // The size test comes first to protect the indexing, and its 8 bytes also cover the IFD0
    // offset that read_camera_data reads at 4.
    return bytes.size() >= 8 && bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 &&
           bytes[3] == 0x2A;
}

std::optional<CameraData> read_camera_data(Bytes b) {
    if (!starts_as_tiff(b)) return std::nullopt;
    const std::optional<Ifd> ifd0 = ifd_at(b, u32(b, 4));
    if (!ifd0) return std::nullopt;

    CameraData data;
    // Both dates are held back until the walk ends, so the choice between them does not depend on
    // the order of the entries.
    std::string date_time, date_time_original;
    std::optional<std::uint32_t> sub_ifd;
    for_each_entry(b, *ifd0, [&](const Entry& e) {
        switch (e.tag) {
        case 0x010F: data.make = text(b, e); break;
        case 0x0110: data.model = text(b, e); break;
        case 0x0112:
            // number also takes LONG values, which the cast to 16 bits would cut short; hence the
            // extra type test.
            if (const auto v = number(b, e); v && e.type == short_type)
                data.orientation = static_cast<std::uint16_t>(*v);
            break;
        case 0x0132: date_time = text(b, e); break;
        case 0x014A: sub_ifd = number(b, e); break;
        case 0x829A: data.exposure = rational(b, e); break;
        case 0x829D: data.aperture = rational(b, e); break;
        case 0x9003: date_time_original = text(b, e); break;
        case 0x9209:
            if (const auto v = number(b, e); v && e.type == short_type)
                data.flash = static_cast<std::uint16_t>(*v);
            break;
        case 0x920A: data.focal_length = rational(b, e); break;
        case 0x9211: data.frame_number = number(b, e); break;
        default: break;
        }
    });
    if (is_exif_date(date_time_original)) data.taken = date_time_original;
    else if (is_exif_date(date_time)) data.taken = date_time;

    // A missing or unusable SubIFD is no failure: the picture fields keep their defaults and the
    // IFD0 data is still returned.
    if (sub_ifd) {
        if (const std::optional<Ifd> sub = ifd_at(b, *sub_ifd)) {
            for_each_entry(b, *sub, [&](const Entry& e) {
                if (e.tag == 0x0100) data.picture_width = number(b, e).value_or(0);
                else if (e.tag == 0x0101) data.picture_height = number(b, e).value_or(0);
                else if (e.tag == 0x0103) data.compression = number(b, e);
                else if (e.tag == 0x0111) data.picture_offset = number(b, e);
                else if (e.tag == 0x9218) data.colour_matrix = signed_rationals(b, e);
            });
        }
    }
    return data;
}

}  // namespace kdc
