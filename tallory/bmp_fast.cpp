#include "bmp_fast.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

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

constexpr const std::array<std::uint8_t, 256>& tone = bmp_tone_curve;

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


void put_inner_row_portable(const std::uint32_t* tones, const std::uint8_t* mosaic, int y,
                            std::uint8_t* out) {
    put_inner_pairs(tones, mosaic, y, 1, pairs_per_row - 2, out);
}

#ifdef TALLORY_HAVE_AVX2_PATH

#define TALLORY_AVX2 __attribute__((target("avx2")))

// The vector path works on inverted samples, 255 - v: there the byte average instruction, which
// rounds up, gives the rounded-down mean of the original samples, 255 - (a + b) / 2, in one step.
// Its table is indexed by inverted pair words (entry w is the plain table's entry 65535 - w), and
// every entry's fourth byte is 0xFF (see gather_with).

// T[255 - k], and T[(510 - k) / 2] << 8 for k = 0 to 510: entry first + second of the second
// table is the middle tone of the inverted values first and second.
constexpr std::array<std::uint32_t, 256> make_inverted_tones() {
    std::array<std::uint32_t, 256> inverted{};
    for (std::size_t k = 0; k < 256; ++k) inverted[k] = tone[255 - k];
    return inverted;
}
constexpr std::array<std::uint32_t, 512> make_inverted_mean_tones() {
    std::array<std::uint32_t, 512> mean{};
    for (std::size_t k = 0; k <= 510; ++k) mean[k] = std::uint32_t{tone[(510 - k) / 2]} << 8;
    return mean;
}
alignas(32) constexpr std::array<std::uint32_t, 256> inverted_tones = make_inverted_tones();
alignas(32) constexpr std::array<std::uint32_t, 512> inverted_mean_tones = make_inverted_mean_tones();

// 256 rows (one per inverted second value) of 256 entries, worked out by the compiler: the table
// is part of the program, so a run spends nothing on it.
constexpr PairTones make_inverted_pair_tones() {
    PairTones table{};
    for (std::size_t second = 0; second < 256; ++second) {
        const std::uint32_t last = inverted_tones[second] << 16 | 0xFF000000u;
        for (std::size_t first = 0; first < 256; ++first)
            table.entries[256 * second + first] =
                last | inverted_tones[first] | inverted_mean_tones[first + second];
    }
    return table;
}
constexpr PairTones inverted_pair_table = make_inverted_pair_tones();

const std::uint32_t* inverted_pair_tones() { return inverted_pair_table.entries; }

// step(k) for k = steps - 1 down to 0, steps at most 27 (a row's 848 bytes in steps of 32). The
// steps are written out, a jump on the count choosing where to enter them, so that running them
// costs no loop counting.
template <class Step>
TALLORY_AVX2 __attribute__((always_inline)) inline void run_steps(std::size_t steps,
                                                                 const Step& step) {
    static_assert((kdc_cols + 31) / 32 == 27);
#define TALLORY_STEP(k) \
    case (k) + 1: step(k); [[fallthrough]];
    switch (steps) {
        TALLORY_STEP(26)
        TALLORY_STEP(25)
        TALLORY_STEP(24)
        TALLORY_STEP(23)
        TALLORY_STEP(22)
        TALLORY_STEP(21)
        TALLORY_STEP(20)
        TALLORY_STEP(19)
        TALLORY_STEP(18)
        TALLORY_STEP(17)
        TALLORY_STEP(16)
        TALLORY_STEP(15)
        TALLORY_STEP(14)
        TALLORY_STEP(13)
        TALLORY_STEP(12)
        TALLORY_STEP(11)
        TALLORY_STEP(10)
        TALLORY_STEP(9)
        TALLORY_STEP(8)
        TALLORY_STEP(7)
        TALLORY_STEP(6)
        TALLORY_STEP(5)
        TALLORY_STEP(4)
        TALLORY_STEP(3)
        TALLORY_STEP(2)
        TALLORY_STEP(1)
        TALLORY_STEP(0)
        default: break;
    }
#undef TALLORY_STEP
}

// Bytes 255 - from[i] for i = 0 to count - 1 (at most 848) at `to`, in whole steps of 32 bytes:
// reads and writes up to 31 bytes past `count`, two instructions a step.
TALLORY_AVX2 __attribute__((always_inline)) inline void invert_32(const std::uint8_t* from,
                                                                 std::uint8_t* to) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_xor_si256(v, _mm256_set1_epi8(-1)));
}
TALLORY_AVX2 __attribute__((always_inline)) inline void copy_inverted(const std::uint8_t* from,
                                                                     std::size_t count,
                                                                     std::uint8_t* to) {
    run_steps((count + 31) / 32, [&](int k) TALLORY_AVX2 __attribute__((always_inline)) {
        invert_32(from + 32 * k, to + 32 * k);
    });
}

