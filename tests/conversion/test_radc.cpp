// The DC40 and DC50 coding: the encoder's files read back by our decoder and by an independent
// one (dcraw), the curve against its published values, how the files are told from other
// Kodak cameras' files, and damaged files, each refused with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "conversion.hpp"
#include "radc.hpp"
#include "radc_file.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "temp_dir.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using conversion::CameraKind;
namespace radc = conversion::radc;

std::vector<radc::Gains> camera_gains() {
    std::vector<radc::Gains> gains(radc::band_count, {48, 48, 48});
    gains[0] = {20, 20, 20};
    gains[1] = {24, 24, 24};
    return gains;
}

// Gains that use what the camera's files leave out: each plane its own gain, every band a new
// one, the extremes 1 and 63, and jumps from 1, 2 and 3 to 17, 33 and 49 and more, which the
// rescale scales 16 times as much.
std::vector<radc::Gains> unusual_gains() {
    std::vector<radc::Gains> gains(radc::band_count);
    for (int b = 0; b < radc::band_count; ++b)
        gains[std::size_t(b)] = {20 + (b * 7) % 44, 1 + (b * 13) % 63, 63 - (b * 5) % 40};
    gains[10] = {1, 2, 3};
    gains[11] = {17, 33, 49};
    gains[12] = {2, 1, 3};
    gains[13] = {63, 63, 63};
    gains[40] = {1, 1, 1};
    gains[41] = {60, 40, 20};
    return gains;
}

struct Coded {
    std::string name;
    std::vector<std::uint16_t> targets;
    std::vector<radc::Gains> gains;
    int literal_bits;
    radc::Encoded encoded;
};

// The codings the tests share, each made once when first asked for (an encoding takes a while):
// the scene with the camera's gains and with unusual ones, each literal width, and a picture of
// hard edges and full-level areas.
constexpr std::size_t coding_count = 4;
const Coded& coding(std::size_t i) {
    static std::array<std::optional<Coded>, coding_count> made;
    if (!made[i]) {
        std::vector<std::uint16_t> edges(radc::site_count);
        for (std::size_t k = 0; k < edges.size(); ++k) {
            const std::size_t x = k % radc::width, y = k / radc::width;
            edges[k] = static_cast<std::uint16_t>(((x / 3 + y / 5) % 4 == 0) ? 16383
                                                  : (x * 7 + y * 3) % 97 == 0 ? 0
                                                                              : (x * 29 + y * 11) % 16384);
        }
        const Coded all[coding_count] = {
            {"scene, 6-bit literals", sample_files::make_radc_mosaic(1), camera_gains(), 6, {}},
            {"scene, 5-bit literals", sample_files::make_radc_mosaic(2), camera_gains(), 5, {}},
            {"scene, unusual gains", sample_files::make_radc_mosaic(3), unusual_gains(), 6, {}},
            {"edges, unusual gains", edges, unusual_gains(), 5, {}},
        };
        made[i] = all[i];
        made[i]->encoded = radc::encode(made[i]->targets, made[i]->gains, made[i]->literal_bits);
    }
    return *made[i];
}

std::vector<std::uint16_t> decoded(std::span<const std::uint8_t> data, int literal_bits,
                                   std::string& problem) {
    std::vector<std::uint16_t> values(radc::site_count);
    problem = radc::decode(data, literal_bits, values).problem;
    return values;
}

TEST(Radc, TheEncodersFilesDecodeToItsOwnReconstruction) {
    for (std::size_t i = 0; i < coding_count; ++i) {
        const Coded& c = coding(i);
        SCOPED_TRACE(c.name);
        std::string problem;
        const std::vector<std::uint16_t> values = decoded(c.encoded.data, c.literal_bits, problem);
        EXPECT_EQ(problem, "");
        EXPECT_TRUE(values == c.encoded.values);
        // The coding is lossy, but close: the scene within 1 % of the full level on average.
        double error = 0;
        for (std::size_t i = 0; i < values.size(); ++i)
            error += std::abs(double(values[i]) - double(c.targets[i]));
        if (c.name.starts_with("scene")) {
            EXPECT_LT(error / double(values.size()), 164) << error;
        }
        // Bytes after the picture are not read.
        Bytes longer = c.encoded.data;
        longer.insert(longer.end(), 1000, 0xA5);
        EXPECT_TRUE(decoded(longer, c.literal_bits, problem) == c.encoded.values);
        EXPECT_EQ(problem, "");
    }
}

