#include "colour_balance.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PELGRANE_HAVE_AVX2_BALANCE 1
#endif

// IEEE single and double: a double beyond the float range then lies between the largest float
// and infinity, so narrowing it is defined (it rounds to one of the two), and float arithmetic
// overflows to infinity instead of being undefined.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

namespace pelgrane {
namespace {

// Brightness weights of red, green and blue, as floats; they add up to 0.95.
constexpr float weight_red = 0.476f;
constexpr float weight_green = 0.299f;
constexpr float weight_blue = 0.175f;

// Every product and sum below is formed in double; `to_float` marks the places where a result
// is rounded to a 32-bit float and later steps use the rounded value.
float to_float(double value) { return static_cast<float>(value); }

float brightness(float r, float g, float b) {
    const double red_part = double{weight_red} * double{r};
    const double green_part = double{weight_green} * double{g};
    const double blue_part = double{weight_blue} * double{b};
    const double sum = red_part + green_part;
    return to_float(sum + blue_part);
}

// value + 0.5 truncated toward zero, stored as the low 16 bits of the 32-bit integer. A value
// that is not a number counts as 0; one beyond the int32 range counts as the nearest end of it
// (so +infinity stores 0x7FFFFFFF's low bits, -1, and -infinity stores 0).
std::int16_t to_sample(float value) {
    const double shifted = double{value} + 0.5;
    std::int32_t integer;
    if (std::isnan(shifted)) {
        integer = 0;
    } else if (shifted >= 2147483648.0) {
        integer = std::numeric_limits<std::int32_t>::max();
    } else if (shifted <= -2147483649.0) {
        integer = std::numeric_limits<std::int32_t>::min();
    } else {
        integer = static_cast<std::int32_t>(shifted);  // truncation toward zero, in range
    }
    return static_cast<std::int16_t>(integer);  // low 16 bits
}

// Spreads the three values away from the lowest by q (middle) and s (highest) and scales them
// back to the brightness they had before.
void push_saturation(float& r, float& g, float& b, double q, double s) {
    const float y0 = brightness(r, g, b);

    // Lowest, middle and highest; of two equal values the later of red, green, blue counts
    // as the larger.
    float* lowest;
    float* middle;
    float* highest;
    if (r > g) {
        if (r > b) {
            highest = &r;
            if (g > b) { middle = &g; lowest = &b; } else { middle = &b; lowest = &g; }
        } else {
            lowest = &g; middle = &r; highest = &b;
        }
    } else {
        if (g > b) {
            highest = &g;
            if (r > b) { middle = &r; lowest = &b; } else { middle = &b; lowest = &r; }
        } else {
            lowest = &r; middle = &g; highest = &b;
        }
    }

    // A value equal to the lowest stays where it is for any saturation, infinite included
    // (0 x infinity would otherwise make it not a number). For finite q and s this is exactly
    // lowest + 0 x q.
    const double low = *lowest;
    if (*middle != *lowest) *middle = to_float(low + (double{*middle} - low) * q);
    if (*highest != *lowest) *highest = to_float(low + (double{*highest} - low) * s);

    const float y1 = brightness(r, g, b);
    if (y1 == 0.0f) {
        // The pushed pixel has no brightness to scale back (all three values 0, or a saturation
        // of 0 or below with a lowest value of 0). It becomes the grey of brightness y0, the
        // value the push approaches as the lowest value goes to 0; a black pixel stays black.
        const double weight_sum = double{weight_red} + double{weight_green} + double{weight_blue};
        r = g = b = to_float(double{y0} / weight_sum);
        return;
    }
    if (std::isinf(y1)) {
        // The push left the float range (a saturation of about 1e34 or more, or huge factors).
        // Scaling back by y0 / infinity would give 0 or not-a-number; take the limit of a
        // growing saturation instead: the highest colour carries the whole brightness, the other
        // two none.
        const float weight = highest == &r ? weight_red : highest == &g ? weight_green : weight_blue;
        const float carried = to_float(double{y0} / double{weight});
        r = g = b = 0.0f;
        *highest = carried;
        return;
    }
    const double k = double{y0} / double{y1};
    r = to_float(double{r} * k);
    g = to_float(double{g} * k);
    b = to_float(double{b} * k);
}

// One pixel, the whole stage.
void balance_pixel(std::int16_t& red, std::int16_t& green, std::int16_t& blue, double red_factor,
                   double green_factor, double blue_factor, bool push, double q, double s) {
    float r = to_float(red * red_factor);
    float g = to_float(green * green_factor);
    float b = to_float(blue * blue_factor);
    if (push) push_saturation(r, g, b, q, s);
    red = to_sample(r);
    green = to_sample(g);
    blue = to_sample(b);
}

#ifdef PELGRANE_HAVE_AVX2_BALANCE

// The stage four pixels at a time in double lanes, with the same operations in the same order
// (no fused multiply-add: separate multiplications and additions), each rounding to float where
// the scalar code rounds. A pixel that meets anything but finite values is done again by the
// scalar code, which has the rules for those.
namespace avx2 {

#define PELGRANE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

PELGRANE_AVX2_INLINE __m256d rounded(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

PELGRANE_AVX2_INLINE __m128i load_4(const std::int16_t* at) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
}
PELGRANE_AVX2_INLINE __m256d samples_4(__m128i samples) {
    return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(samples));
}

PELGRANE_AVX2_INLINE __m256d brightness_4(__m256d r, __m256d g, __m256d b) {
    const __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(weight_red), r),
                                      _mm256_mul_pd(_mm256_set1_pd(weight_green), g));
    return rounded(_mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(weight_blue), b)));
}

