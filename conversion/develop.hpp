#pragma once
// Development: a camera's sensor mosaic to the picture it shows, in 8-bit sRGB. Stage by stage:
//   1. defect sites: a single site far above (or below) all its same-colour neighbours and its
//      nearest neighbours is replaced by the median of its eight same-colour neighbours;
//   2. demosaicing (demosaic.hpp);
//   3. the camera's colour matrix, in linear light;
//   4. an exposure from the picture (its white point the level that the brightest 1 % of its
//      pixels reach, the gain at most 4) and sRGB's transfer curve;
//   5. resampling of the chosen sites to the picture's size with the Catmull-Rom cubic (widened
//      where it shrinks), done on the encoded levels, which keeps its small overshoot out of
//      sight in the shadows.
// No white balance: the matrix alone sets the colours. Every step is IEEE arithmetic (+ - * /
// and sqrt) in a fixed order, so the bytes are the same on every target.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "camera_data.hpp"
#include "demosaic.hpp"

namespace conversion {

// A camera's colour matrix: row r gives linear sRGB colour r (red, green, blue) from the
// camera's linear red, green and blue.
using ColourMatrix = std::array<std::array<float, 3>, 3>;
inline constexpr ColourMatrix identity_matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
// The matrix every DC120 file records (tag 0x9218), for files whose own is missing or unusable.
inline constexpr ColourMatrix dc120_matrix{{{1.4815f, -0.3210f, -0.1605f},
                                            {-0.0495f, 1.2640f, -0.2145f},
                                            {0.0545f, -0.3985f, 1.3440f}}};

// The matrix of a file's tag 0x9218 (rows of an offset and three coefficients), when it is one
// to use: every offset 0, every coefficient within -4..4, and every row summing to 1 within
// 0.02 (so that white stays white). Nothing otherwise (a matrix of zeros, for one).
std::optional<ColourMatrix> usable_matrix(const std::array<kdc::SignedRational, 12>& tag);

struct Development {
    ColourMatrix matrix = identity_matrix;
    // The sites the picture shows: a rectangle of the mosaic.
    int crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
    // The picture's size: the crop resampled to it.
    int width = 0, height = 0;
    // The rows of the crop, from its top, that the exposure is measured on: those the camera file
    // holds, where it is cut short or damaged part way. 0: all of the crop's rows.
    int measured_rows = 0;
};

// The buffers of a development, reused from one to the next; not to be shared by threads
// developing at once.
struct DevelopBuffers {
    std::vector<float> sites, red, green, blue, scratch;
    std::vector<float> toned;       // the last few crop rows through the curve, a ring
    std::vector<float> rows, quad;  // four rows of the vertical pass, and side by side (each colour)
    std::vector<float> tone;        // sRGB's curve at tone_steps + 1 levels, made on first use
    std::vector<float> weights, down_weights;
    std::vector<int> first, down_first;
    std::vector<int> levels;  // a row's linear levels as steps of the tone table
};

// The levels of the tone table: linear light 0..1 in steps of 1 / tone_steps.
inline constexpr int tone_steps = 65535;

// sRGB's transfer curve at linear level x (0..1), computed with + - * / and sqrt only.
double srgb_encode(double x);

// Mends the defect sites of `mosaic` into `out` (its size); the rest is copied. Sites within two
// of the mosaic's edges are kept as they are. Returns how many were mended.
int mend_defects(const Mosaic& mosaic, std::span<float> out);

// The stages after demosaicing, which develop() runs in turn (and the benchmarks one by one).
// The gain that brings the white point (the level of the brightest 1 % of the pixels' largest
// colour, after the matrix) to 1, from every second pixel of every second row of the crop of
// planes `width` sites wide.
float exposure_gain(const Development& development, int width, std::span<const float> red,
                    std::span<const float> green, std::span<const float> blue);
// The crop of buffers.red, green and blue (`width` sites wide) through the matrix with `gain`,
// the transfer curve and the resampling into `rgb` (as develop's).
void render(const Development& development, int width, float gain, DevelopBuffers& buffers,
            std::span<std::uint8_t> rgb);

// Develops `mosaic` into `rgb` (development.width * development.height * 3 bytes: red, green,
// blue, top row first). The crop must lie inside the mosaic and the sizes be positive. Same bytes
// on every target.
void develop(const Mosaic& mosaic, const Development& development, DevelopBuffers& buffers,
             std::span<std::uint8_t> rgb);

}  // namespace conversion
