#include "colour_reconstruction.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PELGRANE_HAVE_AVX2_SWEEPS 1
#endif

// Number formats used below. The ratio sweeps and the vertical estimate are evaluated in x87
// extended precision (64-bit significand), one operation per statement, so that no compiler
// reordering or contraction can change a result; the build also passes -ffp-contract=off.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the ratio arithmetic needs the 64-bit-significand extended type");

namespace pelgrane {
namespace {

using Extended = long double;

constexpr int first_raw_row = 0, last_raw_row = 242;
constexpr int first_col = picture_area.first_col;  // 2
constexpr int last_col = picture_area.last_col;    // 501

// A ratio of a sample to the other kind of its own row, taken where that other kind is 0 (a
// dark spot, or a refined value that wrapped to 0). Both kinds are then treated as equal, as in
// a flat patch where all four kinds read the same level. Black stays black (the ratio is
// multiplied by a level of 0), and a lone level next to black gets the colour of a flat patch
// instead of a huge, wrapped value. In work units (64 x the level) equal kinds give 1/64.
constexpr Extended neutral_row_ratio = 1.0L / 64.0L;

// The share of the own kind in a pair of kinds, taken where the pair sums to 0 (a black row, or
// a wrapped work sample that cancels the raw level). Treated as two equal kinds: 1/2.
constexpr Extended neutral_pair_share = 0.5L;

// raw / work in extended precision; `work` is 64 x the estimated other kind.
Extended row_ratio(std::uint8_t raw, std::int16_t work) {
    if (work == 0) return neutral_row_ratio;
    const Extended numerator = raw;
    const Extended divisor = work;
    return numerator / divisor;
}

// Extended value + 0.5, truncated toward zero. The callers bound |value| below 1e9, so every
// conversion here is in range.
// A plain long double to int conversion switches the x87 rounding mode around a store and
// reload on the stack; depending only on where the loop lands in memory, that sequence made the
// separation pass 1 ms or 30 ms on the same processor. The value goes through double instead:
// rounding to nearest is monotonic and keeps integers exact, so the candidate is the truncation
// or one step further from zero, and an exact comparison corrects it.
std::int32_t round_half_up_truncated(Extended value) {
    const Extended shifted = value + 0.5L;
    std::int32_t n = static_cast<std::int32_t>(static_cast<double>(shifted));
    if (shifted >= 0) {
        if (n > shifted) --n;
    } else {
        if (n < shifted) ++n;
    }
    return n;
}

// One sweep of the ratio refinement over the columns of one parity (first = 3 or 4) of a row.
// Each quotient of the other parity serves the two columns beside it, so it is computed once.
void refine_sweep(RawRows::ConstRow raw, SamplePlane::Row work, int first) {
    Extended left = row_ratio(raw[first - 1], work[first - 1]);
    for (int j = first; j <= last_col - 1; j += 2) {
        const Extended right = row_ratio(raw[j + 1], work[j + 1]);
        // |left|, |right| <= 255 (a raw level over a non-zero work sample, or 1/64), so the
        // product below is at most 510 x 255 x 2048 = 266342400 in size: an int32 holds it.
        const Extended sum = left + right;
        const Extended scaled_by_own = sum * static_cast<Extended>(raw[j]);
        const Extended scaled = scaled_by_own * 2048.0L;  // 64 x 64 / 2: work units, mean
        work[j] = static_cast<std::int16_t>(round_half_up_truncated(scaled));  // low 16 bits
        left = right;
    }
}

// The sweep step at one column, from the raw levels and work samples beside it.
std::int16_t refined_value(std::uint8_t raw_left, std::int16_t work_left, std::uint8_t own,
                           std::uint8_t raw_right, std::int16_t work_right) {
    const Extended left = row_ratio(raw_left, work_left);
    const Extended right = row_ratio(raw_right, work_right);
    const Extended sum = left + right;
    const Extended scaled_by_own = sum * static_cast<Extended>(own);
    const Extended scaled = scaled_by_own * 2048.0L;
    return static_cast<std::int16_t>(round_half_up_truncated(scaled));  // low 16 bits
}

#ifdef PELGRANE_HAVE_AVX2_SWEEPS

namespace avx2 {

#define PELGRANE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// The six sweeps of a row in single precision, eight columns at a time, for processors with
// AVX2. Only the truncation of each value matters. Where both divisors are positive every term
// is non-negative, and the single-precision value F of (left + right) x own x 2048 + 0.5 lies
// within 4.001 u |F| of the exact value (u = 2^-24: one rounding in each quotient, the sum and
// the product, one in adding 0.5; scaling by 2048 is exact), the extended-precision result
// within 1e-17 |F| of it. So where F is further than 3e-7 |F| (more than 5 u |F|) from every
// integer, both truncate to the same integer; near 0 that holds for any F, since everything
// between -1 and 1 truncates to 0. (The neutral ratio 1/64 is exact in both.) Every other value
// -- close to an integer, or too large (from 1.7e6 on the margin exceeds 0.5) -- is worked out
// again exactly.
// A sweep that meets a negative divisor (a wrapped work sample, whose ratio could cancel the
// other) is worked out exactly as a whole.
constexpr float single_margin = 3e-7f;

// Lanes that single precision may have truncated to another integer than the exact value, for
// values that are not negative (a negative one is found doubtful by its caller on other grounds).
PELGRANE_AVX2_INLINE __m256 uncertain(__m256 shifted) {
    const __m256 nearest = _mm256_round_ps(shifted, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 distance =
        _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(shifted, nearest));
    const __m256 margin = _mm256_mul_ps(shifted, _mm256_set1_ps(single_margin));
    return _mm256_cmp_ps(distance, margin, _CMP_NGE_UQ);  // closer, or not a number
}

// A row's raw levels as floats, split by column parity (entry k of parity p belongs to column
// 2k + p), and the ratios raw / work of each parity, which the sweeps of the other parity read.
constexpr int half_cols = plane_cols / 2;
struct SplitRow {
    alignas(32) float raw[2][half_cols];    // raw levels
    alignas(32) float own[2][half_cols];    // 2048 x raw levels
    alignas(32) float ratio[2][half_cols];  // raw / work, 1/64 where work is 0
};

PELGRANE_AVX2_INLINE __m256 load(const float* at) { return _mm256_load_ps(at); }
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
    // Unrolled: the loop's own counting is a sizeable part of so short a body.
#pragma GCC unroll 4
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
            for (int rest = sweep + 1; rest < 6; ++rest) refine_sweep(raw, work, rest % 2 == 0 ? 3 : 4);
            return;
        }
    }
}

}  // namespace avx2
#endif

