// The colour reconstruction eight or sixteen columns at a time, for processors with AVX2.
#include <array>
#include <cstdint>
#include <cstring>

#include "colour_reconstruction.hpp"
#include "simd/kernels.hpp"
#include "simd/lanes.hpp"

namespace pelgrane::avx2 {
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

// The six sweeps of a row in single precision, eight columns at a time, for processors with
// AVX2. Only the truncation of each value matters: values within single_margin |F| of an integer
// are worked out again exactly (see colour_reconstruction.hpp). A sweep that meets a negative
// divisor (a wrapped work sample, whose ratio could cancel the other) is worked out exactly as a
// whole.

// Lanes that single precision may have truncated to another integer than the exact value, for
// values that are not negative (a negative one is found doubtful by its caller on other grounds).
PELGRANE_AVX2_INLINE __m256 uncertain(__m256 shifted) {
    const __m256 nearest = _mm256_round_ps(shifted, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 distance =
        _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(shifted, nearest));
    const __m256 margin = _mm256_mul_ps(shifted, _mm256_set1_ps(single_margin));
    return _mm256_cmp_ps(distance, margin, _CMP_NGE_UQ);  // closer, or not a number
}

// A row's raw levels as floats, split by column parity, and the ratios raw / work of each
// parity, which the sweeps of the other parity read (see SplitRow).
constexpr int half_cols = SplitRow::half_cols;
static_assert(2 * half_cols == plane_cols);

PELGRANE_AVX2_INLINE void store(float* at, __m256 v) { _mm256_store_ps(at, v); }

// raw / work, the neutral 1/64 where work is 0.
PELGRANE_AVX2_INLINE __m256 ratios(__m256 raw, __m256 work) {
    const __m256 zero = _mm256_cmp_ps(work, _mm256_setzero_ps(), _CMP_EQ_OQ);
    return _mm256_blendv_ps(_mm256_div_ps(raw, work),
                            _mm256_set1_ps(static_cast<float>(neutral_row_ratio)), zero);
}

// The raw levels and the ratios of a row (the sweeps never change columns 2 and 501, whose
// ratios stay as they are here).
__attribute__((target("avx2"))) void split_row(const std::uint8_t* raw, const std::int16_t* work,
                                               SplitRow& row) {
    const __m256 scale = _mm256_set1_ps(2048.0f);
    for (int c = 0; c < plane_cols; c += 16) {
        // As 32-bit lanes, column c + 2d in the low half of lane d, c + 2d + 1 in the high one.
        const __m256i levels =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + c)));
        const __m256 even =
            _mm256_cvtepi32_ps(_mm256_blend_epi16(levels, _mm256_setzero_si256(), 0xAA));
        const __m256 odd = _mm256_cvtepi32_ps(_mm256_srli_epi32(levels, 16));
        store(row.raw[0] + c / 2, even);
        store(row.raw[1] + c / 2, odd);
        store(row.own[0] + c / 2, _mm256_mul_ps(even, scale));
        store(row.own[1] + c / 2, _mm256_mul_ps(odd, scale));
        const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(work + c));
        const __m256 even_work =
            _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(samples, 16), 16));
        store(row.ratio[0] + c / 2, ratios(even, even_work));
        store(row.ratio[1] + c / 2, ratios(odd, _mm256_cvtepi32_ps(_mm256_srai_epi32(samples, 16))));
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

// Eight entries from entry `k`; returns the doubtful lanes and, unless this is the last sweep,
// leaves their ratios and gathers the signs of their samples.
template <bool last>
PELGRANE_AVX2_INLINE int sweep_8(const SweepRow& at, int k, __m256& signs) {
    const __m256 sum =
        _mm256_add_ps(_mm256_loadu_ps(at.left + k), _mm256_loadu_ps(at.left + k + 1));
    const __m256 shifted =
        _mm256_add_ps(_mm256_mul_ps(sum, _mm256_loadu_ps(at.own + k)), _mm256_set1_ps(0.5f));
    const int redo = _mm256_movemask_ps(uncertain(shifted));
    // Truncated, and wrapped to 16 bits as the sample keeps it.
    const __m256i high = _mm256_slli_epi32(_mm256_cvttps_epi32(shifted), 16);
    __m256i* words = reinterpret_cast<__m256i*>(at.window + 2 * k);
    _mm256_storeu_si256(words, _mm256_blend_epi16(_mm256_loadu_si256(words), high, 0xAA));
    if constexpr (!last) {
        const __m256 sample = _mm256_cvtepi32_ps(_mm256_srai_epi32(high, 16));
        signs = _mm256_or_ps(signs, sample);
        _mm256_storeu_ps(at.out + k, ratios(_mm256_loadu_ps(at.level + k), sample));
    }
    return redo;
}