// Extra bytes the inverted mosaic has behind its last row, for the copy steps of place_rows_inverted.
constexpr std::size_t mosaic_tail = 32;

// place_rows for the vector path, rows `first` to `last` - 1: the same mosaic with every sample
// inverted (a missing sample, 255, becomes 0). A row goes in two pieces, the part from stored byte
// `shift` on and then the rest; each piece's copy runs past its end, into the next piece or the
// next row, which are written afterwards. A row whose copy would read past the data comes from a
// buffer of its own.
TALLORY_AVX2 void place_rows_inverted(std::span<const std::uint8_t> data, std::uint8_t* mosaic,
                                      int first, int last) {
    for (int r = first; r < last; ++r) {
        const std::size_t start = static_cast<std::size_t>(r) * kdc_cols;
        const auto shift = static_cast<std::size_t>(kdc_row_shift[static_cast<std::size_t>(r)]);
        std::uint8_t* row = mosaic + start;
        alignas(32) std::uint8_t own[kdc_cols + mosaic_tail];
        const std::uint8_t* stored = own;
        if (start + kdc_cols + mosaic_tail <= data.size()) {
            stored = data.data() + start;
        } else {
            std::memset(own, kdc_missing_sample, sizeof own);
            if (start < data.size())
                std::memcpy(own, data.data() + start,
                            std::min<std::size_t>(data.size() - start, kdc_cols));
        }
        copy_inverted(stored + shift, kdc_cols - shift, row);
        copy_inverted(stored, shift, row + (kdc_cols - shift));
    }
}

// A gather of the eight table entries `index` picks, with `mask` as the gather's mask: every lane
// of it must have its top bit set, and the gather leaves it zero. The result's lanes all have
// their top bit set too (the table entries' fourth byte is 0xFF), so once used it serves as the
// next gather's mask, instead of making a new one each time. Written out because the compiler
// copies the merge and mask registers around the built-in gather.
TALLORY_AVX2 __attribute__((always_inline)) inline __m256i gather_with(const std::uint32_t* table,
                                                                      __m256i index,
                                                                      __m256i& mask) {
    __m256i entries;
    asm("vpgatherdd %[mask], (%[table],%[index],4), %[entries]"
        : [entries] "=&x"(entries), [mask] "+&x"(mask)
        : [table] "r"(table), [index] "x"(index),
          "m"(*reinterpret_cast<const std::uint32_t(*)[65536]>(table)));
    return entries;
}

TALLORY_AVX2 inline __m256i load_32(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
// `value`, loaded once: left to itself the compiler loads a value used by two instructions
// twice, once for each, rather than keep it in a register.
TALLORY_AVX2 __attribute__((always_inline)) inline __m256i in_register(__m256i value) {
    asm("" : "+x"(value));
    return value;
}

struct GroupOrders;

// What one inner row takes from the row's parity (see put_16_pairs).
struct RowKind {
    __m256i here_first;   // byte mask: the first byte of each word from the sensor row itself
    __m256i here_second;  // the other byte
    const GroupOrders* orders;  // gathered pairs to their nine bitmap bytes (see put_words)
    // The block fill of the edge pairs: w1 is a sample of the row twice, by shuffle `twice_w1`
    // (odd-column samples on even rows, even-column ones on odd rows), w2 the other sample of
    // the row, w3 the same column's sample in the row `third_row` bytes on (the one below on
    // even rows, above on odd rows), both by `twice_w23`.
    __m256i twice_w1;
    __m256i twice_w23;
    std::ptrdiff_t third_row;
};

// How put_words groups the three pair words of a pair for a gather: four 16-bit places per pair,
// the words of w1, w2 and w3 in the places below and something unused in the fourth, which only
// needs to be a valid table index. Each group holds two such quads in each lane.
struct QuadPlaces {
    int w1, w2, w3;
};
constexpr QuadPlaces quad_places[4] = {{0, 3, 1}, {2, 1, 3}, {0, 2, 1}, {2, 0, 3}};

// For each group, the byte shuffle of a gathered quad (four table entries, the first three bytes
// of each the tones of one word) into a pair's nine bitmap bytes: pixel k takes byte k of the
// blue, green and red entries. `reversed` (for the low and the high lane): the words are red,
// green, blue, not blue, green, red.
struct alignas(32) GroupOrders {
    std::uint8_t bytes[4][32];
};
constexpr GroupOrders make_group_orders(bool low_reversed, bool high_reversed) {
    GroupOrders orders{};
    for (int g = 0; g < 4; ++g) {
        const int places[3] = {quad_places[g].w1, quad_places[g].w2, quad_places[g].w3};
        for (int lane = 0; lane < 2; ++lane) {
            const bool reversed = lane == 0 ? low_reversed : high_reversed;
            std::uint8_t* to = orders.bytes[g] + 16 * lane;
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c)
                    to[3 * k + c] = static_cast<std::uint8_t>(4 * places[reversed ? 2 - c : c] + k);
            for (int i = 9; i < 16; ++i) to[i] = 0x80;  // zero: written over later
        }
    }
    return orders;
}
constexpr GroupOrders blue_first_orders = make_group_orders(false, false);
constexpr GroupOrders red_first_orders = make_group_orders(true, true);
// An even row's pairs in the low lane, an odd row's in the high one.
constexpr GroupOrders red_then_blue_first_orders = make_group_orders(true, false);

