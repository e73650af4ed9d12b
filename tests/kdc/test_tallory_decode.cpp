// tallory's picture: placement of the stored rows, the colour rebuild, the widening to three
// pixels per column pair, the tone curve and the bitmap file.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bmp.hpp"
#include "kdc_decode.hpp"
#include "kdc_fixtures.hpp"

using namespace tallory;
using kdc_fixtures::Bytes;

namespace {

// Values outside 0 to 255 are cut to their low 8 bits by the cast.
void fill_plane(KdcPlane& plane, const std::function<int(int y, int x)>& value) {
    for (int y = 0; y < kdc_rows; ++y)
        for (int x = 0; x < kdc_cols; ++x) plane[y][x] = static_cast<std::uint8_t>(value(y, x));
}

// Depends on the position alone, so a failure can be repeated. The largest sum is about 96 million
// and fits an int.
int pseudo_random(int y, int x) { return (y * 7919 + x * 104729 + (y * x) % 97) % 256; }

}  // namespace

// A shift of s puts a row's first stored byte in column (848 - s) % 848: row 1 has 828 and starts
// at column 20.
TEST(RowShift, FollowsTheRotationRule) {
    const std::array<int, 12> first{0, 828, 798, 488, 648, 748, 698, 8, 448, 668, 598, 376};
    for (int r = 0; r < 12; ++r) EXPECT_EQ(kdc_row_shift[r], first[r]) << "row " << r;
    const std::array<int, 4> last{584, 44, 242, 24};
    for (int r = 972; r < 976; ++r) EXPECT_EQ(kdc_row_shift[r], last[r - 972]) << "row " << r;
    for (int r = 0; r < kdc_rows; ++r) {
        // An even shift in rows of even length keeps odd bytes in odd columns, so a sample doesn't
        // move to a site of another colour. 846 is the largest even shift below the row length.
        EXPECT_EQ(kdc_row_shift[r] % 2, 0);
        EXPECT_GE(kdc_row_shift[r], 0);
        EXPECT_LE(kdc_row_shift[r], 846);
    }
}

// byte is the position within the stored row, column the place where it must appear in the mosaic.
struct Placement {
    int row, byte, column;
};

TEST(ReadSensorRows, PutsEachStoredByteInItsColumn) {
    // Row 975 has a shift of 24, so byte 0 lands in column 824 and byte 847 in (847 + 848 - 24) %
    // 848 = 823.
    const std::array<Placement, 7> cases{{{0, 0, 0},
                                          {1, 0, 20},
                                          {1, 828, 0},
                                          {2, 0, 50},
                                          {3, 0, 360},
                                          {975, 0, 824},
                                          {975, 847, 823}}};
    KdcPlane mosaic;
    for (const auto& c : cases) {
        // All other bytes are zero, so a sample that was copied twice or lost shows up in the
        // count of marked columns.
        Bytes data(kdc_image_bytes, 0);
        data[static_cast<std::size_t>(c.row) * kdc_cols + static_cast<std::size_t>(c.byte)] = 200;
        read_sensor_rows(data, mosaic);
        int found = -1, marked = 0;
        for (int x = 0; x < kdc_cols; ++x)
            if (mosaic[c.row][x] == 200) found = x, ++marked;
        EXPECT_EQ(marked, 1);
        EXPECT_EQ(found, c.column) << "row " << c.row << " byte " << c.byte;
    }
}

TEST(ReadSensorRows, RotatesWholeRowsAndIgnoresBytesAfterThePicture) {
    Bytes data = kdc_fixtures::noise(kdc_image_bytes + 500, 3);
    KdcPlane mosaic;
    read_sensor_rows(data, mosaic);
    // The row length is added before the shift is taken off, so the remainder is not taken of a
    // negative number.
    for (int r : {0, 1, 2, 3, 500, 975})
        for (int i = 0; i < kdc_cols; ++i)
            ASSERT_EQ(mosaic[r][(i + kdc_cols - kdc_row_shift[r]) % kdc_cols],
                      data[static_cast<std::size_t>(r) * kdc_cols + static_cast<std::size_t>(i)]);
    KdcPlane exact;
    data.resize(kdc_image_bytes);
    read_sensor_rows(data, exact);
    EXPECT_TRUE(exact == mosaic);
}

// Bytes the file does not supply are 255 and are placed like real ones.
TEST(ReadSensorRows, MissingBytesAre255) {
    const Bytes data(2 * kdc_cols + 10, 7);  // rows 0 and 1 complete, 10 bytes of row 2
    KdcPlane mosaic;
    read_sensor_rows(data, mosaic);
    for (int x = 0; x < kdc_cols; ++x) {
        ASSERT_EQ(mosaic[1][x], 7);
        // The fill is rotated along with the row: after the supplied columns 50 to 59 it takes 60
        // to 847 and goes on from 0 to 49.
        const bool supplied = x >= 50 && x < 60;  // row 2 starts at column 50
        ASSERT_EQ(mosaic[2][x], supplied ? 7 : 255) << "column " << x;
        ASSERT_EQ(mosaic[3][x], 255);
    }
    // An empty input is accepted and gives a mosaic of nothing but fill.
    read_sensor_rows({}, mosaic);
    for (auto v : mosaic.bytes()) ASSERT_EQ(v, 255);
}

