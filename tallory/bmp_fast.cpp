#include "bmp_fast.hpp"

#include <array>
#include <cstring>
#include <memory>

#include "bmp.hpp"
#include "kdc_decode.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TALLORY_HAVE_AVX2_PATH 1
#endif

namespace tallory {
namespace {

// How the colour planes come about, position by position. The block fill gives every sample of
// a 2 x 2 block (green red / blue green) to the whole block; the averaging passes then rewrite
// every position of rows 2 to 973 and columns 2 to 845 that is not a sample of its colour, and
// nothing else. So rows 0, 1, 974, 975 and the column pairs 0 and 423 keep the block fill, and
// inside, with E and O the even- and odd-column samples of a column pair p (columns 2p and
// 2p + 1) on a row, "a" the row above and "b" the row below, each colour's pair of values is:
//
//   even row:  red   (O[p-1] + O[p]) / 2,               O[p]
//              green E[p],                              (E[p] + E[p+1] + Oa[p] + Ob[p]) / 4
//              blue  (Ea[p] + Eb[p]) / 2,               (Ea[p] + Ea[p+1] + Eb[p] + Eb[p+1]) / 4
//   odd row:   red   (Oa[p-1] + Oa[p] + Ob[p-1] + Ob[p]) / 4,  (Oa[p] + Ob[p]) / 2
//              green (O[p-1] + O[p] + Ea[p] + Eb[p]) / 4,      O[p]
//              blue  E[p],                                     (E[p] + E[p+1]) / 2
//
// every division rounding down. The bitmap shows a column pair as three pixels: column 2p, the
// mean of both columns, column 2p + 1, each byte through the tone curve. For one colour those
// are three bytes that depend only on the pair's two values, so one table lookup by the pair
// (first value in the low byte) gives all three.

constexpr int pairs_per_row = kdc_cols / 2;  // 424
constexpr std::size_t pair_bytes = 9;       // three pixels of three bytes

// T[v] = floor(255 x (v / 255)^(1/1.7) + 0.5); the test suite checks it against bmp_tone_table.
constexpr std::array<std::uint8_t, 256> tone{
    0,   10,  15,  19,  22,  25,  28,  31,  33,  36,  38,  40,  42,  44,  46,  48,
    50,  52,  54,  55,  57,  59,  60,  62,  64,  65,  67,  68,  70,  71,  72,  74,
    75,  77,  78,  79,  81,  82,  83,  84,  86,  87,  88,  89,  91,  92,  93,  94,
    95,  97,  98,  99,  100, 101, 102, 103, 105, 106, 107, 108, 109, 110, 111, 112,
    113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
    129, 130, 131, 132, 133, 134, 135, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 144, 145, 146, 147, 148, 149, 150, 150, 151, 152, 153, 154, 155, 156, 156,
    157, 158, 159, 160, 160, 161, 162, 163, 164, 164, 165, 166, 167, 168, 168, 169,
    170, 171, 172, 172, 173, 174, 175, 175, 176, 177, 178, 178, 179, 180, 181, 181,
    182, 183, 184, 184, 185, 186, 187, 187, 188, 189, 190, 190, 191, 192, 192, 193,
    194, 195, 195, 196, 197, 197, 198, 199, 199, 200, 201, 202, 202, 203, 204, 204,
    205, 206, 206, 207, 208, 208, 209, 210, 210, 211, 212, 212, 213, 214, 214, 215,
    216, 216, 217, 218, 218, 219, 220, 220, 221, 222, 222, 223, 224, 224, 225, 226,
    226, 227, 227, 228, 229, 229, 230, 231, 231, 232, 233, 233, 234, 234, 235, 236,
    236, 237, 238, 238, 239, 239, 240, 241, 241, 242, 242, 243, 244, 244, 245, 245,
    246, 247, 247, 248, 248, 249, 250, 250, 251, 251, 252, 253, 253, 254, 254, 255};

// T as 32-bit words, and T[k / 2] for k = 0 to 511: entry first + second of the second table is
// T[(first + second) / 2].
constexpr std::array<std::uint32_t, 256> make_wide_tones() {
    std::array<std::uint32_t, 256> wide{};
    for (std::size_t v = 0; v < 256; ++v) wide[v] = tone[v];
    return wide;
}
constexpr std::array<std::uint32_t, 512> make_mean_tones() {
    std::array<std::uint32_t, 512> mean{};
    for (std::size_t k = 0; k < 512; ++k) mean[k] = tone[std::min<std::size_t>(k / 2, 255)];
    return mean;
}
alignas(32) constexpr std::array<std::uint32_t, 256> wide_tones = make_wide_tones();
alignas(32) constexpr std::array<std::uint32_t, 512> mean_tones = make_mean_tones();

// For the pair word first | second << 8: T[first], T[(first + second) / 2], T[second] in the
// low three bytes. 256 KiB, filled once per run: 256 rows (one per second value) of 256 entries
// (one per first value), each row three word loads and shifts per entry, which the compiler
// works out several entries at a time.
struct PairTones {
    alignas(64) std::uint32_t entries[65536];
};

void fill_pair_tones(PairTones& table) {
    for (std::size_t second = 0; second < 256; ++second) {
        std::uint32_t* row = table.entries + 256 * second;
        const std::uint32_t* mean = mean_tones.data() + second;
        const std::uint32_t last = wide_tones[second] << 16;
        for (std::size_t first = 0; first < 256; ++first)
            row[first] = wide_tones[first] | mean[first] << 8 | last;
    }
}

#ifdef TALLORY_HAVE_AVX2_PATH
__attribute__((target("avx2"))) void fill_pair_tones_avx2(PairTones& table) {
    for (std::size_t second = 0; second < 256; ++second) {
        std::uint32_t* row = table.entries + 256 * second;
        const std::uint32_t* mean = mean_tones.data() + second;
        const __m256i last = _mm256_set1_epi32(static_cast<int>(wide_tones[second] << 16));
        for (std::size_t first = 0; first < 256; first += 8) {
            const __m256i own =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide_tones.data() + first));
            const __m256i mid = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mean + first));
            const __m256i entry =
                _mm256_or_si256(_mm256_or_si256(own, _mm256_slli_epi32(mid, 8)), last);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + first), entry);
        }
    }
}
#endif

