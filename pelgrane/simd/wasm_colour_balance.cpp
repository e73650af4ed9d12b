// The colour balance four pixels at a time, for WebAssembly with SIMD: the AVX2 kernel
// (simd/colour_balance.cpp) on 128-bit lanes, the push in two double lanes instead of four.
#include <cstdint>

#include "colour_balance.hpp"
#include "simd/kernels.hpp"
#include "simd/wasm_lanes.hpp"

namespace pelgrane::wasm {
namespace {

using balance::balance_pixel;
using balance::weight_blue;
using balance::weight_green;
using balance::weight_red;

// The stage four pixels at a time, with the same operations in the same order as the one-pixel
// code (WebAssembly never fuses a multiplication with an addition) and every rounding to float
// where it rounds:
// - The factor products in single precision: a 16-bit sample times a float is exact in double
//   precision, so rounding it to float gives the single-precision product.
// - The push in double lanes, two pixels at a time. Every colour moves away from the lowest
//   value by its factor, s for the highest and q for the other two: the lowest itself moves by
//   0 x q, which leaves it as it is, as does the one-pixel code's rule for values equal to the
//   lowest (a zero's sign may differ, which no later step can see).
// - The final value + 0.5 in single precision: for |v| < 2^23 that sum is exact, so it truncates
//   as the double sum does.
// A pixel that meets anything else (a value or brightness of 2^23 or more, infinite or not a
// number) is done again by the one-pixel code, which has the rules for those.

PELGRANE_WASM_INLINE v128_t rounded(v128_t v) {
    return wasm_f64x2_promote_low_f32x4(lane::kept(wasm_f32x4_demote_f64x2_zero(v)));
}

PELGRANE_WASM_INLINE v128_t brightness_2(v128_t r, v128_t g, v128_t b) {
    const v128_t sum = wasm_f64x2_add(wasm_f64x2_mul(wasm_f64x2_splat(weight_red), r),
                                      wasm_f64x2_mul(wasm_f64x2_splat(weight_green), g));
    return wasm_f64x2_add(sum, wasm_f64x2_mul(wasm_f64x2_splat(weight_blue), b));  // not yet rounded
}

// Four samples times a float factor, rounded to float.
PELGRANE_WASM_INLINE v128_t scaled_4(const std::int16_t* samples, v128_t factor) {
    return wasm_f32x4_mul(lane::to_floats(wasm_i32x4_load16x4(samples)), factor);
}

struct Pushed {
    v128_t r, g, b;  // rounded to float, in the lower two lanes
};

// lowest + (value - lowest) x factor, rounded to float.
PELGRANE_WASM_INLINE v128_t pushed(v128_t value, v128_t lowest, v128_t factor) {
    return rounded(
        wasm_f64x2_add(lowest, wasm_f64x2_mul(wasm_f64x2_sub(value, lowest), factor)));
}

// value x k, or the grey where no brightness is left, rounded to float.
PELGRANE_WASM_INLINE v128_t scaled_back(v128_t value, v128_t k, v128_t grey, v128_t none_left) {
    return lane::kept(wasm_f32x4_demote_f64x2_zero(
        wasm_v128_bitselect(grey, wasm_f64x2_mul(value, k), none_left)));
}

// The smaller of a and b as SSE's minimum gives it (b where they are equal or unordered).
PELGRANE_WASM_INLINE v128_t minimum(v128_t a, v128_t b) { return wasm_f64x2_pmin(b, a); }

PELGRANE_WASM_INLINE Pushed push_2(v128_t r, v128_t g, v128_t b, v128_t q, v128_t s) {
    const v128_t y0 = rounded(brightness_2(r, g, b));
    const v128_t lowest = minimum(minimum(r, g), b);
    // The highest by the one-pixel code's comparisons: of two equal values the later of red,
    // green and blue counts as the larger.
    const v128_t red_over_green = wasm_f64x2_gt(r, g);
    const v128_t high_r = wasm_v128_and(red_over_green, wasm_f64x2_gt(r, b));
    const v128_t high_g = wasm_v128_andnot(wasm_f64x2_gt(g, b), red_over_green);
    const v128_t factor_r = wasm_v128_bitselect(s, q, high_r);
    const v128_t factor_g = wasm_v128_bitselect(s, q, high_g);
    const v128_t factor_b = wasm_v128_bitselect(q, s, wasm_v128_or(high_r, high_g));
    r = pushed(r, lowest, factor_r);
    g = pushed(g, lowest, factor_g);
    b = pushed(b, lowest, factor_b);
    const v128_t y1 = rounded(brightness_2(r, g, b));
    // No brightness left: the grey of brightness y0 (the one-pixel code's rule).
    // (A brightness of -0, from negative factors, is left to the one-pixel code: y0 / -0 is not
    // finite, and neither are the results.)
    const v128_t none_left = wasm_i64x2_eq(y1, wasm_i64x2_splat(0));
    const v128_t grey = wasm_f64x2_div(
        y0, wasm_f64x2_splat(double{weight_red} + double{weight_green} + double{weight_blue}));
    const v128_t k = wasm_f64x2_div(y0, y1);
    return {scaled_back(r, k, grey, none_left), scaled_back(g, k, grey, none_left),
            scaled_back(b, k, grey, none_left)};
}

// trunc(v + 0.5) of four floats below 2^23 in size, as the low 16 bits of each.
PELGRANE_WASM_INLINE void store_samples_4(v128_t v, std::int16_t* at) {
    lane::store_low_halves_4(
        wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_add(v, wasm_f32x4_splat(0.5f))), at);
}

PELGRANE_WASM_INLINE v128_t joined(v128_t low, v128_t high) {
    return wasm_i32x4_shuffle(low, high, 0, 1, 4, 5);
}
PELGRANE_WASM_INLINE v128_t low_half(v128_t v) { return wasm_f64x2_promote_low_f32x4(v); }
PELGRANE_WASM_INLINE v128_t high_half(v128_t v) {
    return wasm_f64x2_promote_low_f32x4(lane::kept(wasm_i32x4_shuffle(v, v, 2, 3, 2, 3)));
}

struct Factors {
    v128_t red, green, blue;  // floats
    v128_t q, s;              // doubles
};

// Pixels at..at + 3 of the three rows. Returns the lanes the one-pixel code must do, having
// stored nothing there.
template <bool push>
PELGRANE_WASM_INLINE int balance_4(std::int16_t* red, std::int16_t* green, std::int16_t* blue,
                                   const Factors& f) {
    v128_t r = scaled_4(red, f.red), g = scaled_4(green, f.green), b = scaled_4(blue, f.blue);
    if constexpr (push) {
        const Pushed first = push_2(low_half(r), low_half(g), low_half(b), f.q, f.s);
        const Pushed second = push_2(high_half(r), high_half(g), high_half(b), f.q, f.s);
        r = joined(first.r, second.r);
        g = joined(first.g, second.g);
        b = joined(first.b, second.b);
    }
    // The weights add up to less than 1, so the pushed brightness is finite wherever the pushed
    // values are; where one is not, neither is the result (infinity x 0 included), which the
    // check below finds.
    const v128_t total =
        wasm_f32x4_add(wasm_f32x4_add(wasm_f32x4_abs(r), wasm_f32x4_abs(g)), wasm_f32x4_abs(b));
    // Not below 2^23, or not a number, in any of the values.
    const int redo = static_cast<int>(wasm_i32x4_bitmask(
        wasm_v128_not(wasm_f32x4_lt(total, wasm_f32x4_splat(8388608.0f)))));
    if (redo == 0) {
        store_samples_4(r, red);
        store_samples_4(g, green);
        store_samples_4(b, blue);
        return 0;
    }
    // Some lanes keep their samples: write the others through a copy.
    alignas(16) std::int16_t out[3][4];
    store_samples_4(r, out[0]);
    store_samples_4(g, out[1]);
    store_samples_4(b, out[2]);
    for (int lane = 0; lane < 4; ++lane) {
        if (redo & (1 << lane)) continue;
        red[lane] = out[0][lane];
        green[lane] = out[1][lane];
        blue[lane] = out[2][lane];
    }
    return redo;
}

// A row of the picture area: 500 pixels, 125 blocks of four with nothing left over.
template <bool push>
void balance_row(std::int16_t* red, std::int16_t* green, std::int16_t* blue, int count,
                 const ConversionSettings& settings, const Factors& f, double q, double s) {
    for (int j = 0; j < count; j += 4)
        for (int redo = balance_4<push>(red + j, green + j, blue + j, f); redo != 0;
             redo &= redo - 1) {
            const int at = j + __builtin_ctz(static_cast<unsigned>(redo));
            balance_pixel(red[at], green[at], blue[at], settings.red_factor,
                          settings.green_factor, settings.blue_factor, push, q, s);
        }
}

void balance_area(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                  const ConversionSettings& settings, bool push, double q, double s) {
    constexpr int first = picture_area.first_col;
    constexpr int width = picture_area.last_col - first + 1;
    static_assert(width % 4 == 0);
    const Factors factors{wasm_f32x4_splat(settings.red_factor),
                          wasm_f32x4_splat(settings.green_factor),
                          wasm_f32x4_splat(settings.blue_factor), wasm_f64x2_splat(q),
                          wasm_f64x2_splat(s)};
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

}  // namespace pelgrane::wasm
