#include "levels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PELGRANE_HAVE_AVX2_LEVELS 1
#endif

namespace pelgrane {

namespace {

constexpr int histogram_top = 4096;  // bin of the pixels at the largest brightness

// A pixel of brightness 0 holds red <= 3, green <= 1 and blue <= 9: each weighted tenth
// truncates to 0. A black level at 9 sends every sample of such a picture to 0.
constexpr int darkest_brightness_zero_sample = 9;

// Percentages are capped far above 100 so that the count stays well inside 64 bits:
// 10^12 x 120500 < 2^63, and any count above 120500 behaves the same.
constexpr double largest_percent_times_100 = 1e12;

int brightness_at(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                  int row, int col) {
    return pixel_brightness(red[row][col], green[row][col], blue[row][col]);
}

#ifdef PELGRANE_HAVE_AVX2_LEVELS

// The brightness of 8 pixels at column j: each weighted sample (at most 6 x 65535, exact in a
// float) divided by 10 in float and truncated. The quotient k + d/10 (d = 0 to 9) lies at least
// 0.1 below k + 1, far more than the float's rounding step there (1/256 at most), so the
// truncation gives the integer division's result.
#define PELGRANE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

PELGRANE_AVX2_INLINE __m256i tenth(__m256i weighted) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(weighted), _mm256_set1_ps(10.0f)));
}

// 8 samples, each taken as an unsigned 16-bit value.
PELGRANE_AVX2_INLINE __m256i unsigned_8(const std::int16_t* at) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

PELGRANE_AVX2_INLINE __m256i brightness_8(const std::int16_t* r, const std::int16_t* g,
                                          const std::int16_t* b) {
    const __m256i red = _mm256_mullo_epi32(unsigned_8(r), _mm256_set1_epi32(3));
    const __m256i green = _mm256_mullo_epi32(unsigned_8(g), _mm256_set1_epi32(6));
    return _mm256_add_epi32(_mm256_add_epi32(tenth(red), tenth(green)), tenth(unsigned_8(b)));
}

// The brightness of every pixel of the picture area, row by row, and the largest of them.
__attribute__((target("avx2"))) int all_brightness(const SamplePlane& red, const SamplePlane& green,
                                                   const SamplePlane& blue, std::uint16_t* out) {
    const Area a = picture_area;
    constexpr int width = picture_area.last_col - picture_area.first_col + 1;  // 500
    constexpr int last_block = picture_area.last_col - 7;                      // 494
    __m256i largest = _mm256_setzero_si256();
    for (int i = a.first_row; i <= a.last_row; ++i, out += width) {
        const std::int16_t* r = red[i].data();
        const std::int16_t* g = green[i].data();
        const std::int16_t* b = blue[i].data();
        // The last block of 8 overlaps the one before; it writes the same values again.
        for (int j = a.first_col;; j += 8) {
            if (j > last_block) j = last_block;
            const __m256i v = brightness_8(r + j, g + j, b + j);
            largest = _mm256_max_epi32(largest, v);
            const __m128i packed =
                _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (j - a.first_col)), packed);
            if (j == last_block) break;
        }
    }
    alignas(32) int lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
    return *std::max_element(lanes, lanes + 8);
}

#endif

}  // namespace

int pixel_brightness(std::int16_t red, std::int16_t green, std::int16_t blue) {
    const int r = static_cast<std::uint16_t>(red);
    const int g = static_cast<std::uint16_t>(green);
    const int b = static_cast<std::uint16_t>(blue);
    return (r * 3) / 10 + (g * 6) / 10 + b / 10;
}

std::int64_t norm_count(float norm_percent) {
    const double percent_times_100 = static_cast<double>(norm_percent) * 100.0;
    // A product below 1 (0.01 per cent included), 0, negative or NaN counts no pixels.
    if (!(percent_times_100 >= 1.0)) return 0;
    const auto n = static_cast<std::int64_t>(
        std::fmin(percent_times_100, largest_percent_times_100));
    return n * picture_pixels / 10000;
}

void find_levels(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 const ConversionSettings& settings, int& black_level, int& white_level) {
    const Area a = picture_area;
    const std::int64_t wanted = norm_count(settings.norm_percent);

#ifdef PELGRANE_HAVE_AVX2_LEVELS
    // Brightness worked out once, 8 pixels at a time, and kept for the histogram.
    std::unique_ptr<std::uint16_t[]> brightness;
    int max_brightness = 0;
    if (__builtin_cpu_supports("avx2")) {
        brightness.reset(new std::uint16_t[picture_pixels]);
        max_brightness = all_brightness(red, green, blue, brightness.get());
    } else {
        for (int i = a.first_row; i <= a.last_row; ++i)
            for (int j = a.first_col; j <= a.last_col; ++j)
                max_brightness = std::max(max_brightness, brightness_at(red, green, blue, i, j));
    }
#else
    int max_brightness = 0;
    for (int i = a.first_row; i <= a.last_row; ++i)
        for (int j = a.first_col; j <= a.last_col; ++j)
            max_brightness = std::max(max_brightness, brightness_at(red, green, blue, i, j));
#endif

    if (black_level != -1 && white_level != -1) return;

    if (max_brightness == 0) {
        // Lens cap on: no histogram can be spread over brightness 0 to 0. Levels 9 and 10 map
        // every sample of the picture to 0, a black picture.
        if (black_level == -1) black_level = darkest_brightness_zero_sample;
        if (white_level == -1) white_level = darkest_brightness_zero_sample + 1;
        return;
    }

    // Both levels come from the same histogram, so it is filled once.
    std::array<int, histogram_top + 1> histogram{};
#ifdef PELGRANE_HAVE_AVX2_LEVELS
    if (brightness) {
        // Pixels counted per brightness first, then each brightness's count put in its bin:
        // one division per brightness instead of one per pixel. calloc hands out blocks this
        // size already zero-filled.
        const std::unique_ptr<int, decltype(&std::free)> counts(
            static_cast<int*>(
                std::calloc(static_cast<std::size_t>(max_brightness) + 1, sizeof(int))),
            &std::free);
        if (!counts) throw std::bad_alloc();
        int* count = counts.get();
        for (int k = 0; k < picture_pixels; ++k) ++count[brightness[k]];
        for (int v = 0; v <= max_brightness; ++v)
            histogram[v * histogram_top / max_brightness] += count[v];
    } else
#endif
    {
        for (int i = a.first_row; i <= a.last_row; ++i)
            for (int j = a.first_col; j <= a.last_col; ++j)
                ++histogram[brightness_at(red, green, blue, i, j) * histogram_top / max_brightness];
    }

    // Each scan stops one bin past the bin where the running count reaches the wanted count.
    if (black_level == -1) {
        int k = 0;
        if (wanted >= 1) {
            std::int64_t sum = 0;
            do sum += histogram[k++];
            while (k <= histogram_top && sum < wanted);
        }
        black_level = (max_brightness * k + 2048) / 4096;
    }
    if (white_level == -1) {
        int k = histogram_top;
        if (wanted >= 1) {
            std::int64_t sum = 0;
            do sum += histogram[k--];
            while (k >= 0 && sum < wanted);
        }
        white_level = (max_brightness * k + 2048) / 4096;
    }
}

}  // namespace pelgrane
