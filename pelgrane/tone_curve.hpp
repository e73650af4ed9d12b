#pragma once
// Gamma curve between the two levels, neutral highlights, and the stretch from 241 to 375 rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "planes.hpp"
#include "settings.hpp"

namespace pelgrane {

// The table of white_level - black_level output levels; empty when that length is 0 or less or
// the memory can't be had.
std::vector<std::uint8_t> build_gamma_table(int length, float gamma_value);

// The same for two levels; empty when white_level - black_level is 0 or less or too long.
std::vector<std::uint8_t> gamma_table_between(int black_level, int white_level,
                                              float gamma_value);

int lookup_tone(int level, int black_level, int white_level,
                const std::vector<std::uint8_t>& gamma_table);

// The tone pass: rows 1 to 241 through the curve into rows 0 to 240, a pixel whose raw sample
// and a neighbour reach the threshold becoming the grey of its raw sample.
void map_tones(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level,
               int white_level, const std::vector<std::uint8_t>& gamma_table, const RawRows& raw,
               std::uint8_t threshold);

// Rows 0 to 240 stretched over rows 0 to 374, in place.
void stretch_rows(SamplePlane& plane);

// The whole stage. Returns false, with the planes untouched, when the gamma table can't be
// built; the caller then ends the run with "Can't allocate memory for gamma table\n".
bool map_tones_and_stretch(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level,
                           int white_level, const RawRows& raw, const ConversionSettings& settings);

// The tone table's ranges and the stretch, which the stage's vector kernel (simd/tone_curve.cpp)
// shares.
namespace tones {

// lookup_tone over the 65536 levels a sample can hold, as entries level + 32768: the entries
// before `first` are 0 (levels at or below the black level), those from `end` on 255 (at or
// above the white level, or beyond the gamma table's table_size entries), and entry u between
// them is gamma table entry u - 32768 - black_level.
struct CurveEntries {
    std::int64_t first, end;
};
CurveEntries curve_entries(int black_level, int white_level, std::size_t table_size);

inline constexpr int output_rows = 375;
inline constexpr int source_rows = 241;

// Source rows per target row of the stretch: the 32-bit float nearest to 241/375.
inline constexpr float row_ratio = 0.64266664f;

// How one target row of the stretch is made: a copy of source row s0 (w0 = 0 then), or a blend
// of rows s0 and s1 with weights in 1/256.
struct StretchStep {
    int s0, s1, w0, w1;
    bool copy;
};

// a, b and p are rounded to 32-bit floats on purpose: those roundings decide the weights
// (target row 224 gets 17/239 from them, 16/239 from exact fractions).
constexpr std::array<StretchStep, output_rows> stretch_steps() {
    std::array<StretchStep, output_rows> steps{};
    for (int t = 0; t < output_rows; ++t) {
        const float a = static_cast<float>(static_cast<double>(t) * row_ratio);
        const float b = static_cast<float>(static_cast<double>(t + 1) * row_ratio);
        const int s0 = static_cast<int>(a);
        int s1 = static_cast<int>(b);
        if (static_cast<float>(s1) == b) --s1;
        if (s1 == s0) {
            steps[t] = {s0, s0, 0, 0, true};
            continue;
        }
        const float p = static_cast<float>(static_cast<double>(s1) / row_ratio);
        const int w0 = static_cast<int>(256.0 * (static_cast<double>(p) - t));
        const int w1 = static_cast<int>(256.0 * (t + 1 - static_cast<double>(p)));
        steps[t] = {s0, s1, w0, w1, false};
    }
    return steps;
}

static_assert(source_rows == picture_area.last_row - picture_area.first_row + 1);

// Worked out by the compiler, with the same IEEE roundings as at run time.
inline constexpr std::array<StretchStep, output_rows> stretch_table = stretch_steps();

}  // namespace tones

}  // namespace pelgrane
