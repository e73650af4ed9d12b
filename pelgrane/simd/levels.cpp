// The black and white levels for processors with AVX2: the brightness 16 pixels at a time, and
// counts of only the pixels the levels depend on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "levels.hpp"
#include "simd/kernels.hpp"
#include "simd/lanes.hpp"

namespace pelgrane::avx2 {
namespace {

using levels::darkest_brightness_zero_sample;
using levels::histogram_top;
using levels::level_of_bin;

// The brightness of 16 pixels at column j, in unsigned 16-bit lanes. Each sample x is split as
// x = 10q + d: q = x / 10 is (x * 52429) >> 19, exact for every x below 81920 (the product's
// excess over x / 10 stays below x / 2621440 < 0.025, less than the 0.1 left before the next
// integer). Then (3x) / 10 = 3q + (3d) / 10 and (6x) / 10 = 6q + (6d) / 10, the last terms read
// from 10-entry tables with a byte shuffle: d sits in the low byte of its lane, the high byte
// is 0 and picks entry 0, which is 0. The three weighted tenths add up to at most x's largest
// value, 65535, so the lanes never wrap.
PELGRANE_AVX2_INLINE __m256i tenth_16(__m256i x, __m256i multiplier) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, multiplier), 3);
}

// The constants the brightness of a block needs, kept in registers across a whole pass.
struct BrightnessConstants {
    __m256i multiplier, ten, three, three_tenths, six_tenths;
};

PELGRANE_AVX2_INLINE BrightnessConstants brightness_constants() {
    BrightnessConstants k{
        _mm256_set1_epi16(-13107),  // 52429
        _mm256_set1_epi16(10), _mm256_set1_epi16(3),
        _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0,  //
                         0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0),
        _mm256_setr_epi8(0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 0, 0, 0, 0, 0, 0,  //
                         0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 0, 0, 0, 0, 0, 0)};
    return k;
}

PELGRANE_AVX2_INLINE __m256i brightness_16(const std::int16_t* r, const std::int16_t* g,
                                           const std::int16_t* b, const BrightnessConstants& k) {
    const __m256i red = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
    const __m256i green = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g));
    const __m256i q_red = tenth_16(red, k.multiplier);
    const __m256i q_green = tenth_16(green, k.multiplier);
    const __m256i q_blue =
        tenth_16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), k.multiplier);
    const __m256i d_red = _mm256_sub_epi16(red, _mm256_mullo_epi16(q_red, k.ten));
    const __m256i d_green = _mm256_sub_epi16(green, _mm256_mullo_epi16(q_green, k.ten));
    // 3 q_red + 6 q_green = 3 (q_red + 2 q_green)
    const __m256i whole =
        _mm256_mullo_epi16(_mm256_add_epi16(q_red, _mm256_add_epi16(q_green, q_green)), k.three);
    const __m256i parts = _mm256_add_epi16(_mm256_shuffle_epi8(k.three_tenths, d_red),
                                           _mm256_shuffle_epi8(k.six_tenths, d_green));
    return _mm256_add_epi16(_mm256_add_epi16(whole, q_blue), parts);
}

// Brightness of the 16 pixels from column j of the row, stored from out + j on.
PELGRANE_AVX2_INLINE void brightness_block(const std::int16_t* r, const std::int16_t* g,
                                           const std::int16_t* b, int j, std::uint16_t* out,
                                           const BrightnessConstants& k, __m256i& largest) {
    const __m256i v = brightness_16(r + j, g + j, b + j, k);
    largest = _mm256_max_epu16(largest, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), v);
}

