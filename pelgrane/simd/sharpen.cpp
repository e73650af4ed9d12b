// The sharpening filter for processors with AVX2, run as a wavefront of rows.
#include <cstdint>
#include <utility>

#include "sharpen.hpp"
#include "simd/kernels.hpp"
#include "simd/lanes.hpp"

namespace pelgrane::avx2 {
namespace {

using sharpening::first_col;
using sharpening::first_row;
using sharpening::last_col;
using sharpening::last_row;
using sharpening::possible_divisors;

// The filter for processors with AVX2, run as a wavefront: 16 neighbouring rows at a time, one
// row per 16-bit lane, lane m working on column t - 2m at step t. At every step each lane's left
// neighbour and its three neighbours in the row above were rewritten at earlier steps, while its
// right neighbour and the row below are still untouched: exactly the order of the
// one-position-at-a-time filter, so the 16 lanes run at once with the same results.
//
// Everything of v that only needs samples not yet rewritten (the centre, the right neighbour,
// the row below, and for the group's first row also the finished row above the group) is worked
// out first, 16 columns of 16 rows at a time straight from the plane, and transposed into
// `lines`, one line per step. The steps then take away the four new neighbours, which they find
// in the lines of the steps before: the left one in the lane itself, the row above in the lane
// before, read one sample lower in the line (slot 0 of every line stays 0, for the first lane).
// The results are transposed back into the plane. Samples must lie in 0 to 255, as the tone
// curve leaves them, so that every sum fits 16 bits.

constexpr int lanes = 16;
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

PELGRANE_AVX2_INLINE __m256i load(const std::int16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
PELGRANE_AVX2_INLINE void store(std::int16_t* at, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}
// Passes v on unchanged, but keeps the compiler from regrouping a chain of subtractions around
// it: each subtraction takes its operand straight from memory, where a regrouped sum would first
// load one of the operands on its own.
PELGRANE_AVX2_INLINE __m256i in_order(__m256i v) {
    asm("" : "+x"(v));
    return v;
}
PELGRANE_AVX2_INLINE void store_half(std::int16_t* at, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
}

// Two 8 x 8 transposes at once, one in each 128-bit half: afterwards a[k] holds in its lower
// half what was sample k of the lower halves of a[0] to a[7], and likewise in the upper half.
PELGRANE_AVX2_INLINE void transpose_halves(__m256i (&a)[8]) {
    __m256i b[8], c[8];
    #pragma GCC unroll 8
    for (int r = 0; r < 8; r += 2) {
        b[r] = _mm256_unpacklo_epi16(a[r], a[r + 1]);
        b[r + 1] = _mm256_unpackhi_epi16(a[r], a[r + 1]);
    }
    #pragma GCC unroll 8
    for (int r = 0; r < 8; r += 4) {
        c[r] = _mm256_unpacklo_epi32(b[r], b[r + 2]);
        c[r + 1] = _mm256_unpackhi_epi32(b[r], b[r + 2]);
        c[r + 2] = _mm256_unpacklo_epi32(b[r + 1], b[r + 3]);
        c[r + 3] = _mm256_unpackhi_epi32(b[r + 1], b[r + 3]);
    }
    // c[q]: samples 2q and 2q + 1 of rows 0 to 3; c[4 + q]: the same of rows 4 to 7.
    #pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
        a[2 * q] = _mm256_unpacklo_epi64(c[q], c[4 + q]);
        a[2 * q + 1] = _mm256_unpackhi_epi64(c[q], c[4 + q]);
    }
}

// The part of v known before the block's steps, for the 16 columns of all 16 lanes of the
// block that starts at step `first`: `at` is lane 0's first sample, and lane m's sample d
// columns on is at[m * skewed + d].
PELGRANE_AVX2_INLINE void collect_block(const std::int16_t* at, std::int16_t (*lines)[line],
                                        int first, __m256i centre) {
    #pragma GCC unroll 2
    for (int h = 0; h < lanes; h += 8) {
        __m256i a[8];
        #pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
            const std::int16_t* row = at + (h + m) * skewed;
            const std::int16_t* below = row + stride;
            __m256i v = in_order(_mm256_mullo_epi16(load(row), centre));
            v = in_order(_mm256_sub_epi16(v, load(row + 1)));
            v = in_order(_mm256_sub_epi16(v, load(below - 1)));
            v = in_order(_mm256_sub_epi16(v, load(below)));
            v = _mm256_sub_epi16(v, load(below + 1));
            if (h + m == 0) {  // the row above the group is finished: all of it is known
                const std::int16_t* above = at - stride;
                v = in_order(_mm256_sub_epi16(in_order(v), load(above - 1)));
                v = in_order(_mm256_sub_epi16(v, load(above)));
                v = _mm256_sub_epi16(v, load(above + 1));
            }
            a[m] = v;
        }
        transpose_halves(a);
        #pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            store_half(&lines[first + k][1 + h], _mm256_castsi256_si128(a[k]));
            store_half(&lines[first + k + 8][1 + h], _mm256_extracti128_si256(a[k], 1));
        }
    }
}

