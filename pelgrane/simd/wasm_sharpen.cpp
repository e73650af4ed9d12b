// The sharpening filter for WebAssembly with SIMD, run as a wavefront of rows: the AVX2 kernel
// (simd/sharpen.cpp) with each step's 16 lanes in two 128-bit halves.
#include <algorithm>
#include <cstdint>

#include "sharpen.hpp"
#include "simd/kernels.hpp"
#include "simd/wasm_lanes.hpp"

namespace pelgrane::wasm {
namespace {

using sharpening::first_col;
using sharpening::first_row;
using sharpening::last_col;
using sharpening::last_row;
using sharpening::possible_divisors;

// The filter run as a wavefront: 16 neighbouring rows at a time, one row per 16-bit lane (two
// halves of eight), lane m working on column t - 2m at step t. At every step each lane's left
// neighbour and its three neighbours in the row above were rewritten at earlier steps, while its
// right neighbour and the row below are still untouched: exactly the order of the
// one-position-at-a-time filter, so the 16 lanes run at once with the same results.
//
// Everything of v that only needs samples not yet rewritten (the centre, the right neighbour,
// the row below, and for the group's first row also the finished row above the group) is worked
// out first, 8 columns of 8 rows at a time straight from the plane, and transposed into
// `lines`, one line per step. The steps then take away the four new neighbours, which they find
// in the lines of the steps before: the left one in the lane itself, the row above in the lane
// before, read one sample lower in the line (slot 0 of every line stays 0, for the first lane).
// The results are transposed back into the plane. Samples must lie in 0 to 255, as the tone
// curve leaves them, so that every sum fits 16 bits (and wraps alike where it would not).

constexpr int lanes = 16;
constexpr int half = 8;                // lanes in one 128-bit half
constexpr int stride = plane_cols;     // from a sample to the one below it
constexpr int skewed = stride - 2;     // from lane m's sample at some step to lane m + 1's
constexpr int line = lanes + 1;        // slot 0 (always 0), then the 16 lanes

// The columns 3 to 500 of all 16 lanes take steps 3 to 530, in 33 blocks of 16 steps.
constexpr int first_step = first_col;
constexpr int last_step = last_col + 2 * (lanes - 1);
constexpr int block_count = (last_step - first_step + 1) / lanes;
static_assert(block_count * lanes == last_step - first_step + 1);
// In the blocks from the third to the third last, the 16 columns of every lane lie in 3 to 500,
// so they are written back whole. In the two blocks at either end, lanes also work on columns
// outside, whose results are left out. Every block reads its samples straight from the plane:
// a lane's columns left of 0 or right of 511 are samples of the rows above or below, inside the
// plane, that only such columns use.
constexpr int first_inner = first_step + 2 * lanes;
constexpr int last_inner = first_step + (block_count - 3) * lanes;
static_assert(first_inner - 2 * (lanes - 1) >= first_col && last_inner + lanes - 1 <= last_col);
static_assert(first_inner - lanes - 2 * (lanes - 1) < first_col &&
              last_inner + lanes + lanes - 1 > last_col);

using Work = SharpenWork;
static_assert(Work::lanes == lanes && Work::line == line && Work::steps == last_step + 2);

using lane::load;
using lane::store;

// One 8 x 8 transpose: afterwards a[k] holds what was sample k of a[0] to a[7].
PELGRANE_WASM_INLINE void transpose(v128_t (&a)[8]) {
    v128_t b[8], c[8];
    for (int r = 0; r < 8; r += 2) {
        b[r] = wasm_i16x8_shuffle(a[r], a[r + 1], 0, 8, 1, 9, 2, 10, 3, 11);
        b[r + 1] = wasm_i16x8_shuffle(a[r], a[r + 1], 4, 12, 5, 13, 6, 14, 7, 15);
    }
    for (int r = 0; r < 8; r += 4) {
        c[r] = wasm_i32x4_shuffle(b[r], b[r + 2], 0, 4, 1, 5);
        c[r + 1] = wasm_i32x4_shuffle(b[r], b[r + 2], 2, 6, 3, 7);
        c[r + 2] = wasm_i32x4_shuffle(b[r + 1], b[r + 3], 0, 4, 1, 5);
        c[r + 3] = wasm_i32x4_shuffle(b[r + 1], b[r + 3], 2, 6, 3, 7);
    }
    // c[q]: samples 2q and 2q + 1 of rows 0 to 3; c[4 + q]: the same of rows 4 to 7.
    for (int q = 0; q < 4; ++q) {
        a[2 * q] = wasm_i64x2_shuffle(c[q], c[4 + q], 0, 2);
        a[2 * q + 1] = wasm_i64x2_shuffle(c[q], c[4 + q], 1, 3);
    }
}

// The part of v known before the block's steps, for the 16 columns of all 16 lanes of the
// block that starts at step `first`: `at` is lane 0's first sample, and lane m's sample d
// columns on is at[m * skewed + d].
PELGRANE_WASM_INLINE void collect_block(const std::int16_t* at, std::int16_t (*lines)[line],
                                        int first, v128_t centre) {
    for (int h = 0; h < lanes; h += half)
        for (int d = 0; d < lanes; d += half) {  // columns d to d + 7 of the block
            v128_t a[8];
            for (int m = 0; m < 8; ++m) {
                const std::int16_t* row = at + (h + m) * skewed + d;
                const std::int16_t* below = row + stride;
                v128_t v = wasm_i16x8_mul(load(row), centre);
                v = wasm_i16x8_sub(v, load(row + 1));
                v = wasm_i16x8_sub(v, load(below - 1));
                v = wasm_i16x8_sub(v, load(below));
                v = wasm_i16x8_sub(v, load(below + 1));
                if (h + m == 0) {  // the row above the group is finished: all of it is known
                    const std::int16_t* above = row - stride;
                    v = wasm_i16x8_sub(v, load(above - 1));
                    v = wasm_i16x8_sub(v, load(above));
                    v = wasm_i16x8_sub(v, load(above + 1));
                }
                a[m] = v;
            }
            transpose(a);
            for (int k = 0; k < 8; ++k) store(&lines[first + d + k][1 + h], a[k]);
        }
}

// Which columns of a block go back into the rows: all of them in the inner blocks; in the end
// blocks, where lane m's 16 samples start at column first - 2m, only those from column 3 on
// (the left end) or up to column 500 (the right end), samples outside left as they are.
enum class Part { left_end, inner, right_end };

// Eight samples of lane m, from step first + d on, into at[m * skewed + d] onwards.
template <Part part>
PELGRANE_WASM_INLINE void store_lane(std::int16_t* at, int first, int m, int d, v128_t v) {
    std::int16_t* to = at + m * skewed + d;
    if constexpr (part == Part::inner) {
        store(to, v);
    } else {
        const int start = first - 2 * m + d;  // the column of the first sample
        const int from = part == Part::left_end ? std::max(0, first_col - start) : 0;
        const int up_to = part == Part::right_end ? std::min(half, last_col + 1 - start) : half;
        if (from == 0 && up_to == half) {
            store(to, v);
        } else if (from < up_to) {
            alignas(16) std::int16_t samples[half];
            store(samples, v);
            std::copy(samples + from, samples + up_to, to + from);
        }
    }
}

// The results of the block's 16 steps back into rows: lane m's 16 samples go to
// at[m * skewed] onwards.
template <Part part>
PELGRANE_WASM_INLINE void release_block(std::int16_t (*lines)[line], int first, std::int16_t* at) {
    for (int h = 0; h < lanes; h += half)
        for (int d = 0; d < lanes; d += half) {  // steps d to d + 7 of the block
            v128_t a[8];
            for (int k = 0; k < 8; ++k) a[k] = load(&lines[first + d + k][1 + h]);
            transpose(a);
            for (int m = 0; m < 8; ++m) store_lane<part>(at, first, h + m, d, a[m]);
        }
}

// floor(v / divisor) for 0 <= v <= 256 x divisor is the high half of v x multiplier, with
// multiplier = ceil(2^16 / divisor): the rounding error v x (multiplier - 2^16 / divisor) / 2^16
// stays below 1 / divisor for every divisor of 3 or more that the filter uses (checked below),
// too little to reach the next integer. Larger v, up to the 107 x 255 the filter can reach, give
// at least 256, and a negative v gives a negative quotient: the limit to 0 to 255 that follows
// turns both into what the filter stores. A divisor of 2 is a shift, exact for any v.
enum class Division { none, halve, multiply };
constexpr std::int16_t multiplier_for(int divisor) {
    return divisor < 3 ? 0 : static_cast<std::int16_t>((65536 + divisor - 1) / divisor);
}
constexpr bool multipliers_are_exact() {
    for (const int divisor : possible_divisors) {
        if (divisor < 3) continue;
        const long long m = multiplier_for(divisor);
        if (m <= 0) return false;
        // Up to 256 x divisor; beyond, the product only grows and the quotient stays above 255.
        for (long long v = 0; v <= 256 * divisor; ++v)
            if ((v * m) >> 16 != v / divisor) return false;
    }
    return true;
}
static_assert(multipliers_are_exact());

struct Constants {
    v128_t centre_weight, multiplier;
};

// Everything known before a step, less the four new neighbours: v of the lane's position, for
// lanes h to h + 7.
PELGRANE_WASM_INLINE v128_t step_sum(std::int16_t (*lines)[line], int t, int h) {
    v128_t v = wasm_i16x8_sub(load(&lines[t][1 + h]), load(&lines[t - 1][1 + h]));
    v = wasm_i16x8_sub(v, load(&lines[t - 3][h]));
    v = wasm_i16x8_sub(v, load(&lines[t - 2][h]));
    return wasm_i16x8_sub(v, load(&lines[t - 1][h]));
}

// The high 16 bits of each signed product v x m.
PELGRANE_WASM_INLINE v128_t high_product(v128_t v, v128_t m) {
    return wasm_i16x8_shuffle(wasm_i32x4_extmul_low_i16x8(v, m),
                              wasm_i32x4_extmul_high_i16x8(v, m), 1, 3, 5, 7, 9, 11, 13, 15);
}

// v / divisor rounded down (toward zero for v >= 0; a negative v stays negative).
template <Division division>
PELGRANE_WASM_INLINE v128_t divided(v128_t v, const Constants& k) {
    if constexpr (division == Division::halve) return wasm_i16x8_shr(v, 1);
    if constexpr (division == Division::multiply) return high_product(v, k.multiplier);
    return v;
}

// Step t of one group: packing its 16 results into bytes limits them to 0 to 255 in one go.
template <Division division>
PELGRANE_WASM_INLINE void filter_step(std::int16_t (*lines)[line], int t, const Constants& k) {
    const v128_t bytes = wasm_u8x16_narrow_i16x8(divided<division>(step_sum(lines, t, 0), k),
                                                 divided<division>(step_sum(lines, t, half), k));
    store(&lines[t][1], wasm_u16x8_extend_low_u8x16(bytes));
    store(&lines[t][1 + half], wasm_u16x8_extend_high_u8x16(bytes));
}

// Step t of two groups, from different planes, side by side.
template <Division division>
PELGRANE_WASM_INLINE void filter_steps(std::int16_t (*a)[line], std::int16_t (*b)[line], int t,
                                       const Constants& k) {
    filter_step<division>(a, t, k);
    filter_step<division>(b, t, k);
}

// One group: rows 0 to 15 from `rows` on (rows -1 and 16 are read too), the results going to
// the rows from `out` on, which may be the same.
struct Group {
    const std::int16_t* rows;
    std::int16_t* out;
    std::int16_t (*lines)[line];
};

// Columns 2 and 501 are neighbours only: the steps where a lane meets one of them compute
// something for it, which the sample itself replaces before any later step reads it.
PELGRANE_WASM_INLINE void restore(std::int16_t (*lines)[line], const std::int16_t* rows, int t,
                                  int column) {
    const int m = (t - column) / 2;
    lines[t][1 + m] = rows[m * stride + column];
}

// Two groups of different planes: each is collected and written back on its own, their steps
// run side by side. Collecting and writing back are the same for every divisor: kept out of
// line, they are in the module once instead of once per division.
__attribute__((noinline)) void collect_group(const Group& g, const Constants& k) {
    for (int c = first_step; c <= last_step; c += lanes)
        collect_block(g.rows + c, g.lines, c, k.centre_weight);
}

__attribute__((noinline)) void release_group(const Group& g) {
    for (int c = first_step; c < first_inner; c += lanes)
        release_block<Part::left_end>(g.lines, c, g.out + c);
    for (int c = first_inner; c <= last_inner; c += lanes)
        release_block<Part::inner>(g.lines, c, g.out + c);
    for (int c = last_inner + lanes; c <= last_step; c += lanes)
        release_block<Part::right_end>(g.lines, c, g.out + c);
}

template <Division division>
void sharpen_groups(const Group a, const Group b, const Constants& constants) {
    // A copy of its own that no store into the lines can reach, so it stays in registers.
    const Constants k = constants;
    collect_group(a, k);
    collect_group(b, k);

    std::int16_t (*const la)[line] = a.lines;
    std::int16_t (*const lb)[line] = b.lines;
    for (int t = first_col - 1; t < first_col - 1 + 2 * lanes; t += 2) {
        filter_steps<division>(la, lb, t, k);
        restore(la, a.rows, t, first_col - 1);
        restore(lb, b.rows, t, first_col - 1);
        filter_steps<division>(la, lb, t + 1, k);
    }
    for (int t = first_col - 1 + 2 * lanes; t <= last_col; ++t) filter_steps<division>(la, lb, t, k);
    for (int t = last_col + 1; t < last_step; t += 2) {
        filter_steps<division>(la, lb, t, k);
        restore(la, a.rows, t, last_col + 1);
        restore(lb, b.rows, t, last_col + 1);
        filter_steps<division>(la, lb, t + 1, k);
    }

    release_group(a);
    release_group(b);
}

// true when every sample the filter reads, columns 2 to 501 of every row, lies in 0 to 255.
bool all_levels(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue) {
    v128_t any = wasm_i16x8_splat(0);
    for (const SamplePlane* plane : {&red, &green, &blue}) {
        const std::int16_t* const rows = (*plane)[0].data();
        for (const std::int16_t* row = rows; row != rows + plane_rows * stride; row += stride) {
            for (int j = first_col - 1; j + half <= last_col + 2; j += half)
                any = wasm_v128_or(any, load(row + j));
            any = wasm_v128_or(any, load(row + last_col + 2 - half));
        }
    }
    return !wasm_v128_any_true(
        wasm_v128_and(any, wasm_i16x8_splat(static_cast<std::int16_t>(0xFF00))));
}

// The first group of each plane takes the rows that groups of 16 leave over; the lanes past
// them work on the rows below but write into a spare block, and only the group's rows are
// copied back.
constexpr int rows_left_over = (last_row - first_row + 1) % lanes;
constexpr int groups_per_plane = (last_row - first_row + 1) / lanes + 1;
static_assert(rows_left_over > 0 && 3 * groups_per_plane % 2 == 0);

template <Division division>
void sharpen_all(SamplePlane* const (&planes)[3], const Constants& k, Work& w) {
    // The groups in the order red 0, green 0, blue 0, red 1, ..., two at a time: each pair
    // comes from different planes, and the group before each one in its plane is finished.
    for (int n = 0; n < 3 * groups_per_plane; n += 2) {
        Group pair[2];
        for (int i = 0; i < 2; ++i) {
            // The rows of a plane follow each other in one block of memory.
            std::int16_t* const rows = (*planes[(n + i) % 3])[0].data();
            const int group = (n + i) / 3;
            const int top = group == 0 ? first_row : first_row + rows_left_over + (group - 1) * lanes;
            pair[i] = {rows + top * stride, group == 0 ? w.spare[i] : rows + top * stride,
                       w.lines[i] + 1};
        }
        sharpen_groups<division>(pair[0], pair[1], k);
        for (int i = 0; i < 2; ++i) {
            if (pair[i].out != w.spare[i]) continue;
            std::int16_t* const to = (*planes[(n + i) % 3])[first_row].data();
            for (int m = 0; m < rows_left_over; ++m)
                std::copy_n(w.spare[i] + m * stride + first_col, last_col - first_col + 1,
                            to + m * stride + first_col);
        }
    }
}

void sharpen_levels(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int divisor,
                    Work& work) {
    const Constants k{wasm_i16x8_splat(static_cast<std::int16_t>(divisor + 8)),
                      wasm_i16x8_splat(multiplier_for(divisor))};
    SamplePlane* const planes[3] = {&red, &green, &blue};
    if (divisor == 1)
        sharpen_all<Division::none>(planes, k, work);
    else if (divisor == 2)
        sharpen_all<Division::halve>(planes, k, work);
    else
        sharpen_all<Division::multiply>(planes, k, work);
}

}  // namespace

void sharpen_planes(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                    const ConversionSettings& settings, KernelScratch& scratch) {
    // The wavefront needs every sample in 0 to 255, as the tone curve leaves them.
    if (!all_levels(red, green, blue)) {
        pelgrane::sharpen_planes(red, green, blue, settings);
        return;
    }
    sharpen_levels(red, green, blue, sharpening::base_for(settings.opt_lev) - 1, scratch.sharpen);
}

}  // namespace pelgrane::wasm