// Share of the raw kind in the pair (raw kind + its row's other kind) at one column.
// above = 64 x raw <= 16320; the pair lies in -32768 .. 49087 and is non-zero here, so the share
// is at most 16320 in size.
Extended pair_share(std::uint8_t raw, std::int16_t work) {
    const std::int32_t level = 64 * std::int32_t{raw};
    const std::int32_t pair = level + work;
    if (pair == 0) return neutral_pair_share;
    const Extended numerator = level;
    const Extended divisor = pair;
    return numerator / divisor;
}

using ShareRow = std::array<Extended, plane_cols>;

void compute_shares(const RawRows& raw, const SamplePlane& work, int row, ShareRow& shares) {
    const auto raw_row = raw[row];
    const auto work_row = work[row];
    for (int j = first_col; j <= last_col; ++j) shares[j] = pair_share(raw_row[j], work_row[j]);
}

struct Components {
    std::int32_t r, g, b;
};

// Solves own, other and the vertical estimate for 64 x (R, G, B). With |v| <= 801099841 and
// |own|, |other| <= 32768, every intermediate stays below 1.0e9 in size (the largest is 2 x g,
// about 9.6e8), well inside int32.
Components solve(bool odd_row, bool odd_col, std::int32_t own, std::int32_t other,
                 std::int32_t v) {
    Components c{};
    if (odd_row && odd_col) {  // own 2R+G+B, other 2G+B, v R+G+2B
        c.r = (v + 2 * own - 2 * other) / 5;
        c.g = (v - c.r) / 2;
        c.b = other - 2 * c.g;
    } else if (odd_row) {  // own 2G+B, other 2R+G+B, v R+2G
        c.r = (3 * other - own - v) / 5;
        c.g = 2 * c.r + own - other;
        c.b = own - 2 * c.g;
    } else if (odd_col) {  // own R+2G, other R+G+2B, v 2R+G+B
        c.b = (3 * other - v - own) / 5;
        c.g = (other + own - v - c.b) / 2;
        c.r = own - 2 * c.g;
    } else {  // own R+G+2B, other R+2G, v 2G+B
        c.b = (v + 2 * own - 2 * other) / 5;
        c.g = (v - c.b) / 2;
        c.r = other - 2 * c.g;
    }
    return c;
}