// The results of a block's 16 steps, which lie in 0 to 255, transposed as bytes: afterwards
// the lower half of pairs[i] holds steps 0 to 7 of lanes 2i and 2i + 1 (8 bytes each), the upper
// half steps 8 to 15 of the same lanes, ready to be widened lane by lane.
PELGRANE_AVX2_INLINE void lane_pairs(std::int16_t (*lines)[line], int first, __m256i (&pairs)[8]) {
    __m256i p[8], x[8], z[8];
    // Steps k and k + 8 as bytes, with the 64-bit quarters put in order: all 16 lanes of step k
    // in the lower half, of step k + 8 in the upper.
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        p[k] = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(load(&lines[first + k][1]), load(&lines[first + k + 8][1])), 0xD8);
    // x[2j]: lanes 0 to 7 of steps 2j and 2j + 1, interleaved; x[2j + 1]: lanes 8 to 15.
    #pragma GCC unroll 8
    for (int j = 0; j < 8; j += 2) {
        x[j] = _mm256_unpacklo_epi8(p[j], p[j + 1]);
        x[j + 1] = _mm256_unpackhi_epi8(p[j], p[j + 1]);
    }
    // z[4q + g]: lanes 4g to 4g + 3 of steps 4q to 4q + 3.
    #pragma GCC unroll 8
    for (int q = 0; q < 8; q += 4) {
        z[q] = _mm256_unpacklo_epi16(x[q], x[q + 2]);
        z[q + 1] = _mm256_unpackhi_epi16(x[q], x[q + 2]);
        z[q + 2] = _mm256_unpacklo_epi16(x[q + 1], x[q + 3]);
        z[q + 3] = _mm256_unpackhi_epi16(x[q + 1], x[q + 3]);
    }
    #pragma GCC unroll 8
    for (int g = 0; g < 4; ++g) {
        pairs[2 * g] = _mm256_unpacklo_epi32(z[g], z[4 + g]);
        pairs[2 * g + 1] = _mm256_unpackhi_epi32(z[g], z[4 + g]);
    }
}

// Which columns of a block go back into the rows: all of them in the inner blocks; in the end
// blocks, where lane m's 16 samples start at column s = first - 2m, an odd column, each of the 8
// dwords holds the columns s + 2k and s + 2k + 1, and a dword mask leaves out exactly the
// columns left of 3 (the left end) or right of 500 (the right end).
enum class Part { left_end, inner, right_end };
alignas(32) constexpr std::int32_t from_masks[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
alignas(32) constexpr std::int32_t up_to_masks[32] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
static_assert(first_step % 2 == 1 && lanes % 2 == 0 && first_col % 2 == 1 && last_col % 2 == 0);

template <Part part>
PELGRANE_AVX2_INLINE void store_lane(std::int16_t* at, int first, int m, __m256i v) {
    if constexpr (part == Part::inner) {
        store(at + m * skewed, v);
    } else {
        const int start = first - 2 * m;
        // From dword (3 - start) / 2 on, or up to dword (499 - start) / 2.
        const std::int32_t* mask = part == Part::left_end
                                       ? from_masks + 16 - (first_col - start) / 2
                                       : up_to_masks + 15 - (last_col - 1 - start) / 2;
        _mm256_maskstore_epi32(reinterpret_cast<int*>(at + m * skewed),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask)), v);
    }
}

// The results of the block's 16 steps back into rows: lane m's 16 samples go to
// at[m * skewed] onwards.
template <Part part>
PELGRANE_AVX2_INLINE void release_block(std::int16_t (*lines)[line], int first, std::int16_t* at) {
    __m256i pairs[8];
    lane_pairs(lines, first, pairs);
    const __m256i zero = _mm256_setzero_si256();
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        store_lane<part>(at, first, 2 * i, _mm256_unpacklo_epi8(pairs[i], zero));
        store_lane<part>(at, first, 2 * i + 1, _mm256_unpackhi_epi8(pairs[i], zero));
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
    __m256i centre_weight, zero, multiplier;
};

// Everything known before a step, less the four new neighbours: v of the lane's position.
PELGRANE_AVX2_INLINE __m256i step_sum(std::int16_t (*lines)[line], int t) {
    __m256i v = in_order(_mm256_sub_epi16(load(&lines[t][1]), load(&lines[t - 1][1])));
    v = in_order(_mm256_sub_epi16(v, load(&lines[t - 3][0])));
    v = in_order(_mm256_sub_epi16(v, load(&lines[t - 2][0])));
    return _mm256_sub_epi16(v, load(&lines[t - 1][0]));
}

// v / divisor rounded down (toward zero for v >= 0; a negative v stays negative).
template <Division division>
PELGRANE_AVX2_INLINE __m256i divided(__m256i v, const Constants& k) {
    if constexpr (division == Division::halve) return _mm256_srai_epi16(v, 1);
    if constexpr (division == Division::multiply) return _mm256_mulhi_epi16(v, k.multiplier);
    return v;
}

