#include "colour_reconstruction.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

// Number formats used below. The ratio sweeps and the vertical estimate are evaluated in x87
// extended precision (64-bit significand), one operation per statement, so that no compiler
// reordering or contraction can change a result; the build also passes -ffp-contract=off.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the ratio arithmetic needs the 64-bit-significand extended type");

namespace pelgrane {
namespace {

using reconstruction::Extended;
using reconstruction::neutral_pair_share;
using reconstruction::neutral_row_ratio;
using reconstruction::first_col;
using reconstruction::first_raw_row;
using reconstruction::last_col;
using reconstruction::last_raw_row;

// raw / work in extended precision; `work` is 64 x the estimated other kind.
Extended row_ratio(std::uint8_t raw, std::int16_t work) {
    if (work == 0) return neutral_row_ratio;
    const Extended numerator = raw;
    const Extended divisor = work;
    return numerator / divisor;
}

// Extended value + 0.5, truncated toward zero. The callers bound |value| below 1e9, so every
// conversion here is in range.
// A plain long double to int conversion switches the x87 rounding mode around a store and
// reload on the stack; depending only on where the loop lands in memory, that sequence made the
// separation pass 1 ms or 30 ms on the same processor. The value goes through double instead:
// rounding to nearest is monotonic and keeps integers exact, so the candidate is the truncation
// or one step further from zero, and an exact comparison corrects it.
std::int32_t round_half_up_truncated(Extended value) {
    const Extended shifted = value + 0.5L;
    std::int32_t n = static_cast<std::int32_t>(static_cast<double>(shifted));
    if (shifted >= 0) {
        if (n > shifted) --n;
    } else {
        if (n < shifted) ++n;
    }
    return n;
}



// Share of the raw kind in the pair (raw kind + its row's other kind) at one column.
// above = 64 x raw <= 16320; the pair lies in -32768 .. 49087 and is non-zero here, so the share
// is at most 16320 in size.
Extended pair_share(std::uint8_t raw, std::int16_t work) {
    const std::int32_t level = 64 * std::int32_t{raw};
    const std::int32_t pair = level + work;
    if (pair == 0) return neutral_pair_share;
    const Extended numerator = level;
    const Extended divisor = pair;
    return numerator / divisor;
}

using ShareRow = std::array<Extended, plane_cols>;

void compute_shares(const RawRows& raw, const SamplePlane& work, int row, ShareRow& shares) {
    const auto raw_row = raw[row];
    const auto work_row = work[row];
    for (int j = first_col; j <= last_col; ++j) shares[j] = pair_share(raw_row[j], work_row[j]);
}

struct Components {
    std::int32_t r, g, b;
};

// Solves own, other and the vertical estimate for 64 x (R, G, B). With |v| <= 801099841 and
// |own|, |other| <= 32768, every intermediate stays below 1.0e9 in size (the largest is 2 x g,
// about 9.6e8), well inside int32.
Components solve(bool odd_row, bool odd_col, std::int32_t own, std::int32_t other,
                 std::int32_t v) {
    Components c{};
    if (odd_row && odd_col) {  // own 2R+G+B, other 2G+B, v R+G+2B
        c.r = (v + 2 * own - 2 * other) / 5;
        c.g = (v - c.r) / 2;
        c.b = other - 2 * c.g;
    } else if (odd_row) {  // own 2G+B, other 2R+G+B, v R+2G
        c.r = (3 * other - own - v) / 5;
        c.g = 2 * c.r + own - other;
        c.b = own - 2 * c.g;
    } else if (odd_col) {  // own R+2G, other R+G+2B, v 2R+G+B
        c.b = (3 * other - v - own) / 5;
        c.g = (other + own - v - c.b) / 2;
        c.r = own - 2 * c.g;
    } else {  // own R+G+2B, other R+2G, v 2G+B
        c.b = (v + 2 * own - 2 * other) / 5;
        c.g = (v - c.b) / 2;
        c.r = other - 2 * c.g;
    }
    return c;
}

std::int16_t clipped_sample(std::int32_t value) {
    return static_cast<std::int16_t>(value < 0 ? 0 : value);  // low 16 bits, no saturation
}


}  // namespace

namespace reconstruction {

// One sweep of the ratio refinement over the columns of one parity (first = 3 or 4) of a row.
// Each quotient of the other parity serves the two columns beside it, so it is computed once.
void refine_sweep(RawRows::ConstRow raw, SamplePlane::Row work, int first) {
    Extended left = row_ratio(raw[first - 1], work[first - 1]);
    for (int j = first; j <= last_col - 1; j += 2) {
        const Extended right = row_ratio(raw[j + 1], work[j + 1]);
        // |left|, |right| <= 255 (a raw level over a non-zero work sample, or 1/64), so the
        // product below is at most 510 x 255 x 2048 = 266342400 in size: an int32 holds it.
        const Extended sum = left + right;
        const Extended scaled_by_own = sum * static_cast<Extended>(raw[j]);
        const Extended scaled = scaled_by_own * 2048.0L;  // 64 x 64 / 2: work units, mean
        work[j] = static_cast<std::int16_t>(round_half_up_truncated(scaled));  // low 16 bits
        left = right;
    }
}

// The sweep step at one column, from the raw levels and work samples beside it.
std::int16_t refined_value(std::uint8_t raw_left, std::int16_t work_left, std::uint8_t own,
                           std::uint8_t raw_right, std::int16_t work_right) {
    const Extended left = row_ratio(raw_left, work_left);
    const Extended right = row_ratio(raw_right, work_right);
    const Extended sum = left + right;
    const Extended scaled_by_own = sum * static_cast<Extended>(own);
    const Extended scaled = scaled_by_own * 2048.0L;
    return static_cast<std::int16_t>(round_half_up_truncated(scaled));  // low 16 bits
}

// One pixel of the separation, worked out exactly: the estimate in extended precision from the
// shares of the rows above and below (row 1 looks only down, row 241 only up), then the solve.
void separate_pixel(const RawRows& raw, const SamplePlane& work, int i, int j, SamplePlane& red,
                    SamplePlane& green, SamplePlane& blue) {
    const std::int32_t own = 64 * std::int32_t{raw[i][j]};
    const std::int32_t other = work[i][j];
    const Extended pair = own + other;
    Extended estimate;
    if (i == picture_area.first_row) {
        estimate = pair_share(raw[i + 1][j], work[i + 1][j]) * pair;
    } else if (i == picture_area.last_row) {
        estimate = pair_share(raw[i - 1][j], work[i - 1][j]) * pair;
    } else {
        const Extended sum = pair_share(raw[i - 1][j], work[i - 1][j]) +
                             pair_share(raw[i + 1][j], work[i + 1][j]);
        const Extended scaled = sum * pair;
        estimate = scaled * 0.5L;
    }
    const Components c =
        solve((i % 2) != 0, (j % 2) != 0, own, other, round_half_up_truncated(estimate));
    red[i][j] = clipped_sample(c.r);
    green[i][j] = clipped_sample(c.g);
    blue[i][j] = clipped_sample(c.b);
}

}  // namespace reconstruction

using reconstruction::refine_sweep;

void interpolate_horizontal(const RawRows& raw, SamplePlane& work) {
    for (int i = first_raw_row; i <= last_raw_row; ++i) {
        const auto r = raw[i];
        const auto w = work[i];
        // At most 64 x 255 = 16320: no wrap in this pass.
        w[first_col] = static_cast<std::int16_t>(64 * r[first_col + 1]);
        w[last_col] = static_cast<std::int16_t>(64 * r[last_col - 1]);
        for (int j = first_col + 1; j <= last_col - 1; ++j)
            w[j] = static_cast<std::int16_t>(32 * (r[j - 1] + r[j + 1]));
    }
}

void refine_interpolation(const RawRows& raw, SamplePlane& work) {
    for (int i = first_raw_row; i <= last_raw_row; ++i) {
        const auto r = raw[i];
        const auto w = work[i];
        for (int round = 0; round < 3; ++round) {
            refine_sweep(r, w, 3);  // odd columns 3 .. 499
            refine_sweep(r, w, 4);  // even columns 4 .. 500
        }
    }
}

void separate_colours(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                      SamplePlane& green, SamplePlane& blue) {
    const int first = picture_area.first_row;  // 1
    const int last = picture_area.last_row;    // 241

    // Shares of rows i-1, i and i+1; a row's shares serve the row above and the row below it.
    // Rows 0 and 242 are never used: row 1 looks only down, row 241 only up.
    ShareRow rows[3];
    ShareRow* above_shares = &rows[0];
    ShareRow* own_shares = &rows[1];
    ShareRow* below_shares = &rows[2];
    compute_shares(raw, work, first, *own_shares);

    for (int i = first; i <= last; ++i) {
        if (i < last) compute_shares(raw, work, i + 1, *below_shares);
        const bool odd_row = (i % 2) != 0;
        const auto raw_row = raw[i];
        const auto work_row = work[i];
        const auto red_row = red[i];
        const auto green_row = green[i];
        const auto blue_row = blue[i];

        for (int j = first_col; j <= last_col; ++j) {
            const std::int32_t own = 64 * std::int32_t{raw_row[j]};
            const std::int32_t other = work_row[j];
            const Extended pair = own + other;  // -32768 .. 49087

            // |share| <= 16320, so |estimate| <= 2 x 16320 x 49087 / 2 = 801099840.
            Extended estimate;
            if (i == first) {
                estimate = (*below_shares)[j] * pair;
            } else if (i == last) {
                estimate = (*above_shares)[j] * pair;
            } else {
                const Extended sum = (*above_shares)[j] + (*below_shares)[j];
                const Extended scaled = sum * pair;
                estimate = scaled * 0.5L;
            }
            const std::int32_t v = round_half_up_truncated(estimate);

            const Components c = solve(odd_row, (j % 2) != 0, own, other, v);
            red_row[j] = clipped_sample(c.r);
            green_row[j] = clipped_sample(c.g);
            blue_row[j] = clipped_sample(c.b);
        }

        // Move the window down one row.
        ShareRow* spare = above_shares;
        above_shares = own_shares;
        own_shares = below_shares;
        below_shares = spare;
    }
}

}  // namespace pelgrane
