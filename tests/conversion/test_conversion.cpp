// The conversion library from bytes to bytes: how files are told apart, the pictures against the
// single programs' own files of the same inputs, the refusals, and the encoders' files read back
// by an independent decoder.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <utility>

#include "bmp.hpp"
#include "bmp_stream.hpp"
#include "compressed_picture.hpp"
#include "conversion.hpp"
#include "develop.hpp"
#include "jpeg_extract.hpp"
#include "pipeline.hpp"
#include "sample_files.hpp"
#include "targa.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using conversion::CameraKind;
using conversion::Verdict;

// Works on its own copy, so the shared samples stay whole. The smaller of the two lengths is taken
// because resize would otherwise pad a short file with zeros.
Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
}

// at() throws when the offset lies outside the file, so a wrong offset fails the test instead of
// writing past the end.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// The generated samples take a while to make: each is made once.
const Bytes& plain_sample() {
    static const Bytes file = sample_files::make_kdc_uncompressed(1);
    return file;
}

// Built on the first call and kept until the program ends, so callers may hold the reference; a
// test that needs a changed file copies it first.
const Bytes& compressed_sample() {
    static const Bytes file = sample_files::make_kdc_compressed(1);
    return file;
}

// The last `count` letters of the camera name (at 470, 31 letters) damaged.
Bytes damaged_name(Bytes header, int count) {
    for (int i = 0; i < count; ++i) header.at(470 + 30 - static_cast<std::size_t>(i)) = '?';
    return header;
}

// The lowest byte of the value of a SubIFD entry (SHORT: its second byte, LONG: its fourth).
std::size_t subifd_low_byte(const Bytes& file, std::uint16_t tag, bool is_long) {
    const std::size_t sub = 648;  // the camera's own layout
    for (std::size_t at = sub + 2; at < sub + 2 + 12 * 19; at += 12)
        if ((std::uint16_t{file[at]} << 8 | file[at + 1]) == tag) return at + (is_long ? 11 : 9);
    ADD_FAILURE() << "no tag " << tag << " in the SubIFD";
    return 0;
}

Bytes other_kodak_file() {
    sample_files::KdcCamera camera = sample_files::kdc_camera(1);
    camera.model = "KODAK DC210 ZOOM DIGITAL CAMERA";
    return sample_files::kdc_uncompressed_file(sample_files::make_kdc_mosaic(1), camera);
}

TEST(Conversion, IdentifiesFilesByNameLengthAndHeader) {
    const Bytes& plain = plain_sample();
    const Bytes& compressed = compressed_sample();
    struct Case {
        std::string name;
        std::uint64_t length;
        Bytes head;
        CameraKind kind;
        Verdict verdict;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a.dc2", 62464, {}, CameraKind::dc20, Verdict::convert, ""},
        {"B.IMG", 124928, {}, CameraKind::dc20, Verdict::convert, ""},
        {"c.Cmt", 125056, {}, CameraKind::dc20, Verdict::convert, ""},
        {"d.dc2", 130048, {}, CameraKind::dc20, Verdict::convert, ""},
        // Cut short: taken for the shortest layout longer than the file, unless no row is there.
        {"cut.dc2", 1000, {}, CameraKind::dc20, Verdict::convert,
         "cut short (1000 bytes), read as the 62464-byte layout"},
        {"cut.img", 100000, {}, CameraKind::dc20, Verdict::convert,
         "cut short (100000 bytes), read as the 124928-byte layout"},
        {"cut.cmt", 125000, {}, CameraKind::dc20, Verdict::convert,
         "cut short (125000 bytes), read as the 125056-byte layout"},
        {"tiny.dc2", 511, {}, CameraKind::dc20, Verdict::unknown_length,
         "cut short (511 bytes), before the first row"},
        {"cut p.kdc", 300000, cut(plain, 15680), CameraKind::dc120_uncompressed, Verdict::convert,
         "cut short (300000 bytes)"},
        {"disk.img", 130049, {}, CameraKind::none, Verdict::not_camera,
         "130049 bytes, longer than any DC20 layout"},
        {"notes.txt", 62464, {}, CameraKind::none, Verdict::not_camera, ""},
        {"dc2", 62464, {}, CameraKind::none, Verdict::not_camera, ""},
        {"p.kdc", plain.size(), cut(plain, 15680), CameraKind::dc120_uncompressed, Verdict::convert, ""},
        {"P.KDC", compressed.size(), cut(compressed, 20000), CameraKind::dc120_compressed,
         Verdict::convert, ""},
        // A compressed file is refused by its length beyond its JPEG's plausible size (the page
        // used to read such a file whole and abort); an uncompressed one is read only as far as
        // its picture, whatever its length.
        {"edge.kdc", 8404288, cut(compressed, 20000), CameraKind::dc120_compressed,
         Verdict::convert, ""},
        {"long.kdc", 8404289, cut(compressed, 20000), CameraKind::dc120_compressed,
         Verdict::too_long, "8404289 bytes, longer than any compressed DC120 file"},
        {"huge.kdc", 5000000000, cut(compressed, 20000), CameraKind::dc120_compressed,
         Verdict::too_long, "5000000000 bytes, longer than any compressed DC120 file"},
        {"huge plain.kdc", 5000000000, cut(plain, 15680), CameraKind::dc120_uncompressed,
         Verdict::convert, ""},
        {"other.kdc", 1000, other_kodak_file(), CameraKind::other_kodak, Verdict::other_camera,
         "KODAK DC210 ZOOM DIGITAL CAMERA"},
        // One byte of the camera name damaged, and 8 of its 31 letters: the TIFF structure
        // still says DC120. A name damaged further, or a structure that differs, is not one.
        {"name.kdc", plain.size(), with_byte(cut(plain, 15680), 481, '?'),
         CameraKind::dc120_uncompressed, Verdict::convert, "camera name damaged"},
        {"names.kdc", compressed.size(), damaged_name(cut(compressed, 15680), 8),
         CameraKind::dc120_compressed, Verdict::convert, "camera name damaged"},
        {"worse name.kdc", plain.size(), damaged_name(cut(plain, 15680), 9), CameraKind::other_kodak,
         Verdict::other_camera, "Kodak DC120 ZOOM Digit?????????"},
        {"name and size.kdc", plain.size(),
         with_byte(with_byte(cut(plain, 15680), 481, '?'), subifd_low_byte(plain, 0x0101, false), 0xC1),
         CameraKind::other_kodak, Verdict::other_camera, "Kodak DC120?ZOOM Digital Camera"},
        {"name and data offset.kdc", plain.size(),
         with_byte(with_byte(cut(plain, 15680), 481, '?'), subifd_low_byte(plain, 0x0111, true), 0x41),
         CameraKind::other_kodak, Verdict::other_camera, "Kodak DC120?ZOOM Digital Camera"},
        // Byte 707 is the SubIFD's compression: another method is no DC120 file, whatever its name.
        {"name and compression.kdc", plain.size(),
         with_byte(with_byte(cut(plain, 15680), 481, '?'), 707, 6), CameraKind::other_kodak,
         Verdict::other_camera, "Kodak DC120?ZOOM Digital Camera"},
        {"type3.kdc", plain.size(), with_byte(cut(plain, 15680), 707, 3), CameraKind::none,
         Verdict::not_camera, "DC120 file of compression type 3"},
        {"text.kdc", 5, {'h', 'e', 'l', 'l', 'o'}, CameraKind::none, Verdict::not_camera,
         "not a DC120 file"},
        {"empty.kdc", 0, {}, CameraKind::none, Verdict::not_camera, "not a DC120 file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conversion::identity_bytes(c.name), c.name.ends_with("kdc") || c.name.ends_with("KDC")
                                                           ? conversion::kdc_header_bytes
                                                           : 0u);
        const conversion::Identity identity = conversion::identify(c.name, c.length, c.head);
        EXPECT_EQ(identity.kind, c.kind);
        EXPECT_EQ(identity.verdict, c.verdict);
        EXPECT_EQ(identity.reason, c.reason);
        EXPECT_EQ(identity.camera.has_value(), c.kind == CameraKind::dc120_uncompressed ||
                                                   c.kind == CameraKind::dc120_compressed ||
                                                   c.kind == CameraKind::other_kodak);
    }
}

