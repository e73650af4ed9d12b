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
#define PELGRANE_HAVE_X86_TARGA 1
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

#ifdef PELGRANE_HAVE_X86_TARGA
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

#ifdef PELGRANE_HAVE_X86_TARGA
// 32 pixels a step with AVX2: the 96 bytes of a step are three 32-byte stores, each lane of
// which (16 bytes, pixels 16k/3 to (16k + 15)/3 for piece k = 0 to 5) shuffles its blue, green
// and red bytes out of one lane of a narrowed channel. The narrowing pack leaves the 8-pixel
// quarters of a channel in the order 0-7, 16-23, 8-15, 24-31; one quarter permute per store
// puts into each lane the 16 pixels its piece draws from: 0-15 in both lanes for the first
// store, 0-15 then 16-31 for the second, 16-31 in both lanes for the third. A row of 496
// pixels is 15 steps and one more at pixel 464 that overlaps the one before and writes the
// same bytes again; every store stays inside the row.
struct TargaShuffles {
    // [store][channel]: byte n of lane h is byte 32 * store + 16 * h + n of the pixels.
    alignas(32) std::array<std::array<std::array<std::int8_t, 32>, 3>, 3> pick{};
};

constexpr TargaShuffles make_targa_shuffles() {
    TargaShuffles s;
    for (int store = 0; store < 3; ++store)
        for (int c = 0; c < 3; ++c)
            for (int h = 0; h < 2; ++h) {
                // First pixel held by this lane after the quarter permute.
                const int lane_base = store == 0 ? 0 : store == 2 ? 16 : 16 * h;
                for (int n = 0; n < 16; ++n) {
                    const int at = 32 * store + 16 * h + n;
                    s.pick[store][c][16 * h + n] =
                        static_cast<std::int8_t>(at % 3 == c ? at / 3 - lane_base : -128);
                }
            }
    return s;
}

#define PELGRANE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// 32 samples to 32 bytes, quarters in the order 0-7, 16-23, 8-15, 24-31. Masking first makes
// the saturating pack keep the low 8 bits.
PELGRANE_AVX2_INLINE __m256i narrow_32(const std::int16_t* p) {
    const __m256i low_byte = _mm256_set1_epi16(0x00FF);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    return _mm256_packus_epi16(_mm256_and_si256(a, low_byte), _mm256_and_si256(b, low_byte));
}

// One 32-byte store: each channel's bytes shuffled into place, the three merged.
PELGRANE_AVX2_INLINE void store_32(__m256i b, __m256i g, __m256i r, const TargaShuffles& s,
                                   int store, std::uint8_t* to) {
    const auto* mask = reinterpret_cast<const __m256i*>(s.pick[store].data());
    const __m256i bytes = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, mask[0]),
                                                          _mm256_shuffle_epi8(g, mask[1])),
                                          _mm256_shuffle_epi8(r, mask[2]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
}

// Pixels i to i + 31 of a row.
PELGRANE_AVX2_INLINE void encode_32(const std::int16_t* red, const std::int16_t* green,
                                    const std::int16_t* blue, std::size_t i, std::uint8_t* out,
                                    const TargaShuffles& s) {
    const __m256i b = narrow_32(blue + i), g = narrow_32(green + i), r = narrow_32(red + i);
    std::uint8_t* to = out + 3 * i;
    store_32(_mm256_permute4x64_epi64(b, 0x88), _mm256_permute4x64_epi64(g, 0x88),
             _mm256_permute4x64_epi64(r, 0x88), s, 0, to);  // 0-15 | 0-15
    store_32(_mm256_permute4x64_epi64(b, 0xD8), _mm256_permute4x64_epi64(g, 0xD8),
             _mm256_permute4x64_epi64(r, 0xD8), s, 1, to + 32);  // 0-15 | 16-31
    store_32(_mm256_permute4x64_epi64(b, 0xDD), _mm256_permute4x64_epi64(g, 0xDD),
             _mm256_permute4x64_epi64(r, 0xDD), s, 2, to + 64);  // 16-31 | 16-31
}

// Every row, top row first, row_bytes apart from out on.
__attribute__((target("avx2"))) void encode_rows_avx2(const SamplePlane& red,
                                                      const SamplePlane& green,
                                                      const SamplePlane& blue, std::uint8_t* out) {
    static constexpr TargaShuffles shuffles = make_targa_shuffles();
    static_assert(targa_cols % 16 == 0 && targa_cols >= 32);
    constexpr std::size_t whole_steps_end = targa_cols / 32 * 32;  // 480
    for (int row = 0; row < targa_rows; ++row, out += row_bytes) {
        const std::int16_t* r = red[row].data() + first_col;
        const std::int16_t* g = green[row].data() + first_col;
        const std::int16_t* b = blue[row].data() + first_col;
        for (std::size_t i = 0; i < whole_steps_end; i += 32) encode_32(r, g, b, i, out, shuffles);
        encode_32(r, g, b, targa_cols - 32, out, shuffles);
    }
}
#endif

// Header and rows into out, which has room for targa_file_size + encode_slack bytes.
void encode_into(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 std::uint8_t* out) {
    std::memcpy(out, targa_header.data(), targa_header.size());
    out += targa_header.size();
#ifdef PELGRANE_HAVE_X86_TARGA
    if (__builtin_cpu_supports("avx2")) {
        encode_rows_avx2(red, green, blue, out);
        return;
    }
    const bool shuffles = __builtin_cpu_supports("ssse3");
#endif
    for (int r = 0; r < targa_rows; ++r, out += row_bytes) {  // top row first
        const std::int16_t* red_row = red[r].data() + first_col;
        const std::int16_t* green_row = green[r].data() + first_col;
        const std::int16_t* blue_row = blue[r].data() + first_col;
#ifdef PELGRANE_HAVE_X86_TARGA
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
