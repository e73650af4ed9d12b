#pragma once
// Colour factors and the saturation push, in place over the picture area.

#include "planes.hpp"
#include "settings.hpp"

namespace pelgrane {

void balance_colours(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                     const ConversionSettings& settings);

}  // namespace pelgrane
