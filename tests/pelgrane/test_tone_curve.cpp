// Gamma curve between the levels, neutral highlights, and the stretch from 241 to 375 rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tone_curve.hpp"
#include "noise.hpp"

namespace {

using pelgrane::ConversionSettings;
using pelgrane::picture_area;
using pelgrane::RawRows;
using pelgrane::SamplePlane;

constexpr float float_inf = std::numeric_limits<float>::infinity();

TEST(GammaTable, EntriesOfTheCurve) {
    struct Case {
        int length;
        float gamma;
        int index, want;
    };
    const Case cases[] = {
        {1000, 0.5f, 1, 8},     {1000, 0.5f, 2, 11},    {1000, 0.5f, 10, 26},
        {1000, 0.5f, 100, 81},  {1000, 0.5f, 250, 128}, {1000, 0.5f, 500, 181},
        {1000, 0.5f, 750, 222}, {1000, 0.5f, 988, 254}, {1000, 0.5f, 989, 255},
        {1000, 0.5f, 999, 255},  // 256 before the cap
        {1000, 1.0f, 1, 0},     {1000, 1.0f, 2, 1},     {1000, 1.0f, 500, 128},
        {1000, 1.0f, 997, 255},
        {1, 0.5f, 0, 0},
    };
    for (const Case& c : cases) {
        const auto table = pelgrane::build_gamma_table(c.length, c.gamma);
        ASSERT_EQ(table.size(), static_cast<std::size_t>(c.length));
        EXPECT_EQ(table[c.index], c.want) << "L " << c.length << " gamma " << c.gamma << " entry "
                                          << c.index;
    }
}

// The table is built from where its entries step up; every entry must still be what the curve
// gives entry by entry, for short and long tables and for gammas from the smallest with a
// finite curve to the largest, the special ones included.
TEST(GammaTable, EveryEntryIsTheCurvesValue) {
    const int lengths[] = {1,    2,    3,     7,     100,   255,   256,   257,
                           1000, 3283, 6528, 12345, 40300, 65535, 150001};
    const float gammas[] = {0.5f,   1.0f,    0.45f,   0.3f,     2.2f,       0.1f,    3.0f,
                            10.0f,  100.0f,  0.9999f, 1.0001f,  0.00758f,   0.0078125f,
                            0.0079f, 0.008f, 0.02f,   0.25f,    0.7f,       1.5f,    4.4f,
                            1e4f,   1e10f,   1e30f,   float_inf, 0.0f,      -1.0f,   std::nanf(""),
                            1e-10f};
    for (const float gamma : gammas)
        for (const int length : lengths) {
            const auto table = pelgrane::build_gamma_table(length, gamma);
            ASSERT_EQ(table.size(), static_cast<std::size_t>(length));
            const double g = gamma;
            const double scale = g > 0.0 ? std::pow(256.0, 1.0 / g) / length : 0.0;
            for (int i = 0; i < length; ++i) {
                int want = i == 0 ? 0 : 255;  // no finite curve: the step
                if (std::isfinite(scale) && scale > 0.0) {
                    const double y = std::pow(i * scale, g) + 0.5;
                    want = y < 256.0 ? static_cast<int>(y) : 255;
                }
                ASSERT_EQ(table[i], want) << "L " << length << " gamma " << gamma << " entry " << i;
            }
        }
}

TEST(GammaTable, NoTableForALengthOfZeroOrLess) {
    EXPECT_TRUE(pelgrane::build_gamma_table(0, 0.5f).empty());
    EXPECT_TRUE(pelgrane::build_gamma_table(-1, 0.5f).empty());
    EXPECT_TRUE(pelgrane::build_gamma_table(std::numeric_limits<int>::min(), 0.5f).empty());
}

// Gammas with no usable curve get its limit toward 0 (black at entry 0, white above); an
// infinite gamma gets its limit upward (everything below the white level black).
TEST(GammaTable, GammasWithoutACurve) {
    struct Case {
        float gamma;
        int entry_0, others;
    };
    const Case cases[] = {
        {0.0f, 0, 255},       {-0.0f, 0, 255},      {-1.0f, 0, 255},
        {-float_inf, 0, 255}, {std::nanf(""), 0, 255},
        {1e-10f, 0, 255},  // 256^(1/gamma) overflows
        {1e-45f, 0, 255},  // the smallest float above 0
        {float_inf, 0, 0}, {3e38f, 0, 0},
    };
    for (const Case& c : cases) {
        const auto table = pelgrane::build_gamma_table(300, c.gamma);
        ASSERT_EQ(table.size(), 300u);
        EXPECT_EQ(table[0], c.entry_0) << c.gamma;
        for (int i = 1; i < 300; ++i) ASSERT_EQ(table[i], c.others) << c.gamma << " entry " << i;
    }
}

TEST(LookupTone, BlackFirstThenWhiteThenTheTable) {
    const auto table = pelgrane::build_gamma_table(1000, 0.5f);
    struct Case {
        int level, want;
    };
    const Case cases[] = {{99, 0},     {100, 0},    {101, 8},    {350, 128},
                          {1099, 255}, {1100, 255}, {-5, 0},     {-32768, 0},
                          {32767, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(pelgrane::lookup_tone(c.level, 100, 1100, table), c.want) << c.level;

    // One level between black and white: the table is never read.
    const auto single = pelgrane::build_gamma_table(1, 0.5f);
    EXPECT_EQ(pelgrane::lookup_tone(10, 10, 11, single), 0);
    EXPECT_EQ(pelgrane::lookup_tone(11, 10, 11, single), 255);
    // Levels at the ends of int, and a table shorter than the levels claim: nothing outside it
    // is read.
    EXPECT_EQ(pelgrane::lookup_tone(0, std::numeric_limits<int>::min(), -1, table), 255);
    EXPECT_EQ(pelgrane::lookup_tone(5000, 0, 100000, table), 255);
}

struct Planes {
    SamplePlane red, green, blue;
    RawRows raw;
};

// Gamma 1 between levels 0 and 256 maps every level 0 to 255 to itself.
ConversionSettings identity_settings() {
    ConversionSettings s;
    s.gamma_value = 1.0f;
    return s;
}
constexpr int identity_black = 0, identity_white = 256;

bool map_identity(Planes& p, std::uint8_t threshold = 255) {
    ConversionSettings s = identity_settings();
    s.highlight_threshold = threshold;
    return pelgrane::map_tones_and_stretch(p.red, p.green, p.blue, identity_black, identity_white,
                                           p.raw, s);
}

TEST(MapTones, IdentityCurveKeepsLevels) {
    for (int level = 0; level < 256; ++level)
        ASSERT_EQ(pelgrane::lookup_tone(level, identity_black, identity_white,
                                        pelgrane::build_gamma_table(256, 1.0f)),
                  level);
}

TEST(MapTones, RefusesLevelsWithoutRoomBetweenThem) {
    struct Case {
        int black, white;
    };
    const Case cases[] = {{1000, 1000}, {1000, 999},
                          {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()},
                          // more than an int of levels between them
                          {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}};
    for (const Case& c : cases) {
        Planes p;
        p.red.fill(1234);
        p.green.fill(-7);
        p.blue.fill(3);
        const Planes before = p;
        EXPECT_FALSE(pelgrane::map_tones_and_stretch(p.red, p.green, p.blue, c.black, c.white, p.raw,
                                                     ConversionSettings{}));
        EXPECT_TRUE(p.red == before.red && p.green == before.green && p.blue == before.blue);
    }
}

// Where the output of a plane row ends up after the stretch: plane row i is mapped into source
// row i - 1, and these target rows are plain copies of source rows 0, 1, 3 and 240.
int target_row_of(int plane_row) {
    switch (plane_row) {
        case 1: return 0;
        case 2: return 2;
        case 4: return 5;
        case 241: return 374;
    }
    ADD_FAILURE() << "no copied target row for plane row " << plane_row;
    return 0;
}

struct RawSpot {
    int row, col, value;
};

struct HighlightCase {
    std::string name;
    int threshold;
    std::vector<RawSpot> spots;
    int row, col;  // plane position looked at
    int want_red, want_green, want_blue;
};

void PrintTo(const HighlightCase& c, std::ostream* os) { *os << c.name; }

class Highlights : public testing::TestWithParam<HighlightCase> {};

TEST_P(Highlights, SaturatedRawPixelsBecomeGrey) {
    const HighlightCase& c = GetParam();
    Planes p;
    p.red.fill(50);
    p.green.fill(60);
    p.blue.fill(70);
    for (const RawSpot& s : c.spots) p.raw[s.row][s.col] = static_cast<std::uint8_t>(s.value);
    ASSERT_TRUE(map_identity(p, static_cast<std::uint8_t>(c.threshold)));
    const int t = target_row_of(c.row);
    EXPECT_EQ(p.red[t][c.col], c.want_red);
    EXPECT_EQ(p.green[t][c.col], c.want_green);
    EXPECT_EQ(p.blue[t][c.col], c.want_blue);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Highlights,
    testing::Values(
        HighlightCase{"right_neighbour", 255, {{2, 10, 255}, {2, 11, 255}}, 2, 10, 255, 255, 255},
        HighlightCase{"left_neighbour", 255, {{2, 10, 255}, {2, 9, 255}}, 2, 10, 255, 255, 255},
        HighlightCase{"above", 255, {{2, 10, 255}, {1, 10, 255}}, 2, 10, 255, 255, 255},
        HighlightCase{"below", 255, {{2, 10, 255}, {3, 10, 255}}, 2, 10, 255, 255, 255},
        HighlightCase{"alone", 255, {{2, 10, 255}, {2, 11, 254}}, 2, 10, 50, 60, 70},
        HighlightCase{"neighbour_only", 255, {{2, 11, 255}, {2, 12, 255}}, 2, 10, 50, 60, 70},
        HighlightCase{"diagonal", 255, {{2, 10, 255}, {1, 11, 255}}, 2, 10, 50, 60, 70},
        HighlightCase{"diagonal_other", 255, {{2, 10, 255}, {1, 11, 255}}, 1, 11, 50, 60, 70},
        HighlightCase{"threshold_200", 200, {{2, 10, 230}, {3, 10, 210}}, 2, 10, 230, 230, 230},
        HighlightCase{"threshold_200_below", 200, {{2, 10, 230}, {3, 10, 199}}, 2, 10, 50, 60, 70},
        HighlightCase{"threshold_0", 0, {{2, 10, 17}}, 2, 10, 17, 17, 17},
        HighlightCase{"threshold_0_dark", 0, {}, 2, 10, 0, 0, 0},
        // Neighbours outside the picture area count: raw column 1, raw rows 0 and 242.
        HighlightCase{"column_1", 255, {{2, 2, 255}, {2, 1, 255}}, 2, 2, 255, 255, 255},
        HighlightCase{"raw_row_0", 255, {{1, 7, 240}, {0, 7, 240}}, 1, 7, 50, 60, 70},
        HighlightCase{"raw_row_0_saturated", 240, {{1, 7, 240}, {0, 7, 240}}, 1, 7, 240, 240, 240},
        HighlightCase{"raw_row_242", 255, {{241, 501, 255}, {242, 501, 255}}, 241, 501, 255, 255,
                      255}),
    [](const auto& info) { return info.param.name; });

// Plane row 1 comes out in target row 0 and plane row 241 in target row 374, through the curve.
TEST(MapTones, PictureMovesUpOneRowThroughTheCurve) {
    Planes p;
    const ConversionSettings settings;  // gamma 0.5
    for (int j = picture_area.first_col; j <= picture_area.last_col; ++j) {
        p.red[1][j] = 101;
        p.green[1][j] = 350;
        p.blue[1][j] = 1100;
        p.red[241][j] = 350;
        p.green[241][j] = 99;
        p.blue[241][j] = -20000;
    }
    ASSERT_TRUE(pelgrane::map_tones_and_stretch(p.red, p.green, p.blue, 100, 1100, p.raw, settings));
    for (int j = picture_area.first_col; j <= picture_area.last_col; ++j) {
        ASSERT_EQ(p.red[0][j], 8);
        ASSERT_EQ(p.green[0][j], 128);
        ASSERT_EQ(p.blue[0][j], 255);
        ASSERT_EQ(p.red[374][j], 128);
        ASSERT_EQ(p.green[374][j], 0);
        ASSERT_EQ(p.blue[374][j], 0);
    }
}

struct StretchCase {
    int target, s0, s1, w0, w1;  // w0 = w1 = 0: a copy of s0
};

void PrintTo(const StretchCase& c, std::ostream* os) { *os << "target row " << c.target; }

class Stretch : public testing::TestWithParam<StretchCase> {};

// Each target row is made from the right source rows with the right weights: source rows s0 and
// s1 carry distinct pairs of values per column, every other source row holds 7.
TEST_P(Stretch, BlendsTheTwoSourceRowsItCovers) {
    const StretchCase& c = GetParam();
    const bool copy = c.w0 == 0 && c.w1 == 0;
    struct Pair {
        int col, upper, lower;
    };
    const Pair pairs[] = {{10, 100, 200}, {11, 255, 0}, {12, 0, 255}, {13, 255, 255}, {14, 3, 250}};
    Planes p;
    for (auto* plane : {&p.red, &p.green, &p.blue}) {
        plane->fill(7);
        for (const Pair& pr : pairs) {
            (*plane)[c.s1 + 1][pr.col] = static_cast<std::int16_t>(pr.lower);
            (*plane)[c.s0 + 1][pr.col] = static_cast<std::int16_t>(pr.upper);
        }
    }
    ASSERT_TRUE(map_identity(p));
    for (const Pair& pr : pairs) {
        const int want = copy ? pr.upper : (128 + c.w0 * pr.upper + c.w1 * pr.lower) / 256;
        EXPECT_EQ(p.red[c.target][pr.col], want) << "column " << pr.col;
        EXPECT_EQ(p.green[c.target][pr.col], want) << "column " << pr.col;
        EXPECT_EQ(p.blue[c.target][pr.col], want) << "column " << pr.col;
    }
    if (c.target == 1) {
        EXPECT_EQ(p.red[1][10], 144);  // 36928 / 256
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Stretch,
                         testing::Values(StretchCase{0, 0, 0, 0, 0}, StretchCase{1, 0, 1, 142, 113},
                                         StretchCase{2, 1, 1, 0, 0}, StretchCase{3, 1, 2, 28, 227},
                                         StretchCase{4, 2, 3, 171, 84}, StretchCase{5, 3, 3, 0, 0},
                                         StretchCase{224, 143, 144, 17, 239},
                                         StretchCase{373, 239, 240, 113, 142},
                                         StretchCase{374, 240, 240, 0, 0}));

// Blended rows of a flat area: weights summing to 255 lose one level above 128; copied rows and
// row 224 (weights summing to 256) keep it.
TEST(Stretch, FlatAreasShowCopiedAndBlendedRows) {
    struct Case {
        int level, on_copies, on_blends;
    };
    for (const Case c : {Case{255, 255, 254}, Case{129, 129, 128}, Case{128, 128, 128}}) {
        Planes p;
        p.red.fill(static_cast<std::int16_t>(c.level));
        p.green.fill(static_cast<std::int16_t>(c.level));
        p.blue.fill(static_cast<std::int16_t>(c.level));
        ASSERT_TRUE(map_identity(p));
        std::vector<int> kept_rows;
        for (int t = 0; t < pelgrane::plane_rows; ++t) {
            const int v = p.green[t][100];
            ASSERT_TRUE(v == c.on_copies || v == c.on_blends) << "row " << t;
            for (int j = picture_area.first_col; j <= picture_area.last_col; ++j)
                ASSERT_EQ(p.red[t][j], v) << t << "," << j;
            if (v == c.on_copies) kept_rows.push_back(t);
        }
        if (c.on_copies == c.on_blends) continue;
        EXPECT_EQ(kept_rows.size(), 135u + 1u);  // the copies, and row 224
        EXPECT_EQ(std::vector<int>(kept_rows.begin(), kept_rows.begin() + 12),
                  (std::vector<int>{0, 2, 5, 8, 11, 13, 16, 19, 22, 25, 27, 30}));
        EXPECT_NE(std::find(kept_rows.begin(), kept_rows.end(), 224), kept_rows.end());
    }
}

// Whatever 16-bit samples come in, columns 2 to 501 of all 375 rows end in 0 to 255, and columns
// 0, 1 and 502 to 511 are left as they were.
TEST(MapTones, WritesLevelsInsideTheColumnsOnly) {
    Planes p;
    test_support::Noise noise(12345);
    auto next = [&noise] { return static_cast<std::int16_t>(noise.next() >> 16); };
    for (int i = 0; i < pelgrane::plane_rows; ++i)
        for (int j = 0; j < pelgrane::plane_cols; ++j) {
            p.red[i][j] = next();
            p.green[i][j] = next();
            p.blue[i][j] = next();
            p.raw[i][j] = static_cast<std::uint8_t>(next());
        }
    const Planes before = p;
    ConversionSettings settings;
    settings.highlight_threshold = 200;
    ASSERT_TRUE(pelgrane::map_tones_and_stretch(p.red, p.green, p.blue, -20000, 20000, p.raw,
                                                settings));
    EXPECT_TRUE(p.raw == before.raw);
    for (int i = 0; i < pelgrane::plane_rows; ++i)
        for (int j = 0; j < pelgrane::plane_cols; ++j) {
            const bool inside = j >= picture_area.first_col && j <= picture_area.last_col;
            for (auto [now, was] : {std::pair{&p.red, &before.red}, std::pair{&p.green, &before.green},
                                    std::pair{&p.blue, &before.blue}}) {
                if (inside)
                    ASSERT_TRUE((*now)[i][j] >= 0 && (*now)[i][j] <= 255) << i << "," << j;
                else
                    ASSERT_EQ((*now)[i][j], (*was)[i][j]) << i << "," << j;
            }
        }
}

}  // namespace