// The bitmap bytes of 16 column pairs from their pair words w1, w2, w3 (one word per pair),
// through the inverted table. Per lane, with a, b, c the words of w1, w2, w3 and pairs 0 to 7:
//
//   ac_low  = a0 c0 a1 c1 a2 c2 a3 c3     (w1 and w3 interleaved)
//   ac_high = a4 c4 a5 c5 a6 c6 a7 c7
//   b       = b5 b1 b4 b0 b7 b3 b6 b2     (w2 shuffled)
//
// and each group is ac_low or ac_high with the words of b blended in where they complete a quad
// (quad_places): g0 holds pairs 0, 2, g1 1, 3, g2 4, 6, g3 5, 7. A gather takes the low or the
// high quad of a group in each lane, so gather j holds pair j of each lane, and `orders` puts
// each gathered quad into its pair's 9 bytes. The low lane's pairs go to `at`, the high lane's
// `high` bytes on; each lane's are written in order, each store writing 7 bytes past its pair.
// With the high lane's pairs right behind the low lane's (`high` 72), the last pair of the low
// lane would land on the first of the high lane, so it writes its nine bytes exactly
// (`low_exact`); `high_exact` does the same for the last pair of the high lane, whose store
// otherwise writes 7 bytes past it, which the caller writes over.
template <std::ptrdiff_t high = 8 * pair_bytes, bool low_exact = high == 8 * pair_bytes,
          bool high_exact = false>
TALLORY_AVX2 __attribute__((always_inline)) inline void put_words(const std::uint32_t* tones,
                                                                  __m256i w1, __m256i w2,
                                                                  __m256i w3,
                                                                  const GroupOrders& orders,
                                                                  __m256i& mask, std::uint8_t* at) {
    constexpr int gathers = 8;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ac_low = _mm256_unpacklo_epi16(w1, w3);
    const __m256i ac_high = _mm256_unpackhi_epi16(w1, w3);
    const __m256i b = _mm256_shuffle_epi8(
        w2, _mm256_setr_epi8(10, 11, 2, 3, 8, 9, 0, 1, 14, 15, 6, 7, 12, 13, 4, 5,
                             10, 11, 2, 3, 8, 9, 0, 1, 14, 15, 6, 7, 12, 13, 4, 5));
    const __m256i g0 = _mm256_blend_epi16(ac_low, b, 0x88);
    const __m256i g1 = _mm256_blend_epi16(ac_low, b, 0x22);
    const __m256i g2 = _mm256_blend_epi16(ac_high, b, 0x44);
    const __m256i g3 = _mm256_blend_epi16(ac_high, b, 0x11);
    // One gather and its stores; the groups are named rather than an array, which the compiler
    // would keep a copy of on the stack.
    const auto put_pair_of = [&]<int j>(std::integral_constant<int, j>)
                                 TALLORY_AVX2 __attribute__((always_inline)) {
        // Pairs in order: g0 low, g1 low, g0 high, g1 high, then the same of g2 and g3.
        constexpr int g = (j / 4) * 2 + j % 2;
        const __m256i group = g == 0 ? g0 : g == 1 ? g1 : g == 2 ? g2 : g3;
        const __m256i index = ((j / 2) % 2 == 0) ? _mm256_unpacklo_epi16(group, zero)
                                                 : _mm256_unpackhi_epi16(group, zero);
        const __m256i entries = gather_with(tones, index, mask);
        const __m256i bytes = _mm256_shuffle_epi8(
            entries, _mm256_load_si256(reinterpret_cast<const __m256i*>(orders.bytes[g])));
        mask = entries;
        std::uint8_t* to = at + pair_bytes * static_cast<std::size_t>(j);
        const __m128i low = _mm256_castsi256_si128(bytes);
        if constexpr (j == gathers - 1 && low_exact) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low);
            to[8] = static_cast<std::uint8_t>(_mm_extract_epi8(low, 8));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
        }
        if constexpr (j == gathers - 1 && high_exact) {
            const __m128i high_bytes = _mm256_extracti128_si256(bytes, 1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to + high), high_bytes);
            to[high + 8] = static_cast<std::uint8_t>(_mm_extract_epi8(high_bytes, 8));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + high),
                             _mm256_extracti128_si256(bytes, 1));
        }
    };
    [&]<int... j>(std::integer_sequence<int, j...>) TALLORY_AVX2 __attribute__((always_inline)) {
        (put_pair_of(std::integral_constant<int, j>{}), ...);
    }(std::make_integer_sequence<int, gathers>{});
}