// The brightness of every pixel of the picture area, row by row, and the largest of them.
__attribute__((target("avx2"))) int all_brightness(const SamplePlane& red, const SamplePlane& green,
                                                   const SamplePlane& blue, std::uint16_t* out) {
    const Area a = picture_area;
    constexpr int width = picture_area.last_col - picture_area.first_col + 1;  // 500
    constexpr int whole_blocks_end = width / 16 * 16;                            // 496
    const BrightnessConstants k = brightness_constants();
    __m256i largest = _mm256_setzero_si256();
    for (int i = a.first_row; i <= a.last_row; ++i, out += width) {
        const std::int16_t* r = red[i].data() + a.first_col;
        const std::int16_t* g = green[i].data() + a.first_col;
        const std::int16_t* b = blue[i].data() + a.first_col;
        for (int j = 0; j < whole_blocks_end; j += 16) brightness_block(r, g, b, j, out, k, largest);
        // The last block overlaps the one before; it writes the same values again.
        brightness_block(r, g, b, width - 16, out, k, largest);
    }
    alignas(32) std::uint16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
    return *std::max_element(lanes, lanes + 16);
}

// Pixel counts per brightness, kept in the bytes of a plane whose samples are free while the
// levels are found, so that the counts touch no memory of their own; read and written as bytes.
class Counts {
public:
    static constexpr std::size_t capacity = 65536;  // every 16-bit brightness
    static_assert(SamplePlane::sample_count * sizeof(std::int16_t) >=
                  capacity * sizeof(std::uint32_t));

    // The rows of a plane lie one after the other in one block, from its first row on.
    explicit Counts(SamplePlane& spare)
        : bytes_(reinterpret_cast<std::byte*>(spare[0].data())) {}

    std::uint32_t operator[](int v) const {
        std::uint32_t count;
        std::memcpy(&count, at(v), sizeof count);
        return count;
    }
    void add(int v) {
        const std::uint32_t count = (*this)[v] + 1;
        std::memcpy(bytes_ + offset(v), &count, sizeof count);
    }
    // Counts 0 to n - 1 set to 0.
    void clear(std::size_t n) { std::memset(bytes_, 0, n * sizeof(std::uint32_t)); }
    // Where count v lies, for vector loads.
    const std::byte* at(int v) const { return bytes_ + offset(v); }

private:
    static std::size_t offset(int v) { return static_cast<std::size_t>(v) * sizeof(std::uint32_t); }
    std::byte* bytes_;
};

// count[0] + ... + count[63]; every count is at most picture_pixels, so the 32-bit lanes hold
// the sum.
PELGRANE_AVX2_INLINE std::uint32_t sum_64(const std::byte* count) {
    const auto* at = reinterpret_cast<const __m256i*>(count);
    __m256i eight = _mm256_loadu_si256(at);
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i) eight = _mm256_add_epi32(eight, _mm256_loadu_si256(at + i));
    __m128i four = _mm_add_epi32(_mm256_castsi256_si128(eight), _mm256_extracti128_si256(eight, 1));
    four = _mm_add_epi32(four, _mm_unpackhi_epi64(four, four));
    four = _mm_add_epi32(four, _mm_shuffle_epi32(four, 1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(four));
}

// The darkest v from first to last with count[first] + ... + count[v] >= wanted, or -1 when
// the counts up to last fall short (sum is then their total). Whole blocks of 64 counts are
// skipped while the running sum stays short.
__attribute__((target("avx2"))) int darkest_reaching(const Counts& count, int first,
                                                     int last, std::int64_t wanted,
                                                     std::int64_t& sum) {
    sum = 0;
    int v = first;
    for (; v + 63 <= last; v += 64) {
        const std::uint32_t block = sum_64(count.at(v));
        if (sum + block >= wanted) break;
        sum += block;
    }
    for (; v <= last; ++v)
        if ((sum += count[v]) >= wanted) return v;
    return -1;
}

// The brightest v from last down to first with count[v] + ... + count[last] >= wanted, or -1
// with sum the total.
__attribute__((target("avx2"))) int brightest_reaching(const Counts& count, int first,
                                                       int last, std::int64_t wanted,
                                                       std::int64_t& sum) {
    sum = 0;
    int v = last;
    for (; v - 63 >= first; v -= 64) {
        const std::uint32_t block = sum_64(count.at(v - 63));
        if (sum + block >= wanted) break;
        sum += block;
    }
    for (; v >= first; --v)
        if ((sum += count[v]) >= wanted) return v;
    return -1;
}

