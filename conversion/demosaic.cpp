#include "demosaic.hpp"

#include <cstddef>

namespace conversion {
namespace {

// G R / B G: which colour site (x, y) measured (0 red, 1 green, 2 blue).
int colour_at(int x, int y) {
    if ((y & 1) == 0) return (x & 1) == 0 ? 1 : 0;
    return (x & 1) == 0 ? 2 : 1;
}

}  // namespace

// Bilinear interpolation: each missing colour the mean of the nearest sites of that colour
// inside the mosaic.
void demosaic(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
              std::span<float> blue, std::vector<float>&) {
    const int w = mosaic.width, h = mosaic.height;
    const auto at = [&](int x, int y) { return mosaic.sites[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
    std::span<float> planes[3] = {red, green, blue};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const int own = colour_at(x, y);
            for (int c = 0; c < 3; ++c) {
                if (c == own) {
                    planes[c][i] = at(x, y);
                    continue;
                }
                float sum = 0;
                int count = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        if (colour_at(nx, ny) != c) continue;
                        sum += at(nx, ny);
                        ++count;
                    }
                planes[c][i] = count > 0 ? sum / float(count) : 0.0f;
            }
        }
}

}  // namespace conversion
