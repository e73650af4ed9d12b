#include "colour_reconstruction.hpp"

#include <array>
#include <cstdint>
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

// The sweep step at one column, from the current work samples beside it.
void refine_column(RawRows::ConstRow raw, SamplePlane::Row work, int j) {
    const Extended left = row_ratio(raw[j - 1], work[j - 1]);
    const Extended right = row_ratio(raw[j + 1], work[j + 1]);
    const Extended sum = left + right;
    const Extended scaled_by_own = sum * static_cast<Extended>(raw[j]);
    const Extended scaled = scaled_by_own * 2048.0L;
    work[j] = static_cast<std::int16_t>(round_half_up_truncated(scaled));
}

#ifdef PELGRANE_HAVE_AVX2_SWEEPS

// The ratio sweep four columns at a time in double precision, for processors with AVX2. Only
// the truncation of the final value matters, and double precision reaches the same integer as
// extended precision wherever the value is not close to one: the quotients are at most 255 in
// size, so the double result differs from the exact one by less than 1.2e-7 (five roundings of
// relative size 2^-53 on values up to 510, 130050 and 2.7e8), the extended one by far less. A
// double result within 1e-6 of an integer is worked out again in extended precision.
namespace avx2 {

#define PELGRANE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

constexpr double near_integer = 1e-6;

// Bit k set where lane k of `shifted` lies within `margin` of an integer: there double
// precision may truncate to the other side, and the lane is worked out again in extended
// precision.
PELGRANE_AVX2_INLINE int near_integer_lanes(__m256d shifted, double margin) {
    const __m256d nearest =
        _mm256_round_pd(shifted, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d distance =
        _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(shifted, nearest));
    return _mm256_movemask_pd(_mm256_cmp_pd(distance, _mm256_set1_pd(margin), _CMP_LT_OQ));
}

// raw / work at columns at, at + 2, at + 4, at + 6, with the neutral ratio where work is 0.
PELGRANE_AVX2_INLINE __m256d ratios_4(const std::uint8_t* raw, const std::int16_t* work) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(work));
    const __m128i even_words = _mm_shuffle_epi8(
        words, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256d divisor = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(even_words));
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(raw));
    const __m128i even_bytes = _mm_shuffle_epi8(
        bytes, _mm_setr_epi8(0, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1, 6, -1, -1, -1));
    const __m256d numerator = _mm256_cvtepi32_pd(even_bytes);
    const __m256d zero = _mm256_cmp_pd(divisor, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256d quotient =
        _mm256_div_pd(numerator, _mm256_blendv_pd(divisor, _mm256_set1_pd(1.0), zero));
    return _mm256_blendv_pd(quotient, _mm256_set1_pd(1.0 / 64.0), zero);
}

__attribute__((target("avx2"))) void refine_sweep(RawRows::ConstRow raw, SamplePlane::Row work,
                                                  int first) {
    const std::uint8_t* r = raw.data();
    std::int16_t* w = work.data();
    int j = first;
    // Ratios at the columns left of this group's four; the right ones are the last three of
    // them and the first of the next group's left ratios. The work samples they come from (of
    // the other parity) do not change during the sweep. The last group's next ratios read a few
    // samples past column 501 into lanes that are never used.
    __m256d left = ratios_4(r + j - 1, w + j - 1);
    for (; j + 6 <= last_col - 1; j += 8) {
        const __m256d next = ratios_4(r + j + 7, w + j + 7);
        const __m256d shifted_in = _mm256_permute2f128_pd(left, next, 0x21);
        const __m256d right = _mm256_shuffle_pd(left, shifted_in, 0x5);
        const __m128i own_bytes = _mm_shuffle_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + j)),
            _mm_setr_epi8(0, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1, 6, -1, -1, -1));
        const __m256d own = _mm256_cvtepi32_pd(own_bytes);
        const __m256d sum = _mm256_add_pd(left, right);
        const __m256d scaled =
            _mm256_mul_pd(_mm256_mul_pd(sum, own), _mm256_set1_pd(2048.0));
        const __m256d shifted = _mm256_add_pd(scaled, _mm256_set1_pd(0.5));
        const int close = near_integer_lanes(shifted, near_integer);
        // Low 16 bits of each truncated value into columns j, j + 2, j + 4, j + 6; the columns
        // between keep their samples.
        const __m128i values = _mm_shuffle_epi8(
            _mm256_cvttpd_epi32(shifted),
            _mm_setr_epi8(0, 1, -1, -1, 4, 5, -1, -1, 8, 9, -1, -1, 12, 13, -1, -1));
        __m128i* at = reinterpret_cast<__m128i*>(w + j);
        _mm_storeu_si128(at, _mm_blend_epi16(_mm_loadu_si128(at), values, 0x55));
        for (int lane = 0; close != 0 && lane < 4; ++lane)
            if (close & (1 << lane)) refine_column(raw, work, j + 2 * lane);
        left = next;
    }
    for (; j <= last_col - 1; j += 2) refine_column(raw, work, j);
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

