// The sample generator: file layouts, header fields, determinism, and that each file holds the
// scene where the converters will look for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>


#include "jpeg_codec.hpp"
#include "sample_files.hpp"

namespace {

using sample_files::Bytes;
using sample_files::Dc20Layout;

std::string layout_name(Dc20Layout layout) {
    switch (layout) {
        case Dc20Layout::full_width_512: return "full_width_512";
        case Dc20Layout::full_width_640: return "full_width_640";
        case Dc20Layout::full_width_5632: return "full_width_5632";
        case Dc20Layout::half_width: return "half_width";
    }
    return "?";
}

// The sample at sensor row and column as the DC20 reader unpacks it (before its half-width
// fill-in, which only touches the columns the half-width camera mode leaves out).
int dc20_sample(const Bytes& file, Dc20Layout layout, int row, int col) {
    const std::size_t start = sample_files::dc20_header_length(layout);
    if (layout != Dc20Layout::half_width) return file.at(start + std::size_t(row) * 512 + std::size_t(col));
    EXPECT_GE(col % 4, 2) << "not a column of the half-width mode";
    const int n = 2 * (col / 4) + col % 2;  // file byte of the row: pair col/4, first or second
    return file.at(start + std::size_t(row) * 256 + std::size_t(n));
}

double linear(double display) { return std::pow(display, 2.2); }

// What a noise-free sample of the given kind reads in a uniform area of display colour c.
double expected_dc20_level(int row, int col, const sample_files::Rgb& c) {
    const double level = sample_files::dc20_sample_kind(row, col, linear(c.r), linear(c.g), linear(c.b)) *
                         sample_files::dc20_level_scale();
    return std::min(level, 255.0);
}

// Sensor row and column of the DC20 at scene position (u, v): output column x is sensor column
// x + 4, output rows come from sensor rows 1 to 241.
int dc20_row(double v) { return 1 + static_cast<int>(v * 241); }
int dc20_col(double u) { return 4 + static_cast<int>(u * 496); }

}  // namespace

namespace sample_files {
void PrintTo(Dc20Layout layout, std::ostream* os) { *os << layout_name(layout); }
}  // namespace sample_files

