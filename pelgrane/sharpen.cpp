#include "sharpen.hpp"

#include <algorithm>
#include <cstdint>

namespace pelgrane {

namespace {

constexpr int first_row = 1, last_row = 373;  // rows 0 and 374 are neighbours only
constexpr int first_col = 3, last_col = 500;  // columns 2 and 501 likewise

// The filter's weights: centre base + 7, each of the eight neighbours -1, so that the weights
// sum to the divisor base - 1 and a flat area keeps its level.
struct SharpenWeights {
    int centre, divisor;
};

SharpenWeights weights_for(std::int32_t opt_lev) {
    // Every level from 17 on gives the strongest filter, every level from 0 down the weakest;
    // clamping first keeps 3 x opt_lev inside 32 bits.
    const int strength = std::clamp(3 * std::clamp(opt_lev, 0, 17), 1, 50);
    const int base = 100 / strength;
    return {base + 7, base - 1};
}

void sharpen_plane(SamplePlane& plane, SharpenWeights w) {
    // In place, top to bottom and left to right: the left neighbour and the row above already
    // hold filtered values when a sample is computed.
    for (int i = first_row; i <= last_row; ++i) {
        const auto above = plane[i - 1];
        auto row = plane[i];
        const auto below = plane[i + 1];
        for (int j = first_col; j <= last_col; ++j) {
            const int neighbours = above[j - 1] + above[j] + above[j + 1] + row[j - 1] +
                                   row[j + 1] + below[j - 1] + below[j] + below[j + 1];
            int v = w.centre * row[j] - neighbours;
            if (w.divisor > 1) v /= w.divisor;
            row[j] = static_cast<std::int16_t>(std::clamp(v, 0, 255));
        }
    }
}

}  // namespace

void sharpen_planes(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                    const ConversionSettings& settings) {
    const SharpenWeights w = weights_for(settings.opt_lev);
    sharpen_plane(red, w);
    sharpen_plane(green, w);
    sharpen_plane(blue, w);
}

}  // namespace pelgrane