// pelgrane's Targa file of a DC20 file, by its own stages.
Bytes pelgrane_targa(const Bytes& file, const pelgrane::ConversionSettings& settings) {
    // The stages depend on their order: unpacking fills raw, processing turns raw into the three
    // colour planes, and the encoder reads those planes.
    auto buffers = std::make_unique<pelgrane::PelgraneBuffers>();
    // EXPECT instead of ASSERT, because ASSERT returns without a value and this function has to
    // return bytes.
    EXPECT_EQ(pelgrane::unpack_dc20_raw(file, buffers->raw), 0);
    EXPECT_TRUE(pelgrane::process_picture(*buffers, settings, nullptr));
    return pelgrane::encode_targa(buffers->red_plane, buffers->green_plane, buffers->blue_plane);
}

// tallory's BMP file of image data, by its whole-plane conversion.
Bytes tallory_bmp(std::span<const std::uint8_t> image_data) { return tallory::kdc_to_bmp(image_data); }

// Returns a view into the file, which must outlive it. The offset is held to the file's size
// because subspan past the end is undefined; a file shorter than the header gives an empty view.
std::span<const std::uint8_t> image_data_of(const Bytes& file) {
    return std::span(file).subspan(std::min(file.size(), conversion::kdc_header_bytes));
}

TEST(Conversion, PicturesAreTheProgramsPicturesByteForByte) {
    conversion::Workspace space;  // one for all: each conversion leaves nothing behind for the next
    Bytes out;
    pelgrane::ConversionSettings sharper;
    sharper.opt_lev = 3;
    sharper.saturation = 1.5f;
    for (const auto layout : sample_files::all_dc20_layouts) {
        for (const auto& settings : {pelgrane::ConversionSettings{}, sharper}) {
            const Bytes file = sample_files::make_dc20_raw(layout, 3);
            const conversion::Converted done =
                conversion::convert(CameraKind::dc20, file, {settings}, space);
            ASSERT_TRUE(done.ok()) << done.reason;
            EXPECT_EQ(done.picture.width, 496);
            EXPECT_EQ(done.picture.height, 375);
            EXPECT_FALSE(done.camera.has_value());
            const Bytes want = pelgrane_targa(file, settings);
            conversion::encode_targa(done.picture, out);
            EXPECT_TRUE(out == want) << file.size() << " bytes";
            EXPECT_TRUE(conversion::convert_to_file(CameraKind::dc20, file, {settings}, space, out).ok());
            EXPECT_TRUE(out == want) << file.size() << " bytes, straight to the file";
        }
    }

    // Uncompressed DC120 files, whole and with one byte more than the picture (cut files:
    // PartialPicturesAreWhatTheFileHoldsTheRestGrey): the classic picture.
    conversion::Settings classic;
    classic.dc120 = conversion::Dc120Picture::classic;
    const Bytes& plain = plain_sample();
    Bytes longer = plain;
    longer.push_back(7);
    for (const std::size_t length : {plain.size(), longer.size()}) {
        const Bytes file = cut(longer, length);
        const conversion::Converted done =
            conversion::convert(CameraKind::dc120_uncompressed, file, classic, space);
        ASSERT_TRUE(done.ok()) << done.reason;
        EXPECT_EQ(done.picture.width, 1272);
        EXPECT_EQ(done.picture.height, 976);
        ASSERT_TRUE(done.camera.has_value());
        EXPECT_EQ(done.camera->taken, sample_files::kdc_camera(1).date);
        const Bytes want = tallory_bmp(image_data_of(file));
        conversion::encode_bmp(done.picture, out);
        EXPECT_TRUE(out == want) << length << " bytes";
        EXPECT_TRUE(conversion::convert_to_file(CameraKind::dc120_uncompressed, file, {}, space, out).ok());
        EXPECT_TRUE(out == want) << length << " bytes, straight to the file";
    }

    // A compressed file: its decoded mosaic rebuilt as tallory rebuilds an uncompressed one.
    if (!conversion::compressed_decoding_available()) return;
    const Bytes& compressed = compressed_sample();
    const conversion::Converted done =
        conversion::convert(CameraKind::dc120_compressed, compressed, classic, space);
    ASSERT_TRUE(done.ok()) << done.reason;
    Bytes jpeg, image_data(tallory::kdc_image_bytes), work(tallory::compressed_work_bytes);
    morvane::extract_jpeg(image_data_of(compressed), jpeg);
    ASSERT_TRUE(tallory::decode_compressed(jpeg, image_data, work).ok());
    const Bytes want = tallory_bmp(image_data);
    conversion::encode_bmp(done.picture, out);
    EXPECT_TRUE(out == want);
    EXPECT_TRUE(conversion::convert_to_file(CameraKind::dc120_compressed, compressed, {}, space, out).ok());
    EXPECT_TRUE(out == want);
}

