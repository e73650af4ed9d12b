#pragma once
// Demosaicing: red, green and blue at every site of a sensor mosaic whose sites each measured one
// of them. The mosaics of the Kodak cameras read here are laid out G R on even rows and B G on
// odd rows (row 0 starts with a green site, then red; row 1 with blue, then green).

#include <span>
#include <vector>

namespace conversion {

// The sites of a sensor mosaic: width x height (both even, at least 2), row-major, G R on even
// rows and B G on odd rows, each site's level in linear light, 1 the sensor's full level (levels
// may lie a little outside 0..1).
struct Mosaic {
    int width = 0, height = 0;
    std::span<const float> sites;  // width * height
};

// Fills `red`, `green` and `blue` (width * height each, row-major) with every site's three
// colours: each site keeps its own measured level in its own colour. `scratch` is work space the
// function sizes as it needs (reused from one call to the next). Same results on every target.
void demosaic(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
              std::span<float> blue, std::vector<float>& scratch);

}  // namespace conversion