// A single sample in a flat field: its colour plane shows the bilinear spread around it, the
// other planes stay flat. The sums must not wrap at 8 bits and divisions round down.
struct ImpulseCase {
    const char* name;
    // Whether row and column are odd or even also decides the colour of the sample, and with it
    // the plane that must change.
    int y, x;          // position of the sample
    int background, peak;
    int edge, corner;  // expected next to and diagonal from the sample in its own plane
};
void PrintTo(const ImpulseCase& c, std::ostream* os) { *os << c.name; }

class ColourSpread : public testing::TestWithParam<ImpulseCase> {};

TEST_P(ColourSpread, MatchesTheAveragingRules) {
    const ImpulseCase& c = GetParam();
    KdcPlane mosaic, red, green, blue;
    fill_plane(mosaic, [&](int y, int x) { return y == c.y && x == c.x ? c.peak : c.background; });
    reconstruct_colours(mosaic, red, green, blue);

    // The mosaic repeats in 2 x 2 blocks: green and red in the even row, blue and green in the odd
    // one. Where row and column are both even or both odd the sample is green.
    const bool is_red = c.y % 2 == 0 && c.x % 2 == 1;
    const bool is_blue = c.y % 2 == 1 && c.x % 2 == 0;
    const KdcPlane& own = is_red ? red : is_blue ? blue : green;
    for (const KdcPlane* plane : {&red, &green, &blue}) {
        for (int y = 0; y < kdc_rows; ++y) {
            for (int x = 0; x < kdc_cols; ++x) {
                const int dy = std::abs(y - c.y), dx = std::abs(x - c.x);
                int want = c.background;
                // Only the eight neighbours can differ from the background. The four that share a
                // side get the edge value and the diagonal ones the corner value.
                if (plane == &own && dy <= 1 && dx <= 1) {
                    if (dy == 0 && dx == 0) want = c.peak;
                    else if (dy + dx == 1) want = c.edge;
                    // Green samples form a chequer: their diagonal neighbours are samples too.
                    else want = (plane == &green) ? c.background : c.corner;
                }
                ASSERT_EQ((*plane)[y][x], want)
                    << (plane == &red ? "red" : plane == &green ? "green" : "blue") << " at " << y
                    << "," << x;
            }
        }
    }
}

// A red or blue 200 on 0 gives (200 + 0) / 2 = 100 beside it and 200 / 4 = 50 diagonally; green
// averages four neighbours, hence 50. Rounding down: (255 + 3) / 4 = 64. Sums past a byte: (254 +
// 255) / 2 = 254, where an 8-bit sum would have wrapped to 253 and given 126.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourSpread,
    testing::Values(
        ImpulseCase{"red", 10, 11, 0, 200, 100, 50},
        ImpulseCase{"blue", 11, 10, 0, 200, 100, 50},
        ImpulseCase{"green_even_row", 10, 10, 0, 200, 50, 0},
        ImpulseCase{"green_odd_row", 501, 601, 0, 200, 50, 0},
        ImpulseCase{"red_sums_past_a_byte", 400, 401, 254, 255, 254, 254},
        ImpulseCase{"blue_sums_past_a_byte", 401, 400, 254, 255, 254, 254},
        ImpulseCase{"red_rounds_down", 400, 401, 1, 255, 128, 64},
        ImpulseCase{"blue_rounds_down", 401, 400, 1, 255, 128, 64},
        ImpulseCase{"green_rounds_down", 400, 400, 1, 255, 64, 1},
        // Spreading into the outermost averaged rows 973 and 2.
        ImpulseCase{"red_in_last_averaged_row", 972, 843, 0, 200, 100, 50},
        ImpulseCase{"blue_in_first_averaged_row", 3, 4, 0, 200, 100, 50}),
    [](const auto& info) { return std::string(info.param.name); });