TEST(Conversion, RefusesWhatItCannotConvertWithTheReason) {
    const Bytes dc20 = sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 1);
    const Bytes& plain = plain_sample();
    const Bytes& compressed = compressed_sample();
    Bytes damaged = compressed;
    std::fill(damaged.begin() + 15680 + 600, damaged.end(), 0);  // the stream's data wiped out
    struct Case {
        const char* what;
        CameraKind kind;
        Bytes file;
        conversion::Refusal refusal;
        std::string reason_start;
    };
    const std::vector<Case> cases = {
        {"DC20 cut before its first row", CameraKind::dc20, cut(dc20, 500),
         conversion::Refusal::no_picture_data, "cut short (500 bytes), before the first row"},
        {"DC20 too long", CameraKind::dc20, Bytes(130049, 90), conversion::Refusal::wrong_kind,
         "130049 bytes, longer than any DC20 layout"},
        {"DC120 cut before its first row", CameraKind::dc120_uncompressed, cut(plain, 15680 + 847),
         conversion::Refusal::no_picture_data, "cut short (16527 bytes), before the first row"},
        {"DC20 of one level", CameraKind::dc20, Bytes(130048, 90), conversion::Refusal::no_contrast,
         "no contrast (the white level is not above the black level)"},
        {"compressed file taken as uncompressed", CameraKind::dc120_uncompressed, compressed,
         conversion::Refusal::wrong_kind, "not an uncompressed DC120 file"},
        {"uncompressed file taken as compressed", CameraKind::dc120_compressed, plain,
         conversion::Refusal::wrong_kind, "not a compressed DC120 file"},
        {"no camera file", CameraKind::none, dc20, conversion::Refusal::wrong_kind,
         "not a camera file"},
        {"other Kodak camera", CameraKind::other_kodak, other_kodak_file(),
         conversion::Refusal::wrong_kind, "not a camera file"},
    };
    conversion::Workspace space;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const conversion::Converted done = conversion::convert(c.kind, c.file, {}, space);
        EXPECT_FALSE(done.ok());
        EXPECT_EQ(done.refusal, c.refusal);
        EXPECT_EQ(done.reason, c.reason_start);
        EXPECT_TRUE(done.picture.rgb.empty());
        Bytes out{1, 2, 3};
        EXPECT_EQ(conversion::convert_to_file(c.kind, c.file, {}, space, out).reason, c.reason_start);
        EXPECT_TRUE(out.empty());
    }
    if (!conversion::compressed_decoding_available()) return;
    // No row of the picture decodes: damaged in the first rows, cut in its tables.
    for (const Bytes& file : {damaged, cut(compressed, 15680 + 400)}) {
        const conversion::Converted done =
            conversion::convert(CameraKind::dc120_compressed, file, {}, space);

        EXPECT_EQ(done.refusal, conversion::Refusal::damaged_compressed);
        EXPECT_TRUE(done.reason.starts_with("damaged compressed picture (")) << done.reason;
        EXPECT_TRUE(done.camera.has_value());  // the header is whole
    }
    Bytes too_long = compressed;
    too_long.resize(15680 + conversion::max_compressed_bytes + 1);
    EXPECT_EQ(conversion::convert(CameraKind::dc120_compressed, too_long, {}, space).reason,
              "damaged compressed picture (more than 8 MiB of data)");
}

// Two bytes of the compressed file's stream swapped as the camera stores it: `marker` in the
// JPEG (FF xx) at the image data's even offset `at`, which ends the entropy data there.
Bytes with_marker(Bytes file, std::size_t at, std::uint8_t marker) {
    file.at(15680 + at) = marker;
    file.at(15680 + at + 1) = 0xFF;
    return file;
}