// The sum of the sixteen 16-bit lanes, each below 2^15.
PELGRANE_AVX2_INLINE std::int64_t lane_total(__m256i lanes) {
    const __m256i pairs = _mm256_madd_epi16(lanes, _mm256_set1_epi16(1));
    __m128i four = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    four = _mm_add_epi32(four, _mm_unpackhi_epi64(four, four));
    four = _mm_add_epi32(four, _mm_shuffle_epi32(four, 1));
    return _mm_cvtsi128_si32(four);
}

// The number of pixels of brightness value, counted 32 at a time per 16-bit lane: at most
// picture_pixels / 16 per lane, well inside 15 bits.
__attribute__((target("avx2"))) std::int64_t count_equal(const std::uint16_t* brightness, int n,
                                                         int value) {
    const __m256i wanted_v = _mm256_set1_epi16(static_cast<std::int16_t>(value));
    __m256i lanes = _mm256_setzero_si256();
    int k = 0;
#pragma GCC unroll 2
    for (; k + 32 <= n; k += 32) {
        const __m256i first = _mm256_cmpeq_epi16(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(brightness + k)), wanted_v);
        const __m256i second = _mm256_cmpeq_epi16(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(brightness + k + 16)), wanted_v);
        lanes = _mm256_sub_epi16(lanes, _mm256_add_epi16(first, second));
    }
    std::int64_t total = lane_total(lanes);
    for (; k < n; ++k) total += brightness[k] == value;
    return total;
}

// Pixels k to k + 15: those outside low to high added to count one by one.
PELGRANE_AVX2_INLINE void count_outside_16(const std::uint16_t* brightness, int k, __m256i beyond,
                                           Counts& count) {
    if (_mm256_testz_si256(beyond, beyond)) return;
    // One bit per pixel outside (the even bit of its two).
    auto bits = ~static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi16(beyond, _mm256_setzero_si256()))) &
                0x55555555u;
    do {
        count.add(brightness[k + (__builtin_ctz(bits) >> 1)]);
        bits &= bits - 1;
    } while (bits != 0);
}

// Adds to count[v] the pixels of brightness v below low or above high (low < high). Shifted by
// -low with wrap-around, exactly those pixels land above high - low, so 32 pixels are tested at
// once with saturating subtractions; the pixels outside are rare and counted one by one.
__attribute__((target("avx2"))) void count_tails(const std::uint16_t* brightness, int n, int low,
                                                 int high, Counts& count) {
    const __m256i shift = _mm256_set1_epi16(static_cast<std::int16_t>(-low));
    const __m256i gap = _mm256_set1_epi16(static_cast<std::int16_t>(high - low));
    int k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i beyond0 = _mm256_subs_epu16(
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(brightness + k)),
                             shift),
            gap);
        const __m256i beyond1 = _mm256_subs_epu16(
            _mm256_add_epi16(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(brightness + k + 16)), shift),
            gap);
        const __m256i either = _mm256_or_si256(beyond0, beyond1);
        if (_mm256_testz_si256(either, either)) continue;
        count_outside_16(brightness, k, beyond0, count);
        count_outside_16(brightness, k + 16, beyond1, count);
    }
    for (; k < n; ++k)
        if (brightness[k] < low || brightness[k] > high) count.add(brightness[k]);
}

// Every 32nd pixel is counted first; from its tails follow two brightnesses, low and high, with
// (near certainly) somewhat more than the wanted number of pixels at or below low and at or
// above high, and only the pixels beyond those are counted one by one. The tails are then
// exact; a tail that still falls short of the wanted count (a picture whose sample misleads)
// sends the count over every pixel.
constexpr int sample_step = 32;