TEST(Radc, TheCurveHasItsPublishedValues) {
    const std::pair<std::uint32_t, std::uint16_t> checks[] = {
        {0, 0},         {1, 1},         {10, 11},       {100, 105},     {1000, 1050},
        {1280, 1344},   {1281, 1346},   {2000, 2917},   {2321, 3620},   {3000, 6573},
        {3329, 8011},   {4000, 15345},  {4094, 16372},  {4095, 16383},  {65535, 16383}};
    for (const auto& [u, want] : checks) EXPECT_EQ(radc::curve(u), want) << u;
    std::uint64_t sum = 0;
    for (std::uint32_t u = 0; u < 4096; ++u) sum += radc::curve(u);
    EXPECT_EQ(sum, 18652928u);
}

// dcraw -D -4 -T: the mosaic's values after the curve as a 16-bit grey TIFF, 768 x 512.
std::vector<std::uint16_t> tiff_values(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const Bytes b((std::istreambuf_iterator<char>(in)), {});
    if (b.size() < 8) return {};
    const bool little = b[0] == 'I';
    const auto num = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint32_t{b.at(at + std::size_t(i))} << (little ? 8 * i : 8 * (bytes - 1 - i));
        return v;
    };
    const std::size_t ifd = num(4, 4);
    std::size_t strip = 0;
    for (std::uint32_t i = 0, n = num(ifd, 2); i < n; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (num(e, 2) == 273) strip = num(e + 2, 2) == 3 ? num(e + 8, 2) : num(e + 8, 4);
    }
    std::vector<std::uint16_t> values(radc::site_count);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>(num(strip + 2 * i, 2));
    return values;
}

TEST(Radc, DcrawDecodesTheFilesToTheSameValues) {
#ifdef _WIN32
    GTEST_SKIP() << "dcraw is a program of this machine's Debian, not of Windows";
#endif
    const std::string dcraw = "/usr/bin/dcraw";
    if (!std::filesystem::exists(dcraw)) GTEST_SKIP() << "no " << dcraw << " (Debian package dcraw)";
    test_support::TempDir dir;
    for (std::size_t i = 0; i < coding_count; ++i) {
        const Coded& c = coding(i);
        SCOPED_TRACE(c.name);
        // A DC50 file where the literals are 6 bits wide (its entry says 243/100), a DC40 file
        // (no entry) where they are 5.
        sample_files::RadcCamera camera = sample_files::dc50_camera(1);
        camera.bits_numerator = 152;
        const Bytes file = c.literal_bits == 6 ? sample_files::dc50_file(c.encoded.data)
                           : c.name.starts_with("edges") ? sample_files::dc40_file(c.encoded.data)
                                                         : sample_files::dc50_file(c.encoded.data, camera);
        test_support::write_file(dir / "in.kdc", file);
        const test_support::ProgramRun run =
            test_support::run_program("/bin/sh", {"-c", dcraw + " -D -4 -T -c in.kdc > out.tiff"}, dir.str());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::uint16_t> values = tiff_values(dir / "out.tiff");
        ASSERT_EQ(values.size(), radc::site_count);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < values.size(); ++i) differ += values[i] != c.encoded.values[i];
        EXPECT_EQ(differ, 0u);
    }
}

Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
}

TEST(Radc, FilesAreToldByTheirCameraData) {
    const auto identified = [](const sample_files::RadcCamera& camera, const std::string& name = "x.kdc") {
        const Bytes file = sample_files::dc50_file(Bytes(100, 0), camera);
        return conversion::identify(name, file.size(), file);
    };
    struct Case {
        std::string make, model;
        CameraKind kind;
    };
    const Case cases[] = {
        {"Eastman Kodak Company", "Kodak Digital Science DC50 Zoom Camera", CameraKind::dc50},
        {"EASTMAN KODAK", "DC50", CameraKind::dc50},
        {"Eastman Kodak Company", "Digital Camera 40", CameraKind::dc40},
        {"Eastman Kodak Company", "Kodak Digital Camera 40", CameraKind::dc40},
        {"Kodak", "Kodak Digital Science DC40", CameraKind::dc40},
        // Other Kodak cameras stay named as before; another maker's "DC50" is no camera file.
        {"Eastman Kodak Company", "Kodak DC25", CameraKind::other_kodak},
        {"Eastman Kodak Company", "KODAK DC210 ZOOM DIGITAL CAMERA", CameraKind::other_kodak},
        {"Eastman Kodak Company", "Digital Camera 400", CameraKind::other_kodak},
        {"Another Maker", "DC50", CameraKind::none},
    };
    for (const Case& c : cases) {
        sample_files::RadcCamera camera;
        camera.make = c.make;
        camera.model = c.model;
        const conversion::Identity id = identified(camera);
        EXPECT_EQ(id.kind, c.kind) << c.model;
        EXPECT_EQ(id.verdict == conversion::Verdict::convert,
                  c.kind == CameraKind::dc50 || c.kind == CameraKind::dc40) << c.model;
    }
    EXPECT_EQ(identified(sample_files::dc50_camera(1), "x.tif").kind, CameraKind::none);
    EXPECT_EQ(conversion::bytes_used(CameraKind::dc50), radc::dc50_data_offset + radc::max_coded_bytes);
}