TEST(Conversion, PartialPicturesAreWhatTheFileHoldsTheRestGrey) {
    using Why = conversion::MissingRows::Why;
    const Bytes& plain = plain_sample();
    const Bytes& compressed = compressed_sample();
    struct Case {
        const char* what;
        CameraKind kind;
        Bytes file;
        int first_missing;  // sensor row
        Why why;
        std::string text;
    };
    const auto dc20 = [](sample_files::Dc20Layout layout, std::size_t length) {
        return cut(sample_files::make_dc20_raw(layout, 5), length);
    };
    using L = sample_files::Dc20Layout;
    std::vector<Case> cases = {
        {"uncompressed, 640 rows and a part", CameraKind::dc120_uncompressed,
         cut(plain, 15680 + 640 * 848 + 100), 640, Why::cut_short, "rows 639 to 975 missing"},
        {"uncompressed at 300000 bytes", CameraKind::dc120_uncompressed, cut(plain, 300000), 335,
         Why::cut_short, "rows 334 to 975 missing"},
        {"uncompressed, two rows", CameraKind::dc120_uncompressed, cut(plain, 15680 + 2 * 848), 2,
         Why::cut_short, "rows 1 to 975 missing"},
        {"uncompressed, the last row short", CameraKind::dc120_uncompressed,
         cut(plain, plain.size() - 1), 975, Why::cut_short, "rows 974 to 975 missing"},
        // Half-width, and the three full-width layouts with their headers of 512, 640, 5632.
        {"DC20 half-width at 40000", CameraKind::dc20, dc20(L::half_width, 40000), 155,
         Why::cut_short, "rows 237 to 374 missing"},
        {"DC20 at 100000", CameraKind::dc20, dc20(L::full_width_512, 100000), 194, Why::cut_short,
         "rows 297 to 374 missing"},
        {"DC20 at 125000", CameraKind::dc20, dc20(L::full_width_640, 125000), 242, Why::cut_short,
         "rows 372 to 374 missing"},
        {"DC20 at 127000", CameraKind::dc20, dc20(L::full_width_5632, 127000), 237, Why::cut_short,
         "rows 364 to 374 missing"},
    };
    if (conversion::compressed_decoding_available()) {
        cases.push_back({"compressed, 3000 bytes of data", CameraKind::dc120_compressed,
                         cut(compressed, 15680 + 3000), 48, Why::damaged,
                         "picture data damaged from row 47"});
        cases.push_back({"compressed, cut in half", CameraKind::dc120_compressed,
                         cut(compressed, 15680 + (compressed.size() - 15680) / 2), -1, Why::damaged, ""});
        cases.push_back({"compressed, a marker in its data", CameraKind::dc120_compressed,
                         with_marker(compressed, (compressed.size() - 15680) / 4 * 2, 0xC4), -1,
                         Why::damaged, ""});
    }
    // The texts and the rows are those of the classic DC120 picture (and of the DC20 picture);
    // the developed DC120 picture is checked after them.
    conversion::Settings classic;
    classic.dc120 = conversion::Dc120Picture::classic;
    const auto grey_from = [](const conversion::Picture& picture, int first) {
        const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 3;
        const auto row_is_grey = [&](int y) {
            return std::all_of(picture.rgb.begin() + static_cast<std::ptrdiff_t>(row_bytes * y),
                               picture.rgb.begin() + static_cast<std::ptrdiff_t>(row_bytes * (y + 1)),
                               [](std::uint8_t v) { return v == conversion::missing_grey; });
        };
        for (int y = first; y < picture.height; ++y)
            if (!row_is_grey(y)) return false;
        for (int y = 0; y < first; ++y)
            if (row_is_grey(y)) return false;
        return true;
    };
    conversion::Workspace space;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes& whole_file = c.kind == CameraKind::dc20 ? Bytes{} : c.kind == CameraKind::dc120_compressed
                                                                        ? compressed : plain;
        if (c.kind != CameraKind::dc20) {
            // Developed: the same missing rows, grey from the first picture row that draws on
            // one of them, the exposure taken from the rows the file holds.
            const conversion::Converted developed = conversion::convert(c.kind, c.file, {}, space);
            ASSERT_TRUE(developed.ok()) << developed.reason;
            ASSERT_TRUE(developed.missing.has_value());
            const conversion::RowRange grey = conversion::picture_rows_from(
                c.kind, developed.missing->first, conversion::Dc120Picture::developed);
            EXPECT_EQ(grey.last, 959);
            EXPECT_TRUE(grey_from(developed.picture, grey.first)) << grey.first;
            EXPECT_EQ(developed.incomplete,
                      (c.why == Why::damaged ? "picture data damaged from row " + std::to_string(grey.first)
                                             : "rows " + std::to_string(grey.first) + " to 959 missing"));
        }
        const conversion::Converted done = conversion::convert(c.kind, c.file, classic, space);
        ASSERT_TRUE(done.ok()) << done.reason;
        ASSERT_TRUE(done.missing.has_value());
        if (c.first_missing >= 0) {
            EXPECT_EQ(done.missing->first, c.first_missing);
        }
        EXPECT_EQ(done.missing->why, c.why);
        const conversion::RowRange grey =
            conversion::picture_rows_from(c.kind, done.missing->first, conversion::Dc120Picture::classic);
        if (!c.text.empty()) EXPECT_EQ(done.incomplete, c.text);
        else EXPECT_EQ(done.incomplete, "picture data damaged from row " + std::to_string(grey.first));
        const Bytes rgb(done.picture.rgb.begin(), done.picture.rgb.end());
        const std::size_t row_bytes = static_cast<std::size_t>(done.picture.width) * 3;
        EXPECT_EQ(grey.last, done.picture.height - 1);
        // Plain grey from the first row made with a missing one, and nothing grey before.
        const auto row_is_grey = [&](int y) {
            return std::all_of(rgb.begin() + static_cast<std::ptrdiff_t>(row_bytes * y),
                               rgb.begin() + static_cast<std::ptrdiff_t>(row_bytes * (y + 1)),
                               [](std::uint8_t v) { return v == conversion::missing_grey; });
        };
        for (int y = grey.first; y <= grey.last; ++y) ASSERT_TRUE(row_is_grey(y)) << y;
        for (int y = 0; y < grey.first; ++y) ASSERT_FALSE(row_is_grey(y)) << y;
        // A DC120 picture's rows before are the whole file's (a DC20 picture's levels come from
        // all of it).
        if (c.kind != CameraKind::dc20) {
            const conversion::Converted whole = conversion::convert(c.kind, whole_file, classic, space);
            ASSERT_TRUE(whole.ok());
            EXPECT_TRUE(std::equal(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(row_bytes * grey.first),
                                   whole.picture.rgb.begin()));
            EXPECT_GT(grey.first, 0);
        }
        // Straight to the program's file: the same picture.
        Bytes out, want;
        const conversion::Converted to_file = conversion::convert_to_file(c.kind, c.file, {}, space, out);
        EXPECT_EQ(to_file.incomplete, done.incomplete);
        const conversion::Picture picture{done.picture.width, done.picture.height, rgb};
        if (c.kind == CameraKind::dc20) conversion::encode_targa(picture, want);
        else conversion::encode_bmp(picture, want);
        EXPECT_TRUE(out == want);
    }
}

