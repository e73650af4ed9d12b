#include <cstring>

#include "compressed_picture.hpp"

namespace tallory {

void unpack_packed_row(std::span<const std::uint8_t, packed_row_bytes> rgb, int r,
                       std::span<std::uint8_t> image_data) {
    std::uint8_t even[kdc_cols], odd[kdc_cols];  // sensor rows 2r and 2r + 1, in place
    const std::uint8_t* p = rgb.data();
    for (int x = 0; x < kdc_cols; x += 2, p += 6) {
        // p[0..2] = R0 G0 B0, p[3..5] = R1 G1 B1. Halving 2 x G gives G back.
        even[x] = p[1];
        even[x + 1] = static_cast<std::uint8_t>((p[0] + p[3]) / 2);
        odd[x] = static_cast<std::uint8_t>((p[2] + p[5]) / 2);
        odd[x + 1] = p[4];
    }
    // Stored byte i of row y holds column (i - shift + 848) mod 848: the row's column 0 goes to
    // stored byte `shift`.
    const auto store = [&](const std::uint8_t* placed, int y) {
        const auto shift = static_cast<std::size_t>(kdc_row_shift[static_cast<std::size_t>(y)]);
        std::uint8_t* stored = image_data.subspan(static_cast<std::size_t>(y) * kdc_cols, kdc_cols).data();
        std::memcpy(stored + shift, placed, kdc_cols - shift);
        std::memcpy(stored, placed + (kdc_cols - shift), shift);
    };
    store(even, 2 * r);
    store(odd, 2 * r + 1);
}

void unpack_packed_sums(std::span<const std::uint8_t, packed_row_bytes> rgb, int r,
                        std::span<std::uint16_t> sums) {
    std::uint16_t* even = sums.subspan(std::size_t(2 * r) * kdc_cols, kdc_cols).data();
    std::uint16_t* odd = sums.subspan(std::size_t(2 * r + 1) * kdc_cols, kdc_cols).data();
    const std::uint8_t* p = rgb.data();
    for (int x = 0; x < kdc_cols; x += 2, p += 6) {
        even[x] = static_cast<std::uint16_t>(2 * p[1]);
        even[x + 1] = static_cast<std::uint16_t>(p[0] + p[3]);
        odd[x] = static_cast<std::uint16_t>(p[2] + p[5]);
        odd[x + 1] = static_cast<std::uint16_t>(2 * p[4]);
    }
}

}  // namespace tallory
