#include "targa.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PELGRANE_HAVE_SSSE3_TARGA 1
#endif

namespace pelgrane {
namespace {

constexpr int targa_rows = 375;
constexpr std::size_t first_col = 4;        // plane columns 4 to 499 are written
constexpr std::size_t targa_cols = 496;
constexpr std::size_t row_bytes = targa_cols * 3;
// The vector path stores 16 bytes where 12 are due; the last store of the file runs 4 bytes on.
constexpr std::size_t encode_slack = 4;

// Plain form of one row: blue, green, red per pixel, the low 8 bits of each sample.
[[maybe_unused]] void encode_row_plain(const std::int16_t* red, const std::int16_t* green,
                                       const std::int16_t* blue, std::uint8_t* out) {
    for (std::size_t i = 0; i < targa_cols; ++i) {
        out[3 * i] = static_cast<std::uint8_t>(blue[i]);
        out[3 * i + 1] = static_cast<std::uint8_t>(green[i]);
        out[3 * i + 2] = static_cast<std::uint8_t>(red[i]);
    }
}

#if defined(__SSE2__)
// The same, 16 pixels at a time. Writes up to encode_slack bytes beyond the row; the caller
// writes rows in increasing order, so the next row covers them again.
void encode_row_sse2(const std::int16_t* red, const std::int16_t* green, const std::int16_t* blue,
                     std::uint8_t* out) {
    static_assert(targa_cols % 16 == 0);
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    const __m128i even_pixels = _mm_set1_epi64x(0x00000000FFFFFFFF);
    const __m128i odd_pixels = _mm_set1_epi64x(0x0000FFFFFF000000);
    // 16 samples to 16 bytes: masking first makes the saturating pack keep the low 8 bits.
    const auto narrow = [&](const std::int16_t* p) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        return _mm_packus_epi16(_mm_and_si128(a, low_byte), _mm_and_si128(b, low_byte));
    };
    // Four pixels as 32-bit words "b g r 0" to 12 bytes "b g r b g r b g r b g r".
    const auto store_four = [&](__m128i pixels, std::uint8_t* to) {
        // In each 64-bit half the odd pixel moves down one byte to sit right after the even one.
        const __m128i halves =
            _mm_or_si128(_mm_and_si128(pixels, even_pixels),
                         _mm_and_si128(_mm_srli_epi64(pixels, 8), odd_pixels));
        // The upper half's 6 bytes go right after the lower half's 6 bytes.
        const __m128i packed = _mm_or_si128(_mm_move_epi64(halves),
                                            _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), packed);
    };
    for (std::size_t i = 0; i < targa_cols; i += 16, out += 48) {
        const __m128i b = narrow(blue + i);
        const __m128i g = narrow(green + i);
        const __m128i r = narrow(red + i);
        const __m128i bg_low = _mm_unpacklo_epi8(b, g);   // pixels 0 to 7: b g b g ...
        const __m128i bg_high = _mm_unpackhi_epi8(b, g);  // pixels 8 to 15
        const __m128i r_low = _mm_unpacklo_epi8(r, zero);  // r 0 r 0 ...
        const __m128i r_high = _mm_unpackhi_epi8(r, zero);
        store_four(_mm_unpacklo_epi16(bg_low, r_low), out);
        store_four(_mm_unpackhi_epi16(bg_low, r_low), out + 12);
        store_four(_mm_unpacklo_epi16(bg_high, r_high), out + 24);
        store_four(_mm_unpackhi_epi16(bg_high, r_high), out + 36);
    }
}
#endif

#ifdef PELGRANE_HAVE_SSSE3_TARGA
// The same with byte shuffles: each 16-byte piece of the 48 bytes of 16 pixels takes its blue,
// green and red bytes straight from the three narrowed rows. Writes exactly 48 bytes a step.
__attribute__((target("ssse3"))) void encode_row_ssse3(const std::int16_t* red,
                                                       const std::int16_t* green,
                                                       const std::int16_t* blue,
                                                       std::uint8_t* out) {
    // Piece k, byte n is byte 16k + n of the pixels: channel (16k + n) % 3 of pixel (16k + n) / 3.
    using Masks = std::array<std::array<std::array<std::int8_t, 16>, 3>, 3>;
    alignas(16) static constexpr Masks pick = [] {
        Masks masks{};
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                for (int n = 0; n < 16; ++n) {
                    const int at = 16 * k + n;
                    masks[k][c][n] = static_cast<std::int8_t>(at % 3 == c ? at / 3 : -128);
                }
        return masks;
    }();
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const auto narrow = [&](const std::int16_t* p) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        return _mm_packus_epi16(_mm_and_si128(a, low_byte), _mm_and_si128(b, low_byte));
    };
    __m128i mask[3][3];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            mask[k][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(pick[k][c].data()));
    for (std::size_t i = 0; i < targa_cols; i += 16, out += 48) {
        const __m128i b = narrow(blue + i), g = narrow(green + i), r = narrow(red + i);
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            const __m128i piece = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(b, mask[k][0]), _mm_shuffle_epi8(g, mask[k][1])),
                _mm_shuffle_epi8(r, mask[k][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), piece);
        }
    }
}
#endif

// Header and rows into out, which has room for targa_file_size + encode_slack bytes.
void encode_into(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 std::uint8_t* out) {
    std::memcpy(out, targa_header.data(), targa_header.size());
    out += targa_header.size();
#ifdef PELGRANE_HAVE_SSSE3_TARGA
    const bool shuffles = __builtin_cpu_supports("ssse3");
#endif
    for (int r = 0; r < targa_rows; ++r, out += row_bytes) {  // top row first
        const std::int16_t* red_row = red[r].data() + first_col;
        const std::int16_t* green_row = green[r].data() + first_col;
        const std::int16_t* blue_row = blue[r].data() + first_col;
#ifdef PELGRANE_HAVE_SSSE3_TARGA
        if (shuffles) {
            encode_row_ssse3(red_row, green_row, blue_row, out);
            continue;
        }
#endif
#if defined(__SSE2__)
        encode_row_sse2(red_row, green_row, blue_row, out);
#else
        encode_row_plain(red_row, green_row, blue_row, out);
#endif
    }
}

}  // namespace

std::vector<std::uint8_t> encode_targa(const SamplePlane& red, const SamplePlane& green,
                                       const SamplePlane& blue) {
    std::vector<std::uint8_t> file(targa_file_size + encode_slack);
    encode_into(red, green, blue, file.data());
    file.resize(targa_file_size);
    return file;
}

bool write_targa(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 std::FILE* output) {
    // Left uninitialised: every byte up to targa_file_size is written before it is used.
    const auto file = std::make_unique_for_overwrite<std::uint8_t[]>(targa_file_size + encode_slack);
    encode_into(red, green, blue, file.get());
    // One write of the whole file, then a flush, so that a full disk shows here and not only at
    // the close.
    const std::size_t written = std::fwrite(file.get(), 1, targa_file_size, output);
    const bool flushed = std::fflush(output) == 0;
    return written == targa_file_size && flushed && std::ferror(output) == 0;
}

}  // namespace pelgrane
