#pragma once
// The picture coding of the Kodak DC40 and DC50: a 768 x 512 sensor mosaic (G R / B G) in 128
// bands of four rows, each band three gains and then its green, red and blue lines, every line
// predicted from the one before and coded in blocks of 2 x 2 cells with small code tables
// (residuals, runs, literal fields). Red and blue are coded as differences from green, and every
// value goes through a fixed curve to 0..16383 (linear light, 16383 the full level).
//
// The decoder takes the geometry as fixed, never from the file, refuses a gain of 0 and any read
// past the end of the data, and keeps every intermediate value in the 16-bit cells the coding
// defines, so no input can make it read or write outside its buffers or loop. The encoder makes
// the test files: it runs the decoder's own state, so its files decode to exactly the values it
// reports.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace conversion::radc {

inline constexpr int width = 768, height = 512;
inline constexpr std::size_t site_count = std::size_t{width} * height;
inline constexpr int band_count = height / 4;
inline constexpr std::uint16_t full_level = 16383;

// The most bytes a coded picture can take: every block a literal block behind the longest mode
// code (40 bits), every line 192 blocks, and the three gains of each band. Data beyond it is
// never read.
inline constexpr std::size_t max_coded_bytes = (128 * (18 + 4 * 192 * 40) + 7) / 8;  // 491808

// Entry 37400 of a DC50 file's raw IFD as the camera writes it: three rows of four signed
// rationals, the first of each row 0, the other three one row of the matrix from the camera's
// red, green and blue to linear sRGB (each row adds up to 1).
struct SignedRational {
    std::int32_t numerator, denominator;
};
inline constexpr std::array<SignedRational, 12> dc50_matrix_entry{{
    {0, 100000}, {18125, 10000}, {-33650, 100000}, {-47600, 100000},
    {0, 100000}, {-43500, 100000}, {18520, 10000}, {-41700, 100000},
    {0, 100000}, {-67600, 100000}, {-13930, 10000}, {30690, 10000},
}};

// The final curve: a decoded value before it (0 ...) to the picture's value, 0..16383.
std::uint16_t curve(std::uint32_t value);

// Decodes the coded picture that starts at data[0], with literal fields of `literal_bits` (5 or
// 6), into `values` (site_count of them, top row first: the curve's values). Bytes after the
// picture's last bit are not read.
struct Decoded {
    // Why the picture does not decode whole, in plain words ("the data ends in band 17 of 128",
    // "band 3 has a gain of 0"), or an empty text.
    std::string problem;
    // The bands decoded whole, from the top (band_count when the problem is empty): the values of
    // their rows are set, the rest of `values` is left undefined. A band whose data ends part way
    // is not whole.
    int whole_bands = 0;
    bool data_ends = false;  // the problem is that the data ends (the file is cut short)
    bool ok() const { return problem.empty(); }
};
Decoded decode(std::span<const std::uint8_t> data, int literal_bits, std::span<std::uint16_t> values);

// ---- The encoder, for test files ----

// The gains of one band: 1..63 each.
struct Gains {
    int green = 48, red = 48, blue = 48;
};

struct Encoded {
    std::vector<std::uint8_t> data;     // the coded picture, its last byte padded with zero bits
    std::vector<std::uint16_t> values;  // what decode() gives for it (site_count values)
};

// Codes `targets` (site_count values 0..16383, the mosaic's levels after the curve) with the
// given gains for each band (band_count of them) and literal fields of `literal_bits` (5 or 6).
// The coding is lossy; each block takes the choice that comes closest, and the choices use
// every part of the coding: every mode, runs of several groups and runs cut short at a line's
// end, steps, literals.
Encoded encode(std::span<const std::uint16_t> targets, std::span<const Gains> gains,
               int literal_bits);

}  // namespace conversion::radc