// The sample files as camera-rescue converts them: 756 x 504, the camera data with them, and
// the file's own literal width and matrix (a DC40 file without a matrix takes the DC50's).
TEST(Radc, TheSamplesConvertToTheirPictures) {
    conversion::Workspace space;
    const Bytes dc50_file = sample_files::make_dc50(4), dc40_file = sample_files::make_dc40(4);
    for (const auto& [kind, file] : {std::pair{CameraKind::dc50, dc50_file},
                                     std::pair{CameraKind::dc40, dc40_file}}) {
        const conversion::Converted done = conversion::convert(kind, file, {}, space);
        ASSERT_TRUE(done.ok()) << done.reason;
        EXPECT_EQ(done.picture.width, 756);
        EXPECT_EQ(done.picture.height, 504);
        ASSERT_TRUE(done.camera.has_value());
        EXPECT_EQ(done.camera->taken, "1997:03:05 14:05:31");
        EXPECT_EQ(done.camera->frame_number, 5u);
        // The scene's red patch comes out red: its centre's red well above its green and blue.
        const sample_files::ScenePatch& red = sample_files::colour_patches()[0];
        const std::size_t at = (std::size_t(red.centre_v() * 504) * 756 + std::size_t(red.centre_u() * 756)) * 3;
        EXPECT_GT(done.picture.rgb[at], done.picture.rgb[at + 1] + 80);
        EXPECT_GT(done.picture.rgb[at], done.picture.rgb[at + 2] + 80);
        // Native: the same picture as a BMP file.
        std::vector<std::uint8_t> bmp, expected;
        conversion::encode_bmp(done.picture, expected);
        EXPECT_TRUE(conversion::convert_to_file(kind, file, {}, space, bmp).ok());
        EXPECT_TRUE(bmp == expected);
    }
    const radc::Coding dc50 = radc::coding_of(dc50_file);
    EXPECT_EQ(dc50.literal_bits, 6);
    EXPECT_TRUE(dc50.file_matrix);
    EXPECT_FLOAT_EQ(dc50.matrix[2][1], -1.393f);
    const radc::Coding dc40 = radc::coding_of(dc40_file);
    EXPECT_EQ(dc40.literal_bits, 5);
    EXPECT_FALSE(dc40.file_matrix);
    EXPECT_TRUE(dc40.matrix == dc50.matrix);
}