// The mosaic's buffer: the inverted mosaic, with room behind its last row for the copy steps of
// place_rows_inverted, and behind that two more planes of the same shape for what the rows above
// and below give each inner row, byte by byte along the row: their mean (rounded up, on inverted
// samples) at mean_plane from the sample, and whether their sum is odd (1 or 0) at odd_plane. At
// fixed distances from the samples, so that one pointer reaches all three. The buffer starts
// zeroed, and the neighbour planes are written only in the rows 2 to 973 and from 31 columns
// before column 0 of each; a block's loads there reach one byte further on each side, into
// words that the block fill replaces or that lie past the row.
constexpr std::ptrdiff_t plane_bytes = kdc_image_bytes + 2 * mosaic_tail;
constexpr std::ptrdiff_t mean_plane = plane_bytes;
constexpr std::ptrdiff_t odd_plane = 2 * plane_bytes;
constexpr std::size_t mosaic_buffer_bytes = 3 * plane_bytes;

// vpavgb and vpxor with a 32-byte operand in memory. Written out because the compiler loads a
// value that two instructions use into a register first, one instruction more.
TALLORY_AVX2 __attribute__((always_inline)) inline __m256i avg_with(__m256i value,
                                                                   const std::uint8_t* at) {
    __m256i result;
    asm("vpavgb %[at], %[value], %[result]"
        : [result] "=x"(result)
        : [value] "x"(value), [at] "m"(*reinterpret_cast<const std::uint8_t(*)[32]>(at)));
    return result;
}
TALLORY_AVX2 __attribute__((always_inline)) inline __m256i xor_with(__m256i value,
                                                                   const std::uint8_t* at) {
    __m256i result;
    asm("vpxor %[at], %[value], %[result]"
        : [result] "=x"(result)
        : [value] "x"(value), [at] "m"(*reinterpret_cast<const std::uint8_t(*)[32]>(at)));
    return result;
}

// The constants of place_row_above.
struct PlaceConstants {
    __m256i ones;      // inverts the stored samples
    __m256i low_bits;  // keeps the parity of a sum
};

// Columns `at` to `at` + 31 of the row above an inner row (see place_row_above) from the stored
// bytes at `from`, and the neighbours there of the inner row.
TALLORY_AVX2 __attribute__((always_inline)) inline void place_step(const std::uint8_t* from,
                                                                  std::uint8_t* at,
                                                                  const PlaceConstants& c) {
    std::uint8_t* inner = at + kdc_cols;  // the same column of the inner row
    const std::uint8_t* below = inner + kdc_cols;
    const __m256i above = xor_with(c.ones, from);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), above);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(inner + mean_plane), avg_with(above, below));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(inner + odd_plane),
                        _mm256_and_si256(xor_with(above, below), c.low_bits));
}

// `steps` steps that end at `to_end` and `from_end`, counted back from there.
TALLORY_AVX2 __attribute__((always_inline)) inline void place_piece(const std::uint8_t* from_end,
                                                                   std::uint8_t* to_end,
                                                                   std::size_t steps,
                                                                   const PlaceConstants& c) {
    run_steps(steps, [&](int k) TALLORY_AVX2 __attribute__((always_inline)) {
        place_step(from_end - 32 * (k + 1), to_end - 32 * (k + 1), c);
    });
}

// Row 0, last: its copy is made in a buffer of its own, so that it does not run into row 1.
TALLORY_AVX2 void place_first_row(std::span<const std::uint8_t> data, std::uint8_t* mosaic) {
    alignas(32) std::uint8_t row[kdc_cols + mosaic_tail];
    place_rows_inverted(data, row, 0, 1);
    std::memcpy(mosaic, row, kdc_cols);
}

