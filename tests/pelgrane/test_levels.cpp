// Black and white levels from the brightness histogram of the picture area.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "levels.hpp"
#include "tone_curve.hpp"

namespace {

using pelgrane::ConversionSettings;
using pelgrane::picture_area;
using pelgrane::SamplePlane;

TEST(PixelBrightness, WeighsTenthsTruncatedOneByOne) {
    struct Case {
        int red, green, blue, want;
    };
    const Case cases[] = {
        {9, 9, 9, 7},            // 2 + 5 + 0, not 9
        {1000, 1000, 1000, 1000},
        {3, 1, 9, 0},            // the brightest pixel that still counts as 0
        {10, 0, 0, 3}, {0, 10, 0, 6}, {0, 0, 10, 1},
        {-1, -1, -1, 65534},     // samples count as unsigned: 19660 + 39321 + 6553
        {-32768, 0, 0, 9830},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pelgrane::pixel_brightness(static_cast<std::int16_t>(c.red),
                                             static_cast<std::int16_t>(c.green),
                                             static_cast<std::int16_t>(c.blue)),
                  c.want)
            << c.red << "," << c.green << "," << c.blue;
}

TEST(NormCount, FollowsThePercentageOfTheArea) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float percent;
        std::int64_t want;
    };
    const Case cases[] = {
        {0.5f, 602}, {1.0f, 1205}, {0.29f, 337},  // 0.29 is held as 0.28999999: n = 28
        {0.01f, 0},                               // 0.0099999998 x 100 is just below 1
        {0.0f, 0}, {-3.0f, 0}, {-inf, 0}, {std::nanf(""), 0},
        {100.0f, 120500},
        {200.0f, 241000},                   // n x 120500 would overflow 32 bits from about 178 on
        {1e6f, 1205000000},
    };
    for (const Case& c : cases) EXPECT_EQ(pelgrane::norm_count(c.percent), c.want) << c.percent;
    // However large, the count only has to exceed the area to make both scans run out.
    EXPECT_GT(pelgrane::norm_count(3e38f), pelgrane::picture_pixels);
    EXPECT_GT(pelgrane::norm_count(inf), pelgrane::picture_pixels);
}

// A pixel (0, g, 0) of exactly the given brightness: 6 x g / 10 = brightness.
void set_brightness(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int row, int col,
                    int brightness) {
    const int g = (10 * brightness + 5) / 6;
    red[row][col] = 0;
    green[row][col] = static_cast<std::int16_t>(g);
    blue[row][col] = 0;
    ASSERT_EQ(pelgrane::pixel_brightness(0, green[row][col], 0), brightness);
}

struct Picture {
    SamplePlane red, green, blue;
};

// Planes whose samples outside the picture area are as bright as a sample can make them, so any
// read outside the area would move the levels. pixel(k) gives the brightness of the k-th pixel
// of the area, counted row by row.
template <typename F>
Picture make_picture(F pixel) {
    Picture p;
    p.red.fill(-1);
    p.green.fill(-1);
    p.blue.fill(-1);
    int k = 0;
    for (int i = picture_area.first_row; i <= picture_area.last_row; ++i)
        for (int j = picture_area.first_col; j <= picture_area.last_col; ++j)
            set_brightness(p.red, p.green, p.blue, i, j, pixel(k++));
    return p;
}

// Maximum brightness 8192, so bin = brightness / 2. From the bottom: 601 pixels in bin 8 and one
// in bin 9 reach 602 at bin 9 (black level 20). From the top: one pixel in bin 4096, 600 in bin
// 4000 and one in bin 3999 reach 602 at bin 3999 (white level 7996). The rest sit in bin 2000.
int level_example(int k) {
    if (k < 601) return 16;
    if (k == 601) return 18;
    if (k == 602) return 8192;
    if (k < 1203) return 8000;
    if (k == 1203) return 7998;
    return 4000;
}

struct LevelCase {
    std::string name;
    int (*pixel)(int);
    float norm_percent;
    int black_in, white_in;
    int black_want, white_want;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class FindLevels : public testing::TestWithParam<LevelCase> {};

TEST_P(FindLevels, ComputesTheLevelsThatHoldMinusOne) {
    const LevelCase& c = GetParam();
    const Picture p = make_picture(c.pixel);
    ConversionSettings settings;
    settings.norm_percent = c.norm_percent;
    int black = c.black_in, white = c.white_in;
    pelgrane::find_levels(p.red, p.green, p.blue, settings, black, white);
    EXPECT_EQ(black, c.black_want);
    EXPECT_EQ(white, c.white_want);
}

const float infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, FindLevels,
    testing::Values(
        LevelCase{"bins_scanned_inward", level_example, 0.5f, -1, -1, 20, 7996},
        LevelCase{"preset_black_kept", level_example, 0.5f, 5, -1, 5, 7996},
        LevelCase{"preset_white_kept", level_example, 0.5f, -1, 300, 20, 300},
        // A count below 1: black at 0, white at the maximum.
        LevelCase{"percent_0_01", level_example, 0.01f, -1, -1, 0, 8192},
        LevelCase{"percent_negative", level_example, -2.0f, -1, -1, 0, 8192},
        LevelCase{"percent_nan", level_example, std::nanf(""), -1, -1, 0, 8192},
        // A count above the area: black uses k = 4097, white k = -1; (-8192 + 2048) / 4096
        // truncates toward zero to -1.
        LevelCase{"percent_150", level_example, 150.0f, -1, -1, 8194, -1},
        LevelCase{"percent_200_past_32_bits", level_example, 200.0f, -1, -1, 8194, -1},
        LevelCase{"percent_infinite", level_example, infinity, -1, -1, 8194, -1},
        // All in bin 4096: white is not above black; the tone stage refuses such levels.
        LevelCase{"equal_brightness", [](int) { return 1000; }, 0.5f, -1, -1, 1000, 1000},
        // Lens cap on: every pixel at brightness 0.
        LevelCase{"black_frame", [](int) { return 0; }, 0.5f, -1, -1, 9, 10}),
    [](const auto& info) { return info.param.name; });

// A black frame's samples can be up to 3 (red), 1 (green) and 9 (blue) at brightness 0; all of
// them must come out black, not as specks of colour.
TEST(FindLevels, BlackFrameConvertsToABlackPicture) {
    Picture p;
    for (int i = picture_area.first_row; i <= picture_area.last_row; ++i)
        for (int j = picture_area.first_col; j <= picture_area.last_col; ++j) {
            p.red[i][j] = static_cast<std::int16_t>(j % 4);
            p.green[i][j] = static_cast<std::int16_t>(i % 2);
            p.blue[i][j] = static_cast<std::int16_t>((i + j) % 10);
        }
    pelgrane::RawRows raw;
    ConversionSettings settings;
    int black = -1, white = -1;
    pelgrane::find_levels(p.red, p.green, p.blue, settings, black, white);
    ASSERT_TRUE(pelgrane::map_tones_and_stretch(p.red, p.green, p.blue, black, white, raw, settings));
    for (int i = 0; i < pelgrane::plane_rows; ++i)
        for (int j = picture_area.first_col; j <= picture_area.last_col; ++j)
            ASSERT_EQ(p.red[i][j] | p.green[i][j] | p.blue[i][j], 0) << i << "," << j;
}

}  // namespace
