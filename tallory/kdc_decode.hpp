#pragma once
// The uncompressed DC120 picture: 976 sensor rows of 848 one-byte samples, each row stored
// rotated, in a green/red, blue/green mosaic. Puts the samples back in place and rebuilds red,
// green and blue at every sensor position.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tallory {

inline constexpr int kdc_rows = 976;
inline constexpr int kdc_cols = 848;
inline constexpr std::size_t kdc_image_bytes = std::size_t{kdc_rows} * kdc_cols;  // 827648

// A missing sample (the file ends early) reads as this.
inline constexpr std::uint8_t kdc_missing_sample = 255;

// One picture-sized plane of bytes, row-major. A row is a fixed-size span, so an index outside
// it is caught in builds with _GLIBCXX_ASSERTIONS.
class KdcPlane {
public:
    using Row = std::span<std::uint8_t, kdc_cols>;
    using ConstRow = std::span<const std::uint8_t, kdc_cols>;

    KdcPlane() : samples_(kdc_image_bytes) {}

    Row operator[](int y) { return Row(samples_.data() + offset(y), kdc_cols); }
    ConstRow operator[](int y) const { return ConstRow(samples_.data() + offset(y), kdc_cols); }

    std::span<std::uint8_t> bytes() { return samples_; }
    std::span<const std::uint8_t> bytes() const { return samples_; }
    friend bool operator==(const KdcPlane&, const KdcPlane&) = default;

private:
    static std::size_t offset(int y) { return static_cast<std::size_t>(y) * kdc_cols; }
    std::vector<std::uint8_t> samples_;
};

// Everything one conversion needs; allocate once and reuse for any number of pictures.
struct KdcPlanes {
    KdcPlane mosaic, red, green, blue;
};

// Stored row r begins at this many bytes before column 0, counted cyclically: byte i of the
// row belongs in column (i - shift + 848) mod 848. The camera rotates row r by k x r columns,
// with k = 50, 20, 25, 120 for r mod 4 = 0, 1, 2, 3.
constexpr std::array<std::int16_t, kdc_rows> make_kdc_row_shift() {
    constexpr std::array<int, 4> step{50, 20, 25, 120};
    std::array<std::int16_t, kdc_rows> shift{};
    for (int r = 0; r < kdc_rows; ++r)
        shift[r] = static_cast<std::int16_t>((kdc_cols - step[r % 4] * r % kdc_cols) % kdc_cols);
    return shift;
}
inline constexpr std::array<std::int16_t, kdc_rows> kdc_row_shift = make_kdc_row_shift();

// Places the stored rows of `image_data` (the bytes behind the header) into `mosaic`. Bytes
// after the first 827648 are ignored; samples the data does not supply are 255.
void read_sensor_rows(std::span<const std::uint8_t> image_data, KdcPlane& mosaic);

// Fills the three colour planes from the mosaic: each 2 x 2 block first takes its own samples,
// then every position inside rows 2 to 973 and columns 2 to 845 that is not a sample of that
// colour gets the average of its nearest samples of the colour (rounded down).
void reconstruct_colours(const KdcPlane& mosaic, KdcPlane& red, KdcPlane& green, KdcPlane& blue);

}  // namespace tallory