std::int16_t clipped_sample(std::int32_t value) {
    return static_cast<std::int16_t>(value < 0 ? 0 : value);  // low 16 bits, no saturation
}

// One pixel of the separation, worked out exactly: the estimate in extended precision from the
// shares of the rows above and below (row 1 looks only down, row 241 only up), then the solve.
void separate_pixel(const RawRows& raw, const SamplePlane& work, int i, int j, SamplePlane& red,
                    SamplePlane& green, SamplePlane& blue) {
    const std::int32_t own = 64 * std::int32_t{raw[i][j]};
    const std::int32_t other = work[i][j];
    const Extended pair = own + other;
    Extended estimate;
    if (i == picture_area.first_row) {
        estimate = pair_share(raw[i + 1][j], work[i + 1][j]) * pair;
    } else if (i == picture_area.last_row) {
        estimate = pair_share(raw[i - 1][j], work[i - 1][j]) * pair;
    } else {
        const Extended sum = pair_share(raw[i - 1][j], work[i - 1][j]) +
                             pair_share(raw[i + 1][j], work[i + 1][j]);
        const Extended scaled = sum * pair;
        estimate = scaled * 0.5L;
    }
    const Components c =
        solve((i % 2) != 0, (j % 2) != 0, own, other, round_half_up_truncated(estimate));
    red[i][j] = clipped_sample(c.r);
    green[i][j] = clipped_sample(c.g);
    blue[i][j] = clipped_sample(c.b);
}

#ifdef PELGRANE_HAVE_AVX2_SWEEPS
namespace avx2 {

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
    const __m256i integers = _mm256_cvttps_epi32(_mm256_max_ps(v, _mm256_setzero_ps()));
    const __m256i halves = _mm256_shuffle_epi8(
        integers, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,
                                   0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(halves, 0x08)));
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

}  // namespace avx2
#endif

}  // namespace

#ifdef PELGRANE_HAVE_AVX2_SWEEPS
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
#endif

void interpolate_horizontal(const RawRows& raw, SamplePlane& work) {
#ifdef PELGRANE_HAVE_AVX2_SWEEPS
    if (__builtin_cpu_supports("avx2")) {
        for (int i = first_raw_row; i <= last_raw_row; ++i) {
            const auto r = raw[i];
            const auto w = work[i];
            w[first_col] = static_cast<std::int16_t>(64 * r[first_col + 1]);
            w[last_col] = static_cast<std::int16_t>(64 * r[last_col - 1]);
            interpolate_row_avx2(r.data(), w.data());
        }
        return;
    }
#endif
    for (int i = first_raw_row; i <= last_raw_row; ++i) {
        const auto r = raw[i];
        const auto w = work[i];
        // At most 64 x 255 = 16320: no wrap in this pass.
        w[first_col] = static_cast<std::int16_t>(64 * r[first_col + 1]);
        w[last_col] = static_cast<std::int16_t>(64 * r[last_col - 1]);
        for (int j = first_col + 1; j <= last_col - 1; ++j)
            w[j] = static_cast<std::int16_t>(32 * (r[j - 1] + r[j + 1]));
    }
}

