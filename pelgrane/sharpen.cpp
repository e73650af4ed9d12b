#include "sharpen.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace pelgrane {

namespace {

using sharpening::base_for;
using sharpening::first_col;
using sharpening::first_row;
using sharpening::last_col;
using sharpening::last_row;
using sharpening::possible_divisors;

constexpr bool every_level_has_its_divisor() {
    for (int level = 0; level <= 17; ++level)
        if (std::find(possible_divisors.begin(), possible_divisors.end(), base_for(level) - 1) ==
            possible_divisors.end())
            return false;
    return true;
}
static_assert(every_level_has_its_divisor());

constexpr int row_length = last_col - first_col + 1;
// The partial sums are taken over a whole number of 8-sample blocks, so that they are worked out
// eight at a time; the six extra ones (columns 501 to 506, reading up to column 507) go unused.
constexpr int padded_length = (row_length + 7) / 8 * 8;
static_assert(first_col + padded_length < plane_cols);

using PartialRow = std::array<int, padded_length>;

// Everything of v at each position of row i except the left neighbour: the row above already
// holds filtered values and the row itself and the row below still hold their old ones, so
// this part is known for the whole row before any of it is rewritten.
template <int Divisor>
void collect_row(const SamplePlane& plane, int i, PartialRow& partial) {
    const auto above = plane[i - 1];
    const auto row = plane[i];
    const auto below = plane[i + 1];
    for (int k = 0; k < padded_length; ++k) {
        const int j = first_col + k;
        partial[k] = (Divisor + 8) * row[j] - (above[j - 1] + above[j] + above[j + 1] + row[j + 1] +
                                               below[j - 1] + below[j] + below[j + 1]);
    }
}

// What is left runs from left to right, each position taking its left neighbour's new value.
// Limiting v to 0 to 256 x divisor - 1 before dividing gives the same 0 to 255 as dividing
// (truncating toward zero) and then limiting; with the divisor a constant, the unsigned
// division costs a multiplication and a shift.
template <int Divisor>
int finish(int partial, int& left) {
    const auto v = static_cast<unsigned>(std::clamp(partial - left, 0, 256 * Divisor - 1));
    left = static_cast<int>(v / Divisor);
    return left;
}

template <int Divisor>
void sharpen_with(SamplePlane& red, SamplePlane& green, SamplePlane& blue) {
    PartialRow pr, pg, pb;
    for (int i = first_row; i <= last_row; ++i) {
        collect_row<Divisor>(red, i, pr);
        collect_row<Divisor>(green, i, pg);
        collect_row<Divisor>(blue, i, pb);
        auto rr = red[i], gr = green[i], br = blue[i];
        int lr = rr[first_col - 1], lg = gr[first_col - 1], lb = br[first_col - 1];
        // The three planes never mix; they share this loop so that their three chains of left
        // neighbours run side by side.
        for (int k = 0; k < row_length; ++k) {
            rr[first_col + k] = static_cast<std::int16_t>(finish<Divisor>(pr[k], lr));
            gr[first_col + k] = static_cast<std::int16_t>(finish<Divisor>(pg[k], lg));
            br[first_col + k] = static_cast<std::int16_t>(finish<Divisor>(pb[k], lb));
        }
    }
}

template <std::size_t... I>
void dispatch(int divisor, SamplePlane& red, SamplePlane& green, SamplePlane& blue,
              std::index_sequence<I...>) {
    ((divisor == possible_divisors[I] ? sharpen_with<possible_divisors[I]>(red, green, blue)
                                      : void()),
     ...);
}

}  // namespace

void sharpen_planes(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                    const ConversionSettings& settings) {
    const int divisor = base_for(settings.opt_lev) - 1;
    dispatch(divisor, red, green, blue, std::make_index_sequence<possible_divisors.size()>{});
}

}  // namespace pelgrane
