#pragma once
// Development: a camera's sensor mosaic to the picture it shows, in 8-bit sRGB. Stage by stage:
// the mosaic's defect sites mended from their neighbours, demosaicing (demosaic.hpp), the
// camera's colour matrix in linear light, an exposure and sRGB's transfer curve, and resampling
// of the chosen sites to the picture's size.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "demosaic.hpp"

namespace conversion {

// A camera's colour matrix: row r gives linear sRGB colour r (red, green, blue) from the
// camera's linear red, green and blue.
using ColourMatrix = std::array<std::array<float, 3>, 3>;
inline constexpr ColourMatrix identity_matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

struct Development {
    ColourMatrix matrix = identity_matrix;
    // The sites the picture shows: a rectangle of the mosaic.
    int crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
    // The picture's size: the crop resampled to it.
    int width = 0, height = 0;
};

// The buffers of a development, reused from one to the next; not to be shared by threads
// developing at once.
struct DevelopBuffers {
    std::vector<float> sites, red, green, blue, scratch;
};

// Develops `mosaic` into `rgb` (development.width * development.height * 3 bytes: red, green,
// blue, top row first). The crop must lie inside the mosaic and the sizes be positive. Same bytes
// on every target.
void develop(const Mosaic& mosaic, const Development& development, DevelopBuffers& buffers,
             std::span<std::uint8_t> rgb);

}  // namespace conversion