// Every kind of damage the coding's description warns of, and the file's own figures that the
// decoder must not trust; each refused with its reason, or where harmless, converted.
TEST(Radc, DamagedFilesAreRefusedWithTheirReason) {
    const Coded& coded = coding(0);  // 6-bit literals, as a DC50 file says
    const Bytes file = sample_files::dc50_file(coded.encoded.data);
    const std::size_t data = radc::dc50_data_offset;
    const auto with_bits_cleared = [&](std::size_t first, std::size_t count) {
        Bytes damaged = file;
        for (std::size_t bit = first; bit < first + count; ++bit)
            damaged[data + bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
        return damaged;
    };
    // A raw IFD entry's value (SHORT or LONG, inline) set to `value`.
    const auto with_raw_entry = [&](std::uint16_t tag, std::uint32_t value) {
        Bytes damaged = file;
        const std::size_t raw = 624;
        for (std::size_t i = 0, n = std::size_t(damaged[raw] << 8 | damaged[raw + 1]); i < n; ++i) {
            const std::size_t e = raw + 2 + 12 * i;
            if ((damaged[e] << 8 | damaged[e + 1]) != tag) continue;
            const bool short_type = damaged[e + 3] == 3;
            for (int k = 0; k < 4; ++k)
                damaged[e + 8 + std::size_t(k)] = static_cast<std::uint8_t>(
                    short_type ? (k < 2 ? value >> (8 - 8 * k) : 0) : value >> (24 - 8 * k));
        }
        return damaged;
    };
    const Bytes dc40 = sample_files::dc40_file(coding(1).encoded.data);
    struct Case {
        std::string name;
        CameraKind kind;
        Bytes file;
        std::string reason;  // empty: converted all the same
    };
    const std::vector<Case> cases = {
        {"green gain 0", CameraKind::dc50, with_bits_cleared(0, 6),
         "damaged DC50 picture (band 1 of 128 has a gain of 0)"},
        {"red gain 0", CameraKind::dc50, with_bits_cleared(6, 6),
         "damaged DC50 picture (band 1 of 128 has a gain of 0)"},
        {"blue gain 0", CameraKind::dc50, with_bits_cleared(12, 6),
         "damaged DC50 picture (band 1 of 128 has a gain of 0)"},
        // Files that hold no band whole (a later band's damage: PartialPictures below).
        {"cut in band 1", CameraKind::dc50, cut(file, data + 100),
         "damaged DC50 picture (the data ends in band 1 of 128)"},
        {"no data", CameraKind::dc50, cut(file, data), "damaged DC50 picture (no picture data)"},
        {"header only", CameraKind::dc50, cut(file, 1280), "damaged DC50 picture (no picture data)"},
        {"not a DC50 file", CameraKind::dc50, dc40, "not a DC50 file"},
        // The file's own geometry and offsets are not used: the coding's are fixed.
        {"declares 65535 x 65535", CameraKind::dc50,
         with_raw_entry(0x0101, 65535), ""},
        {"declares data elsewhere", CameraKind::dc50, with_raw_entry(0x0111, 0xFFFFFFF0), ""},
        {"damaged matrix", CameraKind::dc50, with_raw_entry(0x9218, 0xFFFFFFFF), ""},
    };
    conversion::Workspace space;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> out{1, 2, 3};
        const conversion::Converted done = conversion::convert_to_file(c.kind, c.file, {}, space, out);
        EXPECT_EQ(done.reason, c.reason);
        if (c.reason.empty()) {
            EXPECT_FALSE(out.empty());
        } else {
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(done.refusal, c.reason.starts_with("damaged") ? conversion::Refusal::damaged_picture
                                                                    : conversion::Refusal::wrong_kind);
        }
    }
}

// The decoder on data that ends part way or turns to zeros (unwritten sectors): the bands before
// the problem are whole, each value the whole data's, and the problem names the next band.
TEST(Radc, DataThatEndsOrTurnsToZerosKeepsTheBandsBefore) {
    const Coded& c = coding(0);
    const Bytes& data = c.encoded.data;
    for (const std::size_t at : {data.size() / 8, data.size() / 2, data.size() - 1}) {
        for (const bool zeros : {false, true}) {
            if (zeros && at == data.size() - 1) continue;  // its last byte may be padding
            SCOPED_TRACE(std::to_string(at) + (zeros ? " zeros from" : " cut at"));
            Bytes damaged = data;
            if (zeros) std::fill(damaged.begin() + std::ptrdiff_t(at), damaged.end(), 0);
            else damaged.resize(at);
            std::vector<std::uint16_t> values(radc::site_count, 0);
            const radc::Decoded decoded = radc::decode(damaged, c.literal_bits, values);
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.data_ends, !zeros);
            EXPECT_EQ(decoded.problem, (zeros ? "band " + std::to_string(decoded.whole_bands + 1) +
                                                    " of 128 has a gain of 0"
                                              : "the data ends in band " +
                                                    std::to_string(decoded.whole_bands + 1) + " of 128"));
            // The bands before the damaged one, whose bits all lie before `at`, are the whole
            // data's; the zeros are read as codes till a gain of 0, at most a few bands on.
            const int clean_bands = zeros ? decoded.whole_bands - 1 : decoded.whole_bands;
            EXPECT_GT(clean_bands, 0);
            EXPECT_LT(decoded.whole_bands, radc::band_count);
            const auto held = std::ptrdiff_t(std::size_t(clean_bands) * 4 * radc::width);
            EXPECT_TRUE(std::equal(values.begin(), values.begin() + held, c.encoded.values.begin()));
        }
    }
}