// All-ones where the value is finite.
PELGRANE_AVX2_INLINE __m256d finite(__m256d v) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
    const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    return _mm256_cmp_pd(magnitude, infinity, _CMP_LT_OQ);
}

// to_sample for finite values: + 0.5, limited to the int32 range, truncated; low 16 bits.
PELGRANE_AVX2_INLINE void store_samples_4(__m256d v, std::int16_t* at) {
    __m256d shifted = _mm256_add_pd(v, _mm256_set1_pd(0.5));
    shifted = _mm256_min_pd(_mm256_max_pd(shifted, _mm256_set1_pd(-2147483648.0)),
                            _mm256_set1_pd(2147483647.0));
    const __m128i integers = _mm256_cvttpd_epi32(shifted);
    const __m128i low_halves = _mm_shuffle_epi8(
        integers, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), low_halves);
}

__attribute__((target("avx2"))) void balance_row(std::int16_t* red, std::int16_t* green,
                                                 std::int16_t* blue, int count, double red_factor,
                                                 double green_factor, double blue_factor,
                                                 bool push, double q, double s) {
    const __m256d rf = _mm256_set1_pd(red_factor), gf = _mm256_set1_pd(green_factor);
    const __m256d bf = _mm256_set1_pd(blue_factor), qv = _mm256_set1_pd(q), sv = _mm256_set1_pd(s);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    const __m256d weight_sum = _mm256_set1_pd(double{weight_red} + double{weight_green} +
                                              double{weight_blue});
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m128i red_in = load_4(red + j), green_in = load_4(green + j);
        const __m128i blue_in = load_4(blue + j);
        __m256d r = rounded(_mm256_mul_pd(samples_4(red_in), rf));
        __m256d g = rounded(_mm256_mul_pd(samples_4(green_in), gf));
        __m256d b = rounded(_mm256_mul_pd(samples_4(blue_in), bf));
        __m256d ok;
        if (!push) {
            ok = _mm256_and_pd(_mm256_and_pd(finite(r), finite(g)), finite(b));
        } else {
            // A value that is not finite reaches y0 (all weights are positive) or, after the
            // push, y1; so y0, y1 and the results are all that need checking.
            const __m256d y0 = brightness_4(r, g, b);
            // The three values in order; which colour takes the middle and which the highest
            // place follows the scalar code's comparisons (of two equal values the later of red,
            // green, blue counts as the larger).
            const __m256d rg_min = _mm256_min_pd(r, g), rg_max = _mm256_max_pd(r, g);
            const __m256d lowest = _mm256_min_pd(rg_min, b);
            const __m256d highest = _mm256_max_pd(rg_max, b);
            const __m256d middle = _mm256_max_pd(rg_min, _mm256_min_pd(rg_max, b));
            const __m256d rg = _mm256_cmp_pd(r, g, _CMP_GT_OQ);
            const __m256d rb = _mm256_cmp_pd(r, b, _CMP_GT_OQ);
            const __m256d gb = _mm256_cmp_pd(g, b, _CMP_GT_OQ);
            const __m256d high_r = _mm256_and_pd(rg, rb);
            const __m256d high_g = _mm256_andnot_pd(rg, gb);
            const __m256d mid_r = _mm256_or_pd(_mm256_andnot_pd(rb, rg),
                                               _mm256_andnot_pd(rg, _mm256_and_pd(gb, rb)));
            const __m256d mid_g = _mm256_or_pd(_mm256_and_pd(high_r, gb),
                                               _mm256_andnot_pd(_mm256_or_pd(rg, gb), all));
            // A value equal to the lowest stays as it is.
            __m256d new_middle = rounded(
                _mm256_add_pd(lowest, _mm256_mul_pd(_mm256_sub_pd(middle, lowest), qv)));
            new_middle = _mm256_blendv_pd(middle, new_middle,
                                          _mm256_cmp_pd(middle, lowest, _CMP_NEQ_UQ));
            __m256d new_highest = rounded(
                _mm256_add_pd(lowest, _mm256_mul_pd(_mm256_sub_pd(highest, lowest), sv)));
            new_highest = _mm256_blendv_pd(highest, new_highest,
                                           _mm256_cmp_pd(highest, lowest, _CMP_NEQ_UQ));
            r = _mm256_blendv_pd(_mm256_blendv_pd(r, new_middle, mid_r), new_highest, high_r);
            g = _mm256_blendv_pd(_mm256_blendv_pd(g, new_middle, mid_g), new_highest, high_g);
            // Blue takes whichever place red and green leave.
            b = _mm256_blendv_pd(new_highest,
                                 _mm256_blendv_pd(new_middle, b, _mm256_or_pd(mid_r, mid_g)),
                                 _mm256_or_pd(high_r, high_g));
            const __m256d y1 = brightness_4(r, g, b);
            ok = _mm256_and_pd(finite(y0), finite(y1));
            // No brightness left: the grey of brightness y0 (the one-pixel code's rule).
            const __m256d none_left = _mm256_cmp_pd(y1, zero, _CMP_EQ_OQ);
            const __m256d grey = rounded(_mm256_div_pd(y0, weight_sum));
            const __m256d k = _mm256_div_pd(y0, y1);
            r = _mm256_blendv_pd(rounded(_mm256_mul_pd(r, k)), grey, none_left);
            g = _mm256_blendv_pd(rounded(_mm256_mul_pd(g, k)), grey, none_left);
            b = _mm256_blendv_pd(rounded(_mm256_mul_pd(b, k)), grey, none_left);
            ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_and_pd(finite(r), finite(g)), finite(b)));
        }
        store_samples_4(r, red + j);
        store_samples_4(g, green + j);
        store_samples_4(b, blue + j);
        const int good = _mm256_movemask_pd(ok);
        if (good != 0xF) {
            alignas(16) std::int16_t old[3][8];
            _mm_store_si128(reinterpret_cast<__m128i*>(old[0]), red_in);
            _mm_store_si128(reinterpret_cast<__m128i*>(old[1]), green_in);
            _mm_store_si128(reinterpret_cast<__m128i*>(old[2]), blue_in);
            for (int lane = 0; lane < 4; ++lane) {
                if (good & (1 << lane)) continue;
                red[j + lane] = old[0][lane];
                green[j + lane] = old[1][lane];
                blue[j + lane] = old[2][lane];
                balance_pixel(red[j + lane], green[j + lane], blue[j + lane], red_factor,
                              green_factor, blue_factor, push, q, s);
            }
        }
    }
    for (; j < count; ++j)
        balance_pixel(red[j], green[j], blue[j], red_factor, green_factor, blue_factor, push, q, s);
}

}  // namespace avx2
#endif

}  // namespace