// The two outer rows and columns on each side keep the block fill; the next ones are averaged.
TEST(ReconstructColours, BordersKeepTheBlockFill) {
    KdcPlane m, red, green, blue;
    fill_plane(m, pseudo_random);
    reconstruct_colours(m, red, green, blue);
    for (int y = 0; y < kdc_rows; ++y) {
        for (int x = 0; x < kdc_cols; ++x) {
            // Averaging covers rows 2 to 973 and columns 2 to 845. Outside them each position
            // takes the samples of its own block.
            const bool border = y < 2 || y > 973 || x < 2 || x > 845;
            if (!border) continue;
            // Clearing the lowest bit rounds down to an even number, so row 975 belongs to the
            // block that starts at 974.
            const int by = y & ~1, bx = x & ~1;  // top-left of the 2 x 2 block
            ASSERT_EQ(red[y][x], m[by][bx + 1]) << y << "," << x;
            // A block holds two green samples: its upper row takes the top-left one, its lower row
            // the bottom-right one.
            ASSERT_EQ(green[y][x], y == by ? m[by][bx] : m[by + 1][bx + 1]) << y << "," << x;
            ASSERT_EQ(blue[y][x], m[by + 1][bx]) << y << "," << x;
        }
    }
    EXPECT_EQ(red[0][0], m[0][1]);
    EXPECT_EQ(green[500][847], m[500][846]);
    EXPECT_EQ(blue[975][847], m[975][846]);

    // The first averaged positions inside the border.
    EXPECT_EQ(red[2][2], (m[2][1] + m[2][3]) / 2);
    // This is a blue site, so its red is the mean of the four diagonal red samples. Row 974 is
    // itself border but still supplies two of them.
    EXPECT_EQ(red[973][844], (m[972][843] + m[972][845] + m[974][843] + m[974][845]) / 4);
    EXPECT_EQ(blue[2][3], (m[3][2] + m[3][4] + m[1][2] + m[1][4]) / 4);
    EXPECT_EQ(blue[973][845], (m[973][844] + m[973][846]) / 2);
    EXPECT_EQ(green[2][845], (m[2][844] + m[2][846] + m[1][845] + m[3][845]) / 4);
    EXPECT_EQ(green[973][2], (m[973][1] + m[973][3] + m[972][2] + m[974][2]) / 4);
}

TEST(ToneTable, HasTheCurveValues) {
    const auto& t = bmp_tone_table();
    const std::array<std::array<int, 2>, 17> entries{{{0, 0},     {1, 10},    {2, 15},   {3, 19},
                                                      {16, 50},   {24, 64},   {32, 75},  {39, 84},
                                                      {43, 89},   {64, 113},  {110, 156}, {128, 170},
                                                      {168, 199}, {192, 216}, {226, 238}, {254, 254},
                                                      {255, 255}}};
    for (const auto& [v, want] : entries) EXPECT_EQ(t[static_cast<std::size_t>(v)], want) << "T[" << v << "]";
    // The whole table against the curve's rule.
    for (int v = 0; v < 256; ++v) {
        // Adding 0.5 before the cast cuts off the fraction rounds to the nearest value: 128 gives
        // about 170.0, then 170.5, and ends as 170.
        const double level = 255.0 * std::pow(v / 255.0, 1.0 / 1.7) + 0.5;
        EXPECT_EQ(t[static_cast<std::size_t>(v)], static_cast<int>(level)) << "T[" << v << "]";
    }
    // The table may not fall anywhere, or a brighter sample could come out darker than its
    // neighbour.
    for (std::size_t v = 1; v < 256; ++v) EXPECT_GE(t[v], t[v - 1]);
}

TEST(BmpHeader, DescribesA24BitBottomUpPicture) {
    // Numbers are stored low byte first: B6 D4 38 00 is 3724470, the file size, F8 04 is the width
    // 1272 and D0 03 the height 976. A row takes 1272 * 3 = 3816 bytes, a multiple of 4, so rows
    // need no padding. The positive height marks the bottom row as first.
    const std::array<std::uint8_t, 54> want{
        0x42, 0x4D, 0xB6, 0xD4, 0x38, 0x00, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
        0xF8, 0x04, 0, 0, 0xD0, 0x03, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
        0x80, 0xD4, 0x38, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bmp_header, want);
    EXPECT_EQ(bmp_file_bytes, 3724470u);
    EXPECT_EQ(bmp_pixel_bytes, 3724416u);
}