namespace {

class Dc20LayoutTest : public testing::TestWithParam<Dc20Layout> {};

TEST_P(Dc20LayoutTest, HasTheLengthTheReaderRecognisesAndAnEmptyHeader) {
    const Dc20Layout layout = GetParam();
    const Bytes file = sample_files::make_dc20_raw(layout, 7);
    const std::size_t want = layout == Dc20Layout::full_width_512    ? 124928
                             : layout == Dc20Layout::full_width_640  ? 125056
                             : layout == Dc20Layout::full_width_5632 ? 130048
                                                                     : 62464;
    EXPECT_EQ(file.size(), want);
    if (layout == Dc20Layout::half_width) {
        EXPECT_LT(file.size(), 124928u);  // what makes the reader take it as half-width
    }
    const std::size_t header = sample_files::dc20_header_length(layout);
    EXPECT_TRUE(std::all_of(file.begin(), file.begin() + std::ptrdiff_t(header), [](auto b) { return b == 0; }));
}

TEST_P(Dc20LayoutTest, EveryPatchReadsItsFourSampleKindsAndHighlightsClip) {
    const Dc20Layout layout = GetParam();
    const Bytes file = sample_files::make_dc20_raw(layout, 3);
    auto check_patch = [&](const sample_files::ScenePatch& patch) {
        // Sites on a diagonal through the centre of the patch, in columns that the half-width
        // mode keeps (2 and 3 modulo 4).
        const int row = dc20_row(patch.centre_v()) - 8, col = (dc20_col(patch.centre_u()) - 12) / 4 * 4 + 2;
        for (int dr = 0; dr < 2; ++dr) {
            for (int dc = 0; dc < 2; ++dc) {
                // The mean of one kind over eight sites, to see through the noise.
                double sum = 0;
                for (int k = 0; k < 8; ++k) sum += dc20_sample(file, layout, row + dr + 2 * k, col + dc + 4 * k);
                EXPECT_NEAR(sum / 8, expected_dc20_level(row + dr, col + dc, patch.colour), 1.0)
                    << patch.name << " kind at row parity " << dr << ", column parity " << dc;
            }
        }
    };
    for (const auto& patch : sample_files::grey_steps()) check_patch(patch);
    for (const auto& patch : sample_files::colour_patches()) check_patch(patch);
    for (const auto& h : sample_files::highlights()) {
        const int row = dc20_row(h.v), col = dc20_col(h.u) / 4 * 4 + 2;
        for (int dr = -2; dr < 2; ++dr) {
            for (int dc = 0; dc < 2; ++dc) EXPECT_EQ(dc20_sample(file, layout, row + dr, col + dc), 255);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Dc20LayoutTest, testing::ValuesIn(sample_files::all_dc20_layouts),
                         [](const auto& info) { return layout_name(info.param); });

TEST(Dc20Layouts, AllLayoutsShowTheSameSensorPicture) {
    // The noise differs between files, by less than one level each way, so any sample that a
    // layout places in another column than the full-width file would show as a large step at
    // the edges of the patches and lines.
    const Bytes reference = sample_files::make_dc20_raw(Dc20Layout::full_width_512, 1);
    for (Dc20Layout layout : {Dc20Layout::full_width_640, Dc20Layout::full_width_5632, Dc20Layout::half_width}) {
        const Bytes file = sample_files::make_dc20_raw(layout, 1);
        int worst = 0;
        for (int row = 0; row < sample_files::dc20_rows; ++row) {
            for (int col = 2; col < 512; col += (layout == Dc20Layout::half_width && col % 4 == 3) ? 3 : 1) {
                const int diff = std::abs(dc20_sample(file, layout, row, col) -
                                          dc20_sample(reference, Dc20Layout::full_width_512, row, col));
                worst = std::max(worst, diff);
            }
        }
        EXPECT_LE(worst, 2) << layout_name(layout);
    }
}

TEST(Determinism, TheSameSeedGivesTheSameBytesAndAnotherSeedOtherNoise) {
    struct Maker {
        const char* name;
        Bytes (*make)(std::uint32_t);
    };
    const Maker makers[] = {
        {"dc20_full", [](std::uint32_t s) { return sample_files::make_dc20_raw(Dc20Layout::full_width_512, s); }},
        {"dc20_half", [](std::uint32_t s) { return sample_files::make_dc20_raw(Dc20Layout::half_width, s); }},
        {"kdc_uncompressed", sample_files::make_kdc_uncompressed},
        {"kdc_compressed", sample_files::make_kdc_compressed},
    };
    for (const auto& m : makers) {
        const Bytes a = m.make(42), b = m.make(42), c = m.make(43);
        EXPECT_EQ(a, b) << m.name;
        EXPECT_NE(a, c) << m.name;
    }
}

// ---- DC120 -----------------------------------------------------------------------------------

void expect_kdc_header(const Bytes& file, std::uint8_t type) {
    ASSERT_GE(file.size(), sample_files::kdc_header_length);
    const std::string name(file.begin() + 470, file.begin() + 501);
    EXPECT_EQ(name, "Kodak DC120 ZOOM Digital Camera");
    EXPECT_EQ(file[501], 0);
    EXPECT_EQ(file[707], type);
}

TEST(KdcUncompressed, HeaderAndLength) {
    const Bytes file = sample_files::make_kdc_uncompressed(1);
    expect_kdc_header(file, 1);
    EXPECT_EQ(file.size(), 843328u);
}

TEST(KdcUncompressed, RowShiftsFollowTheCameraTable) {
    const int first[] = {0, 828, 798, 488, 648, 748, 698, 8, 448, 668, 598, 376};
    for (int r = 0; r < 12; ++r) EXPECT_EQ(sample_files::kdc_row_shift(r), first[r]) << "row " << r;
    const int last[] = {584, 44, 242, 24};
    for (int r = 972; r < 976; ++r) EXPECT_EQ(sample_files::kdc_row_shift(r), last[r - 972]) << "row " << r;
}

TEST(KdcUncompressed, UnrotatingTheStoredRowsGivesTheMosaicBack) {
    const Bytes file = sample_files::make_kdc_uncompressed(5);
    const Bytes mosaic = sample_files::make_kdc_mosaic(5);
    Bytes unrotated(mosaic.size());
    for (int r = 0; r < 976; ++r) {
        // Stored byte 0 of row r belongs in column (k * r) mod 848, k = 50, 20, 25, 120 by r mod 4.
        const int k[] = {50, 20, 25, 120};
        const int first_col = (k[r % 4] * r) % 848;
        for (int i = 0; i < 848; ++i) {
            unrotated[std::size_t(r) * 848 + std::size_t((i + first_col) % 848)] =
                file[15680 + std::size_t(r) * 848 + std::size_t(i)];
        }
    }
    EXPECT_EQ(unrotated, mosaic);
}

TEST(KdcUncompressed, MosaicSitesSeeTheirOwnColour) {
    // G R on even rows, B G on odd rows, each site the camera's value of its colour: the mean
    // sites of a patch, through the DC120's colour matrix, give the patch's linear light.
    const double matrix[3][3] = {{1.4815, -0.3210, -0.1605}, {-0.0495, 1.2640, -0.2145}, {0.0545, -0.3985, 1.3440}};
    const Bytes mosaic = sample_files::make_kdc_mosaic(2);
    auto at = [&](int y, int x) { return int(mosaic[std::size_t(y) * 848 + std::size_t(x)]); };
    for (const auto& patch : sample_files::colour_patches()) {
        const int y0 = static_cast<int>(patch.centre_v() * 976) / 2 * 2;
        const int x0 = static_cast<int>(patch.centre_u() * 848) / 2 * 2;
        double camera[3] = {0, 0, 0};  // red, green, blue: the means of 4 x 4 site quads
        for (int y = y0; y < y0 + 8; y += 2) {
            for (int x = x0; x < x0 + 8; x += 2) {
                camera[0] += at(y, x + 1) / 16.0;
                camera[1] += (at(y, x) + at(y + 1, x + 1)) / 32.0;
                camera[2] += at(y + 1, x) / 16.0;
            }
        }
        const double want[3] = {linear(patch.colour.r), linear(patch.colour.g), linear(patch.colour.b)};
        for (int i = 0; i < 3; ++i) {
            const double got = matrix[i][0] * camera[0] + matrix[i][1] * camera[1] + matrix[i][2] * camera[2];
            EXPECT_NEAR(got, 255 * want[i], 1.5) << patch.name << ", channel " << i;
        }
    }
}

// What the compressed-file converter writes: its own start-of-image and JFIF 1.02 segment, then
// the stored data after its first two bytes, the bytes of each pair exchanged back.
Bytes extract_jpeg(const Bytes& file) {
    Bytes out{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 100, 0, 75, 0, 0};
    for (std::size_t i = 15682; i + 1 < file.size(); i += 2) {
        out.push_back(file[i + 1]);
        out.push_back(file[i]);
    }
    return out;
}

struct Decoded {
    int width = 0, height = 0, components = 0;
    Bytes rgb;
    int warnings = 0;
};

Decoded decode_jpeg(const Bytes& jpeg) {
    jpeg_codec::Decoded d = jpeg_codec::decode(jpeg, true);
    return {d.width, d.height, d.components, std::move(d.pixels), d.warnings};
}

TEST(KdcCompressed, HeaderAndEvenData) {
    const Bytes file = sample_files::make_kdc_compressed(1);
    expect_kdc_header(file, 7);
    EXPECT_EQ((file.size() - 15680) % 2, 0u);  // no lone last byte for the converter to drop
}

// The stored JPEG stands in for libjpeg where it is missing, so it must be exactly what libjpeg
// makes of seed 1: a change to the scene, the noise or the encoder settings without a new stored
// copy fails here.
TEST(KdcCompressed, StoredJpegIsWhatLibjpegMakes) {
    ASSERT_TRUE(sample_files::can_encode_jpeg()) << "the tests build the generator with libjpeg";
    const Bytes stored = sample_files::stored_scene_jpeg();
    const Bytes fresh = sample_files::make_scene_jpeg(sample_files::stored_scene_jpeg_seed);
    const auto [s, f] = std::mismatch(stored.begin(), stored.end(), fresh.begin(), fresh.end());
    EXPECT_TRUE(s == stored.end() && f == fresh.end())
        << "stored " << stored.size() << " bytes, libjpeg " << fresh.size() << " bytes, first difference at "
        << (s - stored.begin()) << "; make it again: make_samples --scene-jpeg tools/samples/scene_seed1.jpg";
}

TEST(KdcCompressed, TheConvertersTransformGivesLibjpegsStreamUnderANewHeader) {
    const Bytes jpeg = sample_files::make_scene_jpeg(9);
    // libjpeg opens with a start-of-image marker and a 16-byte JFIF segment: 20 bytes that the
    // converter replaces by its own.
    ASSERT_GE(jpeg.size(), 20u);
    EXPECT_EQ(jpeg[2], 0xFF);
    EXPECT_EQ(jpeg[3], 0xE0);
    EXPECT_EQ(jpeg[5], 0x10);
    const Bytes out = extract_jpeg(sample_files::make_kdc_compressed(9));
    ASSERT_GE(out.size(), jpeg.size());
    EXPECT_TRUE(std::equal(jpeg.begin() + 20, jpeg.end(), out.begin() + 20));
    EXPECT_LE(out.size() - jpeg.size(), 1u);  // at most the one byte that makes the length even
}

TEST(KdcCompressed, TheExtractedJpegDecodesToThePackedMosaic) {
    const Decoded d = decode_jpeg(extract_jpeg(sample_files::make_kdc_compressed(4)));
    ASSERT_EQ(d.width, 848);
    ASSERT_EQ(d.height, 488);
    EXPECT_EQ(d.components, 3);
    EXPECT_EQ(d.warnings, 0);
    const Bytes mosaic = sample_files::make_kdc_mosaic(4);
    const Bytes packed = sample_files::pack_mosaic(mosaic);
    ASSERT_EQ(packed.size(), d.rgb.size());
    auto index = [&](int x, int y, int c) {
        return (std::size_t(y) * std::size_t(d.width) + std::size_t(x)) * 3 + std::size_t(c);
    };
    // The packing written out: pixel row r from sensor rows 2r and 2r + 1; both pixels of column
    // pair c hold the red site (2r, 2c + 1) and the blue site (2r + 1, 2c); the left green is
    // (2r, 2c), the right (2r + 1, 2c + 1).
    auto site = [&](int y, int x) { return mosaic[std::size_t(y) * 848 + std::size_t(x)]; };
    for (int r = 0; r < 488; r += 61) {
        for (int c = 0; c < 424; c += 53) {
            const std::uint8_t want[6] = {site(2 * r, 2 * c + 1), site(2 * r, 2 * c), site(2 * r + 1, 2 * c),
                                          site(2 * r, 2 * c + 1), site(2 * r + 1, 2 * c + 1), site(2 * r + 1, 2 * c)};
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(packed[index(2 * c + k / 3, r, k % 3)], want[k]) << "row " << r << " pair " << c;
        }
    }
    // Over the whole picture: the JPEG's loss (chroma at sharp colour edges) and nothing more.
    double total = 0;
    for (std::size_t i = 0; i < d.rgb.size(); ++i) total += std::abs(double(d.rgb[i]) - double(packed[i]));
    EXPECT_LT(total / double(d.rgb.size()), 2.0);
    // Inside every patch the levels are the mosaic's, within a level or two.
    std::vector<sample_files::ScenePatch> patches(sample_files::colour_patches().begin(),
                                                  sample_files::colour_patches().end());
    patches.insert(patches.end(), sample_files::grey_steps().begin(), sample_files::grey_steps().end());
    for (const auto& patch : patches) {
        const int cx = static_cast<int>(patch.centre_u() * d.width), cy = static_cast<int>(patch.centre_v() * d.height);
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int y = cy - 8; y < cy + 8; ++y) {
                for (int x = cx - 8; x < cx + 8; ++x) sum += double(d.rgb[index(x, y, c)]) - double(packed[index(x, y, c)]);
            }
            EXPECT_LT(std::abs(sum / 256), 2.0) << patch.name << " channel " << c;
        }
    }
}

// ---- The scene -------------------------------------------------------------------------------

TEST(Scene, GreyStepsAreNeutralAndRiseLeftToRight) {
    double last = 0;
    for (const auto& patch : sample_files::grey_steps()) {
        const auto c = sample_files::scene_colour(patch.centre_u(), patch.centre_v());
        EXPECT_EQ(c.r, c.g);
        EXPECT_EQ(c.g, c.b);
        EXPECT_GT(c.r, last) << patch.name;
        last = c.r;
    }
    const auto background = sample_files::scene_colour(0.5, 0.01);
    EXPECT_LT(background.r, sample_files::grey_steps()[0].colour.r);
}

TEST(Scene, HighlightsAreBrighterThanWhiteInEveryChannel) {
    for (const auto& h : sample_files::highlights()) {
        const auto c = sample_files::scene_colour(h.u, h.v);
        EXPECT_GT(std::min({c.r, c.g, c.b}), 1.0);
    }
}

}  // namespace
