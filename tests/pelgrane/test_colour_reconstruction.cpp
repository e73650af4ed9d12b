// Colour reconstruction: the three passes on small hand-made planes and on generated scenes.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "colour_reconstruction.hpp"
#include "simd/kernels.hpp"

namespace pelgrane {
namespace {

constexpr std::int16_t untouched = -7;  // marks samples a pass must not write

struct Planes {
    RawRows raw;
    SamplePlane work, red, green, blue;
    Planes() {
        work.fill(untouched);
        red.fill(untouched);
        green.fill(untouched);
        blue.fill(untouched);
    }
};

void reconstruct(Planes& p) {
    interpolate_horizontal(p.raw, p.work);
    refine_interpolation(p.raw, p.work);
    separate_colours(p.raw, p.work, p.red, p.green, p.blue);
}

// A scene with dark spots, zeros and full levels next to each other, so that zero divisors,
// huge ratios and wrapped work samples all occur.
std::uint8_t scene_level(int row, int col, unsigned seed) {
    unsigned h = (static_cast<unsigned>(row) * 73856093u) ^ (static_cast<unsigned>(col) * 19349663u) ^
                 (seed * 83492791u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    switch (h % 8) {
        case 0: return 0;
        case 1: return 255;
        case 2: return static_cast<std::uint8_t>(1 + (h >> 8) % 3);
        default: return static_cast<std::uint8_t>((h >> 8) % 256);
    }
}

void fill_scene(RawRows& raw, unsigned seed, int first_row = 0, int last_row = 242) {
    for (int i = first_row; i <= last_row; ++i)
        for (int j = 0; j < plane_cols; ++j) raw[i][j] = scene_level(i, j, seed);
}

bool in_raw_span(int i, int j) { return i <= 242 && j >= 2 && j <= 501; }
bool in_picture(int i, int j) { return i >= 1 && i <= 241 && j >= 2 && j <= 501; }

TEST(HorizontalInterpolation, SixtyFourTimesTheNeighbourMeanAndNothingElse) {
    Planes p;
    fill_scene(p.raw, 1);
    interpolate_horizontal(p.raw, p.work);
    for (int i = 0; i < plane_rows; ++i)
        for (int j = 0; j < plane_cols; ++j) {
            int want = untouched;
            if (in_raw_span(i, j)) {
                if (j == 2) want = 64 * p.raw[i][3];
                else if (j == 501) want = 64 * p.raw[i][500];
                else want = 32 * (p.raw[i][j - 1] + p.raw[i][j + 1]);
            }
            ASSERT_EQ(p.work[i][j], want) << i << "," << j;
        }
}

// Uniform scenes: every raw sample of one parity reads the same level.
struct UniformCase {
    const char* name;
    std::array<std::array<int, 2>, 2> level;  // [row parity][column parity]
    std::array<std::array<int, 2>, 2> work;   // after both work passes
    int red, green, blue;                     // everywhere in the picture area
};
void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name; }

class UniformArea : public testing::TestWithParam<UniformCase> {};

TEST_P(UniformArea, GivesItsComponentsInEveryParity) {
    const UniformCase& c = GetParam();
    Planes p;
    for (int i = 0; i <= 242; ++i)
        for (int j = 0; j < plane_cols; ++j)
            p.raw[i][j] = static_cast<std::uint8_t>(c.level[i % 2][j % 2]);
    reconstruct(p);
    for (int i = 0; i <= 242; ++i)
        for (int j = 2; j <= 501; ++j) ASSERT_EQ(p.work[i][j], c.work[i % 2][j % 2]) << i << "," << j;
    for (int i = 1; i <= 241; ++i)
        for (int j = 2; j <= 501; ++j) {
            ASSERT_EQ(p.red[i][j], c.red) << i << "," << j;
            ASSERT_EQ(p.green[i][j], c.green) << i << "," << j;
            ASSERT_EQ(p.blue[i][j], c.blue) << i << "," << j;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, UniformArea,
    testing::Values(
        UniformCase{"all_255", {{{255, 255}, {255, 255}}}, {{{16320, 16320}, {16320, 16320}}},
                    3264, 6528, 3264},
        // R = 20, G = 40, B = 30: the kinds read 120, 100 on even rows and 110, 110 on odd rows.
        UniformCase{"r20_g40_b30", {{{120, 100}, {110, 110}}}, {{{6400, 7680}, {7040, 7040}}},
                    1280, 2560, 1920},
        UniformCase{"black", {{{0, 0}, {0, 0}}}, {{{0, 0}, {0, 0}}}, 0, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// One row segment of raw levels and work samples before the refinement, and the work samples
// wanted afterwards. The rest of the row, and every other row, is 0. A raw 0 next to the segment
// cuts it off from the rest of the row: its work sample becomes 0 and it then counts with the
// neutral ratio.
struct RefineCase {
    const char* name;
    int first_col;
    std::vector<int> raw, work_before, work_after;
};
void PrintTo(const RefineCase& c, std::ostream* os) { *os << c.name; }

class Refinement : public testing::TestWithParam<RefineCase> {};

TEST_P(Refinement, RowSegment) {
    const RefineCase& c = GetParam();
    Planes p;
    p.work.fill(0);
    const int row = 77;
    for (std::size_t k = 0; k < c.raw.size(); ++k) {
        const int j = c.first_col + static_cast<int>(k);
        p.raw[row][j] = static_cast<std::uint8_t>(c.raw[k]);
        p.work[row][j] = static_cast<std::int16_t>(c.work_before[k]);
    }
    refine_interpolation(p.raw, p.work);
    for (std::size_t k = 0; k < c.raw.size(); ++k)
        EXPECT_EQ(p.work[row][c.first_col + static_cast<int>(k)], c.work_after[k]) << "column "
                                                                                 << c.first_col + k;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Refinement,
    testing::Values(
        // The last sweep sets column 500 from raw 90 over work 6000 on its left and raw 110 over
        // work 7000 on its right (column 501, never changed): (0.015 + 0.0157142...) x 100 x
        // 2048 + 0.5 = 6290.78..., stored as 6290.
        RefineCase{"ratio_example", 497, {0, 52, 90, 100, 110}, {0, 2400, 6000, 6290, 7000},
                   {0, 3261, 6000, 6290, 7000}},
        // Column 3: (1 / -192 + 1 / 12) x 250 x 2048 = 40000, stored as -25536 in every odd
        // sweep. Column 4 is then (250 / -25536 + 1/64) x 1 x 2048 + 0.5 = 12.45..., which keeps
        // column 3 at 40000; with 40000 itself it would be 45.
        RefineCase{"wrap_40000", 2, {1, 250, 1, 0}, {-192, 0, 12, 0}, {-192, -25536, 12, 0}},
        // A lone level between zeros: its neighbours' work samples become 0 and count with the
        // neutral ratio, so it gets 64 x its own level as the other kind.
        RefineCase{"lone_level", 200, {0, 0, 200, 0, 0}, {0, 6400, 0, 6400, 0}, {0, 0, 12800, 0, 0}},
        // Work columns 2 and 501 are read but never changed.
        RefineCase{"edge_columns", 2, {9, 0}, {1234, 0}, {1234, 0}},
        RefineCase{"edge_column_501", 500, {0, 9}, {0, -4321}, {0, -4321}}),
    [](const auto& i) { return std::string(i.param.name); });

// One pixel of the separation with hand-made raw levels and work samples in its column.
struct PixelCase {
    const char* name;
    int row, col;
    int own_raw, other_work;
    int above_raw, above_work, below_raw, below_work;
    int red, green, blue;
};
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class Separation : public testing::TestWithParam<PixelCase> {};

TEST_P(Separation, Pixel) {
    const PixelCase& c = GetParam();
    Planes p;
    p.work.fill(0);
    p.raw[c.row][c.col] = static_cast<std::uint8_t>(c.own_raw);
    p.work[c.row][c.col] = static_cast<std::int16_t>(c.other_work);
    p.raw[c.row - 1][c.col] = static_cast<std::uint8_t>(c.above_raw);
    p.work[c.row - 1][c.col] = static_cast<std::int16_t>(c.above_work);
    p.raw[c.row + 1][c.col] = static_cast<std::uint8_t>(c.below_raw);
    p.work[c.row + 1][c.col] = static_cast<std::int16_t>(c.below_work);
    separate_colours(p.raw, p.work, p.red, p.green, p.blue);
    EXPECT_EQ(p.red[c.row][c.col], c.red);
    EXPECT_EQ(p.green[c.row][c.col], c.green);
    EXPECT_EQ(p.blue[c.row][c.col], c.blue);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Separation,
    testing::Values(
        // Odd row, odd column, own 64, other 0, V 0: r = 64 / 5 = 25 (not 26), g = -12 -> 0,
        // b = 0 - 2 x -12 = 24 from the unclipped g.
        PixelCase{"truncation", 101, 101, 1, 0, 0, 100, 0, 100, 25, 0, 24},
        // Even row, even column, own 6400, other 9000, V = 2 x 64/9856 x 15400 / 2 = 100:
        // b = -1020 -> 0, g = 560, r = 7880 from the unclipped b.
        PixelCase{"clipping", 100, 100, 100, 9000, 1, 9792, 1, 9792, 7880, 560, 0},
        // A wrapped work sample takes part with its stored value: pair 16000 - 25536 = -9536,
        // V = -4768 + 0.5 truncated to -4767; r = (-4767 + 32000 + 51072) / 5 = 15661.
        PixelCase{"wrapped_work", 101, 101, 250, -25536, 100, 6400, 100, 6400, 15661, 0, 0},
        // Above and below pairs of 1: V = (16320 + 16320) x 16320 / 2 = 266342400, so
        // r = 53275008 and g = 106533696 are stored as their low 16 bits (not clamped), -5760
        // and -27840; b < 0 -> 0.
        PixelCase{"stored_low_16_bits", 101, 101, 255, 0, 255, -16319, 255, -16319, -5760, -27840, 0},
        // Row 1 takes V from row 2 alone and row 241 from row 240 alone: the garbage in rows 0
        // and 242 does not count. R, G, B = 4, 8, 14 at row 241: own 30, other 30, V kind 20.
        PixelCase{"row_1_below_only", 1, 2, 50, 3200, 255, 1, 50, 3200, 640, 1280, 640},
        PixelCase{"row_241_above_only", 241, 501, 30, 1920, 10, 1280, 255, 1, 256, 512, 896},
        // Row 1 with a below share of 64/5248 = 1/82, which extended precision keeps a little
        // off: V = 287/82 = 3.5 and -615/82 = -7.5 exactly, but the estimate + 0.5 lands just
        // below 4 and just above -7, so it truncates to 3 and -6 (4 and -7 would give
        // (0, 59, 169) and (295, 0, 0)).
        PixelCase{"estimate_just_below_4", 1, 3, 0, 287, 255, 1, 1, 5184, 0, 58, 171},
        PixelCase{"estimate_just_above_minus_7", 1, 3, 1, -679, 255, 1, 1, 5184, 296, 0, 0},
        // An above pair of 0 (a wrapped work sample cancelling the raw level) counts as two
        // equal kinds: share 1/2, so V = 6400 here and the pixel reads as a flat patch of 100.
        PixelCase{"above_pair_0", 100, 101, 100, 6400, 100, -6400, 100, 6400, 1280, 2560, 1280},
        // Black above and below with a level in the own row: V is half of the own pair.
        PixelCase{"black_rows_around", 101, 100, 50, 3200, 0, 0, 0, 0, 640, 1280, 640}),
    [](const auto& i) { return std::string(i.param.name); });

// A lone bright sample in a black frame, in each parity: it comes out with the colour of a flat
// patch of its level (64 x (40, 80, 40) for 200), and everything around it stays black.
TEST(ZeroDivisors, LoneLevelInBlackFrameStaysNeutralAndBlackStaysBlack) {
    const std::array<std::array<int, 2>, 4> spots{{{100, 100}, {100, 101}, {101, 100}, {101, 101}}};
    for (const auto& [row, col] : spots) {
        Planes p;  // colour planes hold old samples, as in batch mode
        p.raw[row][col] = 200;
        reconstruct(p);
        for (int i = 1; i <= 241; ++i)
            for (int j = 2; j <= 501; ++j) {
                const bool spot = i == row && j == col;
                ASSERT_EQ(p.red[i][j], spot ? 2560 : 0) << row << "," << col << " at " << i << "," << j;
                ASSERT_EQ(p.green[i][j], spot ? 5120 : 0) << row << "," << col << " at " << i << "," << j;
                ASSERT_EQ(p.blue[i][j], spot ? 2560 : 0) << row << "," << col << " at " << i << "," << j;
            }
    }
}

TEST(Separation, RowsZeroAnd242OnlyReachTheirWorkRowsAndNothingOutsideTheAreaIsWritten) {
    Planes first, second;
    fill_scene(first.raw, 2);
    fill_scene(second.raw, 2);
    fill_scene(second.raw, 3, 0, 0);
    fill_scene(second.raw, 4, 242, 242);
    reconstruct(first);
    reconstruct(second);
    EXPECT_NE(first.work[0][100], second.work[0][100]);
    EXPECT_NE(first.work[242][100], second.work[242][100]);
    for (int i = 0; i < plane_rows; ++i)
        for (int j = 0; j < plane_cols; ++j) {
            if (in_picture(i, j)) {
                ASSERT_EQ(first.red[i][j], second.red[i][j]) << i << "," << j;
                ASSERT_EQ(first.green[i][j], second.green[i][j]) << i << "," << j;
                ASSERT_EQ(first.blue[i][j], second.blue[i][j]) << i << "," << j;
            } else {
                ASSERT_EQ(first.red[i][j], untouched) << i << "," << j;
                ASSERT_EQ(first.green[i][j], untouched) << i << "," << j;
                ASSERT_EQ(first.blue[i][j], untouched) << i << "," << j;
            }
            if (!in_raw_span(i, j)) {
                ASSERT_EQ(first.work[i][j], untouched) << i << "," << j;
            }
        }
}

// A plain transcription of the two floating-point passes, one quotient per use and one pixel
// at a time, in the extended arithmetic of the plain definition. The stage shares quotients
// between neighbours and between rows; the results must be the same, zero divisors and wrapped
// samples included.
using Extended = SoftExtended;

Extended ratio(int raw, int work) {
    if (work == 0) return Extended::quotient(1, 64);
    return Extended::quotient(raw, work);
}

void plain_refinement(const RawRows& raw, SamplePlane& work) {
    for (int i = 0; i <= 242; ++i)
        for (int sweep = 0; sweep < 6; ++sweep)
            for (int j = sweep % 2 == 0 ? 3 : 4; j <= 500; j += 2) {
                Extended x = ratio(raw[i][j - 1], work[i][j - 1]);
                x = x + ratio(raw[i][j + 1], work[i][j + 1]);
                x = x.times(raw[i][j]);
                x = x.times(2048);
                work[i][j] = static_cast<std::int16_t>(x.plus_half_truncated());
            }
}

Extended share(int raw, int work) {
    const int pair = 64 * raw + work;
    if (pair == 0) return Extended::quotient(1, 2);
    return Extended::quotient(64 * raw, pair);
}

std::int32_t plain_estimate(const RawRows& raw, const SamplePlane& work, int i, int j) {
    const int pair = 64 * raw[i][j] + work[i][j];
    if (i == 1) return share(raw[2][j], work[2][j]).times(pair).plus_half_truncated();
    if (i == 241) return share(raw[240][j], work[240][j]).times(pair).plus_half_truncated();
    Extended x = share(raw[i - 1][j], work[i - 1][j]);
    x = x + share(raw[i + 1][j], work[i + 1][j]);
    x = x.times(pair);
    return x.halved().plus_half_truncated();
}

// Smooth gradients and gentle texture, as on a real picture: here the fast paths decide almost
// every value themselves instead of handing it to the exact code.
void fill_smooth(RawRows& raw, unsigned seed) {
    for (int i = 0; i <= 242; ++i)
        for (int j = 0; j < plane_cols; ++j)
            raw[i][j] = static_cast<std::uint8_t>(
                20 + (i * (3 + seed) + j * 5 + (i * j) % 7 + ((i + j) % 2) * 9) % 220);
}

// Seeds below 100 give a scene, seeds from 100 on a smooth picture.
void fill_by_seed(RawRows& raw, unsigned seed) {
    if (seed < 100)
        fill_scene(raw, seed);
    else
        fill_smooth(raw, seed - 100);
}

TEST(Reconstruction, SharedQuotientsGiveThePlainResult) {
    for (unsigned seed : {5u, 6u, 7u, 100u, 101u}) {
        Planes p;
        fill_by_seed(p.raw, seed);
        interpolate_horizontal(p.raw, p.work);
        SamplePlane plain = p.work;
        refine_interpolation(p.raw, p.work);
        plain_refinement(p.raw, plain);
        ASSERT_TRUE(p.work == plain) << "seed " << seed;

        // The separation at every pixel of the picture, by the four rows of the solve table.
        separate_colours(p.raw, p.work, p.red, p.green, p.blue);
        for (int i = 1; i <= 241; ++i)
            for (int j = 2; j <= 501; ++j) {
                const std::int32_t own = 64 * p.raw[i][j];
                const std::int32_t other = p.work[i][j];
                const std::int32_t v = plain_estimate(p.raw, p.work, i, j);
                std::int32_t r, g, b;
                if (i % 2 == 1 && j % 2 == 1) {
                    r = (v + 2 * own - 2 * other) / 5;
                    g = (v - r) / 2;
                    b = other - 2 * g;
                } else if (i % 2 == 1) {
                    r = (3 * other - own - v) / 5;
                    g = 2 * r + own - other;
                    b = own - 2 * g;
                } else if (j % 2 == 1) {
                    b = (3 * other - v - own) / 5;
                    g = (other + own - v - b) / 2;
                    r = own - 2 * g;
                } else {
                    b = (v + 2 * own - 2 * other) / 5;
                    g = (v - b) / 2;
                    r = other - 2 * g;
                }
                ASSERT_EQ(p.red[i][j], static_cast<std::int16_t>(r < 0 ? 0 : r)) << i << "," << j;
                ASSERT_EQ(p.green[i][j], static_cast<std::int16_t>(g < 0 ? 0 : g)) << i << "," << j;
                ASSERT_EQ(p.blue[i][j], static_cast<std::int16_t>(b < 0 ? 0 : b)) << i << "," << j;
            }
    }
}

// The stage in SoftExtended (the plain definition) and in the x87 type (what the dispatch runs
// on x86): the same samples on scenes full of zero divisors and wrapped samples, smooth ones,
// white noise, black next to white in every column, and flat patches of the four kinds, where
// many exact values are whole numbers that the integer form leaves to SoftExtended.
#if PELGRANE_NATIVE_EXTENDED
TEST(Reconstruction, SoftAndX87ArithmeticGiveTheSameSamples) {
    for (unsigned seed : {1u, 5u, 6u, 7u, 100u, 101u, 102u, 200u, 201u, 300u, 301u, 302u}) {
        Planes soft;
        if (seed < 200) {
            fill_by_seed(soft.raw, seed);
        } else {
            std::uint32_t state = seed;
            for (int i = 0; i <= 242; ++i)
                for (int j = 0; j < plane_cols; ++j) {
                    state = state * 1664525u + 1013904223u;
                    int level = static_cast<int>(state >> 24);                  // noise
                    if (seed == 300) level = (i + j) % 2 * 255;                 // black, white
                    if (seed == 301) level = 60 + i % 2 * 37 + j % 2 * 11;      // one flat patch
                    if (seed == 302) level = 40 + i / 16 % 4 * 50 + j % 2 * 13 + j / 64 * 3;
                    soft.raw[i][j] = static_cast<std::uint8_t>(level);
                }
        }
        interpolate_horizontal(soft.raw, soft.work);
        Planes native;
        native.raw = soft.raw;
        native.work = soft.work;
        reconstruction::refine_interpolation<SoftExtended>(soft.raw, soft.work);
        reconstruction::refine_interpolation<NativeExtended>(native.raw, native.work);
        ASSERT_TRUE(soft.work == native.work) << "seed " << seed;
        reconstruction::separate_colours<SoftExtended>(soft.raw, soft.work, soft.red, soft.green,
                                                       soft.blue);
        reconstruction::separate_colours<NativeExtended>(native.raw, native.work, native.red,
                                                         native.green, native.blue);
        EXPECT_TRUE(soft.red == native.red) << "seed " << seed;
        EXPECT_TRUE(soft.green == native.green) << "seed " << seed;
        EXPECT_TRUE(soft.blue == native.blue) << "seed " << seed;
    }
}
#endif

// The refinement and separation kernels give the plain code's samples, on scenes full of zero
// divisors and wrapped samples and on smooth ones, where the kernels settle almost every value
// themselves.
TEST(ReconstructionKernels, MatchThePlainCode) {
    const StageKernels* vector = vector_kernels();
    if (vector == nullptr) GTEST_SKIP() << "no vector kernels on this processor";
    const auto scratch = std::make_unique<KernelScratch>();
    for (unsigned seed : {1u, 5u, 6u, 7u, 100u, 101u, 102u}) {
        Planes plain;
        fill_by_seed(plain.raw, seed);
        interpolate_horizontal(plain.raw, plain.work);
        Planes kernel;
        kernel.raw = plain.raw;
        kernel.work = plain.work;
        refine_interpolation(plain.raw, plain.work);
        vector->refine_interpolation(kernel.raw, kernel.work, *scratch);
        ASSERT_TRUE(kernel.work == plain.work) << "seed " << seed;
        separate_colours(plain.raw, plain.work, plain.red, plain.green, plain.blue);
        vector->separate_colours(kernel.raw, kernel.work, kernel.red, kernel.green, kernel.blue);
        EXPECT_TRUE(kernel.red == plain.red) << "seed " << seed;
        EXPECT_TRUE(kernel.green == plain.green) << "seed " << seed;
        EXPECT_TRUE(kernel.blue == plain.blue) << "seed " << seed;
    }
}

}  // namespace
}  // namespace pelgrane