// Decoded by stb_image, as any viewer would read the file.
Bytes read_back(const Bytes& file, int width, int height) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* data =
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 3);
    // A failed or wrongly sized decode gives empty bytes. The expected pictures have at least one
    // pixel, so that result cannot pass for a match. Freeing a null pointer does nothing.
    if (data == nullptr || w != width || h != height) {
        stbi_image_free(data);
        return {};
    }
    // The cast comes first so that the product is computed in size_t and not in int.
    Bytes rgb(data, data + static_cast<std::size_t>(w) * h * 3);
    stbi_image_free(data);
    return rgb;
}

TEST(Conversion, EncodersWriteFilesThatReadBackPixelForPixel) {
    // Widths that need BMP row padding of 3, 2, 1 and 0 bytes.
    std::mt19937 random(7);
    // A row takes 3 bytes a pixel and is filled up to a multiple of 4. Width 1 gives 3 bytes and 1
    // of padding, width 2 gives 6 and 2, width 3 gives 9 and 3, width 4 gives 12 and none.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{2, 5}, std::pair{3, 2},
                                        std::pair{4, 3}, std::pair{37, 11}}) {
        Bytes rgb(static_cast<std::size_t>(width) * height * 3);
        for (auto& b : rgb) b = static_cast<std::uint8_t>(random());
        // The PNG encoder takes the whole conversion result, not just the picture, because it also
        // stores camera data; here there is none.
        conversion::Converted converted;
        converted.picture = {width, height, rgb};
        Bytes out;
        conversion::encode_targa(converted.picture, out);
        EXPECT_EQ(read_back(out, width, height), rgb) << "Targa " << width << " x " << height;
        conversion::encode_bmp(converted.picture, out);
        // 54 bytes of headers, then the padded rows. For 37 x 11 a row of 111 bytes becomes 112,
        // so the file has 54 + 112 * 11 = 1286 bytes.
        EXPECT_EQ(out.size(), 54 + static_cast<std::size_t>((width * 3 + 3) / 4 * 4) * height);
        EXPECT_EQ(read_back(out, width, height), rgb) << "BMP " << width << " x " << height;
        if (conversion::png_available()) {
            ASSERT_TRUE(conversion::encode_png(converted, out));
            EXPECT_EQ(read_back(out, width, height), rgb) << "PNG " << width << " x " << height;
        }
    }
}

// Whether `bytes` holds `part` anywhere.
bool holds(const Bytes& bytes, std::string_view part) {
    // Meant for ASCII text. Where char is signed, a character above 127 in part is negative and
    // would not equal the unsigned byte in the file.
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

TEST(Conversion, PngAndCameraJpegKeepTheCameraData) {
    conversion::Workspace space;
    const Bytes& plain = plain_sample();
    const conversion::Converted done = conversion::convert(CameraKind::dc120_uncompressed, plain, {}, space);
    ASSERT_TRUE(done.ok());
    Bytes png;
    if (conversion::png_available()) {
        ASSERT_TRUE(conversion::encode_png(done, png));
        EXPECT_TRUE(holds(png, "eXIf"));
        EXPECT_TRUE(holds(png, "Creation Time"));
        EXPECT_EQ(read_back(png, 1280, 960), Bytes(done.picture.rgb.begin(), done.picture.rgb.end()));
    }

    // The camera's JPEG: morvane's file with the EXIF segment after the JFIF segment.
    const Bytes& compressed = compressed_sample();
    Bytes jpeg;
    ASSERT_TRUE(conversion::camera_jpeg(compressed, jpeg));
    const Bytes morvane_file = morvane::kdc_to_jpeg(image_data_of(compressed));
    ASSERT_GT(jpeg.size(), morvane_file.size() + 10);
    const std::size_t app1 = morvane::jfif_header.size();
    EXPECT_EQ(jpeg[app1], 0xFF);
    EXPECT_EQ(jpeg[app1 + 1], 0xE1);
    const std::size_t app1_bytes = 2 + (std::size_t{jpeg[app1 + 2]} << 8 | jpeg[app1 + 3]);
    // Then the camera file it was made from, as a comment.
    const std::size_t com = app1 + app1_bytes;
    const std::string comment = "Camera file: " + conversion::source_text(
                                    conversion::CameraKind::dc120_compressed, compressed);
    Bytes segment{0xFF, 0xFE, 0, static_cast<std::uint8_t>(comment.size() + 2)};
    segment.insert(segment.end(), comment.begin(), comment.end());
    ASSERT_EQ(Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(com),
                    jpeg.begin() + static_cast<std::ptrdiff_t>(com + segment.size())),
              segment);
    EXPECT_EQ(conversion::recorded_source(jpeg),
              conversion::source_text(conversion::CameraKind::dc120_compressed, compressed));
    Bytes without = jpeg;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(app1),
                  without.begin() + static_cast<std::ptrdiff_t>(com + 4 + comment.size()));
    EXPECT_TRUE(without == morvane_file);
    EXPECT_TRUE(holds(jpeg, "Exif"));

    EXPECT_FALSE(conversion::camera_jpeg(plain, jpeg));
    EXPECT_TRUE(jpeg.empty());
}

