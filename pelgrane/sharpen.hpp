#pragma once
// The 3 x 3 sharpening filter, in place, from opt_lev.

#include "planes.hpp"
#include "settings.hpp"

namespace pelgrane {

void sharpen_planes(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                    const ConversionSettings& settings);

}  // namespace pelgrane