// One sweep over the columns 2k + parity, in place in the work row; it reads the ratios of the
// other parity and, unless it is the last, leaves those of its own for the next sweep. Returns
// false if a sample wrapped to a negative value: from then on ratios may be negative, and the
// exact code takes over.
template <int parity, bool last>
__attribute__((target("avx2"))) bool sweep_split(const std::uint8_t* raw, std::int16_t* work,
                                                 SplitRow& row) {
    constexpr int other = 1 - parity;
    // Odd columns 3 to 499 (k = 1 to 249) lie between the even columns 2k and 2k + 2 (entries
    // k and k + 1); even columns 4 to 500 (k = 2 to 250) between the odd columns 2k - 1 and
    // 2k + 1 (entries k - 1 and k).
    constexpr int first_k = parity == 1 ? 1 : 2;
    constexpr int last_k = parity == 1 ? 249 : 250;
    const SweepRow at{row.ratio[other] + (first_k - (parity == 1 ? 0 : 1)),
                      row.own[parity] + first_k, row.raw[parity] + first_k,
                      row.ratio[parity] + first_k, work + (2 * first_k + parity - 1)};
    // 31 blocks of eight and one that ends at last_k (repeating a few entries, with the same
    // results); doubtful entries are redone once all the blocks are stored.
    constexpr int blocks = 32;
    constexpr int final_k = last_k - first_k - 7;
    __m256 signs = _mm256_setzero_ps();
    alignas(8) std::array<std::uint8_t, blocks> doubtful;
    for (int b = 0; b < blocks - 1; ++b)
        doubtful[b] = static_cast<std::uint8_t>(sweep_8<last>(at, 8 * b, signs));
    doubtful[blocks - 1] = static_cast<std::uint8_t>(sweep_8<last>(at, final_k, signs));

    bool wrapped = _mm256_movemask_ps(signs) != 0;
    for (int group = 0; group < blocks; group += 8) {
        std::uint64_t any;
        std::memcpy(&any, doubtful.data() + group, sizeof any);
        if (any == 0) continue;
        for (int b = group; b < group + 8; ++b) {
            const int base = b < blocks - 1 ? 8 * b : final_k;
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

__attribute__((target("avx2"))) void refine_row(RawRows::ConstRow raw, SamplePlane::Row work,
                                                SplitRow& row) {
    split_row(raw.data(), work.data(), row);
    for (int sweep = 0; sweep < 6; ++sweep) {
        // Odd columns 3 .. 499, then even columns 4 .. 500.
        const bool ok = sweep == 5           ? sweep_split<0, true>(raw.data(), work.data(), row)
                        : sweep % 2 == 0 ? sweep_split<1, false>(raw.data(), work.data(), row)
                                         : sweep_split<0, false>(raw.data(), work.data(), row);
        if (!ok) {
            for (int rest = sweep + 1; rest < 6; ++rest)
                refine_sweep(raw, work, rest % 2 == 0 ? 3 : 4);
            return;
        }
    }
}



// The separation eight columns at a time in single precision. The estimate follows the argument
// of the ratio sweep: where the shares and the pair are not negative, F = the estimate + 0.5 lies
// within 4.001 u |F| of the exact value (one rounding in each share, the sum, the product and
// the + 0.5; halving is exact), so lanes further than 3e-7 |F| from an integer truncate as the
// extended-precision estimate does. Those lanes also have |F| below 1.7e6 (beyond, the margin
// exceeds 0.5 and every lane is doubtful), so every value of the solve is an integer below 2^21
// in size: sums, differences and doublings are exact in single precision, and a quotient by 5,
// correctly rounded, truncates to the integer division's result (its error, under 0.05, cannot
// bridge the 0.2 that a fraction of fifths keeps from the next integer). Every other lane is
// worked out again by separate_pixel.

PELGRANE_AVX2_INLINE __m256i levels_8(const std::uint8_t* at) {  // 64 x raw
    return _mm256_slli_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))), 6);
}
PELGRANE_AVX2_INLINE __m256i samples_8(const std::int16_t* at) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// The shares 64 x raw / (64 x raw + work) of one row at columns 2 to 505 (the last four are
// never used), 1/2 where the pair is 0.
__attribute__((target("avx2"))) void row_shares(const RawRows& raw, const SamplePlane& work, int i,
                                                float* shares) {
    const std::uint8_t* r = raw[i].data();
    const std::int16_t* w = work[i].data();
    for (int j = first_col; j <= last_col; j += 8) {
        const __m256i level = levels_8(r + j);
        const __m256 pair = _mm256_cvtepi32_ps(_mm256_add_epi32(level, samples_8(w + j)));
        const __m256 zero = _mm256_cmp_ps(pair, _mm256_setzero_ps(), _CMP_EQ_OQ);
        const __m256 share = _mm256_div_ps(_mm256_cvtepi32_ps(level), pair);
        _mm256_storeu_ps(shares + j, _mm256_blendv_ps(
                                         share, _mm256_set1_ps(static_cast<float>(neutral_pair_share)), zero));
    }
}

