#pragma once
// Colour factors and the saturation push, in place over the picture area.

#include <cstdint>

#include "planes.hpp"
#include "settings.hpp"

namespace pelgrane {

void balance_colours(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                     const ConversionSettings& settings);

// The steps of the stage that its vector kernel (simd/colour_balance.cpp) shares.
namespace balance {

// Brightness weights of red, green and blue, as floats; they add up to 0.95.
inline constexpr float weight_red = 0.476f;
inline constexpr float weight_green = 0.299f;
inline constexpr float weight_blue = 0.175f;

// Whether the saturation pushes the colours apart, and by what: q for the middle value, s for
// the highest.
struct Saturation {
    bool push;
    double q, s;
};
Saturation saturation_push(float saturation);

// One pixel, the whole stage.
void balance_pixel(std::int16_t& red, std::int16_t& green, std::int16_t& blue, double red_factor,
                   double green_factor, double blue_factor, bool push, double q, double s);

}  // namespace balance

}  // namespace pelgrane
