#include "bmp.hpp"

#include <algorithm>
#include <cmath>

namespace tallory {
namespace {

std::array<std::uint8_t, 256> make_tone_table() {
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        // The value lies in 0 to 255.5, so the conversion is in range.
        const double level = 255.0 * std::pow(v / 255.0, 1.0 / 1.7) + 0.5;
        table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(static_cast<int>(level));
    }
    return table;
}

}  // namespace

const std::array<std::uint8_t, 256>& bmp_tone_table() {
    static const std::array<std::uint8_t, 256> table = make_tone_table();
    return table;
}

void write_bmp(const KdcPlane& red, const KdcPlane& green, const KdcPlane& blue,
               std::vector<std::uint8_t>& bmp) {
    const auto& tone = bmp_tone_table();
    bmp.resize(bmp_file_bytes);
    std::copy(bmp_header.begin(), bmp_header.end(), bmp.begin());
    std::uint8_t* out = bmp.data() + bmp_header.size();
    auto mean = [](std::uint8_t a, std::uint8_t b) { return (a + b) / 2; };
    // The last sensor row is the first stored, so sensor row 0 is the top of the picture.
    for (int y = kdc_rows - 1; y >= 0; --y) {
        const auto r = red[y], g = green[y], b = blue[y];
        for (int x = 0; x < kdc_cols; x += 2) {
            // Sensor columns x and x + 1 become three pixels, the middle one their mean taken
            // before the tone curve; bytes in blue, green, red order.
            *out++ = tone[b[x]];
            *out++ = tone[g[x]];
            *out++ = tone[r[x]];
            *out++ = tone[mean(b[x], b[x + 1])];
            *out++ = tone[mean(g[x], g[x + 1])];
            *out++ = tone[mean(r[x], r[x + 1])];
            *out++ = tone[b[x + 1]];
            *out++ = tone[g[x + 1]];
            *out++ = tone[r[x + 1]];
        }
    }
}

void kdc_to_bmp(std::span<const std::uint8_t> image_data, KdcPlanes& planes,
                std::vector<std::uint8_t>& bmp) {
    read_sensor_rows(image_data, planes.mosaic);
    reconstruct_colours(planes.mosaic, planes.red, planes.green, planes.blue);
    write_bmp(planes.red, planes.green, planes.blue, bmp);
}

std::vector<std::uint8_t> kdc_to_bmp(std::span<const std::uint8_t> image_data) {
    KdcPlanes planes;
    std::vector<std::uint8_t> bmp;
    kdc_to_bmp(image_data, planes, bmp);
    return bmp;
}

}  // namespace tallory
