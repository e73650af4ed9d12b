// The colour reconstruction four or eight columns at a time, for WebAssembly with SIMD: the
// AVX2 kernel (simd/colour_reconstruction.cpp) on 128-bit lanes, step for step, with the same
// arguments for what single precision settles and the same hand-over of every other value to
// the plain definition's steps.
#include <array>
#include <cstdint>
#include <cstring>

#include "colour_reconstruction.hpp"
#include "simd/kernels.hpp"
#include "simd/wasm_lanes.hpp"

namespace pelgrane::wasm {
namespace {

using reconstruction::neutral_pair_share;
using reconstruction::neutral_row_ratio;
// The plain definition's steps, for the values that single precision leaves in doubt.
constexpr auto refine_sweep = reconstruction::refine_sweep<SoftExtended>;
constexpr auto refined_value = reconstruction::refined_value<SoftExtended>;
constexpr auto separate_pixel = reconstruction::separate_pixel<SoftExtended>;
using reconstruction::first_col;
using reconstruction::first_raw_row;
using reconstruction::last_col;
using reconstruction::last_raw_row;

using reconstruction::single_margin;

// The six sweeps of a row in single precision, four columns at a time. Only the truncation of
// each value matters: values within single_margin |F| of an integer are worked out again exactly
// (see colour_reconstruction.hpp). A sweep that meets a negative divisor (a wrapped work sample,
// whose ratio could cancel the other) is worked out exactly as a whole.
// WebAssembly's float operations round to nearest, ties to even, as SSE does, and never fuse a
// multiplication with an addition; its conversion to integers saturates where x86 gives
// 0x80000000, which only values beyond 2^31 meet, all of them doubtful and worked out again.

// Lanes that single precision may have truncated to another integer than the exact value, for
// values that are not negative (a negative one is found doubtful by its caller on other grounds).
PELGRANE_WASM_INLINE v128_t uncertain(v128_t shifted) {
    const v128_t nearest = wasm_f32x4_nearest(shifted);  // ties to even
    const v128_t distance = wasm_f32x4_abs(wasm_f32x4_sub(shifted, nearest));
    const v128_t margin = wasm_f32x4_mul(shifted, wasm_f32x4_splat(single_margin));
    return wasm_v128_not(wasm_f32x4_ge(distance, margin));  // closer, or not a number
}

// A row's raw levels as floats, split by column parity, and the ratios raw / work of each
// parity, which the sweeps of the other parity read (see SplitRow).
constexpr int half_cols = SplitRow::half_cols;
static_assert(2 * half_cols == plane_cols);

using lane::load;
using lane::store;

// raw / work, the neutral 1/64 where work is 0.
PELGRANE_WASM_INLINE v128_t ratios(v128_t raw, v128_t work) {
    const v128_t zero = wasm_f32x4_eq(work, wasm_f32x4_splat(0.0f));
    return wasm_v128_bitselect(wasm_f32x4_splat(static_cast<float>(neutral_row_ratio)),
                               wasm_f32x4_div(raw, work), zero);
}

// The raw levels and the ratios of a row (the sweeps never change columns 2 and 501, whose
// ratios stay as they are here).
void split_row(const std::uint8_t* raw, const std::int16_t* work, SplitRow& row) {
    const v128_t scale = wasm_f32x4_splat(2048.0f);
    for (int c = 0; c < plane_cols; c += 8) {
        // As 32-bit lanes, column c + 2d in the low half of lane d, c + 2d + 1 in the high one.
        const v128_t levels = wasm_u16x8_load8x8(raw + c);
        const v128_t even =
            lane::to_floats(wasm_v128_and(levels, wasm_i32x4_splat(0xFFFF)));
        const v128_t odd = lane::to_floats(wasm_u32x4_shr(levels, 16));
        store(row.raw[0] + c / 2, even);
        store(row.raw[1] + c / 2, odd);
        store(row.own[0] + c / 2, wasm_f32x4_mul(even, scale));
        store(row.own[1] + c / 2, wasm_f32x4_mul(odd, scale));
        const v128_t samples = load(work + c);
        const v128_t even_work =
            lane::to_floats(wasm_i32x4_shr(wasm_i32x4_shl(samples, 16), 16));
        store(row.ratio[0] + c / 2, ratios(even, even_work));
        store(row.ratio[1] + c / 2,
              ratios(odd, lane::to_floats(wasm_i32x4_shr(samples, 16))));
    }
}

// Where one sweep reads and writes, from its first entry on: the ratios left of each entry (the
// right ones follow them), 2048 x the raw levels and the raw levels of its entries, the ratios it
// leaves, and the work row from the word before its first column (each entry's column is the
// second word of its pair).
struct SweepRow {
    const float* left;
    const float* own;
    const float* level;
    float* out;
    std::int16_t* window;
};

// Four entries from entry `k`; returns the doubtful lanes and, unless this is the last sweep,
// leaves their ratios and gathers the signs of their samples.
template <bool last>
PELGRANE_WASM_INLINE int sweep_4(const SweepRow& at, int k, v128_t& signs) {
    const v128_t sum = wasm_f32x4_add(load(at.left + k), load(at.left + k + 1));
    const v128_t shifted =
        wasm_f32x4_add(wasm_f32x4_mul(sum, load(at.own + k)), wasm_f32x4_splat(0.5f));
    const int redo = static_cast<int>(wasm_i32x4_bitmask(uncertain(shifted)));
    // Truncated, and wrapped to 16 bits as the sample keeps it.
    const v128_t high = wasm_i32x4_shl(wasm_i32x4_trunc_sat_f32x4(shifted), 16);
    std::int16_t* words = at.window + 2 * k;
    store(words, wasm_v128_bitselect(high, load(words), wasm_i32x4_splat(-65536)));
    if constexpr (!last) {
        const v128_t sample = lane::to_floats(wasm_i32x4_shr(high, 16));
        signs = wasm_v128_or(signs, sample);
        store(at.out + k, ratios(load(at.level + k), sample));
    }
    return redo;
}

// One sweep over the columns 2k + parity, in place in the work row; it reads the ratios of the
// other parity and, unless it is the last, leaves those of its own for the next sweep. Returns
// false if a sample wrapped to a negative value: from then on ratios may be negative, and the
// exact code takes over.
template <int parity, bool last>
bool sweep_split(const std::uint8_t* raw, std::int16_t* work, SplitRow& row) {
    constexpr int other = 1 - parity;
    // Odd columns 3 to 499 (k = 1 to 249) lie between the even columns 2k and 2k + 2 (entries
    // k and k + 1); even columns 4 to 500 (k = 2 to 250) between the odd columns 2k - 1 and
    // 2k + 1 (entries k - 1 and k).
    constexpr int first_k = parity == 1 ? 1 : 2;
    constexpr int last_k = parity == 1 ? 249 : 250;
    const SweepRow at{row.ratio[other] + (first_k - (parity == 1 ? 0 : 1)),
                      row.own[parity] + first_k, row.raw[parity] + first_k,
                      row.ratio[parity] + first_k, work + (2 * first_k + parity - 1)};
    // 62 blocks of four and one that ends at last_k (repeating a few entries, with the same
    // results); doubtful entries are redone once all the blocks are stored.
    constexpr int blocks = 63;
    constexpr int final_k = last_k - first_k - 3;
    static_assert(4 * (blocks - 1) <= last_k - first_k + 1 && final_k < 4 * (blocks - 1));
    v128_t signs = wasm_f32x4_splat(0.0f);
    alignas(8) std::array<std::uint8_t, 64> doubtful{};
    for (int b = 0; b < blocks - 1; ++b)
        doubtful[b] = static_cast<std::uint8_t>(sweep_4<last>(at, 4 * b, signs));
    doubtful[blocks - 1] = static_cast<std::uint8_t>(sweep_4<last>(at, final_k, signs));

    bool wrapped = wasm_i32x4_bitmask(signs) != 0;
    for (int group = 0; group < blocks; group += 8) {
        std::uint64_t any;
        std::memcpy(&any, doubtful.data() + group, sizeof any);
        if (any == 0) continue;
        for (int b = group; b < group + 8 && b < blocks; ++b) {
            const int base = b < blocks - 1 ? 4 * b : final_k;
            for (unsigned lanes = doubtful[b]; lanes != 0; lanes &= lanes - 1) {
                const int k = base + __builtin_ctz(lanes);
                const int j = 2 * (first_k + k) + parity;
                const std::int16_t value =
                    refined_value(raw[j - 1], work[j - 1], raw[j], raw[j + 1], work[j + 1]);
                work[j] = value;
                wrapped = wrapped || value < 0;
                at.out[k] = value == 0 ? static_cast<float>(neutral_row_ratio)
                                       : at.level[k] / static_cast<float>(value);
            }
        }
    }
    return !wrapped;
}

void refine_row(RawRows::ConstRow raw, SamplePlane::Row work, SplitRow& row) {
    split_row(raw.data(), work.data(), row);
    for (int sweep = 0; sweep < 6; ++sweep) {
        // Odd columns 3 .. 499, then even columns 4 .. 500.
        const bool ok = sweep == 5       ? sweep_split<0, true>(raw.data(), work.data(), row)
                        : sweep % 2 == 0 ? sweep_split<1, false>(raw.data(), work.data(), row)
                                         : sweep_split<0, false>(raw.data(), work.data(), row);
        if (!ok) {
            for (int rest = sweep + 1; rest < 6; ++rest)
                refine_sweep(raw, work, rest % 2 == 0 ? 3 : 4);
            return;
        }
    }
}

// The separation four columns at a time in single precision. The estimate follows the argument
// of the ratio sweep: where the shares and the pair are not negative, F = the estimate + 0.5 lies
// within 4.001 u |F| of the exact value (one rounding in each share, the sum, the product and
// the + 0.5; halving is exact), so lanes further than 3e-7 |F| from an integer truncate as the
// extended-precision estimate does. Those lanes also have |F| below 1.7e6 (beyond, the margin
// exceeds 0.5 and every lane is doubtful), so every value of the solve is an integer below 2^21
// in size: sums, differences and doublings are exact in single precision, and a quotient by 5,
// correctly rounded, truncates to the integer division's result (its error, under 0.05, cannot
// bridge the 0.2 that a fraction of fifths keeps from the next integer). Every other lane is
// worked out again by separate_pixel.

PELGRANE_WASM_INLINE v128_t levels_4(const std::uint8_t* at) {  // 64 x raw
    return wasm_i32x4_shl(
        wasm_u32x4_extend_low_u16x8(wasm_u16x8_extend_low_u8x16(wasm_v128_load32_zero(at))), 6);
}
PELGRANE_WASM_INLINE v128_t samples_4(const std::int16_t* at) { return wasm_i32x4_load16x4(at); }

// The shares 64 x raw / (64 x raw + work) of one row at columns 2 to 501, 1/2 where the pair
// is 0.
void row_shares(const RawRows& raw, const SamplePlane& work, int i, float* shares) {
    const std::uint8_t* r = raw[i].data();
    const std::int16_t* w = work[i].data();
    static_assert((last_col - first_col + 1) % 4 == 0);
    for (int j = first_col; j <= last_col; j += 4) {
        const v128_t level = levels_4(r + j);
        const v128_t pair = lane::to_floats(wasm_i32x4_add(level, samples_4(w + j)));
        const v128_t zero = wasm_f32x4_eq(pair, wasm_f32x4_splat(0.0f));
        const v128_t share = wasm_f32x4_div(lane::to_floats(level), pair);
        store(shares + j,
              wasm_v128_bitselect(wasm_f32x4_splat(static_cast<float>(neutral_pair_share)),
                                  share, zero));
    }
}

// 0 for negative values, then the low 16 bits of each integer, into four samples.
PELGRANE_WASM_INLINE void store_clipped_4(v128_t v, std::int16_t* at) {
    lane::store_low_halves_4(
        wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_pmax(v, wasm_f32x4_splat(0.0f))), at);
}

PELGRANE_WASM_INLINE v128_t truncated(v128_t v) { return wasm_f32x4_trunc(v); }

// Where the separation of one row reads and writes; `above` and `below` hold the shares of the
// rows above and below, each read only where the row uses it.
struct SeparationRow {
    const std::uint8_t* raw;
    const std::int16_t* work;
    const float* above;
    const float* below;
    std::int16_t* red;
    std::int16_t* green;
    std::int16_t* blue;
};

enum class RowPlace { first, inner, last };
static_assert(picture_area.first_row % 2 == 1 && picture_area.last_row % 2 == 1,
              "the first and last rows of the picture are odd rows");

// Columns j to j + 3 (j even) of one row. Doubtful lanes are left to the caller, as a bit mask.
template <RowPlace place, bool odd_row>
PELGRANE_WASM_INLINE int separate_4(const SeparationRow& row, int j) {
    const v128_t level = levels_4(row.raw + j);
    const v128_t other_int = samples_4(row.work + j);
    const v128_t pair = lane::to_floats(wasm_i32x4_add(level, other_int));
    v128_t estimate, signs;
    if constexpr (place == RowPlace::first) {
        const v128_t b = load(row.below + j);
        estimate = wasm_f32x4_mul(b, pair);
        signs = wasm_v128_or(b, pair);
    } else if constexpr (place == RowPlace::last) {
        const v128_t a = load(row.above + j);
        estimate = wasm_f32x4_mul(a, pair);
        signs = wasm_v128_or(a, pair);
    } else {
        const v128_t a = load(row.above + j), b = load(row.below + j);
        estimate = wasm_f32x4_mul(wasm_f32x4_mul(wasm_f32x4_add(a, b), pair),
                                  wasm_f32x4_splat(0.5f));
        signs = wasm_v128_or(wasm_v128_or(a, b), pair);
    }
    const v128_t shifted = wasm_f32x4_add(estimate, wasm_f32x4_splat(0.5f));
    // Doubtful lanes: close to an integer, not a number, or a negative share or pair (the mask
    // takes the top bit of each lane, the sign of a float).
    const int redo = static_cast<int>(wasm_i32x4_bitmask(wasm_v128_or(uncertain(shifted), signs)));

    const v128_t v = truncated(shifted);
    const v128_t own = lane::to_floats(level);
    const v128_t other = lane::to_floats(other_int);
    const v128_t twice_other = wasm_f32x4_add(other, other);
    // (v + 2 own - 2 other) / 5 and (3 other - own - v) / 5, as the integer code forms them.
    const v128_t fifth = wasm_f32x4_splat(5.0f), half = wasm_f32x4_splat(0.5f);
    const v128_t first_a = truncated(wasm_f32x4_div(
        wasm_f32x4_sub(wasm_f32x4_add(v, wasm_f32x4_add(own, own)), twice_other), fifth));
    const v128_t first_b = truncated(wasm_f32x4_div(
        wasm_f32x4_sub(wasm_f32x4_sub(wasm_f32x4_add(twice_other, other), own), v), fifth));
    // Columns j to j + 3 with j even: odd columns in lanes 1 and 3.
    const v128_t odd_col = wasm_i32x4_const(0, -1, 0, -1);
    v128_t r, g, b;
    if constexpr (odd_row) {
        // odd column: r = first_a, g = (v - r) / 2, b = other - 2 g
        // even column: r = first_b, g = 2 r + own - other, b = own - 2 g
        r = wasm_v128_bitselect(first_a, first_b, odd_col);
        const v128_t g_odd = truncated(wasm_f32x4_mul(wasm_f32x4_sub(v, r), half));
        const v128_t g_even = wasm_f32x4_sub(wasm_f32x4_add(wasm_f32x4_add(r, r), own), other);
        g = wasm_v128_bitselect(g_odd, g_even, odd_col);
        b = wasm_f32x4_sub(wasm_v128_bitselect(other, own, odd_col), wasm_f32x4_add(g, g));
    } else {
        // odd column: b = first_b, g = (other + own - v - b) / 2, r = own - 2 g
        // even column: b = first_a, g = (v - b) / 2, r = other - 2 g
        b = wasm_v128_bitselect(first_b, first_a, odd_col);
        const v128_t g_odd = truncated(wasm_f32x4_mul(
            wasm_f32x4_sub(wasm_f32x4_sub(wasm_f32x4_add(other, own), v), b), half));
        const v128_t g_even = truncated(wasm_f32x4_mul(wasm_f32x4_sub(v, b), half));
        g = wasm_v128_bitselect(g_odd, g_even, odd_col);
        r = wasm_f32x4_sub(wasm_v128_bitselect(own, other, odd_col), wasm_f32x4_add(g, g));
    }
    store_clipped_4(r, row.red + j);
    store_clipped_4(g, row.green + j);
    store_clipped_4(b, row.blue + j);
    return redo;
}

template <RowPlace place, bool odd_row>
void separate_row(const RawRows& raw, const SamplePlane& work, int i, const float* above,
                  const float* below, SamplePlane& red, SamplePlane& green, SamplePlane& blue) {
    const SeparationRow row{raw[i].data(), work[i].data(), above,          below,
                            red[i].data(), green[i].data(), blue[i].data()};
    // Blocks of four from column 2 to column 501, exactly. Doubtful lanes are redone after all
    // the blocks, so that the loop keeps everything in registers.
    constexpr int blocks = (last_col - first_col + 1) / 4;  // 125
    static_assert(blocks * 4 == last_col - first_col + 1);
    // The masks are scanned eight blocks at a time: on a real picture most are empty.
    alignas(8) std::array<std::uint8_t, 128> doubtful{};
    static_assert(blocks <= 128);
    for (int k = 0; k < blocks; ++k)
        doubtful[k] = static_cast<std::uint8_t>(separate_4<place, odd_row>(row, first_col + 4 * k));
    for (int group = 0; group < blocks; group += 8) {
        std::uint64_t any;
        std::memcpy(&any, doubtful.data() + group, sizeof any);
        if (any == 0) continue;
        for (int k = group; k < group + 8 && k < blocks; ++k) {
            const int j = first_col + 4 * k;
            for (unsigned lanes = doubtful[k]; lanes != 0; lanes &= lanes - 1)
                separate_pixel(raw, work, i, j + __builtin_ctz(lanes), red, green, blue);
        }
    }
}

}  // namespace