const std::uint32_t* pair_tones() {
    static PairTones table;  // zero until filled
    static const bool filled = (
#ifdef TALLORY_HAVE_AVX2_PATH
        __builtin_cpu_supports("avx2") ? fill_pair_tones_avx2(table) :
#endif
                                       fill_pair_tones(table),
        true);
    static_cast<void>(filled);
    return table.entries;
}

// The mosaic with every stored row rotated into place; samples the data lacks are 255.
void place_rows(std::span<const std::uint8_t> data, std::uint8_t* mosaic) {
    for (int r = 0; r < kdc_rows; ++r) {
        const std::size_t start = static_cast<std::size_t>(r) * kdc_cols;
        const auto shift = static_cast<std::size_t>(kdc_row_shift[static_cast<std::size_t>(r)]);
        std::uint8_t* row = mosaic + start;
        if (start + kdc_cols <= data.size()) {
            // Stored byte `shift` belongs in column 0.
            std::memcpy(row, data.data() + start + shift, kdc_cols - shift);
            std::memcpy(row + (kdc_cols - shift), data.data() + start, shift);
        } else {
            for (std::size_t c = 0; c < kdc_cols; ++c) {
                const std::size_t i = start + (c + shift) % kdc_cols;
                row[c] = i < data.size() ? data[i] : kdc_missing_sample;
            }
        }
    }
}

