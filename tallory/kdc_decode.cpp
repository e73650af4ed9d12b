#include "kdc_decode.hpp"

#include <algorithm>

namespace tallory {

void read_sensor_rows(std::span<const std::uint8_t> image_data, KdcPlane& mosaic) {
    std::array<std::uint8_t, kdc_cols> stored;
    for (int r = 0; r < kdc_rows; ++r) {
        const std::size_t start = static_cast<std::size_t>(r) * kdc_cols;
        const std::size_t present =
            start < image_data.size() ? std::min<std::size_t>(kdc_cols, image_data.size() - start) : 0;
        std::copy_n(image_data.begin() + static_cast<std::ptrdiff_t>(std::min(start, image_data.size())),
                    present, stored.begin());
        std::fill(stored.begin() + static_cast<std::ptrdiff_t>(present), stored.end(),
                  kdc_missing_sample);
        // Stored byte `shift` is the one that belongs in column 0.
        const auto shift = static_cast<std::ptrdiff_t>(kdc_row_shift[r]);
        std::rotate_copy(stored.begin(), stored.begin() + shift, stored.end(), mosaic[r].begin());
    }
}

void reconstruct_colours(const KdcPlane& mosaic, KdcPlane& red, KdcPlane& green, KdcPlane& blue) {
    const KdcPlane& m = mosaic;
    auto avg2 = [](int a, int b) { return static_cast<std::uint8_t>((a + b) / 2); };
    auto avg4 = [](int a, int b, int c, int d) {
        return static_cast<std::uint8_t>((a + b + c + d) / 4);
    };

    // Block fill: every 2 x 2 block (green red / blue green) takes its own samples.
    for (int y = 0; y < kdc_rows; y += 2) {
        const auto top = m[y], bottom = m[y + 1];
        auto r0 = red[y], r1 = red[y + 1], g0 = green[y], g1 = green[y + 1];
        auto b0 = blue[y], b1 = blue[y + 1];
        for (int x = 0; x < kdc_cols; x += 2) {
            r0[x] = r0[x + 1] = r1[x] = r1[x + 1] = top[x + 1];
            g0[x] = g0[x + 1] = top[x];
            g1[x] = g1[x + 1] = bottom[x + 1];
            b0[x] = b0[x + 1] = b1[x] = b1[x + 1] = bottom[x];
        }
    }

    // Red sites are (even y, odd x): spread each to its left, below and below-left. Green at
    // a red site is the mean of its four green neighbours.
    for (int y = 2; y <= 972; y += 2) {
        const auto above = m[y - 1], row = m[y], below = m[y + 1], next = m[y + 2];
        auto r0 = red[y], r1 = red[y + 1];
        auto g = green[y];
        for (int x = 3; x <= 845; x += 2) {
            r0[x - 1] = avg2(row[x - 2], row[x]);
            r1[x] = avg2(row[x], next[x]);
            r1[x - 1] = avg4(row[x - 2], row[x], next[x - 2], next[x]);
            g[x] = avg4(row[x - 1], row[x + 1], above[x], below[x]);
        }
    }

    // Blue sites are (odd y, even x): spread each to its right, above and above-right; green
    // there is again the mean of the four green neighbours.
    for (int y = 3; y <= 973; y += 2) {
        const auto previous = m[y - 2], above = m[y - 1], row = m[y], below = m[y + 1];
        auto b0 = blue[y - 1], b1 = blue[y];
        auto g = green[y];
        for (int x = 2; x <= 844; x += 2) {
            g[x] = avg4(row[x - 1], row[x + 1], above[x], below[x]);
            b1[x + 1] = avg2(row[x], row[x + 2]);
            b0[x] = avg2(row[x], previous[x]);
            b0[x + 1] = avg4(row[x], row[x + 2], previous[x], previous[x + 2]);
        }
    }
}

}  // namespace tallory
