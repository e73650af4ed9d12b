#include "develop.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace conversion {

// A first development: no defect mending, the matrix, a square-root tone, nearest sites.
void develop(const Mosaic& mosaic, const Development& d, DevelopBuffers& buffers,
             std::span<std::uint8_t> rgb) {
    const std::size_t n = std::size_t(mosaic.width) * std::size_t(mosaic.height);
    buffers.red.resize(n);
    buffers.green.resize(n);
    buffers.blue.resize(n);
    demosaic(mosaic, buffers.red, buffers.green, buffers.blue, buffers.scratch);
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const int sx = d.crop_x + int((long long)x * d.crop_width / d.width);
            const int sy = d.crop_y + int((long long)y * d.crop_height / d.height);
            const std::size_t i = std::size_t(sy) * std::size_t(mosaic.width) + std::size_t(sx);
            const float camera[3] = {buffers.red[i], buffers.green[i], buffers.blue[i]};
            for (int c = 0; c < 3; ++c) {
                const auto& row = d.matrix[std::size_t(c)];
                float v = row[0] * camera[0];
                v += row[1] * camera[1];
                v += row[2] * camera[2];
                v = std::clamp(v, 0.0f, 1.0f);
                rgb[(std::size_t(y) * std::size_t(d.width) + std::size_t(x)) * 3 + std::size_t(c)] =
                    static_cast<std::uint8_t>(std::sqrt(v) * 255.0f + 0.5f);
            }
        }
}

}  // namespace conversion
