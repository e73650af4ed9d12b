#pragma once
// Rebuilds red, green and blue from the sensor's four sample kinds, at 64 x their level.

#include "planes.hpp"

namespace pelgrane {

// Work rows 0 to 242, columns 2 to 501: 64 x the mean of the two horizontal neighbours.
void interpolate_horizontal(const RawRows& raw, SamplePlane& work);

// Six alternating sweeps that assume a slowly changing ratio between a row's two kinds.
void refine_interpolation(const RawRows& raw, SamplePlane& work);

// Writes the picture area of the three colour planes.
void separate_colours(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                      SamplePlane& green, SamplePlane& blue);

}  // namespace pelgrane
