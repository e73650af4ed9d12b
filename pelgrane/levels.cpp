#include "levels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace pelgrane {

namespace {

using levels::darkest_brightness_zero_sample;
using levels::histogram_top;
using levels::level_of_bin;

// Percentages are capped far above 100 so that the count stays well inside 64 bits:
// 10^12 x 120500 < 2^63, and any count above 120500 behaves the same.
constexpr double largest_percent_times_100 = 1e12;

int brightness_at(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                  int row, int col) {
    return pixel_brightness(red[row][col], green[row][col], blue[row][col]);
}

}  // namespace

int levels::level_of_bin(int max_brightness, int bin) {
    return (max_brightness * bin + 2048) / 4096;
}

int pixel_brightness(std::int16_t red, std::int16_t green, std::int16_t blue) {
    const int r = static_cast<std::uint16_t>(red);
    const int g = static_cast<std::uint16_t>(green);
    const int b = static_cast<std::uint16_t>(blue);
    return (r * 3) / 10 + (g * 6) / 10 + b / 10;
}

std::int64_t norm_count(float norm_percent) {
    const double percent_times_100 = static_cast<double>(norm_percent) * 100.0;
    // A product below 1 (0.01 per cent included), 0, negative or NaN counts no pixels.
    if (!(percent_times_100 >= 1.0)) return 0;
    const auto n = static_cast<std::int64_t>(
        std::fmin(percent_times_100, largest_percent_times_100));
    return n * picture_pixels / 10000;
}

void find_levels(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 const ConversionSettings& settings, int& black_level, int& white_level) {
    const Area a = picture_area;
    const std::int64_t wanted = norm_count(settings.norm_percent);

    if (black_level != -1 && white_level != -1) return;

    // Both levels come from the same histogram: a pixel of brightness v counts in bin
    // v * histogram_top / max_brightness. One pass counts the pixels of each brightness and
    // finds the largest; the counts then go into their bins, a division for each brightness
    // instead of one for each pixel.
    constexpr int brightest = (65535 * 3) / 10 + (65535 * 6) / 10 + 65535 / 10;
    std::vector<int> of_brightness(brightest + 1);
    int max_brightness = 0;
    for (int i = a.first_row; i <= a.last_row; ++i) {
        for (int j = a.first_col; j <= a.last_col; ++j) {
            const int v = brightness_at(red, green, blue, i, j);
            ++of_brightness[static_cast<std::size_t>(v)];
            max_brightness = std::max(max_brightness, v);
        }
    }

    if (max_brightness == 0) {
        // Lens cap on: no histogram can be spread over brightness 0 to 0. Levels 9 and 10 map
        // every sample of the picture to 0, a black picture.
        if (black_level == -1) black_level = darkest_brightness_zero_sample;
        if (white_level == -1) white_level = darkest_brightness_zero_sample + 1;
        return;
    }

    std::array<int, histogram_top + 1> histogram{};
    for (int v = 0; v <= max_brightness; ++v)
        histogram[v * histogram_top / max_brightness] += of_brightness[static_cast<std::size_t>(v)];

    // Each scan stops one bin past the bin where the running count reaches the wanted count.
    if (black_level == -1) {
        int k = 0;
        if (wanted >= 1) {
            std::int64_t sum = 0;
            do sum += histogram[k++];
            while (k <= histogram_top && sum < wanted);
        }
        black_level = level_of_bin(max_brightness, k);
    }
    if (white_level == -1) {
        int k = histogram_top;
        if (wanted >= 1) {
            std::int64_t sum = 0;
            do sum += histogram[k--];
            while (k >= 0 && sum < wanted);
        }
        white_level = level_of_bin(max_brightness, k);
    }
}

}  // namespace pelgrane
