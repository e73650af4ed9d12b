// The colour balance eight pixels at a time, for processors with AVX2.
#include <cstdint>

#include "colour_balance.hpp"
#include "simd/kernels.hpp"
#include "simd/lanes.hpp"

namespace pelgrane::avx2 {
namespace {

using balance::balance_pixel;
using balance::weight_blue;
using balance::weight_green;
using balance::weight_red;


// The stage eight pixels at a time, for processors with AVX2, with the same operations in the
// same order as the one-pixel code (no fused multiply-add) and every rounding to float where it
// rounds:
// - The factor products in single precision: a 16-bit sample times a float is exact in double
//   precision, so rounding it to float gives the single-precision product.
// - The push in double lanes, four pixels at a time. Every colour moves away from the lowest
//   value by its factor, s for the highest and q for the other two: the lowest itself moves by
//   0 x q, which leaves it as it is, as does the one-pixel code's rule for values equal to the
//   lowest (a zero's sign may differ, which no later step can see).
// - The final value + 0.5 in single precision: for |v| < 2^23 that sum is exact, so it truncates
//   as the double sum does.
// A pixel that meets anything else (a value or brightness of 2^23 or more, infinite or not a
// number) is done again by the one-pixel code, which has the rules for those.

PELGRANE_AVX2_INLINE __m256d rounded(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

PELGRANE_AVX2_INLINE __m256d brightness_4(__m256d r, __m256d g, __m256d b) {
    const __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(weight_red), r),
                                      _mm256_mul_pd(_mm256_set1_pd(weight_green), g));
    return _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(weight_blue), b));  // not yet rounded
}

// Eight samples times a float factor, rounded to float.
PELGRANE_AVX2_INLINE __m256 scaled_8(__m128i samples, __m256 factor) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(samples)), factor);
}

struct Pushed {
    __m128 r, g, b;  // rounded to float
};

// lowest + (value - lowest) x factor, rounded to float.
PELGRANE_AVX2_INLINE __m256d pushed(__m256d value, __m256d lowest, __m256d factor) {
    return rounded(_mm256_add_pd(lowest, _mm256_mul_pd(_mm256_sub_pd(value, lowest), factor)));
}

// value x k, or the grey where no brightness is left, rounded to float.
PELGRANE_AVX2_INLINE __m128 scaled_back(__m256d value, __m256d k, __m256d grey, __m256d none_left) {
    return _mm256_cvtpd_ps(_mm256_blendv_pd(_mm256_mul_pd(value, k), grey, none_left));
}

PELGRANE_AVX2_INLINE Pushed push_4(__m256d r, __m256d g, __m256d b, __m256d q, __m256d s) {
    const __m256d y0 = rounded(brightness_4(r, g, b));
    const __m256d lowest = _mm256_min_pd(_mm256_min_pd(r, g), b);
    // The highest by the one-pixel code's comparisons: of two equal values the later of red,
    // green and blue counts as the larger.
    const __m256d red_over_green = _mm256_cmp_pd(r, g, _CMP_GT_OQ);
    const __m256d high_r = _mm256_and_pd(red_over_green, _mm256_cmp_pd(r, b, _CMP_GT_OQ));
    const __m256d high_g = _mm256_andnot_pd(red_over_green, _mm256_cmp_pd(g, b, _CMP_GT_OQ));
    const __m256d factor_r = _mm256_blendv_pd(q, s, high_r);
    const __m256d factor_g = _mm256_blendv_pd(q, s, high_g);
    const __m256d factor_b = _mm256_blendv_pd(s, q, _mm256_or_pd(high_r, high_g));
    r = pushed(r, lowest, factor_r);
    g = pushed(g, lowest, factor_g);
    b = pushed(b, lowest, factor_b);
    const __m256d y1 = rounded(brightness_4(r, g, b));
    // No brightness left: the grey of brightness y0 (the one-pixel code's rule).
    // (A brightness of -0, from negative factors, is left to the one-pixel code: y0 / -0 is not
    // finite, and neither are the results.)
    const __m256d none_left = _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_castpd_si256(y1), _mm256_setzero_si256()));
    const __m256d grey = _mm256_div_pd(
        y0, _mm256_set1_pd(double{weight_red} + double{weight_green} + double{weight_blue}));
    const __m256d k = _mm256_div_pd(y0, y1);
    return {scaled_back(r, k, grey, none_left), scaled_back(g, k, grey, none_left),
            scaled_back(b, k, grey, none_left)};
}

// trunc(v + 0.5) of eight floats below 2^23 in size, as the low 16 bits of each.
PELGRANE_AVX2_INLINE void store_samples_8(__m256 v, std::int16_t* at) {
    lane::store_low_halves_8(_mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f))), at);
}