// The nine bytes of one column pair from its blue, green and red pair words.
inline void put_pair(const std::uint32_t* pair_tones, std::uint32_t blue, std::uint32_t green,
                     std::uint32_t red, std::uint8_t* out) {
    const std::uint32_t b = pair_tones[blue], g = pair_tones[green], r = pair_tones[red];
    for (int k = 0; k < 3; ++k) {
        out[3 * k] = static_cast<std::uint8_t>(b >> (8 * k));
        out[3 * k + 1] = static_cast<std::uint8_t>(g >> (8 * k));
        out[3 * k + 2] = static_cast<std::uint8_t>(r >> (8 * k));
    }
}

inline std::uint32_t twice(std::uint32_t value) { return value | value << 8; }
inline std::uint32_t word(std::uint32_t first, std::uint32_t second) { return first | second << 8; }

// Column pair p of sensor row y where the block fill stands.
void put_block_pair(const std::uint32_t* tones, const std::uint8_t* mosaic, int y, int p,
                    std::uint8_t* out) {
    const std::uint8_t* top = mosaic + static_cast<std::size_t>(y & ~1) * kdc_cols + 2 * p;
    const std::uint8_t* bottom = top + kdc_cols;
    const std::uint32_t green = (y & 1) ? bottom[1] : top[0];
    put_pair(tones, twice(bottom[0]), twice(green), twice(top[1]), out);
}

// Column pairs first to last of an inner row (2 to 973), one at a time.
void put_inner_pairs(const std::uint32_t* tones, const std::uint8_t* mosaic, int y, int first,
                     int last, std::uint8_t* out) {
    const std::uint8_t* m = mosaic + static_cast<std::size_t>(y) * kdc_cols;
    const std::uint8_t* a = m - kdc_cols;
    const std::uint8_t* b = m + kdc_cols;
    for (int p = first; p <= last; ++p) {
        const int x = 2 * p;
        std::uint32_t blue, green, red;
        if (y % 2 == 0) {
            red = word((m[x - 1] + m[x + 1]) / 2, m[x + 1]);
            green = word(m[x], (m[x] + m[x + 2] + a[x + 1] + b[x + 1]) / 4);
            blue = word((a[x] + b[x]) / 2, (a[x] + a[x + 2] + b[x] + b[x + 2]) / 4);
        } else {
            red = word((a[x - 1] + a[x + 1] + b[x - 1] + b[x + 1]) / 4, (a[x + 1] + b[x + 1]) / 2);
            green = word((m[x - 1] + m[x + 1] + a[x] + b[x]) / 4, m[x + 1]);
            blue = word(m[x], (m[x] + m[x + 2]) / 2);
        }
        put_pair(tones, blue, green, red, out + pair_bytes * static_cast<std::size_t>(p));
    }
}

using InnerRow = void (*)(const std::uint32_t* tones, const std::uint8_t* mosaic, int y,
                          std::uint8_t* out);

void put_inner_row_portable(const std::uint32_t* tones, const std::uint8_t* mosaic, int y,
                            std::uint8_t* out) {
    put_inner_pairs(tones, mosaic, y, 1, pairs_per_row - 2, out);
}

#ifdef TALLORY_HAVE_AVX2_PATH

#define TALLORY_AVX2 __attribute__((target("avx2")))

TALLORY_AVX2 inline __m256i load_32(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
TALLORY_AVX2 inline __m256i low_bytes(__m256i words) {
    return _mm256_and_si256(words, _mm256_set1_epi16(0x00FF));
}
TALLORY_AVX2 inline __m256i high_bytes(__m256i words) { return _mm256_srli_epi16(words, 8); }
// first | second << 8 in each word, both below 256.
TALLORY_AVX2 inline __m256i make_words(__m256i first, __m256i second) {
    return _mm256_or_si256(first, _mm256_slli_epi16(second, 8));
}

// Two pairs' groups of four words (blue, green, red, 0) to their 18 bytes at `to`: one gather
// of the three-byte groups of each colour, put in pixel order by a byte shuffle. The second
// 16-byte store writes 7 bytes past the two pairs.
TALLORY_AVX2 __attribute__((always_inline)) inline void put_two_pairs(const std::uint32_t* tones,
                                                                     __m128i two_groups,
                                                                     std::uint8_t* to) {
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 12, 13, 14, 15,
                                           0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 12, 13, 14, 15);
    const auto* table = reinterpret_cast<const int*>(tones);
    const __m256i index = _mm256_cvtepu16_epi32(two_groups);
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_i32gather_epi32(table, index, 4), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + pair_bytes),
                     _mm256_extracti128_si256(bytes, 1));
}