// 0 for negative values, then the low 16 bits of each integer, into eight samples.
PELGRANE_AVX2_INLINE void store_clipped_8(__m256 v, std::int16_t* at) {
    lane::store_low_halves_8(_mm256_cvttps_epi32(_mm256_max_ps(v, _mm256_setzero_ps())), at);
}

PELGRANE_AVX2_INLINE __m256 truncated(__m256 v) {
    return _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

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

// Columns j to j + 7 (j even) of one row. Doubtful lanes are left to the caller, as a bit mask.
template <RowPlace place, bool odd_row>
PELGRANE_AVX2_INLINE int separate_8(const SeparationRow& row, int j) {
    const __m256i level = levels_8(row.raw + j);
    const __m256i other_int = samples_8(row.work + j);
    const __m256 pair = _mm256_cvtepi32_ps(_mm256_add_epi32(level, other_int));
    __m256 estimate, signs;
    if constexpr (place == RowPlace::first) {
        const __m256 b = _mm256_loadu_ps(row.below + j);
        estimate = _mm256_mul_ps(b, pair);
        signs = _mm256_or_ps(b, pair);
    } else if constexpr (place == RowPlace::last) {
        const __m256 a = _mm256_loadu_ps(row.above + j);
        estimate = _mm256_mul_ps(a, pair);
        signs = _mm256_or_ps(a, pair);
    } else {
        const __m256 a = _mm256_loadu_ps(row.above + j), b = _mm256_loadu_ps(row.below + j);
        estimate = _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(a, b), pair), _mm256_set1_ps(0.5f));
        signs = _mm256_or_ps(_mm256_or_ps(a, b), pair);
    }
    const __m256 shifted = _mm256_add_ps(estimate, _mm256_set1_ps(0.5f));
    // Doubtful lanes: close to an integer, not a number, or a negative share or pair.
    const int redo = _mm256_movemask_ps(_mm256_or_ps(uncertain(shifted), signs));

    const __m256 v = truncated(shifted);
    const __m256 own = _mm256_cvtepi32_ps(level);
    const __m256 other = _mm256_cvtepi32_ps(other_int);
    const __m256 twice_other = _mm256_add_ps(other, other);
    // (v + 2 own - 2 other) / 5 and (3 other - own - v) / 5, as the integer code forms them.
    const __m256 fifth = _mm256_set1_ps(5.0f), half = _mm256_set1_ps(0.5f);
    const __m256 first_a = truncated(_mm256_div_ps(
        _mm256_sub_ps(_mm256_add_ps(v, _mm256_add_ps(own, own)), twice_other), fifth));
    const __m256 first_b = truncated(_mm256_div_ps(
        _mm256_sub_ps(_mm256_sub_ps(_mm256_add_ps(twice_other, other), own), v), fifth));
    // Columns j to j + 7 with j even: odd columns in lanes 1, 3, 5, 7.
    const __m256 odd_col = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1));
    __m256 r, g, b;
    if constexpr (odd_row) {
        // odd column: r = first_a, g = (v - r) / 2, b = other - 2 g
        // even column: r = first_b, g = 2 r + own - other, b = own - 2 g
        r = _mm256_blendv_ps(first_b, first_a, odd_col);
        const __m256 g_odd = truncated(_mm256_mul_ps(_mm256_sub_ps(v, r), half));
        const __m256 g_even = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(r, r), own), other);
        g = _mm256_blendv_ps(g_even, g_odd, odd_col);
        b = _mm256_sub_ps(_mm256_blendv_ps(own, other, odd_col), _mm256_add_ps(g, g));
    } else {
        // odd column: b = first_b, g = (other + own - v - b) / 2, r = own - 2 g
        // even column: b = first_a, g = (v - b) / 2, r = other - 2 g
        b = _mm256_blendv_ps(first_a, first_b, odd_col);
        const __m256 g_odd = truncated(_mm256_mul_ps(
            _mm256_sub_ps(_mm256_sub_ps(_mm256_add_ps(other, own), v), b), half));
        const __m256 g_even = truncated(_mm256_mul_ps(_mm256_sub_ps(v, b), half));
        g = _mm256_blendv_ps(g_even, g_odd, odd_col);
        r = _mm256_sub_ps(_mm256_blendv_ps(other, own, odd_col), _mm256_add_ps(g, g));
    }
    store_clipped_8(r, row.red + j);
    store_clipped_8(g, row.green + j);
    store_clipped_8(b, row.blue + j);
    return redo;
}