// Row y - 1 put in place, inverted, and the neighbours of row y worked out from it and from row
// y + 1 (already in place) in the same steps, so that each sample of the row above is loaded
// once. The row goes in its two pieces (see place_rows_inverted), each in steps of 32 columns
// counted back from the piece's end: first the piece of stored bytes 0 to shift - 1, which ends
// at column 847, then the one that starts at column 0 and ends at the stored row's end, whose
// steps overwrite whatever the first piece's lowest step put before its start. The lowest step
// of a piece reaches up to 31 columns before it and reads up to 31 stored bytes before the row:
// row y - 1 is at least 1, and the columns before 0 are the end of row y - 2, which is put in
// place later. Nothing at or past column 848 is written.
TALLORY_AVX2 __attribute__((always_inline)) inline void place_row_above(
    std::span<const std::uint8_t> data, std::uint8_t* mosaic, int y) {
    const std::size_t start = static_cast<std::size_t>(y - 1) * kdc_cols;
    const auto shift = static_cast<std::size_t>(kdc_row_shift[static_cast<std::size_t>(y - 1)]);
    std::uint8_t* row_end = mosaic + start + kdc_cols;
    // A row the data does not hold whole is read from a copy, with room for the steps' reach.
    alignas(32) std::uint8_t own[32 + kdc_cols];
    const bool whole = start + kdc_cols <= data.size();
    const std::uint8_t* stored = whole ? data.data() + start : own + 32;
    if (!whole) {
        std::memset(own, kdc_missing_sample, sizeof own);
        if (start < data.size()) std::memcpy(own + 32, data.data() + start, data.size() - start);
    }
    // Loaded once a row and kept in registers through both pieces' steps.
    const PlaceConstants c{in_register(_mm256_set1_epi8(-1)), in_register(_mm256_set1_epi8(1))};
    place_piece(stored + shift, row_end, (shift + 31) / 32, c);
    place_piece(stored + kdc_cols, row_end - shift, (kdc_cols - shift + 31) / 32, c);
}

// All ones in the words set in `edges`.
struct alignas(32) WordMask {
    std::int16_t words[16];
};
template <unsigned edges>
constexpr WordMask edge_word_masks = [] {
    WordMask mask{};
    for (int k = 0; k < 16; ++k) mask.words[k] = (edges >> k & 1) ? -1 : 0;
    return mask;
}();

// 16 column pairs p to p + 15 of an inner row, on the inverted mosaic. Loaded 32 bytes at a time,
// word p of a row holds the pair's even- and odd-column samples (E, O); a load one byte to the
// left holds (O[p-1], E[p]), one byte to the right (O[p], E[p+1]). The byte average of two such
// loads averages both at once, and the formulas then need only these, for both row parities:
//
//   across = avg(left, right)              (O[p-1] O[p] mean, E[p] E[p+1] mean)
//   vert   = avg(above, below)             (Ea Eb mean, Oa Ob mean)
//   four   = 4-mean of across and vert     (odd row green first | even row green second)
//   side   = 4-mean of vert one byte to the left and one to the right
//                                          (odd row red first | even row blue second)
//
// and the row's own samples. The mean of four, rounded down, from the two rounded-up halves u, v
// of the inverted samples: with the sums of both halves odd, u is one too large for it, so it is
// avg(u - 1, v) then, and avg(u, v) otherwise. Even row: red (across, O), green (E, four), blue
// (vert, side). Odd row: blue (E, across), green (four, O), red (side, vert). Either way the
// three pair words are blends of across, four and side with the row and vert, only the byte
// masks and the colour order differing.
//
// The words set in `edges` belong to edge pairs (0 or 423), where the block fill stands: their
// three words are replaced by the samples twice. A `straddle` block runs from pair 416 of an even
// row into pair 7 of the odd row after it (the rows lie one after the other in the mosaic and the
// neighbour planes): its low lane's third row is the one below, its high lane's the one above.
// `high`, `low_exact` and `high_exact` as for put_words.
template <unsigned edges = 0, bool straddle = false, std::ptrdiff_t high = 8 * pair_bytes,
          bool low_exact = high == 8 * pair_bytes, bool high_exact = false>