void balance_colours(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                     const ConversionSettings& settings) {
    float s = settings.saturation;
    // Saturation 1, and a saturation that is not a number, leave the colours as the factors
    // make them. Below 0 there is no square root; less than no saturation counts as none (0),
    // which turns every pixel into a grey of its brightness.
    const bool push = !(s == 1.0f || std::isnan(s));
    if (s < 0.0f) s = 0.0f;
    const double q = to_float(std::sqrt(double{s}));

    const double red_factor = settings.red_factor;
    const double green_factor = settings.green_factor;
    const double blue_factor = settings.blue_factor;

#ifdef PELGRANE_HAVE_AVX2_BALANCE
    if (__builtin_cpu_supports("avx2")) {
        constexpr int width = picture_area.last_col - picture_area.first_col + 1;
        for (int i = picture_area.first_row; i <= picture_area.last_row; ++i)
            avx2::balance_row(red[i].data() + picture_area.first_col,
                              green[i].data() + picture_area.first_col,
                              blue[i].data() + picture_area.first_col, width, red_factor,
                              green_factor, blue_factor, push, q, s);
        return;
    }
#endif
    for (int i = picture_area.first_row; i <= picture_area.last_row; ++i) {
        const auto red_row = red[i];
        const auto green_row = green[i];
        const auto blue_row = blue[i];
        for (int j = picture_area.first_col; j <= picture_area.last_col; ++j) {
            float r = to_float(red_row[j] * red_factor);
            float g = to_float(green_row[j] * green_factor);
            float b = to_float(blue_row[j] * blue_factor);
            if (push) push_saturation(r, g, b, q, s);
            red_row[j] = to_sample(r);
            green_row[j] = to_sample(g);
            blue_row[j] = to_sample(b);
        }
    }
}

}  // namespace pelgrane
