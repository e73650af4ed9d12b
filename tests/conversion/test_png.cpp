// The PNG encoder: every filter with both compressors read back pixel for pixel by two
// independent decoders (stb_image and libspng), on small pictures that reach the filters' edges
// (one row, one column, values at both ends of the byte, ties of the Paeth predictor), on
// pictures that reach the photo coder's (noise it must store, long runs, several blocks, a code
// at deflate's length limit) and on a real DC20 picture; the file's chunks; its size against
// libspng's own zlib level 6; write errors.
#include <gtest/gtest.h>

#include <spng.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "conversion.hpp"
#include "sample_files.hpp"

namespace {

using conversion::PngCoder;
using conversion::PngFilter;
using conversion::PngSettings;
using Bytes = std::vector<std::uint8_t>;

struct Picture {
    const char* name;
    int width, height;
    Bytes rgb;
};

// Bytes drawn from `values`, the same for the same seed.
Picture drawn(const char* name, int width, int height, std::vector<std::uint8_t> values,
              std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    for (auto& b : rgb) b = values[pick(random)];
    return {name, width, height, rgb};
}

Picture dc20_picture() {
    conversion::Workspace space;
    const conversion::Converted done = conversion::convert(
        conversion::CameraKind::dc20,
        sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 1), {}, space);
    EXPECT_TRUE(done.ok());
    const auto& [width, height, rgb] = done.picture;
    return {"DC20 picture", width, height, Bytes(rgb.begin(), rgb.end())};
}

// Bytes whose counts follow the Fibonacci numbers (1, 1, 2, 3, 5, ...: 24 values, from 0 up
// in steps of 9), in random order, so that filtered with None their Huffman code would need
// 23 bits (deflate allows 15); 333 wide (no multiple of 2, 4 or 8), 1,000 bytes a row.
Picture skewed() {
    Bytes values;
    std::uint32_t a = 1, b = 1;
    for (int k = 0; k < 24; ++k) {
        values.insert(values.end(), a, static_cast<std::uint8_t>(9 * k));
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::mt19937 random(8);
    std::shuffle(values.begin(), values.end(), random);
    const int width = 333;
    const int height = static_cast<int>(values.size() / (width * 3));
    values.resize(static_cast<std::size_t>(width) * height * 3);
    return {"skewed counts", width, height, values};
}

// Rows of one colour, rows of noise, rows that repeat the one above, and runs of every length
// from 1 to 700 pixels (matches across the 258 bytes of one and up to its pieces' edges), in
// 397 x 120 pixels (two blocks of the photo coder).
Picture runs_and_noise() {
    const int width = 397, height = 120;
    const std::size_t n = static_cast<std::size_t>(width) * 3;
    Bytes rgb(n * height);
    std::mt19937 random(9);
    int run = 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rgb.data() + n * static_cast<std::size_t>(y);
        if (y % 10 == 3 && y > 0) {
            std::copy(row - n, row, row);  // the row above again
            continue;
        }
        for (std::size_t x = 0; x < n;) {
            if (y % 10 == 7) {  // noise
                row[x++] = static_cast<std::uint8_t>(random());
                continue;
            }
            const std::uint8_t r = static_cast<std::uint8_t>(random()), g = static_cast<std::uint8_t>(random()),
                               bl = static_cast<std::uint8_t>(random());
            for (int k = 0; k < run && x < n; ++k) {
                row[x++] = r;
                if (x < n) row[x++] = g;
                if (x < n) row[x++] = bl;
            }
            run = run % 700 + 1;
        }
    }
    return {"runs and noise", width, height, rgb};
}

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> all = [] {
        std::vector<Picture> v;
        v.push_back({"one pixel", 1, 1, {200, 3, 255}});
        std::vector<std::uint8_t> every(256);
        for (int i = 0; i < 256; ++i) every[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        v.push_back(drawn("one row", 37, 1, every, 1));
        v.push_back(drawn("one column", 1, 41, every, 2));
        v.push_back(drawn("any bytes", 64, 48, every, 3));
        // Few, extreme values: the Paeth predictor's ties and the wrap of every filter.
        v.push_back(drawn("extremes and ties", 53, 47, {0, 1, 127, 128, 129, 254, 255}, 4));
        v.push_back(drawn("flat", 20, 10, {77}, 5));
        v.push_back(skewed());
        v.push_back(runs_and_noise());
        v.push_back(drawn("flat, two blocks", 401, 115, {200}, 6));
        v.push_back(drawn("noise, two blocks", 260, 180, every, 7));
        v.push_back(dc20_picture());
        return v;
    }();
    return all;
}