// Each column pair becomes three pixels, the middle the mean before the tone curve; the last
// sensor row comes first.
TEST(WriteBmp, WidensColumnPairsBottomRowFirst) {
    KdcPlane red, green, blue;
    fill_plane(red, [](int y, int x) { return (y + 3 * x) % 256; });
    fill_plane(green, [](int y, int x) { return (5 * y + x) % 256; });
    fill_plane(blue, [](int y, int x) { return (y * x) % 256; });
    // Row 975 is written first, so these values end up in the first three pixels of the file.
    red[975][0] = 255, red[975][1] = 254;  // mean 254: the sum must not wrap
    green[975][0] = 10, green[975][1] = 21;  // mean 15, rounded down
    // These two end up in the last three pixels, where their mean is 3 / 2 = 1.
    blue[0][846] = 3, blue[0][847] = 0;
    std::vector<std::uint8_t> bmp;
    write_bmp(red, green, blue, bmp);
    ASSERT_EQ(bmp.size(), bmp_file_bytes);
    EXPECT_TRUE(std::equal(bmp_header.begin(), bmp_header.end(), bmp.begin()));

    const auto& t = bmp_tone_table();
    // Gives the nine bytes expected for the pair starting at an even column x, each pixel as blue,
    // green, red. The mean is taken before the table: blue 3 and 0 give t[1] = 10, whereas
    // averaging t[3] = 19 and t[0] = 0 would give 9. The sums are formed as int and can't wrap.
    auto pixels_of = [&](int y, int x) {
        return std::vector<std::uint8_t>{
            t[blue[y][x]], t[green[y][x]], t[red[y][x]],
            t[(blue[y][x] + blue[y][x + 1]) / 2], t[(green[y][x] + green[y][x + 1]) / 2],
            t[(red[y][x] + red[y][x + 1]) / 2],
            t[blue[y][x + 1]], t[green[y][x + 1]], t[red[y][x + 1]]};
    };
    auto bytes_at = [&](std::size_t offset) {
        return std::vector<std::uint8_t>(bmp.begin() + static_cast<std::ptrdiff_t>(offset),
                                         bmp.begin() + static_cast<std::ptrdiff_t>(offset + 9));
    };
    EXPECT_EQ(bytes_at(54), pixels_of(975, 0));
    EXPECT_EQ(bmp[54 + 5], t[254]);  // middle red of the first pixel triple
    EXPECT_EQ(bmp[54 + 4], t[15]);   // middle green
    // The top sensor row comes last, so its last column pair closes the file.
    EXPECT_EQ(bytes_at(bmp_file_bytes - 9), pixels_of(0, 846));
    EXPECT_EQ(bmp[bmp_file_bytes - 6], t[1]);  // mean of blue 3 and 0
    // Row 500 of the sensor is output row 975 - 500; column pair 100 is pixels 300 to 302.
    EXPECT_EQ(bytes_at(54 + (975 - 500) * bmp_row_bytes + 100 * 9), pixels_of(500, 200));
}

struct FileCase {
    const char* name;
    std::size_t data_bytes;
    int fill;          // every stored byte; -1: varied
    int want_pixel;    // every pixel byte; -1: not uniform
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class WholeConversion : public testing::TestWithParam<FileCase> {};

TEST_P(WholeConversion, GivesAFullBitmap) {
    const FileCase& c = GetParam();
    // A negative fill asks for noise from a fixed seed. With a count of 0 the choice makes no
    // difference.
    const Bytes data = c.fill < 0 ? kdc_fixtures::noise(c.data_bytes, 11)
                                  : Bytes(c.data_bytes, static_cast<std::uint8_t>(c.fill));
    const std::vector<std::uint8_t> bmp = kdc_to_bmp(data);
    ASSERT_EQ(bmp.size(), bmp_file_bytes);
    EXPECT_TRUE(std::equal(bmp_header.begin(), bmp_header.end(), bmp.begin()));
    if (c.want_pixel >= 0) {
        for (std::size_t i = 54; i < bmp.size(); ++i) ASSERT_EQ(bmp[i], c.want_pixel) << i;
    }
    if (c.data_bytes > kdc_image_bytes) {
        const Bytes exact(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kdc_image_bytes));
        EXPECT_TRUE(bmp == kdc_to_bmp(exact)) << "bytes after the picture change nothing";
    }
}

// A uniform mosaic stays uniform through averaging and widening, so the tone table alone sets the
// result: 128 becomes 170, while 0 and 255 keep their value. The 1000 bytes of 255 can't be told
// from the fill after them, and the whole picture is again 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeConversion,
    testing::Values(FileCase{"no_data_all_255", 0, -1, 255},
                    FileCase{"uniform_128_gives_170", kdc_image_bytes, 128, 170},
                    FileCase{"uniform_0", kdc_image_bytes, 0, 0},
                    FileCase{"short_of_255s", 1000, 255, 255},
                    FileCase{"complete", kdc_image_bytes, -1, -1},
                    FileCase{"overlong", kdc_image_bytes + 4321, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Work space reused between pictures gives the same file as fresh work space.
TEST(WholeConversion, ReusedPlanesGiveTheSameFile) {
    KdcPlanes planes;
    std::vector<std::uint8_t> bmp;
    kdc_to_bmp(kdc_fixtures::noise(kdc_image_bytes, 5), planes, bmp);
    // Shorter than the first picture: 300000 bytes end within row 353, so the later rows must be
    // filled with 255 again. Samples left in the planes from the first picture would change the
    // file.
    const Bytes second = kdc_fixtures::noise(300000, 6);
    kdc_to_bmp(second, planes, bmp);
    EXPECT_TRUE(bmp == kdc_to_bmp(second));
}