TALLORY_AVX2 __attribute__((always_inline)) inline void put_16_pairs(const std::uint32_t* tones,
                                                                    const std::uint8_t* m,
                                                                    int p, const RowKind& kind,
                                                                    __m256i& mask,
                                                                    std::uint8_t* out) {
    const int x = 2 * p;
    struct {
        const std::uint8_t* mean;
        const std::uint8_t* odd;
    } n{m + mean_plane, m + odd_plane};

    const __m256i left = in_register(load_32(m + x - 1)), right = load_32(m + x + 1);
    const __m256i across = _mm256_avg_epu8(left, right);
    const __m256i vert = load_32(n.mean + x);
    // (The parities stored are 0 or 1, so the AND with them keeps the lowest bit alone.)
    const __m256i both_odd = _mm256_and_si256(_mm256_xor_si256(left, right), load_32(n.odd + x));
    const __m256i four = _mm256_avg_epu8(_mm256_sub_epi8(across, both_odd), vert);

    const __m256i sides_odd = _mm256_and_si256(load_32(n.odd + x - 1), load_32(n.odd + x + 1));
    const __m256i side =
        _mm256_avg_epu8(_mm256_sub_epi8(load_32(n.mean + x - 1), sides_odd), load_32(n.mean + x + 1));

    const __m256i here = load_32(m + x);
    __m256i w1 = _mm256_blendv_epi8(across, here, kind.here_second);
    __m256i w2 = _mm256_blendv_epi8(four, here, kind.here_first);
    __m256i w3 = _mm256_blendv_epi8(side, vert, kind.here_first);
    if constexpr (edges != 0) {
        const __m256i at_edge = _mm256_load_si256(
            reinterpret_cast<const __m256i*>(edge_word_masks<edges>.words));
        __m256i third;
        if constexpr (straddle) {
            const auto half = [](const std::uint8_t* at) TALLORY_AVX2 {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            };
            third = _mm256_inserti128_si256(_mm256_castsi128_si256(half(m + x + kdc_cols)),
                                            half(m + x + 16 - kdc_cols), 1);
        } else {
            third = load_32(m + kind.third_row + x);
        }
        w1 = _mm256_blendv_epi8(w1, _mm256_shuffle_epi8(here, kind.twice_w1), at_edge);
        w2 = _mm256_blendv_epi8(w2, _mm256_shuffle_epi8(here, kind.twice_w23), at_edge);
        w3 = _mm256_blendv_epi8(w3, _mm256_shuffle_epi8(third, kind.twice_w23), at_edge);
    }
    put_words<high, low_exact, high_exact>(tones, w1, w2, w3, *kind.orders, mask,
                                           out + pair_bytes * static_cast<std::size_t>(p));
}

// Table entries (blue, green, red, any) to a pair's nine bitmap bytes.
TALLORY_AVX2 inline __m256i in_order() {
    return _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 12, 13, 14, 15,
                            0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 12, 13, 14, 15);
}

// A sample twice as a pair word: the even-column sample of each word, or the odd-column one.
TALLORY_AVX2 inline __m256i even_twice() {
    return _mm256_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14,
                            0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
}
TALLORY_AVX2 inline __m256i odd_twice() {
    return _mm256_setr_epi8(1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15,
                            1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15);
}

// `blocks` blocks of 16 pairs from pair p on, one after the other, written out.
template <int blocks>
TALLORY_AVX2 __attribute__((always_inline)) inline void put_blocks(const std::uint32_t* tones,
                                                                  const std::uint8_t* m, int p,
                                                                  const RowKind& kind,
                                                                  __m256i& mask,
                                                                  std::uint8_t* out) {
    [&]<int... k>(std::integer_sequence<int, k...>) TALLORY_AVX2 __attribute__((always_inline)) {
        (put_16_pairs(tones, m, p + 16 * k, kind, mask, out), ...);
    }(std::make_integer_sequence<int, blocks>{});
}

// A row's middle 24 blocks go in two steps of 12: with that many written out, the compiler keeps
// everything a step needs in registers, with no copies between blocks, and the loop's own
// instructions come twice a row. (Fewer blocks to a step leave copies and more loop steps, all
// 24 at once spill.)
constexpr int blocks_per_step = 12;

// The low lane of `low` and the high lane of `high`.
TALLORY_AVX2 inline __m256i low_high(__m256i low, __m256i high) {
    return _mm256_permute2x128_si256(low, high, 0x30);
}