// 16 column pairs p to p + 15 of an inner row: the colour pair words by the formulas above,
// 16 pairs to a register, then two pairs to a gather. Stores run in pair order, and each one
// writes up to 7 bytes past its pairs, which the next store (or the caller) writes over.
TALLORY_AVX2 __attribute__((always_inline)) inline void put_16_pairs(const std::uint32_t* tones,
                                                                    const std::uint8_t* m, int y,
                                                                    int p, std::uint8_t* out) {
    const std::uint8_t* a = m - kdc_cols;
    const std::uint8_t* b = m + kdc_cols;
    const int x = 2 * p;
    const __m256i here = load_32(m + x);
    const __m256i here_e = low_bytes(here), here_o = high_bytes(here);
    const __m256i left_o = high_bytes(load_32(m + x - 2));
    const __m256i right_e = low_bytes(load_32(m + x + 2));
    const __m256i above = load_32(a + x), below = load_32(b + x);
    __m256i blue, green, red;
    if (y % 2 == 0) {
        red = make_words(_mm256_srli_epi16(_mm256_add_epi16(left_o, here_o), 1), here_o);
        const __m256i g4 = _mm256_add_epi16(_mm256_add_epi16(here_e, right_e),
                                            _mm256_add_epi16(high_bytes(above), high_bytes(below)));
        green = make_words(here_e, _mm256_srli_epi16(g4, 2));
        const __m256i sum = _mm256_add_epi16(low_bytes(above), low_bytes(below));
        const __m256i sum_right =
            _mm256_add_epi16(low_bytes(load_32(a + x + 2)), low_bytes(load_32(b + x + 2)));
        blue = make_words(_mm256_srli_epi16(sum, 1),
                          _mm256_srli_epi16(_mm256_add_epi16(sum, sum_right), 2));
    } else {
        blue = make_words(here_e, _mm256_srli_epi16(_mm256_add_epi16(here_e, right_e), 1));
        const __m256i g4 = _mm256_add_epi16(_mm256_add_epi16(left_o, here_o),
                                            _mm256_add_epi16(low_bytes(above), low_bytes(below)));
        green = make_words(_mm256_srli_epi16(g4, 2), here_o);
        const __m256i sum = _mm256_add_epi16(high_bytes(above), high_bytes(below));
        const __m256i sum_left =
            _mm256_add_epi16(high_bytes(load_32(a + x - 2)), high_bytes(load_32(b + x - 2)));
        red = make_words(_mm256_srli_epi16(_mm256_add_epi16(sum_left, sum), 2),
                         _mm256_srli_epi16(sum, 1));
    }

    // Groups of four words (blue, green, red, 0) per pair, two pairs in each 128-bit half:
    // g0 holds pairs 0, 1 | 8, 9; g1 2, 3 | 10, 11; g2 4, 5 | 12, 13; g3 6, 7 | 14, 15.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bg_low = _mm256_unpacklo_epi16(blue, green);
    const __m256i bg_high = _mm256_unpackhi_epi16(blue, green);
    const __m256i r_low = _mm256_unpacklo_epi16(red, zero);
    const __m256i r_high = _mm256_unpackhi_epi16(red, zero);
    const __m256i g0 = _mm256_unpacklo_epi32(bg_low, r_low);
    const __m256i g1 = _mm256_unpackhi_epi32(bg_low, r_low);
    const __m256i g2 = _mm256_unpacklo_epi32(bg_high, r_high);
    const __m256i g3 = _mm256_unpackhi_epi32(bg_high, r_high);
    std::uint8_t* at = out + pair_bytes * static_cast<std::size_t>(p);
    put_two_pairs(tones, _mm256_castsi256_si128(g0), at);
    put_two_pairs(tones, _mm256_castsi256_si128(g1), at + 2 * pair_bytes);
    put_two_pairs(tones, _mm256_castsi256_si128(g2), at + 4 * pair_bytes);
    put_two_pairs(tones, _mm256_castsi256_si128(g3), at + 6 * pair_bytes);
    put_two_pairs(tones, _mm256_extracti128_si256(g0, 1), at + 8 * pair_bytes);
    put_two_pairs(tones, _mm256_extracti128_si256(g1, 1), at + 10 * pair_bytes);
    put_two_pairs(tones, _mm256_extracti128_si256(g2, 1), at + 12 * pair_bytes);
    put_two_pairs(tones, _mm256_extracti128_si256(g3, 1), at + 14 * pair_bytes);
}

