#pragma once
// Rebuilds red, green and blue from the sensor's four sample kinds, at 64 x their level.

#include <cstdint>

#include "extended.hpp"
#include "planes.hpp"

namespace pelgrane {

// Work rows 0 to 242, columns 2 to 501: 64 x the mean of the two horizontal neighbours.
void interpolate_horizontal(const RawRows& raw, SamplePlane& work);

// Six alternating sweeps that assume a slowly changing ratio between a row's two kinds.
void refine_interpolation(const RawRows& raw, SamplePlane& work);

// Writes the picture area of the three colour planes.
void separate_colours(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                      SamplePlane& green, SamplePlane& blue);

// The stage in either form of its extended-precision arithmetic (extended.hpp): the functions
// above are SoftExtended's, the plain definition on every processor; NativeExtended's, where
// that type exists, is the reference that the tests compare them with. The vector kernels
// (simd/colour_reconstruction.cpp) hand every value they can't settle to the steps below.
namespace reconstruction {

// The raw rows the stage works on, and the columns of the picture area.
inline constexpr int first_raw_row = 0, last_raw_row = 242;
inline constexpr int first_col = picture_area.first_col;  // 2
inline constexpr int last_col = picture_area.last_col;    // 501

// A ratio of a sample to the other kind of its own row, taken where that other kind is 0 (a
// dark spot, or a refined value that wrapped to 0). Both kinds are then treated as equal, as in
// a flat patch where all four kinds read the same level. Black stays black (the ratio is
// multiplied by a level of 0), and a lone level next to black gets the colour of a flat patch
// instead of a huge, wrapped value. In work units (64 x the level) equal kinds give 1/64, exact
// in every binary format.
inline constexpr int neutral_row_ratio_divisor = 64;
inline constexpr double neutral_row_ratio = 1.0 / neutral_row_ratio_divisor;

// The share of the own kind in a pair of kinds, taken where the pair sums to 0 (a black row, or
// a wrapped work sample that cancels the raw level). Treated as two equal kinds: 1/2.
inline constexpr double neutral_pair_share = 0.5;

// How close to an integer a sweep's value in single precision may lie before the vector kernels
// (simd/) work it out again exactly. Where both divisors are positive every term is
// non-negative, and the single-precision value F of (left + right) x own x 2048 + 0.5 lies
// within 4.001 u |F| of the exact value (u = 2^-24: one rounding in each quotient, the sum and
// the product, one in adding 0.5; scaling by 2048 is exact), the extended-precision result
// within 1e-17 |F| of it. So where F is further than 3e-7 |F| (more than 5 u |F|) from every
// integer, both truncate to the same integer; near 0 that holds for any F, since everything
// between -1 and 1 truncates to 0. (The neutral ratio 1/64 is exact in both.) Every other value
// -- close to an integer, or too large (from 1.7e6 on the margin exceeds 0.5) -- is worked out
// again exactly.
inline constexpr float single_margin = 3e-7f;

// Number: SoftExtended, or NativeExtended where PELGRANE_NATIVE_EXTENDED.
template <class Number>
void refine_interpolation(const RawRows& raw, SamplePlane& work);
template <class Number>
void separate_colours(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                      SamplePlane& green, SamplePlane& blue);

// One sweep of the ratio refinement over the columns of one parity (first = 3 or 4) of a row.
template <class Number>
void refine_sweep(RawRows::ConstRow raw, SamplePlane::Row work, int first);

// The sweep step at one column, from the raw levels and work samples beside it.
template <class Number>
std::int16_t refined_value(std::uint8_t raw_left, std::int16_t work_left, std::uint8_t own,
                           std::uint8_t raw_right, std::int16_t work_right);

// One pixel of the separation (row i, column j of the picture area).
template <class Number>
void separate_pixel(const RawRows& raw, const SamplePlane& work, int i, int j, SamplePlane& red,
                    SamplePlane& green, SamplePlane& blue);

}  // namespace reconstruction

}  // namespace pelgrane