#ifdef PELGRANE_HAVE_AVX2_SWEEPS
namespace avx2 {

// The vertical estimate four columns at a time in double precision, with the argument of the
// refinement sweep: shares are at most 16320 in size and pairs at most 49087, so the double
// result lies within 3.6e-7 of the exact one (the extended one far closer); results within 4e-6
// of an integer are worked out again in extended precision.
constexpr double near_integer_estimate = 4e-6;

// 64 x raw / (64 x raw + work) at four columns, 1/2 where the pair is 0.
PELGRANE_AVX2_INLINE __m256d shares_4(const std::uint8_t* raw, const std::int16_t* work) {
    const __m256d level = _mm256_mul_pd(
        _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_loadu_si32(raw))),
        _mm256_set1_pd(64.0));
    const __m256d other = _mm256_cvtepi32_pd(
        _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(work))));
    const __m256d pair = _mm256_add_pd(level, other);
    const __m256d zero = _mm256_cmp_pd(pair, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256d share =
        _mm256_div_pd(level, _mm256_blendv_pd(pair, _mm256_set1_pd(1.0), zero));
    return _mm256_blendv_pd(share, _mm256_set1_pd(0.5), zero);
}

// The vertical estimate + 0.5, truncated, for columns 2 to 501 of row i (1 to 241).
// The shares of one row at columns 2 to 501 (a row's shares serve the rows above and below it).
__attribute__((target("avx2"))) void row_shares(const RawRows& raw, const SamplePlane& work, int i,
                                                double* shares) {
    const std::uint8_t* r = raw[i].data();
    const std::int16_t* w = work[i].data();
    for (int j = first_col; j <= last_col; j += 4)
        _mm256_storeu_pd(shares + j, shares_4(r + j, w + j));
}

// `above` and `below` hold the shares of rows i - 1 and i + 1 (row_shares); each is read only
// where row i uses it.
__attribute__((target("avx2"))) void vertical_estimates(const RawRows& raw, const SamplePlane& work,
                                                        int i, const double* above,
                                                        const double* below, std::int32_t* v) {
    const int first = picture_area.first_row, last = picture_area.last_row;
    const std::uint8_t* own_raw = raw[i].data();
    const std::int16_t* own_work = work[i].data();
    const std::uint8_t* above_raw = raw[i - 1].data();
    const std::int16_t* above_work = work[i - 1].data();
    const std::uint8_t* below_raw = raw[i + 1].data();
    const std::int16_t* below_work = work[i + 1].data();
    for (int j = first_col; j <= last_col; j += 4) {
        const __m256d level = _mm256_mul_pd(
            _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_loadu_si32(own_raw + j))),
            _mm256_set1_pd(64.0));
        const __m256d other = _mm256_cvtepi32_pd(
            _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(own_work + j))));
        const __m256d pair = _mm256_add_pd(level, other);
        __m256d estimate;
        if (i == first) {
            estimate = _mm256_mul_pd(_mm256_loadu_pd(below + j), pair);
        } else if (i == last) {
            estimate = _mm256_mul_pd(_mm256_loadu_pd(above + j), pair);
        } else {
            const __m256d sum =
                _mm256_add_pd(_mm256_loadu_pd(above + j), _mm256_loadu_pd(below + j));
            estimate = _mm256_mul_pd(_mm256_mul_pd(sum, pair), _mm256_set1_pd(0.5));
        }
        const __m256d shifted = _mm256_add_pd(estimate, _mm256_set1_pd(0.5));
        const int close = near_integer_lanes(shifted, near_integer_estimate);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + j), _mm256_cvttpd_epi32(shifted));
        for (int lane = 0; close != 0 && lane < 4; ++lane) {
            if (!(close & (1 << lane))) continue;
            const int c = j + lane;
            const Extended exact_pair = 64 * std::int32_t{own_raw[c]} + own_work[c];
            Extended e;
            if (i == first) {
                e = pair_share(below_raw[c], below_work[c]) * exact_pair;
            } else if (i == last) {
                e = pair_share(above_raw[c], above_work[c]) * exact_pair;
            } else {
                const Extended sum = pair_share(above_raw[c], above_work[c]) +
                                     pair_share(below_raw[c], below_work[c]);
                const Extended scaled = sum * exact_pair;
                e = scaled * 0.5L;
            }
            v[c] = round_half_up_truncated(e);
        }
    }
}

