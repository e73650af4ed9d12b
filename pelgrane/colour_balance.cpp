#include "colour_balance.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

// IEEE single and double: a double beyond the float range then lies between the largest float
// and infinity, so narrowing it is defined (it rounds to one of the two), and float arithmetic
// overflows to infinity instead of being undefined.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

namespace pelgrane {
namespace {

using balance::weight_blue;
using balance::weight_green;
using balance::weight_red;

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

}  // namespace

namespace balance {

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

Saturation saturation_push(float saturation) {
    float s = saturation;
    // Saturation 1, and a saturation that is not a number, leave the colours as the factors
    // make them. Below 0 there is no square root; less than no saturation counts as none (0),
    // which turns every pixel into a grey of its brightness.
    const bool push = !(s == 1.0f || std::isnan(s));
    if (s < 0.0f) s = 0.0f;
    return {push, to_float(std::sqrt(double{s})), s};
}

}  // namespace balance

void balance_colours(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                     const ConversionSettings& settings) {
    const auto [push, q, s] = balance::saturation_push(settings.saturation);

    const double red_factor = settings.red_factor;
    const double green_factor = settings.green_factor;
    const double blue_factor = settings.blue_factor;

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
