#include "tone_curve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace pelgrane {

namespace {

constexpr int output_rows = 375;
constexpr int source_rows = 241;

// Source rows per target row of the stretch: the 32-bit float nearest to 241/375.
constexpr float row_ratio = 0.64266664f;

// How one target row of the stretch is made: a copy of source row s0 (w0 = 0 then), or a blend
// of rows s0 and s1 with weights in 1/256.
struct StretchStep {
    int s0, s1, w0, w1;
    bool copy;
};

// a, b and p are rounded to 32-bit floats on purpose: those roundings decide the weights
// (target row 224 gets 17/239 from them, 16/239 from exact fractions).
std::array<StretchStep, output_rows> stretch_steps() {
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

// The raw sample and one of its four direct neighbours reach the threshold: the sensor was
// saturated there, so the colour estimate is meaningless and the pixel becomes grey.
bool is_saturated(RawRows::ConstRow above, RawRows::ConstRow row, RawRows::ConstRow below, int j,
                  std::uint8_t threshold) {
    if (row[j] < threshold) return false;
    return row[j - 1] >= threshold || row[j + 1] >= threshold || above[j] >= threshold ||
           below[j] >= threshold;
}

// Columns 2 to 501 are blended in blocks of eight, so that the compiler works them out eight at
// a time; the four extra results (from columns 502 to 505) are not stored.
constexpr int stretch_cols = picture_area.last_col - picture_area.first_col + 1;
constexpr int padded_cols = (stretch_cols + 7) / 8 * 8;
static_assert(picture_area.first_col + padded_cols <= plane_cols);

void stretch_rows(SamplePlane& plane, const std::array<StretchStep, output_rows>& steps) {
    const int first = picture_area.first_col;
    std::array<std::int16_t, padded_cols> blended;
    // From the bottom up: target row t reads only source rows at or above t.
    for (int t = output_rows - 1; t >= 0; --t) {
        const StretchStep& s = steps[t];
        const auto upper = plane[s.s0];
        const auto lower = plane[s.s1];
        if (s.copy) {
            std::copy_n(upper.begin() + first, stretch_cols, blended.begin());
        } else {
            for (int k = 0; k < padded_cols; ++k) {
                // Levels 0 to 255 and weights summing to at most 256: at most 65408.
                blended[k] = static_cast<std::int16_t>(
                    (128 + s.w0 * upper[first + k] + s.w1 * lower[first + k]) / 256);
            }
        }
        std::copy_n(blended.begin(), stretch_cols, plane[t].begin() + first);
    }
}

}  // namespace

std::vector<std::uint8_t> build_gamma_table(int length, float gamma_value) {
    std::vector<std::uint8_t> table;
    if (length <= 0) return table;
    try {
        table.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return {};
    }

    const double gamma = gamma_value;
    // 256^(1/gamma) overflows for gamma below 1/128; 0, negative and NaN gammas give no
    // curve at all. All of them get the step that the curve tends to as gamma falls toward 0:
    // black at entry 0, white above it.
    const double scale =
        gamma > 0.0 ? std::pow(256.0, 1.0 / gamma) / length : std::numeric_limits<double>::infinity();
    if (!std::isfinite(scale)) {
        table[0] = 0;
        std::fill(table.begin() + 1, table.end(), std::uint8_t{255});
        return table;
    }

    for (int i = 0; i < length; ++i) {
        const double x = i * scale;
        const double y = std::pow(x, gamma) + 0.5;
        table[i] = y < 256.0 ? static_cast<std::uint8_t>(static_cast<int>(y)) : 255;
    }
    return table;
}

int lookup_tone(int level, int black_level, int white_level,
                const std::vector<std::uint8_t>& gamma_table) {
    if (level <= black_level) return 0;
    if (level >= white_level) return 255;
    const auto index = static_cast<std::int64_t>(level) - black_level;
    // A table shorter than white_level - black_level is not what build_gamma_table makes;
    // read nothing outside it.
    if (index >= static_cast<std::int64_t>(gamma_table.size())) return 255;
    return gamma_table[static_cast<std::size_t>(index)];
}

bool map_tones_and_stretch(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level,
                           int white_level, const RawRows& raw, const ConversionSettings& settings) {
    const std::int64_t length = static_cast<std::int64_t>(white_level) - black_level;
    if (length <= 0 || length > std::numeric_limits<int>::max()) return false;
    const std::vector<std::uint8_t> gamma_table =
        build_gamma_table(static_cast<int>(length), settings.gamma_value);
    if (gamma_table.empty()) return false;

    // Tone pass: each mapped row goes one row up, so row i - 1 is read before it is written.
    const Area a = picture_area;
    const std::uint8_t threshold = settings.highlight_threshold;
    for (int i = a.first_row; i <= a.last_row; ++i) {
        const auto r_in = red[i], g_in = green[i], b_in = blue[i];
        const auto r_out = red[i - 1], g_out = green[i - 1], b_out = blue[i - 1];
        const auto raw_above = raw[i - 1], raw_row = raw[i], raw_below = raw[i + 1];
        for (int j = a.first_col; j <= a.last_col; ++j) {
            int tr, tg, tb;
            if (is_saturated(raw_above, raw_row, raw_below, j, threshold)) {
                tr = tg = tb = raw_row[j];
            } else {
                tr = lookup_tone(r_in[j], black_level, white_level, gamma_table);
                tg = lookup_tone(g_in[j], black_level, white_level, gamma_table);
                tb = lookup_tone(b_in[j], black_level, white_level, gamma_table);
            }
            r_out[j] = static_cast<std::int16_t>(tr);
            g_out[j] = static_cast<std::int16_t>(tg);
            b_out[j] = static_cast<std::int16_t>(tb);
        }
    }

    static_assert(source_rows == picture_area.last_row - picture_area.first_row + 1);
    const auto steps = stretch_steps();
    stretch_rows(red, steps);
    stretch_rows(green, steps);
    stretch_rows(blue, steps);
    return true;
}

}  // namespace pelgrane
