#include "tone_curve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace pelgrane {

namespace {

using tones::output_rows;
using tones::StretchStep;
using tones::stretch_table;

// The raw sample and one of its four direct neighbours reach the threshold: the sensor was
// saturated there, so the colour estimate is meaningless and the pixel becomes grey.
bool is_saturated(RawRows::ConstRow above, RawRows::ConstRow row, RawRows::ConstRow below, int j,
                  std::uint8_t threshold) {
    if (row[j] < threshold) return false;
    return row[j - 1] >= threshold || row[j + 1] >= threshold || above[j] >= threshold ||
           below[j] >= threshold;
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

    // Entry i is, by definition, this; everything below only decides where to evaluate it.
    const auto entry = [scale, gamma](int i) {
        const double x = i * scale;
        const double y = std::pow(x, gamma) + 0.5;
        return y < 256.0 ? static_cast<int>(y) : 255;
    };

    // The entries never decrease with i: x = i * scale does not (rounding a product by a fixed
    // positive factor keeps the order), and neither does x^gamma for a gamma above 0. Between
    // neighbouring entries the exact powers differ by a factor of at least (1 + 1/L)^gamma,
    // more than 1 + 3e-12 for every length and every gamma that has a finite scale (above
    // 8/1055), far beyond the rounding of pow; an infinite gamma gives 0 for every x below 1.
    // So the table is runs of equal entries, at most 256 of them: it is filled from where each
    // level v = 1 to 255 is first reached, the first i with entry(i) >= v (length when none).
    //
    // Inverting the curve places that at i = reach = (v - 1/2)^(1/gamma) / scale. The defined
    // entry reaches v exactly when x^gamma reaches v - 1/2, up to the rounding of pow and of
    // the added half, under 4e-15 relatively; x^gamma moves by that much when x moves by under
    // 4e-15 / gamma < 5e-13 relatively. reach itself is off by under 1e-13 relatively (the
    // rounded 1/gamma costs ln(v - 1/2) / gamma ulps, pow, the division and x = i * scale a
    // few more). So when ceil(reach) lies above reach by more than reach * 1e-9 and the entry
    // before it below by as much, the two are decided as the defined entries would be, and the
    // level is first reached at ceil(reach) without evaluating anything. Otherwise (reach
    // close to an integer, below 1 or not finite) the entries around the guess are evaluated as
    // defined, and a wrong guess narrows a search that halves the range until it is settled.
    constexpr double clear_margin = 1e-9;
    const double inverse_gamma = 1.0 / gamma;
    std::array<int, 257> first{};  // first[v]: the first entry at level v or above
    first[0] = 0;
    // The last entry evaluated at or above the level then sought, and its value; length: none.
    int known = length, known_level = 256;
    for (int v = 1; v <= 255; ++v) {
        const int start = first[v - 1];  // every entry before start is below v - 1
        const double root = v - 0.5;
        // The square for the usual gamma 0.5 saves a pow call.
        const double reach =
            (inverse_gamma == 2.0 ? root * root : std::pow(root, inverse_gamma)) / scale;
        int guess = length;
        if (reach < static_cast<double>(length)) {  // false for NaN
            guess = static_cast<int>(reach);         // reach is at least 0
            if (guess < reach) ++guess;              // rounded up
            guess = std::max(guess, start);
        }
        const bool below_clear =
            guess == start || static_cast<double>(guess - 1) <= reach * (1.0 - clear_margin);
        const bool at_clear =
            guess == length || static_cast<double>(guess) >= reach * (1.0 + clear_margin);
        // Below 1 (down to underflow) reach need not be accurate relatively.
        if (below_clear && at_clear && reach >= 1.0 && std::isfinite(reach)) {
            first[v] = guess;
            continue;
        }
        // The first entry at v or above lies in (low, high]; high = length: none does.
        int low = start - 1, high = length;
        if (known < length) {
            if (known_level >= v)
                high = known;
            else
                low = std::max(low, known);
        }
        const auto probe = [&](int i) {
            if (i <= low || i >= high) return;
            const int e = entry(i);
            if (e >= v) {
                high = i;
                known = i;
                known_level = e;
            } else {
                low = i;
            }
        };
        probe(guess - 1);
        probe(guess);
        while (high - low > 1) probe(low + (high - low) / 2);
        first[v] = high;
    }
    first[256] = length;
    std::uint8_t* out = table.data();
    for (int v = 0; v <= 255; ++v)
        std::fill(out + first[v], out + first[v + 1], static_cast<std::uint8_t>(v));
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

tones::CurveEntries tones::curve_entries(int black_level, int white_level, std::size_t table_size) {
    const std::int64_t first = std::clamp<std::int64_t>(std::int64_t{black_level} + 1 + 32768, 0, 65536);
    const std::int64_t curve_end_level = std::min<std::int64_t>(
        white_level, std::int64_t{black_level} + static_cast<std::int64_t>(table_size));
    return {first, std::clamp<std::int64_t>(curve_end_level + 32768, first, 65536)};
}

std::vector<std::uint8_t> gamma_table_between(int black_level, int white_level,
                                              float gamma_value) {
    const std::int64_t length = static_cast<std::int64_t>(white_level) - black_level;
    if (length <= 0 || length > std::numeric_limits<int>::max()) return {};
    return build_gamma_table(static_cast<int>(length), gamma_value);
}

void map_tones(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level,
               int white_level, const std::vector<std::uint8_t>& gamma_table, const RawRows& raw,
               std::uint8_t threshold) {
    // lookup_tone for every level a sample can hold, entry level + 32768: one read a sample in
    // the pass.
    std::vector<std::uint8_t> tone(65536);
    const auto [curve_first, curve_end] =
        tones::curve_entries(black_level, white_level, gamma_table.size());
    std::fill(tone.begin(), tone.begin() + curve_first, std::uint8_t{0});
    for (std::int64_t u = curve_first; u < curve_end; ++u)
        tone[static_cast<std::size_t>(u)] =
            gamma_table[static_cast<std::size_t>(u - 32768 - std::int64_t{black_level})];
    std::fill(tone.begin() + curve_end, tone.end(), std::uint8_t{255});
    const auto tone_of = [&tone](std::int16_t level) {
        return tone[static_cast<std::size_t>(level + 32768)];
    };
    // Each mapped row goes one row up, so row i - 1 is read before it is written.
    const Area a = picture_area;
    for (int i = a.first_row; i <= a.last_row; ++i) {
        const auto r_in = red[i], g_in = green[i], b_in = blue[i];
        const auto r_out = red[i - 1], g_out = green[i - 1], b_out = blue[i - 1];
        const auto raw_above = raw[i - 1], raw_row = raw[i], raw_below = raw[i + 1];
        for (int j = a.first_col; j <= a.last_col; ++j) {
            int tr, tg, tb;
            if (is_saturated(raw_above, raw_row, raw_below, j, threshold)) {
                tr = tg = tb = raw_row[j];
            } else {
                tr = tone_of(r_in[j]);
                tg = tone_of(g_in[j]);
                tb = tone_of(b_in[j]);
            }
            r_out[j] = static_cast<std::int16_t>(tr);
            g_out[j] = static_cast<std::int16_t>(tg);
            b_out[j] = static_cast<std::int16_t>(tb);
        }
    }
}

// Columns 2 to 501 are blended in blocks of eight, so that the compiler works them out eight at
// a time; the four extra results (from columns 502 to 505) are not stored.
constexpr int stretch_cols = picture_area.last_col - picture_area.first_col + 1;
constexpr int padded_cols = (stretch_cols + 7) / 8 * 8;
static_assert(picture_area.first_col + padded_cols <= plane_cols);

void stretch_rows(SamplePlane& plane) {
    const auto& steps = stretch_table;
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
            // Levels 0 to 255 and weights of 0 to 256 summing to at most 256: the sum is at most
            // 65408, so it is worked out in 16 bits, which the compiler does eight or sixteen at
            // a time.
            const auto w0 = static_cast<std::uint16_t>(s.w0), w1 = static_cast<std::uint16_t>(s.w1);
            for (int k = 0; k < padded_cols; ++k) {
                const auto sum = static_cast<std::uint16_t>(
                    128 + w0 * static_cast<std::uint16_t>(upper[first + k]) +
                    w1 * static_cast<std::uint16_t>(lower[first + k]));
                blended[k] = static_cast<std::int16_t>(sum >> 8);
            }
        }
        std::copy_n(blended.begin(), stretch_cols, plane[t].begin() + first);
    }
}

bool map_tones_and_stretch(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level,
                           int white_level, const RawRows& raw, const ConversionSettings& settings) {
    const std::vector<std::uint8_t> gamma_table =
        gamma_table_between(black_level, white_level, settings.gamma_value);
    if (gamma_table.empty()) return false;
    map_tones(red, green, blue, black_level, white_level, gamma_table, raw,
              settings.highlight_threshold);
    stretch_rows(red);
    stretch_rows(green);
    stretch_rows(blue);
    return true;
}

}  // namespace pelgrane