// The small copy for a list of pictures: the factor, the rounding, what an edge leaves out, a
// line of a picture, a picture already small enough, limits below 1. Each pixel's red is the
// level given, green 1 more, blue 255 minus it.
// A picture records the camera file it was made from: the count and CRC-32 of the bytes the
// conversion uses, which a later run reads back from the picture's first bytes.
TEST(Conversion, PicturesRecordTheCameraFileTheyWereMadeFrom) {
    // The CRC of this build (libdeflate's, or a byte at a time) against the bitwise definition.
    const auto bitwise = [](const Bytes& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (const std::uint8_t b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    const Bytes check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(conversion::crc32(check), 0xCBF43926u);
    EXPECT_EQ(conversion::crc32({}), 0u);
    std::mt19937 random(5);
    Bytes noise(100003);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(conversion::crc32(noise), bitwise(noise));

    // Only the bytes a conversion uses count: tallory's reads end with its image data.
    Bytes longer = plain_sample();
    const std::string plain_source = conversion::source_text(CameraKind::dc120_uncompressed, plain_sample());
    EXPECT_EQ(plain_source, std::to_string(plain_sample().size()) + " bytes, CRC-32 " + [&] {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(bitwise(plain_sample())));
        return std::string(hex);
    }());
    longer.resize(longer.size() + 100, 7);
    EXPECT_EQ(conversion::source_text(CameraKind::dc120_uncompressed, longer), plain_source);
    EXPECT_NE(conversion::source_text(CameraKind::dc120_uncompressed, with_byte(plain_sample(), 20000, 1)),
              plain_source);

    // A PNG file records it in a text chunk before its image data; a head cut inside the chunk's
    // text, a chunk whose length runs beyond the head, or another text records nothing.
    if (!conversion::png_available()) return;
    conversion::Workspace space;
    const Bytes dc20 = sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 2);
    conversion::Converted done = conversion::convert(CameraKind::dc20, dc20, {}, space);
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done.source, conversion::source_text(CameraKind::dc20, dc20));
    Bytes png;
    ASSERT_TRUE(conversion::encode_png(done, png));
    EXPECT_EQ(conversion::recorded_source(png), done.source);
    const std::size_t record_end = 8 + 25 + 12 + std::string("Camera file").size() + 1 + done.source.size();
    EXPECT_EQ(conversion::recorded_source(cut(png, record_end - 5)), std::nullopt);  // in its text
    EXPECT_EQ(conversion::recorded_source(cut(png, record_end)), done.source);
    Bytes long_chunk = png;
    long_chunk[33] = 0x7F;  // the text chunk's length, far beyond the file
    EXPECT_EQ(conversion::recorded_source(long_chunk), std::nullopt);
    Bytes other_keyword = png;
    other_keyword[41] = 'c';  // "camera file"
    EXPECT_EQ(conversion::recorded_source(other_keyword), std::nullopt);
    done.source.clear();
    ASSERT_TRUE(conversion::encode_png(done, png));
    EXPECT_EQ(conversion::recorded_source(png), std::nullopt);
    EXPECT_EQ(conversion::recorded_source(Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00}), std::nullopt);
}

// The small copy for a list of pictures: the factor, the rounding, what an edge leaves out, a
// line of a picture, a picture already small enough, limits below 1. Each pixel's red is the
// level given, green 1 more, blue 255 minus it.
TEST(Conversion, ThumbnailsAreMeansOfSquaresOfPixels) {
    struct Case {
        const char* what;
        int width, height;
        std::vector<int> levels;
        int max_width, max_height;
        int want_width, want_height;
        Bytes want;  // red, green, blue of each pixel
    };
    // The factor is each side divided by its limit, rounded up, and the larger of the two counts.
    // For 5 x 3 within 2 x 1 both sides give 3, so one square fits and two columns drop out. For 7
    // x 1 within 2 x 2 the factor is 4: the levels 1 to 4 have a mean of 2.5, which becomes 3, and
    // the height stays 1 although the square is cut to a single line.
    const Case cases[] = {
        // 10.5, 11.5, 244.5 and 20.5, 21.5, 234.5: halves go up.
        {"2 x 2 squares", 4, 2, {10, 11, 20, 20, 10, 11, 20, 22}, 2, 1, 2, 1, {11, 12, 245, 21, 22, 235}},
        // The 3 x 3 square at the top left only: 9 / 9, 18 / 9, 2286 / 9.
        {"an edge left out", 5, 3, {0, 0, 9, 200, 200, 0, 0, 0, 200, 200, 0, 0, 0, 200, 200}, 2, 1, 1, 1,
         {1, 2, 254}},
        {"a line of a picture", 7, 1, {1, 2, 3, 4, 100, 100, 100}, 2, 2, 1, 1, {3, 4, 253}},
        {"small enough already", 2, 2, {5, 6, 7, 8}, 2, 2, 2, 2, {5, 6, 250, 6, 7, 249, 7, 8, 248, 8, 9, 247}},
        {"no room", 2, 2, {5, 6, 7, 8}, 0, 2, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes rgb;
        // Blue falls as red rises, so exchanged channels would show, and the rounding is tested on
        // different sums.
        for (int level : c.levels) {
            rgb.push_back(static_cast<std::uint8_t>(level));
            rgb.push_back(static_cast<std::uint8_t>(level + 1));
            rgb.push_back(static_cast<std::uint8_t>(255 - level));
        }
        // Filled beforehand, so the case without room also shows that old content is cleared.
        Bytes rgba{1, 2, 3};
        const conversion::ThumbnailSize size =
            conversion::thumbnail({c.width, c.height, rgb}, c.max_width, c.max_height, rgba);
        EXPECT_EQ(size.width, c.want_width);
        EXPECT_EQ(size.height, c.want_height);
        Bytes want;
        // The table lists three colours a pixel, but the thumbnail has four bytes, so an opaque
        // alpha of 255 is put after each group of three. An empty table entry leaves the expected
        // result empty.
        for (std::size_t i = 0; i < c.want.size(); i += 3) {
            want.insert(want.end(), c.want.begin() + static_cast<std::ptrdiff_t>(i),
                        c.want.begin() + static_cast<std::ptrdiff_t>(i + 3));
            want.push_back(255);
        }
        EXPECT_EQ(rgba, want);
    }
}

// Against each mean worked out with a division, for every factor up to 40 and one whose squares
// are too tall for 16-bit sums: random pixels, and pictures of 255 and of 0 (the largest and
// smallest sums), with edges left out and lines of a picture.
TEST(Conversion, ThumbnailPixelsAreTheRoundedMeansOfTheirSquares) {
    std::mt19937 random(11);
    std::vector<int> factors(40);
    std::iota(factors.begin(), factors.end(), 1);
    factors.push_back(300);
    for (int f : factors) {
        for (const auto& [width, height] :
             {std::pair{4 * f - 1, 3 * f - 1}, std::pair{4 * f, 1}, std::pair{1, 3 * f}}) {
            for (int fill : {-1, 255, 0}) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", fill " +
                             std::to_string(fill));
                Bytes rgb(static_cast<std::size_t>(width) * height * 3);
                for (std::uint8_t& b : rgb) b = static_cast<std::uint8_t>(fill < 0 ? random() : fill);
                Bytes rgba;
                const conversion::ThumbnailSize size = conversion::thumbnail({width, height, rgb}, 4, 3, rgba);
                const int factor = std::max((width + 3) / 4, (height + 2) / 3);
                ASSERT_EQ(factor, f);
                ASSERT_EQ(size.width, std::max(width / f, 1));
                ASSERT_EQ(size.height, std::max(height / f, 1));
                const int across = std::min(f, width), down = std::min(f, height);
                const unsigned count = static_cast<unsigned>(across * down);
                Bytes want;
                for (int y = 0; y < size.height; ++y) {
                    for (int x = 0; x < size.width; ++x) {
                        for (int c = 0; c < 3; ++c) {
                            unsigned sum = 0;
                            for (int dy = 0; dy < down; ++dy)
                                for (int dx = 0; dx < across; ++dx)
                                    sum += rgb[(static_cast<std::size_t>(y * f + dy) * width + x * f + dx) * 3 + c];
                            want.push_back(static_cast<std::uint8_t>((sum + count / 2) / count));
                        }
                        want.push_back(255);
                    }
                }
                EXPECT_EQ(rgba, want);
            }
        }
    }
}

