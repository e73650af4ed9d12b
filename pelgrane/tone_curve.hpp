#pragma once
// Gamma curve between the two levels, neutral highlights, and the stretch from 241 to 375 rows.

#include <cstdint>
#include <vector>

#include "planes.hpp"
#include "settings.hpp"

namespace pelgrane {

// The table of white_level - black_level output levels; empty when that length is 0 or less or
// the memory can't be had.
std::vector<std::uint8_t> build_gamma_table(int length, float gamma_value);

int lookup_tone(int level, int black_level, int white_level,
                const std::vector<std::uint8_t>& gamma_table);

// Returns false, with the planes untouched, when the gamma table can't be built; the caller then
// ends the run with "Can't allocate memory for gamma table\n".
bool map_tones_and_stretch(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level,
                           int white_level, const RawRows& raw, const ConversionSettings& settings);

}  // namespace pelgrane