struct Decoded {
    int width = 0, height = 0;
    Bytes rgb;
};

Decoded with_stb(std::span<const std::uint8_t> png) {
    Decoded d;
    int channels = 0;
    stbi_uc* data = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &d.width,
                                          &d.height, &channels, 3);
    if (data == nullptr) return {};
    d.rgb.assign(data, data + static_cast<std::size_t>(d.width) * d.height * 3);
    stbi_image_free(data);
    return d;
}

// libspng checks every chunk's CRC and the zlib stream's checksum as it decodes.
Decoded with_spng(std::span<const std::uint8_t> png) {
    Decoded d;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_ihdr ihdr{};
    std::size_t size = 0;
    if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
        ihdr.bit_depth == 8 && ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
        d.rgb.resize(size);
        if (spng_decode_image(ctx, d.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0) {
            d.width = static_cast<int>(ihdr.width);
            d.height = static_cast<int>(ihdr.height);
        } else {
            d.rgb.clear();
        }
    }
    spng_ctx_free(ctx);
    return d;
}

// The signature, IHDR first, and the file ending in the IEND chunk exactly.
void expect_chunks(std::span<const std::uint8_t> png, int width, int height) {
    ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
    const Bytes start(png.begin(), png.begin() + 33);
    const Bytes want_start{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                           'I', 'H', 'D', 'R', 0, 0,
                           static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
                           0, 0,
                           static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                           8, 2, 0, 0, 0};
    EXPECT_EQ(Bytes(start.begin(), start.begin() + 29), want_start);
    EXPECT_EQ(Bytes(png.end() - 12, png.end()),
              (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(Png, EveryFilterReadsBackPixelForPixel) {
    if (!conversion::png_available()) GTEST_SKIP() << "built without PNG output";
    const PngFilter filters[] = {PngFilter::none,    PngFilter::sub,   PngFilter::up,
                                 PngFilter::average, PngFilter::paeth, PngFilter::adaptive};
    const PngSettings coders[] = {{PngFilter::none, PngCoder::photo, 1},
                                  {PngFilter::none, PngCoder::library, 1},
                                  {PngFilter::none, PngCoder::library, 6}};
    Bytes work;
    for (const Picture& p : pictures()) {
        for (PngFilter filter : filters) {
            for (PngSettings settings : coders) {
                settings.filter = filter;
                SCOPED_TRACE(std::string(p.name) + ", filter " +
                             std::to_string(static_cast<int>(filter)) + ", " +
                             (settings.coder == PngCoder::photo ? "photo coder" : "libdeflate level " + std::to_string(settings.level)));
                const auto png = conversion::encode_png(p.width, p.height, p.rgb, settings, work);
                ASSERT_FALSE(png.empty());
                expect_chunks(png, p.width, p.height);
                for (const Decoded& d : {with_stb(png), with_spng(png)}) {
                    EXPECT_EQ(d.width, p.width);
                    EXPECT_EQ(d.height, p.height);
                    EXPECT_TRUE(d.rgb == p.rgb);
                }
            }
        }
    }
}

TEST(Png, PaethAndAveragePredictAsTheirFormulasForEveryByte) {
    // Every a (left), b (above) and c (above left): each pair of pixels of a two-row picture
    // holds three of them, c and a in the left pixel's channels above and below, b above the
    // right pixel, whose filtered byte is then x - Paeth(a, b, c), or x - (a + b) / 2 for
    // Average. One picture for each c.
    constexpr int pairs = (256 * 256 + 2) / 3;
    const int width = 2 * pairs;
    const std::size_t n = static_cast<std::size_t>(width) * 3;
    Bytes rgb(2 * n), paeth(conversion::filtered_bytes(width, 2)), average(paeth.size());
    const auto right = [](int t) { return static_cast<std::size_t>(t / 3) * 6 + static_cast<std::size_t>(t % 3) + 3; };
    long wrong_paeth = 0, wrong_average = 0;
    for (int c = 0; c < 256; ++c) {
        for (int t = 0; t < 3 * pairs; ++t) {
            const std::size_t left = right(t) - 3;
            rgb[left] = static_cast<std::uint8_t>(c);                 // c, above left
            rgb[n + left] = static_cast<std::uint8_t>(t % 256);        // a, left
            rgb[left + 3] = static_cast<std::uint8_t>(t / 256 % 256);  // b, above
            rgb[n + left + 3] = static_cast<std::uint8_t>(t * 7);      // x
        }
        conversion::filter_rows(width, 2, rgb, PngFilter::paeth, paeth);
        conversion::filter_rows(width, 2, rgb, PngFilter::average, average);
        for (int t = 0; t < 256 * 256; ++t) {
            const int a = t % 256, b = t / 256;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const std::size_t at = n + 2 + right(t);  // after the first row and both type bytes
            wrong_paeth += paeth[at] != static_cast<std::uint8_t>(t * 7 - predicted);
            if (c == 0) wrong_average += average[at] != static_cast<std::uint8_t>(t * 7 - (a + b) / 2);
        }
    }
    EXPECT_EQ(wrong_paeth, 0);
    EXPECT_EQ(wrong_average, 0);
}

TEST(Png, AdaptiveFilteringPicksDifferentFiltersForDifferentRows) {
    // A flat row: Sub leaves only its first pixel (Paeth, the same on the first row, ties and
    // comes later). The same row again: Up leaves nothing (Paeth ties again).
    const int width = 16;
    Bytes rgb(static_cast<std::size_t>(width) * 3 * 2, 90);
    Bytes filtered(conversion::filtered_bytes(width, 2));
    conversion::filter_rows(width, 2, rgb, PngFilter::adaptive, filtered);
    EXPECT_EQ(filtered[0], static_cast<std::uint8_t>(PngFilter::sub));
    EXPECT_EQ(filtered[1 + width * 3], static_cast<std::uint8_t>(PngFilter::up));
}

TEST(Png, AdaptiveFilteringTakesTheFirstSmallestSumOfMagnitudes) {
    // Rows longer than 256 bytes of noise, of bytes near 128 (magnitude 128 at most, the largest),
    // and a mix; every row's filter must be the first of none, sub, up, average, paeth whose
    // bytes, read as signed numbers, have the smallest sum of magnitudes, and its bytes those of
    // that filter.
    const int width = 301;
    const std::size_t n = static_cast<std::size_t>(width) * 3;
    std::mt19937 random(7);
    std::vector<Bytes> rows;
    for (int k = 0; k < 6; ++k) {
        Bytes row(n);
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned r = random();
            row[i] = k % 3 == 0   ? static_cast<std::uint8_t>(r)
                     : k % 3 == 1 ? static_cast<std::uint8_t>(r % 2 == 0 ? 0 : 128)
                                  : static_cast<std::uint8_t>(i < n / 2 ? r % 5 : 128 + r % 3);
        }
        rows.push_back(row);
    }
    Bytes rgb;
    for (const Bytes& row : rows) rgb.insert(rgb.end(), row.begin(), row.end());
    const int height = static_cast<int>(rows.size());
    std::vector<Bytes> each;
    for (int f = 0; f <= 4; ++f) {
        Bytes filtered(conversion::filtered_bytes(width, height));
        conversion::filter_rows(width, height, rgb, static_cast<PngFilter>(f), filtered);
        each.push_back(filtered);
    }
    Bytes adaptive(conversion::filtered_bytes(width, height));
    conversion::filter_rows(width, height, rgb, PngFilter::adaptive, adaptive);
    for (int y = 0; y < height; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        const std::size_t at = (n + 1) * static_cast<std::size_t>(y);
        int best = 0;
        long best_sum = -1;
        for (int f = 0; f <= 4; ++f) {
            long sum = 0;
            for (std::size_t i = 1; i <= n; ++i) sum += std::abs(static_cast<std::int8_t>(each[f][at + i]));
            if (best_sum < 0 || sum < best_sum) {
                best = f;
                best_sum = sum;
            }
        }
        EXPECT_EQ(adaptive[at], best);
        EXPECT_TRUE(std::equal(adaptive.begin() + static_cast<std::ptrdiff_t>(at),
                               adaptive.begin() + static_cast<std::ptrdiff_t>(at + n + 1),
                               each[best].begin() + static_cast<std::ptrdiff_t>(at)));
    }
}

TEST(Png, DefaultSettingsStayWithinATenthOfZlibLevel6) {
    if (!conversion::png_available()) GTEST_SKIP() << "built without PNG output";
    // The reference: libspng with every option left alone (zlib level 6, adaptive filtering).
    const Picture& p = pictures().back();
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(p.width);
    ihdr.height = static_cast<std::uint32_t>(p.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    ASSERT_EQ(spng_encode_image(ctx, p.rgb.data(), p.rgb.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE), 0);
    std::size_t reference = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(ctx, &reference, &error);
    std::free(buffer);
    spng_ctx_free(ctx);
    ASSERT_GT(reference, 0u);

    Bytes work;
    const auto png = conversion::encode_png(p.width, p.height, p.rgb, PngSettings{}, work);
    EXPECT_LE(static_cast<double>(png.size()), 1.10 * static_cast<double>(reference))
        << png.size() << " bytes against " << reference;
}

TEST(Png, PhotoCoderStoresWhatItCannotShrink) {
    if (!conversion::png_available()) GTEST_SKIP() << "built without PNG output";
    // Noise: a Huffman code of every byte value is no shorter than the bytes, so the image data
    // is stored (blocks of up to 65,535 bytes, five bytes before each), not made larger.
    const Picture& noise = pictures()[pictures().size() - 2];
    Bytes work;
    const auto png = conversion::encode_png(noise.width, noise.height, noise.rgb,
                                            PngSettings{PngFilter::none}, work);
    const std::size_t n = conversion::filtered_bytes(noise.width, noise.height);
    const std::size_t stored = 2 + 5 * ((n + 65534) / 65535) + n + 4;
    EXPECT_EQ(png.size(), 8 + 25 + 12 + stored + 12);
}

// The CRC-32 of a file, bit by bit, as the ZIP format defines it.
std::uint32_t crc32_bitwise(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320 : 0);
    }
    return ~crc;
}

// The file's CRC from its chunks' CRCs: pictures of every size here, with and without extra
// chunks, and every cut of a small file (a part of a chunk is read as it is).
TEST(Png, FileCrcFromTheChunksIsTheFilesCrc) {
    if (!conversion::png_available()) GTEST_SKIP() << "built without PNG output";
    const Bytes text{'C', 'r', 'e', 'a', 't', 'i', 'o', 'n', ' ', 'T', 'i', 'm', 'e', 0, '1', '9', '9', '7'};
    const std::vector<conversion::PngChunk> extra{{{'t', 'E', 'X', 't'}, text}, {{'e', 'X', 'I', 'f'}, {}}};
    Bytes work;
    for (const Picture& p : pictures()) {
        for (bool with_extra : {false, true}) {
            const auto png = conversion::encode_png(p.width, p.height, p.rgb, PngSettings{}, work,
                                                    with_extra ? std::span(extra) : std::span<const conversion::PngChunk>());
            ASSERT_FALSE(png.empty()) << p.name;
            EXPECT_EQ(conversion::png_file_crc(png), crc32_bitwise(png)) << p.name << (with_extra ? " with chunks" : "");
        }
    }
    const Picture& small = pictures()[1];  // one row
    const auto png = conversion::encode_png(small.width, small.height, small.rgb, PngSettings{}, work, extra);
    for (std::size_t cut = 0; cut <= png.size(); ++cut)
        ASSERT_EQ(conversion::png_file_crc(png.first(cut)), crc32_bitwise(png.first(cut))) << cut << " bytes";
}

TEST(Png, PicturesAndSettingsOutOfRangeGiveNoFile) {
    if (!conversion::png_available()) GTEST_SKIP() << "built without PNG output";
    const Bytes rgb(12, 5);
    Bytes work;
    EXPECT_TRUE(conversion::encode_png(0, 4, rgb, PngSettings{}, work).empty());
    EXPECT_TRUE(conversion::encode_png(2, 0, rgb, PngSettings{}, work).empty());
    EXPECT_TRUE(conversion::encode_png(2, 3, rgb, PngSettings{}, work).empty());  // 18 bytes
    for (PngCoder coder : {PngCoder::photo, PngCoder::library}) {
        EXPECT_TRUE(conversion::encode_png(2, 2, rgb, PngSettings{PngFilter::paeth, coder, -1}, work).empty());
        EXPECT_TRUE(conversion::encode_png(2, 2, rgb, PngSettings{PngFilter::paeth, coder, 13}, work).empty());
    }
    EXPECT_FALSE(conversion::encode_png(2, 2, rgb, PngSettings{}, work).empty());
}

}  // namespace