template <RowPlace place, bool odd_row>
__attribute__((target("avx2"))) void separate_row(const RawRows& raw, const SamplePlane& work,
                                                  int i, const float* above, const float* below,
                                                  SamplePlane& red, SamplePlane& green,
                                                  SamplePlane& blue) {
    const SeparationRow row{raw[i].data(), work[i].data(), above,          below,
                            red[i].data(), green[i].data(), blue[i].data()};
    // Blocks of eight from column 2, and a last one that ends at column 501 (repeating a few
    // columns, with the same results). Doubtful lanes are redone after all the blocks, so that
    // the loop keeps everything in registers.
    constexpr int blocks = (last_col - first_col + 1) / 8;  // 62, then the last one
    constexpr int final_block = last_col - 7;                // 494
    // The masks are scanned eight blocks at a time: on a real picture most are empty.
    alignas(8) std::array<std::uint8_t, 64> doubtful{};
    static_assert(blocks + 1 <= 64);
    for (int k = 0; k < blocks; ++k)
        doubtful[k] = static_cast<std::uint8_t>(separate_8<place, odd_row>(row, first_col + 8 * k));
    doubtful[blocks] = static_cast<std::uint8_t>(separate_8<place, odd_row>(row, final_block));
    for (int group = 0; group < 64; group += 8) {
        std::uint64_t any;
        std::memcpy(&any, doubtful.data() + group, sizeof any);
        if (any == 0) continue;
        for (int k = group; k < group + 8; ++k) {
            const int j = k < blocks ? first_col + 8 * k : final_block;
            for (unsigned lanes = doubtful[k]; lanes != 0; lanes &= lanes - 1)
                separate_pixel(raw, work, i, j + __builtin_ctz(lanes), red, green, blue);
        }
    }
}


// Columns 3 to 500 of one row, 16 at a time (the last block overlaps the one before it).
__attribute__((target("avx2"))) void interpolate_row_avx2(const std::uint8_t* raw,
                                                          std::int16_t* work) {
    constexpr int last_block = last_col - 1 - 15;  // 485
    for (int j = first_col + 1;; j += 16) {
        if (j > last_block) j = last_block;
        const auto bytes_at = [](const std::uint8_t* at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        };
        const __m256i left = _mm256_cvtepu8_epi16(bytes_at(raw + j - 1));
        const __m256i right = _mm256_cvtepu8_epi16(bytes_at(raw + j + 1));
        const __m256i value = _mm256_slli_epi16(_mm256_add_epi16(left, right), 5);  // 32 x (sum)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(work + j), value);
        if (j == last_block) break;
    }
}
}  // namespace

void interpolate_horizontal(const RawRows& raw, SamplePlane& work) {
    for (int i = first_raw_row; i <= last_raw_row; ++i) {
        const auto r = raw[i];
        const auto w = work[i];
        w[first_col] = static_cast<std::int16_t>(64 * r[first_col + 1]);
        w[last_col] = static_cast<std::int16_t>(64 * r[last_col - 1]);
        interpolate_row_avx2(r.data(), w.data());
    }
}

void refine_interpolation(const RawRows& raw, SamplePlane& work, KernelScratch& scratch) {
    for (int i = first_raw_row; i <= last_raw_row; ++i) refine_row(raw[i], work[i], scratch.split_row);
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

}  // namespace pelgrane::avx2
