#include "rescue_png.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#ifdef CAMERA_RESCUE_HAVE_SPNG
#include <spng.h>
#endif

namespace camera_rescue {
namespace {

int little16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8);
}

std::int32_t little32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[at]) |
                                     (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
                                     (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
                                     (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
}

// Pixels stored blue, green, red from `first`, rows of width * 3 bytes without padding.
void bgr_rows_to_rgb(std::span<const std::uint8_t> bytes, std::size_t first, int width,
                     int height, bool bottom_up, std::vector<std::uint8_t>& rgb) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    rgb.resize(row_bytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const int stored = bottom_up ? height - 1 - y : y;
        const std::uint8_t* in = bytes.data() + first + row_bytes * static_cast<std::size_t>(stored);
        std::uint8_t* out = rgb.data() + row_bytes * static_cast<std::size_t>(y);
        for (std::size_t x = 0; x < row_bytes; x += 3) {
            out[x] = in[x + 2];
            out[x + 1] = in[x + 1];
            out[x + 2] = in[x];
        }
    }
}

// One row of n bytes filtered into out; prior is the row above, null for the first row (which
// PNG filters as if a row of zeros were above it). Three bytes a pixel: a is the byte three
// before, b the byte above, c the byte above a. The loops run over bytes without branches, so
// that the compiler vectorises them.
void filter_row(PngFilter filter, const std::uint8_t* __restrict row,
                const std::uint8_t* __restrict prior, std::size_t n, std::uint8_t* __restrict out) {
    constexpr std::size_t bpp = 3;
    if (prior == nullptr) {
        // b and c are 0: Up is no filter, Paeth predicts a (Sub), Average a / 2.
        if (filter == PngFilter::up) filter = PngFilter::none;
        if (filter == PngFilter::paeth) filter = PngFilter::sub;
        if (filter == PngFilter::average) {
            for (std::size_t i = 0; i < bpp; ++i) out[i] = row[i];
            for (std::size_t i = bpp; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - (row[i - bpp] >> 1));
            return;
        }
    }
    switch (filter) {
    case PngFilter::none:
        std::memcpy(out, row, n);
        return;
    case PngFilter::sub:
        for (std::size_t i = 0; i < bpp; ++i) out[i] = row[i];
        for (std::size_t i = bpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
        return;
    case PngFilter::up:
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        return;
    case PngFilter::average:
        for (std::size_t i = 0; i < bpp; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
        for (std::size_t i = bpp; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
        return;
    case PngFilter::paeth:
        // With a = c = 0 the predictor is b.
        for (std::size_t i = 0; i < bpp; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        // In 16-bit lanes: every value lies within -510..510.
        for (std::size_t i = bpp; i < n; ++i) {
            const std::int16_t a = row[i - bpp], b = prior[i], c = prior[i - bpp];
            const std::int16_t to_a = static_cast<std::int16_t>(b - c);  // p - a
            const std::int16_t to_b = static_cast<std::int16_t>(a - c);  // p - b
            const std::int16_t to_c = static_cast<std::int16_t>(to_a + to_b);
            const std::int16_t pa = to_a < 0 ? static_cast<std::int16_t>(-to_a) : to_a;
            const std::int16_t pb = to_b < 0 ? static_cast<std::int16_t>(-to_b) : to_b;
            const std::int16_t pc = to_c < 0 ? static_cast<std::int16_t>(-to_c) : to_c;
            // a where pa is the smallest, else b where pb is not above pc, else c.
            const std::int16_t near_ab = pa <= pb ? a : b;
            const std::int16_t least_ab = pa <= pb ? pa : pb;
            out[i] = static_cast<std::uint8_t>(row[i] - (least_ab <= pc ? near_ab : c));
        }
        return;
    }
}

}  // namespace

void filter_rows(int width, int height, std::span<const std::uint8_t> rgb, PngFilter filter,
                 std::vector<std::uint8_t>& out) {
    const std::size_t n = static_cast<std::size_t>(width) * 3;
    out.resize((n + 1) * static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const std::uint8_t* row = rgb.data() + n * y;
        std::uint8_t* line = out.data() + (n + 1) * y;
        line[0] = static_cast<std::uint8_t>(filter);
        filter_row(filter, row, y > 0 ? row - n : nullptr, n, line + 1);
    }
}

void targa_to_rgb(std::span<const std::uint8_t> targa, std::vector<std::uint8_t>& rgb,
                  int& width, int& height) {
    width = little16(targa, 12);
    height = little16(targa, 14);
    const bool top_first = (targa[17] & 0x20) != 0;
    bgr_rows_to_rgb(targa, 18 + targa[0], width, height, !top_first, rgb);
}

void bmp_to_rgb(std::span<const std::uint8_t> bmp, std::vector<std::uint8_t>& rgb, int& width,
                int& height) {
    width = little32(bmp, 18);
    const std::int32_t stored_height = little32(bmp, 22);
    height = stored_height < 0 ? -stored_height : stored_height;
    // tallory's rows are 3816 bytes, a multiple of four: no padding to skip.
    bgr_rows_to_rgb(bmp, static_cast<std::size_t>(little32(bmp, 10)), width, height,
                    stored_height > 0, rgb);
}

#ifdef CAMERA_RESCUE_HAVE_SPNG

bool png_available() { return true; }

bool write_png(std::FILE* output, int width, int height, std::span<const std::uint8_t> rgb) {
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    if (context == nullptr) return false;
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    bool ok = spng_set_png_file(context, output) == 0 && spng_set_ihdr(context, &header) == 0 &&
              spng_encode_image(context, rgb.data(), rgb.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE) == 0;
    spng_ctx_free(context);
    return ok && std::ferror(output) == 0;
}

#else

bool png_available() { return false; }

bool write_png(std::FILE*, int, int, std::span<const std::uint8_t>) { return false; }

#endif

}  // namespace camera_rescue
