#pragma once
// The DC40's and DC50's files: telling them by their camera data, where their coded picture
// lies, its literal width and its colour matrix, and their picture: the decoded mosaic
// (radc.hpp) through the development that every sensor mosaic takes (develop.hpp).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "camera_data.hpp"
#include "develop.hpp"
#include "radc.hpp"

namespace conversion::radc {

enum class Model { none, dc40, dc50 };

// A DC50: the maker's name holds "Kodak" (any letter case) and the model "DC50". A DC40: the
// maker's the same, and the model, without a leading "Kodak " and then "Digital Camera ", is
// "40" ("Digital Camera 40"), or it holds "DC40" as the DC50's does.
Model model_of(const kdc::CameraData& camera);

// The coded picture starts at a fixed byte: 19712 in a DC50 file (after its thumbnail), 1152 in
// a DC40 file, whatever the file's offsets say.
inline constexpr std::size_t dc50_data_offset = 19712, dc40_data_offset = 1152;
// The most bytes of a file that the picture takes.
std::size_t file_bytes_used(Model model);

// The picture shows the mosaic's centred 756 x 504 sites (its outermost columns and rows are
// darker), as many pixels.
inline constexpr int picture_width = 756, picture_height = 504;

// How a file's picture is coded, from its TIFF entries: literal fields of 6 bits where
// CompressedBitsPerPixel's numerator is 243, else 5; the colour matrix of entry 37400 of the
// raw IFD, or where it is missing or damaged the DC50's own (the DC40's sensor is of the same
// kind; no DC40 file was at hand to read one from).
struct Coding {
    int literal_bits = 5;
    ColourMatrix matrix = identity_matrix;
    bool file_matrix = false;  // the matrix is the file's own
};
Coding coding_of(std::span<const std::uint8_t> file);

// The buffers of a DC40 or DC50 picture's decoding, reused from one to the next (its development
// shares the DevelopBuffers of the DC120's).
struct Buffers {
    std::vector<std::uint16_t> values;
    std::vector<float> sites;
};

// The picture of a DC40 or DC50 file into `rgb` (picture_width x picture_height pixels, red,
// green, blue), and how its decoding went (radc::Decoded). A picture that decodes only in part
// (cut short, or a later band with a gain of 0) is developed from the bands it holds whole, the
// sites of the rest neutral and the exposure measured on the rows held; the picture rows that
// draw on those sites are for the caller to paint. No picture when not even the first band
// decodes (whole_bands 0: `rgb` is left as it was).
Decoded develop_file(std::span<const std::uint8_t> file, Model model, Buffers& buffers,
                     DevelopBuffers& develop_buffers, std::vector<std::uint8_t>& rgb);

}  // namespace conversion::radc
