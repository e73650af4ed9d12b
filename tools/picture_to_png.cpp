// picture_to_png: puts converted pictures (Targa, BMP or JPEG) side by side in one PNG, each
// scaled to the same height, for viewing them anywhere and for the README's picture.
//
//   picture_to_png [--bits N] <out.png> <height> <picture>...
//
// --bits N keeps N bits of every channel (1 to 8, default 8): the sensor noise in the pictures
// costs a PNG dearly, and 5 bits take away most of it while the scene looks the same.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

namespace {

constexpr int gap = 8;                    // pixels between two pictures
constexpr unsigned char gap_grey = 0xFF;  // white, like a page

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

bool parse_int(const char* text, int low, int high, int& value) {
    const std::string_view word(text);
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size() && value >= low && value <= high;
}

// The nearest of the 2^bits evenly spaced levels from 0 to 255.
unsigned char posterise(unsigned char value, int bits) {
    const int steps = (1 << bits) - 1;
    const int level = (value * steps + 127) / 255;
    return static_cast<unsigned char>((level * 255 + steps / 2) / steps);
}

}  // namespace

int main(int argc, char** argv) {
    int bits = 8, first = 1;
    if (argc > 2 && std::string_view(argv[1]) == "--bits") {
        if (!parse_int(argv[2], 1, 8, bits)) first = argc;  // refused below
        first += 2;
    }
    int height = 0;
    if (argc - first < 3 || !parse_int(argv[first + 1], 1, 4096, height)) {
        std::fputs("Usage: picture_to_png [--bits 1..8] <out.png> <height 1..4096> <picture.tga|.bmp|.jpg>...\n", stderr);
        return 2;
    }
    std::vector<Picture> pictures;
    int total_width = 0;
    for (int i = first + 2; i < argc; ++i) {
        int w = 0, h = 0, channels = 0;
        unsigned char* pixels = stbi_load(argv[i], &w, &h, &channels, 3);
        if (pixels == nullptr) {
            std::fprintf(stderr, "picture_to_png: can't read %s: %s\n", argv[i], stbi_failure_reason());
            return 1;
        }
        Picture p;
        p.height = height;
        p.width = std::max(1, static_cast<int>(static_cast<long long>(w) * height / h));
        p.rgb.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
        const int ok = stbir_resize_uint8_srgb(pixels, w, h, 0, p.rgb.data(), p.width, p.height, 0, 3,
                                               STBIR_ALPHA_CHANNEL_NONE, 0);
        stbi_image_free(pixels);
        if (!ok) {
            std::fprintf(stderr, "picture_to_png: can't scale %s\n", argv[i]);
            return 1;
        }
        total_width += p.width + (pictures.empty() ? 0 : gap);
        pictures.push_back(std::move(p));
    }

    std::vector<unsigned char> sheet(static_cast<std::size_t>(total_width) * static_cast<std::size_t>(height) * 3, gap_grey);
    int left = 0;
    for (const auto& p : pictures) {
        for (int y = 0; y < height; ++y) {
            std::copy_n(p.rgb.begin() + static_cast<std::ptrdiff_t>(y) * p.width * 3, p.width * 3,
                        sheet.begin() + (static_cast<std::ptrdiff_t>(y) * total_width + left) * 3);
        }
        left += p.width + gap;
    }
    if (bits < 8) {
        for (auto& value : sheet) value = posterise(value, bits);
    }
    stbi_write_png_compression_level = 9;
    if (!stbi_write_png(argv[first], total_width, height, 3, sheet.data(), total_width * 3)) {
        std::fprintf(stderr, "picture_to_png: can't write %s\n", argv[first]);
        return 1;
    }
    return 0;
}