// The levels from the brightness of every pixel (max_brightness above 0), without the
// histogram: bins grow with brightness, so the running count over bins 0, 1, ... first reaches
// the wanted count in the bin of the darkest brightness v whose pixels at or below v number
// at least that many, and the scan stops one bin later. Likewise from the top: the bin of the
// brightest v with at least that many pixels at or above it, the scan stopping one bin lower.
// Only those two brightnesses are binned. A wanted count above the picture area runs each scan
// off its end: bin 4097 and bin -1.
void levels_from_counts(const std::uint16_t* brightness, int max_brightness, std::int64_t wanted,
                        Counts& count, int& black_level, int& white_level) {
    const auto bin = [max_brightness](int v) { return v * histogram_top / max_brightness; };
    if (wanted < 1) {
        if (black_level == -1) black_level = level_of_bin(max_brightness, 0);
        if (white_level == -1) white_level = level_of_bin(max_brightness, histogram_top);
        return;
    }
    if (wanted > picture_pixels) {
        if (black_level == -1) black_level = level_of_bin(max_brightness, histogram_top + 1);
        if (white_level == -1) white_level = level_of_bin(max_brightness, -1);
        return;
    }
    // Pixels per brightness 0 to max_brightness.
    const int top = max_brightness;
    const auto n = static_cast<std::size_t>(top) + 1;
    int darkest = -1, brightest = -1;
    std::int64_t sum = 0;
    if (wanted <= picture_pixels / (2 * sample_step)) {
        count.clear(n);
#pragma GCC unroll 8
        for (int k = 0; k < picture_pixels; k += sample_step) count.add(brightness[k]);
        // The sample holds about wanted / 32 pixels of each tail, give or take the square root
        // of that; asking for a quarter more plus 16 keeps a margin of 4 of those or more.
        const std::int64_t in_sample = wanted / sample_step + wanted / (4 * sample_step) + 16;
        const int low = darkest_reaching(count, 0, top, in_sample, sum);
        const int high = brightest_reaching(count, 0, top, in_sample, sum);
        if (low >= 0 && high >= 0 && low < high) {
            count.clear(n);
            count_tails(brightness, picture_pixels, low, high, count);
            // Short below low: low itself if its pixels make up the difference (black areas
            // give many pixels there).
            darkest = darkest_reaching(count, 0, low - 1, wanted, sum);
            if (darkest < 0 && sum + count_equal(brightness, picture_pixels, low) >= wanted)
                darkest = low;
            brightest = brightest_reaching(count, high + 1, top, wanted, sum);
            if (brightest < 0 && sum + count_equal(brightness, picture_pixels, high) >= wanted)
                brightest = high;
        }
    }
    if (darkest < 0 || brightest < 0) {
        count.clear(n);
#pragma GCC unroll 8
        for (int k = 0; k < picture_pixels; ++k) count.add(brightness[k]);
        // Both exist: the counts add up to the picture area, at least the wanted count.
        darkest = darkest_reaching(count, 0, top, wanted, sum);
        brightest = brightest_reaching(count, 0, top, wanted, sum);
    }
    if (black_level == -1) black_level = level_of_bin(max_brightness, bin(darkest) + 1);
    if (white_level == -1) white_level = level_of_bin(max_brightness, bin(brightest) - 1);
}

}  // namespace

void find_levels(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 const ConversionSettings& settings, int& black_level, int& white_level,
                 KernelScratch& scratch, SamplePlane& spare) {
    const std::int64_t wanted = norm_count(settings.norm_percent);
    // Brightness worked out once, 16 pixels at a time, and kept for counting.
    std::uint16_t* const brightness = scratch.tables.brightness;
    const int max_brightness = all_brightness(red, green, blue, brightness);
    if (black_level != -1 && white_level != -1) return;
    if (max_brightness == 0) {
        if (black_level == -1) black_level = darkest_brightness_zero_sample;
        if (white_level == -1) white_level = darkest_brightness_zero_sample + 1;
        return;
    }
    Counts count(spare);
    levels_from_counts(brightness, max_brightness, wanted, count, black_level, white_level);
}

}  // namespace pelgrane::avx2