PELGRANE_AVX2_INLINE __m256 joined(__m128 low, __m128 high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}
PELGRANE_AVX2_INLINE __m256 magnitude(__m256 v) {
    return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
}
PELGRANE_AVX2_INLINE __m128i load_8(const std::int16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
PELGRANE_AVX2_INLINE __m256d low_half(__m256 v) {
    return _mm256_cvtps_pd(_mm256_castps256_ps128(v));
}
PELGRANE_AVX2_INLINE __m256d high_half(__m256 v) {
    return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}

struct Factors {
    __m256 red, green, blue;
    __m256d q, s;
};

// Pixels at..at + 7 of the three rows; `keep` marks lanes that must be left as they are. Returns
// the lanes the one-pixel code must do, having stored nothing there.
template <bool push>
PELGRANE_AVX2_INLINE int balance_8(std::int16_t* red, std::int16_t* green, std::int16_t* blue,
                                   const Factors& f, int keep) {
    __m256 r = scaled_8(load_8(red), f.red), g = scaled_8(load_8(green), f.green);
    __m256 b = scaled_8(load_8(blue), f.blue);
    if constexpr (push) {
        const Pushed first = push_4(low_half(r), low_half(g), low_half(b), f.q, f.s);
        const Pushed second = push_4(high_half(r), high_half(g), high_half(b), f.q, f.s);
        r = joined(first.r, second.r);
        g = joined(first.g, second.g);
        b = joined(first.b, second.b);
    }
    // The weights add up to less than 1, so the pushed brightness is finite wherever the pushed
    // values are; where one is not, neither is the result (infinity x 0 included), which the
    // check below finds.
    const __m256 total = _mm256_add_ps(_mm256_add_ps(magnitude(r), magnitude(g)), magnitude(b));
    // Not below 2^23, or not a number, in any of the values.
    const int redo = _mm256_movemask_ps(_mm256_cmp_ps(total, _mm256_set1_ps(8388608.0f), _CMP_NLT_UQ)) & ~keep;
    const int leave = redo | keep;
    if (leave == 0) {
        store_samples_8(r, red);
        store_samples_8(g, green);
        store_samples_8(b, blue);
        return 0;
    }
    // Some lanes keep their samples: write the others through a copy.
    alignas(16) std::int16_t out[3][8];
    store_samples_8(r, out[0]);
    store_samples_8(g, out[1]);
    store_samples_8(b, out[2]);
    for (int lane = 0; lane < 8; ++lane) {
        if (leave & (1 << lane)) continue;
        red[lane] = out[0][lane];
        green[lane] = out[1][lane];
        blue[lane] = out[2][lane];
    }
    return redo;
}

template <bool push>
__attribute__((target("avx2"))) void balance_row(std::int16_t* red, std::int16_t* green,
                                                 std::int16_t* blue, int count,
                                                 const ConversionSettings& settings, const Factors& f,
                                                 double q, double s) {
    const auto one_pixel = [&](int j) {
        balance_pixel(red[j], green[j], blue[j], settings.red_factor, settings.green_factor,
                      settings.blue_factor, push, q, s);
    };
    int j = 0;
    for (; j + 8 <= count; j += 8)
        for (int redo = balance_8<push>(red + j, green + j, blue + j, f, 0); redo != 0;
             redo &= redo - 1)
            one_pixel(j + __builtin_ctz(static_cast<unsigned>(redo)));
    if (j < count) {
        // The last pixels: a block that ends at the last one and leaves the pixels before j,
        // which are done, as they are.
        const int start = count - 8;
        const int done = (1 << (j - start)) - 1;
        for (int redo = balance_8<push>(red + start, green + start, blue + start, f, done);
             redo != 0; redo &= redo - 1)
            one_pixel(start + __builtin_ctz(static_cast<unsigned>(redo)));
    }
}

__attribute__((target("avx2"))) void balance_area(SamplePlane& red, SamplePlane& green,
                                                  SamplePlane& blue,
                                                  const ConversionSettings& settings, bool push,
                                                  double q, double s) {
    constexpr int first = picture_area.first_col;
    constexpr int width = picture_area.last_col - first + 1;
    static_assert(width >= 8);
    const Factors factors{_mm256_set1_ps(settings.red_factor),
                          _mm256_set1_ps(settings.green_factor),
                          _mm256_set1_ps(settings.blue_factor), _mm256_set1_pd(q),
                          _mm256_set1_pd(s)};
    for (int i = picture_area.first_row; i <= picture_area.last_row; ++i)
        if (push)
            balance_row<true>(red[i].data() + first, green[i].data() + first,
                              blue[i].data() + first, width, settings, factors, q, s);
        else
            balance_row<false>(red[i].data() + first, green[i].data() + first,
                               blue[i].data() + first, width, settings, factors, q, s);
}

}  // namespace

void balance_colours(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                     const ConversionSettings& settings) {
    const auto [push, q, s] = balance::saturation_push(settings.saturation);
    balance_area(red, green, blue, settings, push, q, s);
}

}  // namespace pelgrane::avx2
