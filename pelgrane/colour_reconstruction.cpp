#include "colour_reconstruction.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

// The ratio sweeps and the vertical estimate are evaluated in extended precision (64-bit
// significand, see extended.hpp), one operation per step in the documented order. The stage is
// written once for both forms of that arithmetic, as templates over the number type, and both
// forms are instantiated at the end of this file. SoftExtended's form first tries exact integers
// (see "Exact integers" below), which settle nearly every value at a fraction of the cost.

namespace pelgrane {
namespace {

using reconstruction::neutral_row_ratio_divisor;
using reconstruction::first_col;
using reconstruction::first_raw_row;
using reconstruction::last_col;
using reconstruction::last_raw_row;

// raw / work in extended precision; `work` is 64 x the estimated other kind.
template <class Number>
Number row_ratio(std::uint8_t raw, std::int16_t work) {
    if (work == 0) return Number::quotient(1, neutral_row_ratio_divisor);
    return Number::quotient(raw, work);
}

// Share of the raw kind in the pair (raw kind + its row's other kind) at one column.
// above = 64 x raw <= 16320; the pair lies in -32768 .. 49087 and is non-zero here, so the share
// is at most 16320 in size.
template <class Number>
Number pair_share(std::uint8_t raw, std::int16_t work) {
    const std::int32_t level = 64 * std::int32_t{raw};
    const std::int32_t pair = level + work;
    if (pair == 0) return Number::quotient(1, 2);  // the neutral share
    return Number::quotient(level, pair);
}

template <class Number>
using ShareRow = std::array<Number, plane_cols>;

template <class Number>
void compute_shares(const RawRows& raw, const SamplePlane& work, int row,
                    ShareRow<Number>& shares) {
    const auto raw_row = raw[row];
    const auto work_row = work[row];
    for (int j = first_col; j <= last_col; ++j)
        shares[j] = pair_share<Number>(raw_row[j], work_row[j]);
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

// ---- Exact integers ----
//
// Each value that the stage truncates is, computed exactly, a fraction S = N / D of integers:
//   sweep:    S = (a/b + c/d) x e x 2048 + 1/2 = ((a d + c b) e 4096 + b d) / (2 b d),
//   estimate: S = (p/q + r/s) x m x 1/2 + 1/2  = ((p s + r q) m + q s) / (2 q s),
//             or, in rows 1 and 241, S = p/q x m + 1/2 = (2 p m + q) / (2 q),
// with a, c, e raw levels (0 .. 255), b, d non-zero work samples (|b|, |d| <= 32768; a zero one
// stands for the neutral ratio 1/64, so a = 1, b = 64), p, r levels 64 x raw (<= 16320), q, s
// non-zero pairs (|q|, |s| <= 49087; a zero pair stands for the neutral share 1/2) and m the
// pair (|m| <= 49087). N and D fit in 64 bits (|N| < 2^47).
//
// Where D does not divide N, the extended-precision result X truncates to the same integer as S:
// S then lies at least 1/|D| from every integer, and X lies closer to S than that. Each of the
// five roundings changes a value by at most u = 2^-64 of its size, so for the sweep
//   |X - S| <= 4.02 u x 2048 e (|a/b| + |c/d|) + u/2,
// which is below 1/|D| = 1/(2 |b d|) since 8.04 x 2048 e (a |d| + c |b|) + |b d| < 2^47 < 1/u;
// for the estimate likewise |X - S| <= 4.02 u |m| (|p/q| + |r/s|) / 2 + u/2, below 1/(2 |q s|)
// since 4.02 |m| (p |s| + r |q|) + |q s| < 2^49 (and more so in rows 1 and 241). So X and S lie
// in the same open interval between two integers, and truncate alike; N / D in integer
// division is that truncation.
// Where D divides N, S is an integer and X may lie a rounding below or above it: SoftExtended
// works those out. They are rare in a real picture but common in flat patches.

// The sweep's truncated value, if the integers settle it.
bool exact_sweep_step(std::uint8_t raw_left, std::int16_t work_left, std::uint8_t own,
                      std::uint8_t raw_right, std::int16_t work_right, std::int32_t& value) {
    std::int64_t a = raw_left, b = work_left, c = raw_right, d = work_right;
    if (b == 0) a = 1, b = neutral_row_ratio_divisor;
    if (d == 0) c = 1, d = neutral_row_ratio_divisor;
    const std::int64_t n = (a * d + c * b) * own * 4096 + b * d;
    const std::int64_t divisor = 2 * b * d;
    if (n % divisor == 0) return false;
    value = static_cast<std::int32_t>(n / divisor);
    return true;
}

// A share p / q as its two integers (the neutral 1/2 where the pair is 0).
struct ExactShare {
    std::int64_t level, pair;
};
ExactShare exact_share(std::uint8_t raw, std::int16_t work) {
    const std::int64_t level = 64 * std::int64_t{raw};
    const std::int64_t pair = level + work;
    if (pair == 0) return {1, 2};
    return {level, pair};
}

// The estimate's truncated value at row i, column j, if the integers settle it.
bool exact_estimate(const RawRows& raw, const SamplePlane& work, int i, int j,
                    std::int32_t& value) {
    const std::int64_t m = 64 * std::int64_t{raw[i][j]} + work[i][j];
    std::int64_t n, divisor;
    if (i == picture_area.first_row || i == picture_area.last_row) {
        const int k = i == picture_area.first_row ? i + 1 : i - 1;
        const ExactShare x = exact_share(raw[k][j], work[k][j]);
        n = 2 * x.level * m + x.pair;
        divisor = 2 * x.pair;
    } else {
        const ExactShare x = exact_share(raw[i - 1][j], work[i - 1][j]);
        const ExactShare y = exact_share(raw[i + 1][j], work[i + 1][j]);
        n = (x.level * y.pair + y.level * x.pair) * m + x.pair * y.pair;
        divisor = 2 * x.pair * y.pair;
    }
    if (n % divisor == 0) return false;
    value = static_cast<std::int32_t>(n / divisor);
    return true;
}


// The sweep step in extended precision, one operation at a time in the documented order.
template <class Number>
std::int32_t sweep_step(std::uint8_t raw_left, std::int16_t work_left, std::uint8_t own,
                        std::uint8_t raw_right, std::int16_t work_right) {
    const Number left = row_ratio<Number>(raw_left, work_left);
    const Number right = row_ratio<Number>(raw_right, work_right);
    const Number sum = left + right;
    const Number scaled_by_own = sum.times(own);
    const Number scaled = scaled_by_own.times(2048);
    return scaled.plus_half_truncated();
}

// The vertical estimate at row i, column j in extended precision, + 1/2, truncated.
template <class Number>
std::int32_t estimate_at(const RawRows& raw, const SamplePlane& work, int i, int j) {
    const std::int32_t pair = 64 * std::int32_t{raw[i][j]} + work[i][j];
    Number estimate;
    if (i == picture_area.first_row) {
        estimate = pair_share<Number>(raw[i + 1][j], work[i + 1][j]).times(pair);
    } else if (i == picture_area.last_row) {
        estimate = pair_share<Number>(raw[i - 1][j], work[i - 1][j]).times(pair);
    } else {
        const Number sum = pair_share<Number>(raw[i - 1][j], work[i - 1][j]) +
                           pair_share<Number>(raw[i + 1][j], work[i + 1][j]);
        const Number scaled = sum.times(pair);
        estimate = scaled.halved();
    }
    return estimate.plus_half_truncated();
}

}  // namespace

namespace reconstruction {

// One sweep of the ratio refinement over the columns of one parity (first = 3 or 4) of a row.
// Each quotient of the other parity serves the two columns beside it, so it is computed once.
template <class Number>
void refine_sweep(RawRows::ConstRow raw, SamplePlane::Row work, int first) {
    Number left = row_ratio<Number>(raw[first - 1], work[first - 1]);
    for (int j = first; j <= last_col - 1; j += 2) {
        const Number right = row_ratio<Number>(raw[j + 1], work[j + 1]);
        // |left|, |right| <= 255 (a raw level over a non-zero work sample, or 1/64), so the
        // product below is at most 510 x 255 x 2048 = 266342400 in size: an int32 holds it.
        const Number sum = left + right;
        const Number scaled_by_own = sum.times(raw[j]);
        const Number scaled = scaled_by_own.times(2048);  // 64 x 64 / 2: work units, mean
        work[j] = static_cast<std::int16_t>(scaled.plus_half_truncated());  // low 16 bits
        left = right;
    }
}

// The sweep step at one column, from the raw levels and work samples beside it.
template <class Number>
std::int16_t refined_value(std::uint8_t raw_left, std::int16_t work_left, std::uint8_t own,
                           std::uint8_t raw_right, std::int16_t work_right) {
    return static_cast<std::int16_t>(  // low 16 bits
        sweep_step<Number>(raw_left, work_left, own, raw_right, work_right));
}

// One pixel of the separation, worked out exactly: the estimate in extended precision from the
// shares of the rows above and below (row 1 looks only down, row 241 only up), then the solve.
template <class Number>
void separate_pixel(const RawRows& raw, const SamplePlane& work, int i, int j, SamplePlane& red,
                    SamplePlane& green, SamplePlane& blue) {
    const std::int32_t own = 64 * std::int32_t{raw[i][j]};
    const std::int32_t other = work[i][j];
    const Components c =
        solve((i % 2) != 0, (j % 2) != 0, own, other, estimate_at<Number>(raw, work, i, j));
    red[i][j] = clipped_sample(c.r);
    green[i][j] = clipped_sample(c.g);
    blue[i][j] = clipped_sample(c.b);
}

// SoftExtended's form: exact integers first (see "Exact integers"), the extended-precision steps
// where they can't decide.
template <>
std::int16_t refined_value<SoftExtended>(std::uint8_t raw_left, std::int16_t work_left,
                                         std::uint8_t own, std::uint8_t raw_right,
                                         std::int16_t work_right) {
    std::int32_t value;
    if (!exact_sweep_step(raw_left, work_left, own, raw_right, work_right, value))
        value = sweep_step<SoftExtended>(raw_left, work_left, own, raw_right, work_right);
    return static_cast<std::int16_t>(value);  // low 16 bits
}

template <>
void refine_sweep<SoftExtended>(RawRows::ConstRow raw, SamplePlane::Row work, int first) {
    for (int j = first; j <= last_col - 1; j += 2)
        work[j] = refined_value<SoftExtended>(raw[j - 1], work[j - 1], raw[j], raw[j + 1],
                                              work[j + 1]);
}

template <>
void separate_pixel<SoftExtended>(const RawRows& raw, const SamplePlane& work, int i, int j,
                                  SamplePlane& red, SamplePlane& green, SamplePlane& blue) {
    const std::int32_t own = 64 * std::int32_t{raw[i][j]};
    const std::int32_t other = work[i][j];
    std::int32_t v;
    if (!exact_estimate(raw, work, i, j, v)) v = estimate_at<SoftExtended>(raw, work, i, j);
    const Components c = solve((i % 2) != 0, (j % 2) != 0, own, other, v);
    red[i][j] = clipped_sample(c.r);
    green[i][j] = clipped_sample(c.g);
    blue[i][j] = clipped_sample(c.b);
}

template <>
void separate_colours<SoftExtended>(const RawRows& raw, const SamplePlane& work,
                                    SamplePlane& red, SamplePlane& green, SamplePlane& blue) {
    for (int i = picture_area.first_row; i <= picture_area.last_row; ++i)
        for (int j = first_col; j <= last_col; ++j)
            separate_pixel<SoftExtended>(raw, work, i, j, red, green, blue);
}

template <class Number>
void refine_interpolation(const RawRows& raw, SamplePlane& work) {
    for (int i = first_raw_row; i <= last_raw_row; ++i) {
        const auto r = raw[i];
        const auto w = work[i];
        for (int round = 0; round < 3; ++round) {
            refine_sweep<Number>(r, w, 3);  // odd columns 3 .. 499
            refine_sweep<Number>(r, w, 4);  // even columns 4 .. 500
        }
    }
}

template <class Number>
void separate_colours(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                      SamplePlane& green, SamplePlane& blue) {
    const int first = picture_area.first_row;  // 1
    const int last = picture_area.last_row;    // 241

    // Shares of rows i-1, i and i+1; a row's shares serve the row above and the row below it.
    // Rows 0 and 242 are never used: row 1 looks only down, row 241 only up.
    ShareRow<Number> rows[3];
    ShareRow<Number>* above_shares = &rows[0];
    ShareRow<Number>* own_shares = &rows[1];
    ShareRow<Number>* below_shares = &rows[2];
    compute_shares<Number>(raw, work, first, *own_shares);

    for (int i = first; i <= last; ++i) {
        if (i < last) compute_shares<Number>(raw, work, i + 1, *below_shares);
        const bool odd_row = (i % 2) != 0;
        const auto raw_row = raw[i];
        const auto work_row = work[i];
        const auto red_row = red[i];
        const auto green_row = green[i];
        const auto blue_row = blue[i];

        for (int j = first_col; j <= last_col; ++j) {
            const std::int32_t own = 64 * std::int32_t{raw_row[j]};
            const std::int32_t other = work_row[j];
            const std::int32_t pair = own + other;  // -32768 .. 49087

            // |share| <= 16320, so |estimate| <= 2 x 16320 x 49087 / 2 = 801099840.
            Number estimate;
            if (i == first) {
                estimate = (*below_shares)[j].times(pair);
            } else if (i == last) {
                estimate = (*above_shares)[j].times(pair);
            } else {
                const Number sum = (*above_shares)[j] + (*below_shares)[j];
                const Number scaled = sum.times(pair);
                estimate = scaled.halved();
            }
            const std::int32_t v = estimate.plus_half_truncated();

            const Components c = solve(odd_row, (j % 2) != 0, own, other, v);
            red_row[j] = clipped_sample(c.r);
            green_row[j] = clipped_sample(c.g);
            blue_row[j] = clipped_sample(c.b);
        }

        // Move the window down one row.
        ShareRow<Number>* spare = above_shares;
        above_shares = own_shares;
        own_shares = below_shares;
        below_shares = spare;
    }
}

// Both forms of the arithmetic: SoftExtended's other steps are the specialisations above.
template void refine_interpolation<SoftExtended>(const RawRows&, SamplePlane&);
#if PELGRANE_NATIVE_EXTENDED
#define PELGRANE_RECONSTRUCTION_FOR(Number)                                                      \
    template void refine_interpolation<Number>(const RawRows&, SamplePlane&);                    \
    template void separate_colours<Number>(const RawRows&, const SamplePlane&, SamplePlane&,     \
                                           SamplePlane&, SamplePlane&);                          \
    template void refine_sweep<Number>(RawRows::ConstRow, SamplePlane::Row, int);                \
    template std::int16_t refined_value<Number>(std::uint8_t, std::int16_t, std::uint8_t,        \
                                                std::uint8_t, std::int16_t);                     \
    template void separate_pixel<Number>(const RawRows&, const SamplePlane&, int, int,           \
                                         SamplePlane&, SamplePlane&, SamplePlane&);
PELGRANE_RECONSTRUCTION_FOR(NativeExtended)
#undef PELGRANE_RECONSTRUCTION_FOR
#endif

}  // namespace reconstruction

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

// The plain definition, on every processor.
void refine_interpolation(const RawRows& raw, SamplePlane& work) {
    reconstruction::refine_interpolation<SoftExtended>(raw, work);
}

void separate_colours(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                      SamplePlane& green, SamplePlane& blue) {
    reconstruction::separate_colours<SoftExtended>(raw, work, red, green, blue);
}

}  // namespace pelgrane
