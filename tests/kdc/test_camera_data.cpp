// The camera data of a DC120 header: every field the camera writes, read from the generated
// files as the camera lays them out (and the programs' own header test still taking them), and
// damaged headers: offsets and counts outside the bytes, counts near 2^32, IFDs pointing at each
// other, a zero denominator, a malformed date. Damage empties a field or gives no camera data;
// it never stops the reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "camera_data.hpp"
#include "kdc_header.hpp"
#include "sample_files.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kdc::CameraData;
using kdc::Rational;

// Reads four bytes, most significant first, the byte order of these headers. The index is not
// checked, so `at + 3` must lie inside `b`.
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// The counterpart of get32: the shifts run 24, 16, 8, 0. It overwrites in place and never grows
// `b`, so offsets found earlier stay good.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// Keeps the low 16 bits of `v`; the wide parameter lets callers pass plain constants such as
// 0xFFFF.
void set16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// Where the entry of `tag` in the IFD at `ifd` starts.
std::size_t entry_of(const Bytes& b, std::size_t ifd, std::uint16_t tag) {
    // The count is taken from the bytes as it stands, so look an entry up before damaging the IFD
    // that holds it.
    const std::size_t count = std::size_t{b[ifd]} << 8 | b[ifd + 1];
    for (std::size_t i = 0; i < count; ++i) {
        // An IFD is a 2-byte count followed by 12-byte entries: the third entry (i = 2) of an IFD
        // at 8 starts at 8 + 2 + 24 = 34.
        const std::size_t at = ifd + 2 + 12 * i;
        if ((std::uint32_t{b[at]} << 8 | b[at + 1]) == tag) return at;
    }
    // ADD_FAILURE marks the test failed but lets it run on. The 0 returned cannot be a real entry,
    // since entries start at least 2 bytes after their IFD.
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// The first IFD follows the 8-byte TIFF header, whose bytes 4 to 7 hold this offset.
constexpr std::size_t ifd0 = 8;
// Copies what lies before the picture data, which starts at 15680; `file` must be at least that
// long.
Bytes header_of(const Bytes& file) { return {file.begin(), file.begin() + 15680}; }
// An entry is tag (2 bytes), type (2), count (4) and value (4), so + 8 reaches the value. A single
// SubIFD offset fits in those four bytes and is read straight from the entry.
std::size_t sub_ifd(const Bytes& b) { return get32(b, entry_of(b, ifd0, 0x014A) + 8); }

// Builds the answer from the same seed the sample file was made with, so seed and compression must
// match the file's. Orientation, picture size and picture offset are the same for both kinds of
// file.
CameraData expected(std::uint32_t seed, std::uint32_t compression) {
    const sample_files::KdcCamera c = sample_files::kdc_camera(seed);
    CameraData d;
    d.make = c.make;
    d.model = c.model;
    d.taken = c.date;
    d.exposure = Rational{c.exposure[0], c.exposure[1]};
    d.aperture = Rational{c.f_number[0], c.f_number[1]};
    d.focal_length = Rational{c.focal_length[0], c.focal_length[1]};
    d.flash = c.flash;
    d.frame_number = c.frame_number;
    d.orientation = 1;
    d.picture_width = 1280;
    d.picture_height = 960;
    d.compression = compression;
    d.picture_offset = 15680;
    // The samples' matrix tag: the camera's own matrix.
    std::array<kdc::SignedRational, 12> matrix;
    for (std::size_t k = 0; k < 12; ++k)
        matrix[k] = {c.colour_matrix[k].numerator, c.colour_matrix[k].denominator};
    d.colour_matrix = matrix;
    return d;
}

TEST(CameraData, GeneratedFilesCarryTheCamerasFieldsWhereTheProgramsLook) {
    struct Case {
        Bytes file;
        std::uint32_t seed, compression;
    };
    // The last number is the TIFF compression code: 1 is uncompressed, 7 is JPEG.
    const Case cases[] = {{sample_files::make_kdc_uncompressed(3), 3, 1},
                          {sample_files::make_kdc_compressed(1), 1, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        const Bytes header(c.file.begin(), c.file.begin() + 15680);
        EXPECT_EQ(kdc::read_camera_data(header), expected(c.seed, c.compression));
        const auto type = static_cast<std::uint8_t>(c.compression);
        EXPECT_EQ(kdc::check_kdc_header(kdc::kdc_header_from_bytes(c.file), type),
                  kdc::KdcHeaderStatus::kdc_header_ok);
        // The cut at 600 bytes in the damage test depends on this place: 648 lies behind the cut,
        // so the whole SubIFD is lost there.
        EXPECT_EQ(sub_ifd(header), 648u);  // the camera's own layout
    }
}

// The SubIFD's colour matrix (tag 0x9218) of both kinds: the rows of every real DC120, an offset
// 0 and three coefficients each, as 12 signed rationals (general converters apply them).
TEST(CameraData, GeneratedFilesHoldTheCamerasColourMatrix) {
    const double rows[12] = {0, 1.4815, -0.3210, -0.1605, 0, -0.0495, 1.2640, -0.2145,
                             0, 0.0545, -0.3985, 1.3440};
    for (const Bytes& file : {sample_files::make_kdc_uncompressed(3), sample_files::make_kdc_compressed(1)}) {
        const Bytes b = header_of(file);
        const std::size_t entry = entry_of(b, sub_ifd(b), 0x9218);
        // entry_of gives 0 for a missing tag; stopping here keeps the reads below from taking the
        // file's first bytes for an entry.
        ASSERT_NE(entry, 0u);
        EXPECT_EQ(b[entry + 2] << 8 | b[entry + 3], 10);  // SRATIONAL
        EXPECT_EQ(get32(b, entry + 4), 12u);
        // Twelve rationals of 8 bytes take 96 bytes, too many for the entry's four, so its value
        // field holds an offset to them.
        const std::size_t at = get32(b, entry + 8);
        ASSERT_LE(at + 96, b.size());
        for (std::size_t i = 0; i < 12; ++i) {
            // The stored bits are two's complement: without the cast to a signed type, -0.3210
            // would come out as a huge positive number.
            const auto numerator = static_cast<std::int32_t>(get32(b, at + 8 * i));
            const auto denominator = static_cast<std::int32_t>(get32(b, at + 8 * i + 4));
            ASSERT_GT(denominator, 0) << "value " << i;
            EXPECT_NEAR(double(numerator) / denominator, rows[i], 1e-9) << "value " << i;
        }
    }
}

// Each case damages a fresh copy of one good header and edits a copy of the expected data to
// match. Comparing whole structures also shows that the fields the damage does not touch survive.
TEST(CameraData, DamagedHeadersLoseFieldsNeverTheReader) {
    const Bytes good = header_of(sample_files::make_kdc_uncompressed(3));
    const CameraData whole = expected(3, 1);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::function<void(CameraData&)> left;  // what remains of the whole data
        // Cases with `none` set leave `left` empty, and calling an empty std::function throws, so
        // the loop must skip it for them.
        bool none = false;                      // no camera data at all
    };
    // Counts near 2^32 catch sums that wrap: in 32 bits, offset + 0xFFFFFFFF is offset - 1, which
    // looks like an end inside the header. The inner lambda captures by value because it outlives
    // this call.
    const auto count_of = [](std::uint16_t tag, std::uint32_t count) {
        return [=](Bytes& b) { set32(b, entry_of(b, ifd0, tag) + 4, count); };
    };
    // The exposure case uses 15680 - 7 = 15673: its 8 bytes would end at 15681, one past the
    // header.
    const auto offset_of = [](std::uint16_t tag, std::uint32_t offset) {
        return [=](Bytes& b) { set32(b, entry_of(b, ifd0, tag) + 8, offset); };
    };
    // In the matrix case with a zero denominator, 44 is 5 * 8 + 4, the denominator of the sixth
    // value; one bad value drops the whole matrix.
    const std::vector<Case> cases{
        {"little-endian", [](Bytes& b) { b[0] = b[1] = 'I'; }, {}, true},
        {"eight bytes only", [](Bytes& b) { b.resize(8); }, {}, true},
        {"IFD0 beyond the end", [](Bytes& b) { set32(b, 4, 0xFFFFFFF0u); }, {}, true},
        {"IFD0 at its own start", [](Bytes& b) { set32(b, 4, 0); }, {}, true},
        {"IFD0 entries past the end", [](Bytes& b) { set16(b, ifd0, 0xFFFF); }, {}, true},
        {"Make beyond the end", offset_of(0x010F, 0xFFFFFFFFu), [](CameraData& d) { d.make.clear(); }},
        {"Model count near 2^32", count_of(0x0110, 0xFFFFFFFFu), [](CameraData& d) { d.model.clear(); }},
        {"exposure count near 2^32", count_of(0x829A, 0xFFFFFFF0u),
         [](CameraData& d) { d.exposure.reset(); }},
        {"exposure ending one byte past the end", offset_of(0x829A, 15680 - 7),
         [](CameraData& d) { d.exposure.reset(); }},
        {"zero denominator",
         [](Bytes& b) { set32(b, get32(b, entry_of(b, ifd0, 0x829D) + 8) + 4, 0); },
         [](CameraData& d) { d.aperture.reset(); }},
        {"flash of the wrong type", [](Bytes& b) { set16(b, entry_of(b, ifd0, 0x9209) + 2, 7); },
         [](CameraData& d) { d.flash.reset(); }},
        {"malformed original date: DateTime instead",
         [](Bytes& b) {
             // Index 4 is the first colon of "1998:06:04 10:21:07", so the text no longer has the
             // form of a date.
             b[get32(b, entry_of(b, ifd0, 0x9003) + 8) + 4] = 'x';
             // Index 18 is the last digit of the seconds. Changing it in DateTime shows which of
             // the two dates was read.
             b[get32(b, entry_of(b, ifd0, 0x0132) + 8) + 18] = '9';
         },
         [](CameraData& d) { d.taken.back() = '9'; }},
        {"SubIFD beyond the end", offset_of(0x014A, 0xFFFFFFF0u),
         [](CameraData& d) {
             // Zero stands for an unknown size, as these fields are plain numbers; the optional
             // ones are reset.
             d.picture_width = d.picture_height = 0;
             d.compression.reset();
             d.picture_offset.reset();
             d.colour_matrix.reset();
         }},
        {"SubIFD pointing at IFD0 (a loop)", offset_of(0x014A, ifd0),
         [](CameraData& d) {
             // IFD0 is read a second time as if it were the SubIFD, so its thumbnail's size and
             // offset are taken for the picture's. It has no matrix tag, and the compression still
             // reads 1.
             d.picture_width = 80;
             d.picture_height = 60;
             d.picture_offset = 1280;  // the thumbnail's
             d.colour_matrix.reset();
         }},
        {"SubIFD count near 2^16 running past the end", [](Bytes& b) { set16(b, sub_ifd(b), 0xFFFF); },
         [](CameraData& d) {
             // 65535 entries of 12 bytes need 786420 bytes, far more than the header has. The IFD
             // is dropped whole, not read up to the end.
             d.picture_width = d.picture_height = 0;
             d.compression.reset();
             d.picture_offset.reset();
             d.colour_matrix.reset();
         }},
        {"colour matrix with a zero denominator",
         [](Bytes& b) { set32(b, get32(b, entry_of(b, sub_ifd(b), 0x9218) + 8) + 44, 0); },
         [](CameraData& d) { d.colour_matrix.reset(); }},
        {"colour matrix of unsigned rationals",
         [](Bytes& b) { set16(b, entry_of(b, sub_ifd(b), 0x9218) + 2, 5); },
         [](CameraData& d) { d.colour_matrix.reset(); }},
        {"colour matrix of 9 values", [](Bytes& b) { set32(b, entry_of(b, sub_ifd(b), 0x9218) + 4, 9); },
         [](CameraData& d) { d.colour_matrix.reset(); }},
        {"cut at 600 bytes", [](Bytes& b) { b.resize(600); },
         [](CameraData& d) {
             d.exposure.reset();
             d.aperture.reset();
             d.focal_length.reset();
             d.taken = "1998:06:04 10:21:07";  // DateTime lies before the cut, the original after
             d.picture_width = d.picture_height = 0;
             d.compression.reset();
             d.picture_offset.reset();
             d.colour_matrix.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = good;
        c.damage(damaged);
        const std::optional<CameraData> read = kdc::read_camera_data(damaged);
        if (c.none) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        CameraData left = whole;
        c.left(left);
        // An empty optional compares unequal to a value, so a reader that gave up fails here
        // without being dereferenced.
        EXPECT_EQ(read, left);
    }
}

// The camera's own matrix as the real files store it (n / 10000, n / 100000), negative
// coefficients included.
TEST(CameraData, ColourMatrixKeepsItsSignedValues) {
    Bytes b = header_of(sample_files::make_kdc_uncompressed(3));
    const std::size_t at = get32(b, entry_of(b, sub_ifd(b), 0x9218) + 8);
    // The denominators differ on purpose: -4950 / 100000 is the -0.0495 of the second row.
    const std::int32_t values[12][2] = {{0, 1},        {14815, 10000}, {-3210, 10000},  {-1605, 10000},
                                        {0, 1},        {-4950, 100000}, {12640, 10000}, {-2145, 10000},
                                        {0, 1},        {545, 10000},   {-3985, 10000},  {13440, 10000}};
    for (std::size_t i = 0; i < 12; ++i) {
        // The cast keeps the bits: -3210 is stored as 2^32 - 3210 = 4294964086.
        set32(b, at + 8 * i, static_cast<std::uint32_t>(values[i][0]));
        set32(b, at + 8 * i + 4, static_cast<std::uint32_t>(values[i][1]));
    }
    const std::optional<CameraData> read = kdc::read_camera_data(b);
    // The && tests the outer optional first, so the matrix is looked at only when there is camera
    // data.
    ASSERT_TRUE(read && read->colour_matrix);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ((*read->colour_matrix)[i], (kdc::SignedRational{values[i][0], values[i][1]})) << i;
}

TEST(CameraData, TextsKeepPrintableAsciiOnly) {
    Bytes b = header_of(sample_files::make_kdc_uncompressed(3));
    const std::size_t make = get32(b, entry_of(b, ifd0, 0x010F) + 8);
    // A control character and a byte above ASCII: each becomes one '?', so the text keeps its
    // length.
    b[make] = 0x07;
    b[make + 1] = 0xE9;
    // A space just before the terminating zero at index 8: it is trimmed, leaving the seven
    // characters expected below.
    b[make + 7] = ' ';
    b[make + 8] = 0;
    EXPECT_EQ(kdc::read_camera_data(b)->make, "??stman");
}

}  // namespace