TALLORY_AVX2 void put_inner_row_avx2(const std::uint32_t* tones, const std::uint8_t* mosaic, int y,
                                     std::uint8_t* out) {
    const std::uint8_t* m = mosaic + static_cast<std::size_t>(y) * kdc_cols;
    // Pairs 1 to 422: blocks of 16 from pair 1, and a last block that ends at pair 422
    // (recomputing a few pairs with the same result).
    constexpr int last_block = pairs_per_row - 2 - 15;  // 407
    for (int p = 1; p < last_block; p += 16) put_16_pairs(tones, m, y, p, out);
    put_16_pairs(tones, m, y, last_block, out);
}

#endif

void convert(std::span<const std::uint8_t> image_data, std::uint8_t* out, InnerRow inner_row) {
    std::memcpy(out, bmp_header.data(), bmp_header.size());
    out += bmp_header.size();
    // Uninitialised on purpose: place_rows writes every byte.
    const std::unique_ptr<std::uint8_t[]> mosaic(new std::uint8_t[kdc_image_bytes]);
    place_rows(image_data, mosaic.get());
    const std::uint32_t* tones = pair_tones();
    // The last sensor row is the first stored, so sensor row 0 is the top of the picture.
    for (int y = kdc_rows - 1; y >= 0; --y) {
        std::uint8_t* row_out = out + bmp_row_bytes * static_cast<std::size_t>(kdc_rows - 1 - y);
        if (y >= 2 && y <= 973) {
            inner_row(tones, mosaic.get(), y, row_out);
            put_block_pair(tones, mosaic.get(), y, 0, row_out);
            put_block_pair(tones, mosaic.get(), y, pairs_per_row - 1,
                           row_out + pair_bytes * (pairs_per_row - 1));
        } else {
            for (int p = 0; p < pairs_per_row; ++p)
                put_block_pair(tones, mosaic.get(), y, p,
                               row_out + pair_bytes * static_cast<std::size_t>(p));
        }
    }
}

}  // namespace

void convert_to_bmp(std::span<const std::uint8_t> image_data, std::uint8_t* out) {
#ifdef TALLORY_HAVE_AVX2_PATH
    if (__builtin_cpu_supports("avx2")) {
        convert(image_data, out, put_inner_row_avx2);
        return;
    }
#endif
    convert(image_data, out, put_inner_row_portable);
}

void convert_to_bmp_portable(std::span<const std::uint8_t> image_data, std::uint8_t* out) {
    convert(image_data, out, put_inner_row_portable);
}

kdc::OutputFile bmp_file(std::span<const std::uint8_t> image_data) {
    kdc::OutputFile file;
    file.bytes.reset(new std::uint8_t[bmp_file_bytes]);
    file.size = bmp_file_bytes;
    convert_to_bmp(image_data, file.bytes.get());
    return file;
}

}  // namespace tallory