// Inner rows y (even) and y + 1, edge pairs included, with `out` at row y's bitmap row (row
// y + 1's comes before it). Pairs 0 to 415 of row y in 26 blocks of 16, the middle 24 in steps;
// a straddle block of row y's last 8 pairs and row y + 1's first 8; pairs 8 to 423 of row y + 1
// in 26 blocks, the first 24 in steps. Kept out of line, so that the row functions do not hold
// each other's constants across the row loop. The store of row y + 1's last pair would run into
// row y's bitmap row, so it writes its nine bytes exactly.
TALLORY_AVX2 __attribute__((noinline)) void put_inner_rows_avx2(const std::uint32_t* tones,
                                                                const std::uint8_t* mosaic, int y,
                                                                std::uint8_t* out) {
    const std::uint8_t* m = mosaic + static_cast<std::size_t>(y) * kdc_cols;
    const std::uint8_t* m_odd = m + kdc_cols;
    std::uint8_t* out_odd = out - bmp_row_bytes;
    const __m256i first = _mm256_set1_epi16(0x00FF), second = _mm256_set1_epi16(-256);
    // The words come as red, green, blue on even rows, blue, green, red on odd ones.
    const RowKind even{first, second, &red_first_orders, odd_twice(), even_twice(), kdc_cols};
    const RowKind odd{second, first, &blue_first_orders, even_twice(), odd_twice(), -kdc_cols};
    const RowKind both{low_high(first, second),           low_high(second, first),
                       &red_then_blue_first_orders,       low_high(odd_twice(), even_twice()),
                       low_high(even_twice(), odd_twice()), kdc_cols};
    __m256i mask = _mm256_set1_epi32(-1);
    put_16_pairs<1u << 0>(tones, m, 0, even, mask, out);
    for (int p = 16; p < 400; p += 16 * blocks_per_step)
        put_blocks<blocks_per_step>(tones, m, p, even, mask, out);
    put_16_pairs(tones, m, 400, even, mask, out);
    // The high lane's pairs are row y + 1's 0 to 7.
    constexpr std::ptrdiff_t odd_row_start =
        -static_cast<std::ptrdiff_t>(bmp_row_bytes + pair_bytes * (pairs_per_row - 8));
    put_16_pairs<1u << 7 | 1u << 8, true, odd_row_start>(tones, m, pairs_per_row - 8, both, mask,
                                                         out);
    for (int p = 8; p < 392; p += 16 * blocks_per_step)
        put_blocks<blocks_per_step>(tones, m_odd, p, odd, mask, out_odd);
    put_16_pairs(tones, m_odd, 392, odd, mask, out_odd);
    put_16_pairs<1u << 15, false, 8 * pair_bytes, true, true>(tones, m_odd, pairs_per_row - 16, odd,
                                                              mask, out_odd);
}