// ---- Development (develop.hpp) ----

// A small made mosaic: a smooth grey ramp with a little noise.
std::vector<float> ramp_mosaic(int w, int h) {
    std::vector<float> sites(std::size_t(w) * std::size_t(h));
    std::mt19937 noise(7);
    std::uniform_real_distribution<float> jitter(-2.0f / 255, 2.0f / 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sites[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                0.2f + 0.3f * float(x + y) / float(w + h) + jitter(noise);
    return sites;
}

TEST(Conversion, DefectSitesAreMendedAndDetailOfSeveralSitesKept) {
    const int w = 64, h = 48;
    std::vector<float> sites = ramp_mosaic(w, h);
    const auto at = [&](int x, int y) -> float& { return sites[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
    // Hot and cold single sites of every colour (green, red, blue, green), as the camera's are.
    const std::vector<std::pair<int, int>> hot = {{10, 10}, {21, 10}, {10, 21}, {31, 31}, {40, 6}};
    const std::vector<std::pair<int, int>> cold = {{50, 30}, {13, 40}};
    // Scene detail: a 2 x 2 highlight, a 3 x 3 star, a line one site wide (upright and slanting)
    // and a small dark spot.
    std::vector<std::pair<int, int>> detail = {{20, 30}, {21, 30}, {20, 31}, {21, 31}};
    for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx) detail.push_back({44 + dx, 20 + dy});
    for (int i = 0; i < 6; ++i) detail.push_back({56, 10 + i});
    for (int i = 0; i < 6; ++i) detail.push_back({30 + i, 40 - i});
    const std::vector<std::pair<int, int>> dark = {{5, 36}, {6, 36}, {5, 37}, {6, 37}};
    for (const auto& [x, y] : hot) at(x, y) += 0.6f;
    for (const auto& [x, y] : cold) at(x, y) -= 0.25f;
    for (const auto& [x, y] : detail) at(x, y) = 0.95f;
    for (const auto& [x, y] : dark) at(x, y) = 0.0f;
    const std::vector<float> planted = sites;
    const std::vector<float> clean = ramp_mosaic(w, h);

    std::vector<float> out(sites.size());
    EXPECT_EQ(conversion::mend_defects({w, h, planted}, out), int(hot.size() + cold.size()));
    const auto index = [&](int x, int y) { return std::size_t(y) * std::size_t(w) + std::size_t(x); };
    for (const auto& [x, y] : hot) EXPECT_NEAR(out[index(x, y)], clean[index(x, y)], 0.03f) << x << "," << y;
    for (const auto& [x, y] : cold) EXPECT_NEAR(out[index(x, y)], clean[index(x, y)], 0.03f) << x << "," << y;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < out.size(); ++i) changed += out[i] != planted[i];
    EXPECT_EQ(changed, hot.size() + cold.size());  // every detail site and the rest as they were
}

TEST(Conversion, TheMatrixMixesOnlyWhatItSaysAndGreyStaysGrey) {
    // A mosaic of one colour: red, green and blue sites at their own levels.
    const auto picture = [](float r, float g, float b, const conversion::ColourMatrix& matrix) {
        const int w = 32, h = 24;
        std::vector<float> sites(std::size_t(w) * std::size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                sites[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                    (y % 2 == 0) ? (x % 2 == 0 ? g : r) : (x % 2 == 0 ? b : g);
        conversion::DevelopBuffers buffers;
        Bytes rgb(std::size_t(48) * 18 * 3);
        conversion::develop({w, h, sites}, {matrix, 0, 0, w, h, 48, 18}, buffers, rgb);
        const std::size_t middle = (std::size_t(9) * 48 + 24) * 3;
        return std::array<int, 3>{rgb[middle], rgb[middle + 1], rgb[middle + 2]};
    };
    // The same largest colour (green) keeps the exposure; only blue changes between the two.
    const auto a = picture(0.2f, 0.5f, 0.1f, conversion::identity_matrix);
    const auto b = picture(0.2f, 0.5f, 0.4f, conversion::identity_matrix);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_LT(a[2], b[2]);
    const auto c = picture(0.2f, 0.5f, 0.1f, conversion::dc120_matrix);
    const auto d = picture(0.2f, 0.5f, 0.4f, conversion::dc120_matrix);
    EXPECT_GT(c[0], d[0]);  // the camera's red takes away some of its blue
    EXPECT_GT(a[1] - a[0], 0);
    EXPECT_GT(c[1] - c[0], a[1] - a[0]);  // and its colours are stronger
    const auto grey = picture(0.3f, 0.3f, 0.3f, conversion::dc120_matrix);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
}

TEST(Conversion, ExposureLiftsADimPictureAndANightSceneStaysDark) {
    const auto mean = [](float level) {
        const int w = 32, h = 24;
        std::vector<float> sites = ramp_mosaic(w, h);
        for (float& v : sites) v *= level;
        conversion::DevelopBuffers buffers;
        Bytes rgb(std::size_t(w) * h * 3);
        conversion::develop({w, h, sites}, {conversion::identity_matrix, 0, 0, w, h, w, h}, buffers, rgb);
        return std::accumulate(rgb.begin(), rgb.end(), 0.0) / double(rgb.size());
    };
    // A ramp up to 0.5 reaches white at its top; at a tenth of that it is lifted by the largest
    // gain only (4), and stays dark.
    EXPECT_GT(mean(1.0f), 200);
    EXPECT_LT(mean(0.1f), 130);
    EXPECT_GT(mean(0.1f), 90);
    for (int i = 0; i <= 1000; ++i) {
        const double x = i / 1000.0;
        const double want = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
        EXPECT_NEAR(conversion::srgb_encode(x), want, 1e-12) << x;
    }
}

// The signed rationals of a sample file's tag 0x9218, rewritten.
Bytes with_matrix_tag(Bytes file, const std::array<std::int32_t, 12>& numerators, std::int32_t denominator,
                      std::uint16_t tag = 0x9218) {
    const auto get = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | file[at + std::size_t(i)];
        return v;
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    const auto entry = [&](std::size_t ifd, std::uint32_t wanted) {
        for (std::size_t i = 0; i < get(ifd, 2); ++i)
            if (get(ifd + 2 + 12 * i, 2) == wanted) return ifd + 2 + 12 * i;
        ADD_FAILURE() << "no tag " << wanted;
        return std::size_t{0};
    };
    const std::size_t sub = get(entry(8, 0x014A) + 8, 4);
    const std::size_t matrix = entry(sub, 0x9218);
    const std::size_t values = get(matrix + 8, 4);
    for (std::size_t i = 0; i < 12; ++i) {
        put32(values + 8 * i, std::uint32_t(numerators[i]));
        put32(values + 8 * i + 4, std::uint32_t(denominator));
    }
    file[matrix] = std::uint8_t(tag >> 8);
    file[matrix + 1] = std::uint8_t(tag);
    return file;
}

TEST(Conversion, DevelopedPicturesTakeTheFilesMatrixOrTheCamerasOwn) {
    const conversion::ColourMatrix from_tag = *conversion::usable_matrix(
        {kdc::SignedRational{0, 1}, {14815, 10000}, {-3210, 10000}, {-1605, 10000}, {0, 1}, {-4950, 100000},
         {12640, 10000}, {-2145, 10000}, {0, 1}, {545, 10000}, {-3985, 10000}, {13440, 10000}});
    EXPECT_EQ(from_tag, conversion::dc120_matrix);

    conversion::Workspace space;
    const auto pixels = [&space](CameraKind kind, const Bytes& file) {
        const conversion::Converted done = conversion::convert(kind, file, {}, space);
        EXPECT_TRUE(done.ok()) << done.reason;
        EXPECT_EQ(done.picture.width, 1280);
        EXPECT_EQ(done.picture.height, 960);
        return Bytes(done.picture.rgb.begin(), done.picture.rgb.end());
    };
    const std::int32_t n = 10000;
    const std::array<std::int32_t, 12> camera{0, 14815, -3210, -1605, 0, -495, 12640, -2145, 0, 545, -3985, 13440};
    const std::array<std::int32_t, 12> identity{0, n, 0, 0, 0, 0, n, 0, 0, 0, 0, n};
    std::vector<std::pair<CameraKind, const Bytes*>> kinds = {{CameraKind::dc120_uncompressed, &plain_sample()}};
    if (conversion::compressed_decoding_available())
        kinds.push_back({CameraKind::dc120_compressed, &compressed_sample()});
    for (const auto& [kind, sample] : kinds) {
        SCOPED_TRACE(int(kind));
        // The samples' tag (offsets of 1, no coefficients) is unusable: the camera's matrix.
        const Bytes fallback = pixels(kind, *sample);
        EXPECT_EQ(pixels(kind, with_matrix_tag(*sample, camera, n)), fallback);
        EXPECT_EQ(pixels(kind, with_matrix_tag(*sample, identity, n, 0x9219)), fallback) << "no tag";
        EXPECT_EQ(pixels(kind, with_matrix_tag(*sample, {}, n)), fallback) << "zeros";
        const Bytes own = pixels(kind, with_matrix_tag(*sample, identity, n));
        EXPECT_NE(own, fallback);
        // Its own identity mixes nothing: the colours are weaker than the camera's matrix makes them.
        const auto spread = [](const Bytes& rgb) {
            double sum = 0;
            for (std::size_t i = 0; i < rgb.size(); i += 3)
                sum += std::max({rgb[i], rgb[i + 1], rgb[i + 2]}) - std::min({rgb[i], rgb[i + 1], rgb[i + 2]});
            return sum;
        };
        EXPECT_LT(spread(own), spread(fallback));
    }
}

}  // namespace