void refine_interpolation(const RawRows& raw, SamplePlane& work, KernelScratch& scratch) {
    for (int i = first_raw_row; i <= last_raw_row; ++i)
        refine_row(raw[i], work[i], scratch.split_row);
}

void separate_colours(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                      SamplePlane& green, SamplePlane& blue) {
    const int first = picture_area.first_row;  // 1
    const int last = picture_area.last_row;    // 241
    // Shares of rows i - 1, i and i + 1, each row's worked out once; rows 0 and 242 are
    // never needed (row 1 looks only down, row 241 only up).
    std::array<std::array<float, plane_cols>, 3> share_rows;
    float* above = share_rows[0].data();
    float* own = share_rows[1].data();
    float* below = share_rows[2].data();
    row_shares(raw, work, first, own);
    for (int i = first; i <= last; ++i) {
        if (i < last) row_shares(raw, work, i + 1, below);
        if (i == first)
            separate_row<RowPlace::first, true>(raw, work, i, above, below, red, green, blue);
        else if (i == last)
            separate_row<RowPlace::last, true>(raw, work, i, above, below, red, green, blue);
        else if (i % 2 != 0)
            separate_row<RowPlace::inner, true>(raw, work, i, above, below, red, green, blue);
        else
            separate_row<RowPlace::inner, false>(raw, work, i, above, below, red, green, blue);
        // Move the window down one row.
        float* spare = above;
        above = own;
        own = below;
        below = spare;
    }
}

}  // namespace pelgrane::wasm