// put_block_pair with one shuffle for the nine bytes, which are written exactly.
TALLORY_AVX2 inline void put_block_pair_avx2(const std::uint32_t* tones, const std::uint8_t* mosaic,
                                             int y, int p, std::uint8_t* out) {
    const std::uint8_t* top = mosaic + static_cast<std::size_t>(y & ~1) * kdc_cols + 2 * p;
    const std::uint8_t* bottom = top + kdc_cols;
    const std::uint32_t green = (y & 1) ? bottom[1] : top[0];
    __m128i entries = _mm_cvtsi32_si128(static_cast<int>(tones[twice(bottom[0])]));
    entries = _mm_insert_epi32(entries, static_cast<int>(tones[twice(green)]), 1);
    entries = _mm_insert_epi32(entries, static_cast<int>(tones[twice(top[1])]), 2);
    const __m128i bytes = _mm_shuffle_epi8(entries, _mm256_castsi256_si128(in_order()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    out[8] = static_cast<std::uint8_t>(_mm_extract_epi8(bytes, 8));
}

// A row where the block fill stands throughout (0, 1, 974, 975): each sample twice as its pair
// word, by a byte shuffle. Pairs 0 to 415 in blocks of 16, the last 8 one at a time, so that
// nothing is written past the row (the last row written is the end of the file).
TALLORY_AVX2 __attribute__((noinline)) void put_block_row_avx2(const std::uint32_t* tones,
                                                               const std::uint8_t* mosaic, int y,
                                                               std::uint8_t* out) {
    const std::uint8_t* top = mosaic + static_cast<std::size_t>(y & ~1) * kdc_cols;
    const std::uint8_t* bottom = top + kdc_cols;
    const __m256i even = even_twice(), odd = odd_twice();
    // Green is the top row's even sample on even rows, the bottom row's odd one on odd rows.
    const std::uint8_t* green_row = (y & 1) ? bottom : top;
    const __m256i green_twice = (y & 1) ? odd : even;
    __m256i mask = _mm256_set1_epi32(-1);
    constexpr int vector_pairs = pairs_per_row / 16 * 16;  // 416
    for (int p = 0; p < vector_pairs; p += 16) {
        const auto x = static_cast<std::size_t>(2 * p);
        const __m256i blue = _mm256_shuffle_epi8(load_32(bottom + x), even);
        const __m256i green = _mm256_shuffle_epi8(load_32(green_row + x), green_twice);
        const __m256i red = _mm256_shuffle_epi8(load_32(top + x), odd);
        put_words(tones, blue, green, red, blue_first_orders, mask,
                     out + pair_bytes * static_cast<std::size_t>(p));
    }
    for (int p = vector_pairs; p < pairs_per_row; ++p)
        put_block_pair_avx2(tones, mosaic, y, p, out + pair_bytes * static_cast<std::size_t>(p));
}

#endif

// The rows after the header, one pair at a time.
void put_rows_portable(const std::uint32_t* tones, const std::uint8_t* mosaic, std::uint8_t* out) {
    // The last sensor row is the first stored, so sensor row 0 is the top of the picture.
    for (int y = kdc_rows - 1; y >= 0; --y) {
        std::uint8_t* row_out = out + bmp_row_bytes * static_cast<std::size_t>(kdc_rows - 1 - y);
        if (y >= 2 && y <= 973) {
            put_inner_row_portable(tones, mosaic, y, row_out);
            put_block_pair(tones, mosaic, y, 0, row_out);
            put_block_pair(tones, mosaic, y, pairs_per_row - 1,
                           row_out + pair_bytes * (pairs_per_row - 1));
        } else {
            for (int p = 0; p < pairs_per_row; ++p)
                put_block_pair(tones, mosaic, y, p,
                               row_out + pair_bytes * static_cast<std::size_t>(p));
        }
    }
}

void convert_portable(std::span<const std::uint8_t> image_data, std::uint8_t* out) {
    std::memcpy(out, bmp_header.data(), bmp_header.size());
    // Uninitialised on purpose: place_rows writes every byte.
    const std::unique_ptr<std::uint8_t[]> mosaic(new std::uint8_t[kdc_image_bytes]);
    place_rows(image_data, mosaic.get());
    const auto tones = std::make_unique<PairTones>();
    fill_pair_tones(*tones);
    put_rows_portable(tones->entries, mosaic.get(), out + bmp_header.size());
}

#ifdef TALLORY_HAVE_AVX2_PATH
// The block fill works unchanged on inverted samples with the inverted table: the pair word of
// an inverted sample twice is 65535 minus the plain one.
TALLORY_AVX2 void convert_avx2(std::span<const std::uint8_t> image_data, std::uint8_t* out) {
    std::memcpy(out, bmp_header.data(), bmp_header.size());
    // Zeroed by calloc, which gets a buffer this large straight from fresh, already zero pages.
    const std::unique_ptr<void, decltype(&std::free)> buffer(
        std::calloc(mosaic_buffer_bytes, 1), &std::free);
    if (!buffer) throw std::bad_alloc();
    std::uint8_t* mosaic = static_cast<std::uint8_t*>(buffer.get());
    // Rows 973 to 975 now, row 0 after the inner rows; each inner row y puts row y - 1 in place.
    place_rows_inverted(image_data, mosaic, kdc_rows - 3, kdc_rows);
    const std::uint32_t* tones = inverted_pair_tones();
    out += bmp_header.size();
    const auto row_out = [out](int y) {
        return out + bmp_row_bytes * static_cast<std::size_t>(kdc_rows - 1 - y);
    };
    put_block_row_avx2(tones, mosaic, 975, row_out(975));
    put_block_row_avx2(tones, mosaic, 974, row_out(974));
    // Inner rows two at a time, each inner row y first putting row y - 1 in place.
    for (int y = 972; y >= 2; y -= 2) {
        place_row_above(image_data, mosaic, y + 1);
        place_row_above(image_data, mosaic, y);
        put_inner_rows_avx2(tones, mosaic, y, row_out(y));
    }
    place_first_row(image_data, mosaic);
    put_block_row_avx2(tones, mosaic, 1, row_out(1));
    put_block_row_avx2(tones, mosaic, 0, row_out(0));
}
#endif

}  // namespace

void convert_to_bmp(std::span<const std::uint8_t> image_data, std::uint8_t* out) {
#ifdef TALLORY_HAVE_AVX2_PATH
    if (__builtin_cpu_supports("avx2")) {
        convert_avx2(image_data, out);
        return;
    }
#endif
    convert_portable(image_data, out);
}

void convert_to_bmp_portable(std::span<const std::uint8_t> image_data, std::uint8_t* out) {
    convert_portable(image_data, out);
}

kdc::OutputFile bmp_file(std::span<const std::uint8_t> image_data) {
    kdc::OutputFile file;
    file.bytes.reset(new std::uint8_t[bmp_file_bytes]);
    file.size = bmp_file_bytes;
    convert_to_bmp(image_data, file.bytes.get());
    return file;
}

}  // namespace tallory
