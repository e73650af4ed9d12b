#include "bmp.hpp"

#include <algorithm>

namespace tallory {
const std::array<std::uint8_t, 256>& bmp_tone_table() { return bmp_tone_curve; }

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