// Step t of two groups, from different planes, at once: packing both results into bytes limits
// them to 0 to 255 in one go.
template <Division division>
PELGRANE_AVX2_INLINE void filter_steps(std::int16_t (*a)[line], std::int16_t (*b)[line], int t,
                                       const Constants& k) {
    const __m256i both = _mm256_packus_epi16(divided<division>(step_sum(a, t), k),
                                             divided<division>(step_sum(b, t), k));
    store(&a[t][1], _mm256_unpacklo_epi8(both, k.zero));
    store(&b[t][1], _mm256_unpackhi_epi8(both, k.zero));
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
PELGRANE_AVX2_INLINE void restore(std::int16_t (*lines)[line], const std::int16_t* rows, int t,
                                  int column) {
    const int m = (t - column) / 2;
    lines[t][1 + m] = rows[m * stride + column];
}

// Two groups of different planes: each is collected and written back on its own, their steps
// run side by side.
PELGRANE_AVX2_INLINE void collect_group(const Group& g, const Constants& k) {
    for (int c = first_step; c <= last_step; c += lanes)
        collect_block(g.rows + c, g.lines, c, k.centre_weight);
}

PELGRANE_AVX2_INLINE void release_group(const Group& g) {
    #pragma GCC unroll 2
    for (int c = first_step; c < first_inner; c += lanes)
        release_block<Part::left_end>(g.lines, c, g.out + c);
    for (int c = first_inner; c <= last_inner; c += lanes)
        release_block<Part::inner>(g.lines, c, g.out + c);
    #pragma GCC unroll 2
    for (int c = last_inner + lanes; c <= last_step; c += lanes)
        release_block<Part::right_end>(g.lines, c, g.out + c);
}

template <Division division>
PELGRANE_AVX2 void sharpen_groups(const Group a, const Group b, const Constants& constants) {
    // A copy of its own that no store into the lines can reach, so it stays in registers.
    const Constants k = constants;
    collect_group(a, k);
    collect_group(b, k);

    std::int16_t (*const la)[line] = a.lines;
    std::int16_t (*const lb)[line] = b.lines;
    #pragma GCC unroll 16
    for (int t = first_col - 1; t < first_col - 1 + 2 * lanes; t += 2) {
        filter_steps<division>(la, lb, t, k);
        restore(la, a.rows, t, first_col - 1);
        restore(lb, b.rows, t, first_col - 1);
        filter_steps<division>(la, lb, t + 1, k);
    }
    #pragma GCC unroll 16
    for (int t = first_col - 1 + 2 * lanes; t <= last_col; ++t) filter_steps<division>(la, lb, t, k);
    #pragma GCC unroll 16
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
PELGRANE_AVX2 bool all_levels(const SamplePlane& red, const SamplePlane& green,
                              const SamplePlane& blue) {
    __m256i any = _mm256_setzero_si256();
    for (const SamplePlane* plane : {&red, &green, &blue}) {
        const std::int16_t* const rows = (*plane)[0].data();
        for (const std::int16_t* row = rows; row != rows + plane_rows * stride; row += stride) {
            #pragma GCC unroll 32
            for (int j = first_col - 1; j + 16 <= last_col + 2; j += 16)
                any = in_order(_mm256_or_si256(any, load(row + j)));
            any = in_order(_mm256_or_si256(any, load(row + last_col + 2 - 16)));
        }
    }
    return _mm256_testz_si256(any, _mm256_set1_epi16(static_cast<std::int16_t>(0xFF00)));
}

// The first group of each plane takes the rows that groups of 16 leave over; the lanes past
// them work on the rows below but write into a spare block, and only the group's rows are
// copied back.
constexpr int rows_left_over = (last_row - first_row + 1) % lanes;
constexpr int groups_per_plane = (last_row - first_row + 1) / lanes + 1;
static_assert(rows_left_over > 0 && 3 * groups_per_plane % 2 == 0);

template <Division division>
PELGRANE_AVX2 void sharpen_all(SamplePlane* const (&planes)[3], const Constants& k, Work& w) {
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
            for (int m = 0; m < rows_left_over; ++m) {
                const std::int16_t* from = w.spare[i] + m * stride;
                for (int j = first_col; j + 16 <= last_col + 1; j += 16)
                    store(to + m * stride + j, load(from + j));
                store(to + m * stride + last_col + 1 - 16, load(from + last_col + 1 - 16));
            }
        }
    }
}

PELGRANE_AVX2 void sharpen_levels(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                                  int divisor, Work& work) {
    const Constants k{_mm256_set1_epi16(static_cast<std::int16_t>(divisor + 8)),
                      _mm256_setzero_si256(), _mm256_set1_epi16(multiplier_for(divisor))};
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

}  // namespace pelgrane::avx2