void refine_interpolation(const RawRows& raw, SamplePlane& work) {
#ifdef PELGRANE_HAVE_AVX2_SWEEPS
    if (__builtin_cpu_supports("avx2")) {
        avx2::SplitRow row;  // working storage of this call, reused for every row
        for (int i = first_raw_row; i <= last_raw_row; ++i)
            avx2::refine_row(raw[i], work[i], row);
        return;
    }
#endif
    for (int i = first_raw_row; i <= last_raw_row; ++i) {
        const auto r = raw[i];
        const auto w = work[i];
        for (int round = 0; round < 3; ++round) {
            refine_sweep(r, w, 3);  // odd columns 3 .. 499
            refine_sweep(r, w, 4);  // even columns 4 .. 500
        }
    }
}

void separate_colours(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                      SamplePlane& green, SamplePlane& blue) {
    const int first = picture_area.first_row;  // 1
    const int last = picture_area.last_row;    // 241

#ifdef PELGRANE_HAVE_AVX2_SWEEPS
    if (__builtin_cpu_supports("avx2")) {
        // Shares of rows i - 1, i and i + 1, each row's worked out once; rows 0 and 242 are
        // never needed (row 1 looks only down, row 241 only up).
        std::array<std::array<float, plane_cols>, 3> share_rows;
        float* above = share_rows[0].data();
        float* own = share_rows[1].data();
        float* below = share_rows[2].data();
        avx2::row_shares(raw, work, first, own);
        for (int i = first; i <= last; ++i) {
            if (i < last) avx2::row_shares(raw, work, i + 1, below);
            if (i == first)
                avx2::separate_row<avx2::RowPlace::first, true>(raw, work, i, above, below, red,
                                                                green, blue);
            else if (i == last)
                avx2::separate_row<avx2::RowPlace::last, true>(raw, work, i, above, below, red,
                                                               green, blue);
            else if (i % 2 != 0)
                avx2::separate_row<avx2::RowPlace::inner, true>(raw, work, i, above, below, red,
                                                                green, blue);
            else
                avx2::separate_row<avx2::RowPlace::inner, false>(raw, work, i, above, below, red,
                                                                 green, blue);
            // Move the window down one row.
            float* spare = above;
            above = own;
            own = below;
            below = spare;
        }
        return;
    }
#endif

    // Shares of rows i-1, i and i+1; a row's shares serve the row above and the row below it.
    // Rows 0 and 242 are never used: row 1 looks only down, row 241 only up.
    ShareRow rows[3];
    ShareRow* above_shares = &rows[0];
    ShareRow* own_shares = &rows[1];
    ShareRow* below_shares = &rows[2];
    compute_shares(raw, work, first, *own_shares);

    for (int i = first; i <= last; ++i) {
        if (i < last) compute_shares(raw, work, i + 1, *below_shares);
        const bool odd_row = (i % 2) != 0;
        const auto raw_row = raw[i];
        const auto work_row = work[i];
        const auto red_row = red[i];
        const auto green_row = green[i];
        const auto blue_row = blue[i];

        for (int j = first_col; j <= last_col; ++j) {
            const std::int32_t own = 64 * std::int32_t{raw_row[j]};
            const std::int32_t other = work_row[j];
            const Extended pair = own + other;  // -32768 .. 49087

            // |share| <= 16320, so |estimate| <= 2 x 16320 x 49087 / 2 = 801099840.
            Extended estimate;
            if (i == first) {
                estimate = (*below_shares)[j] * pair;
            } else if (i == last) {
                estimate = (*above_shares)[j] * pair;
            } else {
                const Extended sum = (*above_shares)[j] + (*below_shares)[j];
                const Extended scaled = sum * pair;
                estimate = scaled * 0.5L;
            }
            const std::int32_t v = round_half_up_truncated(estimate);

            const Components c = solve(odd_row, (j % 2) != 0, own, other, v);
            red_row[j] = clipped_sample(c.r);
            green_row[j] = clipped_sample(c.g);
            blue_row[j] = clipped_sample(c.b);
        }

        // Move the window down one row.
        ShareRow* spare = above_shares;
        above_shares = own_shares;
        own_shares = below_shares;
        below_shares = spare;
    }
}

}  // namespace pelgrane