// A DC50 or DC40 file cut short or damaged part way: the picture of the bands that decode whole,
// the rest plain grey from the first picture row that draws on a site of a band not held,
// flagged; the exposure is taken from the rows held, so the rows kept are close to the whole
// file's picture.
TEST(Radc, PartialPicturesAreTheBandsHeldTheRestGrey) {
    using Why = conversion::MissingRows::Why;
    const Bytes dc50 = sample_files::dc50_file(coding(0).encoded.data);
    const Bytes dc40 = sample_files::dc40_file(coding(1).encoded.data);
    const std::size_t dc50_data = dc50.size() - radc::dc50_data_offset;
    Bytes zeros = dc50;  // the second half of the coded picture reads as zeros
    std::fill(zeros.begin() + std::ptrdiff_t(radc::dc50_data_offset + dc50_data / 2), zeros.end(), 0);
    struct Case {
        std::string name;
        CameraKind kind;
        Bytes file;
        const Bytes& whole;
        Why why;
        std::string text;  // empty: "rows N to 503 missing" / "damaged from row N" of its band
    };
    const std::vector<Case> cases = {
        // Band 128 (sensor rows 508 to 511) not whole: picture rows from 508 - 4 (the crop's top)
        // - 12 (the development's reach).
        {"DC50 one byte short", CameraKind::dc50, cut(dc50, dc50.size() - 1), dc50, Why::cut_short,
         "rows 492 to 503 missing"},
        // Band 126 not whole: sensor rows from 500.
        {"DC40 2000 bytes short", CameraKind::dc40, cut(dc40, dc40.size() - 2000), dc40, Why::cut_short,
         "rows 484 to 503 missing"},
        {"DC50 cut in half", CameraKind::dc50, cut(dc50, radc::dc50_data_offset + dc50_data / 2), dc50,
         Why::cut_short, ""},
        {"DC50 zeros from the middle", CameraKind::dc50, zeros, dc50, Why::damaged, ""},
    };
    conversion::Workspace space;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const conversion::Converted whole = conversion::convert(c.kind, c.whole, {}, space);
        ASSERT_TRUE(whole.ok() && !whole.missing);
        const Bytes whole_rgb(whole.picture.rgb.begin(), whole.picture.rgb.end());
        const conversion::Converted done = conversion::convert(c.kind, c.file, {}, space);
        ASSERT_TRUE(done.ok()) << done.reason;
        ASSERT_TRUE(done.missing.has_value());
        EXPECT_EQ(done.missing->why, c.why);
        EXPECT_EQ(done.missing->first % 4, 0);  // whole bands
        const conversion::RowRange grey =
            conversion::picture_rows_from(c.kind, done.missing->first, conversion::Dc120Picture::developed);
        EXPECT_EQ(grey.first, done.missing->first - 16);
        EXPECT_EQ(grey.last, 503);
        const std::string rows = std::to_string(grey.first);
        EXPECT_EQ(done.incomplete, !c.text.empty()            ? c.text
                                   : c.why == Why::cut_short ? "rows " + rows + " to 503 missing"
                                                             : "picture data damaged from row " + rows);
        const std::size_t row_bytes = 756 * 3;
        const auto row = [&](const conversion::Picture& p, int y) {
            return std::span(p.rgb).subspan(row_bytes * std::size_t(y), row_bytes);
        };
        const auto is_grey = [](std::span<const std::uint8_t> r) {
            return std::all_of(r.begin(), r.end(),
                               [](std::uint8_t v) { return v == conversion::missing_grey; });
        };
        double difference = 0;
        for (int y = 0; y < grey.first; ++y) {
            ASSERT_FALSE(is_grey(row(done.picture, y))) << y;
            for (std::size_t i = 0; i < row_bytes; ++i)
                difference += std::abs(int(row(done.picture, y)[i]) -
                                       int(whole_rgb[row_bytes * std::size_t(y) + i]));
        }
        for (int y = grey.first; y < 504; ++y) ASSERT_TRUE(is_grey(row(done.picture, y))) << y;
        // Where nearly all rows are held the exposure is the whole file's, and so are the rows;
        // half of them give a somewhat different exposure (about 9 levels of 255 here).
        const double mean_difference = difference / double(row_bytes * std::size_t(grey.first));
        if (grey.first > 480) EXPECT_EQ(mean_difference, 0);
        else EXPECT_LT(mean_difference, 12);
        // Straight to the BMP file: the same picture, the same flag.
        const Bytes rgb(done.picture.rgb.begin(), done.picture.rgb.end());
        Bytes out, want;
        const conversion::Converted to_file = conversion::convert_to_file(c.kind, c.file, {}, space, out);
        EXPECT_EQ(to_file.incomplete, done.incomplete);
        conversion::encode_bmp({756, 504, rgb}, want);
        EXPECT_TRUE(out == want);
    }
}

}  // namespace