// The solve of four pixels in double lanes: every value is an integer below 2^31 in size, so
// sums and products are exact, and a quotient by 5 or 2, correctly rounded, truncates to the
// integer division's result (its fraction is a multiple of 0.2, far from the next integer).
PELGRANE_AVX2_INLINE __m256d truncated(__m256d v) {
    return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// 0 for negative values, then the low 16 bits of the integer, into four samples.
PELGRANE_AVX2_INLINE void store_clipped_4(__m256d v, std::int16_t* at) {
    const __m128i integers = _mm256_cvttpd_epi32(_mm256_max_pd(v, _mm256_setzero_pd()));
    const __m128i low_halves = _mm_shuffle_epi8(
        integers, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), low_halves);
}

__attribute__((target("avx2"))) void solve_row(const std::uint8_t* raw, const std::int16_t* work,
                                               const std::int32_t* estimates, bool odd_row,
                                               std::int16_t* red, std::int16_t* green,
                                               std::int16_t* blue) {
    const __m256d two = _mm256_set1_pd(2.0), three = _mm256_set1_pd(3.0);
    const __m256d fifth = _mm256_set1_pd(5.0);
    // Columns j, j + 1, j + 2, j + 3 with j even: odd columns in lanes 1 and 3.
    const __m256d odd_col = _mm256_castsi256_pd(_mm256_setr_epi64x(0, -1, 0, -1));
    for (int j = first_col; j <= last_col; j += 4) {
        const __m256d own = _mm256_mul_pd(
            _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_loadu_si32(raw + j))), _mm256_set1_pd(64.0));
        const __m256d other = _mm256_cvtepi32_pd(
            _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(work + j))));
        const __m256d v = _mm256_cvtepi32_pd(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(estimates + j)));
        // (v + 2 own - 2 other) / 5 and (3 other - own - v) / 5, as the integer code forms them.
        const __m256d v_own = _mm256_add_pd(v, _mm256_mul_pd(two, own));
        const __m256d first_a =
            truncated(_mm256_div_pd(_mm256_sub_pd(v_own, _mm256_mul_pd(two, other)), fifth));
        const __m256d first_b = truncated(_mm256_div_pd(
            _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(three, other), own), v), fifth));
        __m256d r, g, b;
        if (odd_row) {
            // odd column: r = first_a, g = (v - r) / 2, b = other - 2 g
            // even column: r = first_b, g = 2 r + own - other, b = own - 2 g
            r = _mm256_blendv_pd(first_b, first_a, odd_col);
            const __m256d g_odd = truncated(_mm256_div_pd(_mm256_sub_pd(v, r), two));
            const __m256d g_even = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(two, r), own), other);
            g = _mm256_blendv_pd(g_even, g_odd, odd_col);
            b = _mm256_sub_pd(_mm256_blendv_pd(own, other, odd_col), _mm256_mul_pd(two, g));
        } else {
            // odd column: b = first_b, g = (other + own - v - b) / 2, r = own - 2 g
            // even column: b = first_a, g = (v - b) / 2, r = other - 2 g
            b = _mm256_blendv_pd(first_a, first_b, odd_col);
            const __m256d g_odd = truncated(_mm256_div_pd(
                _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(other, own), v), b), two));
            const __m256d g_even = truncated(_mm256_div_pd(_mm256_sub_pd(v, b), two));
            g = _mm256_blendv_pd(g_even, g_odd, odd_col);
            r = _mm256_sub_pd(_mm256_blendv_pd(other, own, odd_col), _mm256_mul_pd(two, g));
        }
        store_clipped_4(r, red + j);
        store_clipped_4(g, green + j);
        store_clipped_4(b, blue + j);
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
        for (int i = first_raw_row; i <= last_raw_row; ++i) {
            const auto r = raw[i];
            const auto w = work[i];
            for (int round = 0; round < 3; ++round) {
                avx2::refine_sweep(r, w, 3);
                avx2::refine_sweep(r, w, 4);
            }
        }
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
        std::array<std::int32_t, plane_cols> v;
        // Shares of rows i - 1, i and i + 1, each row's worked out once; rows 0 and 242 are
        // never needed (row 1 looks only down, row 241 only up).
        std::array<std::array<double, plane_cols>, 3> share_rows;
        double* above = share_rows[0].data();
        double* own = share_rows[1].data();
        double* below = share_rows[2].data();
        avx2::row_shares(raw, work, first, own);
        for (int i = first; i <= last; ++i) {
            if (i < last) avx2::row_shares(raw, work, i + 1, below);
            avx2::vertical_estimates(raw, work, i, above, below, v.data());
            // Move the window down one row.
            double* spare = above;
            above = own;
            own = below;
            below = spare;
            avx2::solve_row(raw[i].data(), work[i].data(), v.data(), (i % 2) != 0, red[i].data(),
                            green[i].data(), blue[i].data());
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
