#include "tone_curve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PELGRANE_HAVE_AVX2_TONES 1
#endif

namespace pelgrane {

namespace {

constexpr int output_rows = 375;
constexpr int source_rows = 241;

// Source rows per target row of the stretch: the 32-bit float nearest to 241/375.
constexpr float row_ratio = 0.64266664f;

// How one target row of the stretch is made: a copy of source row s0 (w0 = 0 then), or a blend
// of rows s0 and s1 with weights in 1/256.
struct StretchStep {
    int s0, s1, w0, w1;
    bool copy;
};

// a, b and p are rounded to 32-bit floats on purpose: those roundings decide the weights
// (target row 224 gets 17/239 from them, 16/239 from exact fractions).
std::array<StretchStep, output_rows> stretch_steps() {
    std::array<StretchStep, output_rows> steps{};
    for (int t = 0; t < output_rows; ++t) {
        const float a = static_cast<float>(static_cast<double>(t) * row_ratio);
        const float b = static_cast<float>(static_cast<double>(t + 1) * row_ratio);
        const int s0 = static_cast<int>(a);
        int s1 = static_cast<int>(b);
        if (static_cast<float>(s1) == b) --s1;
        if (s1 == s0) {
            steps[t] = {s0, s0, 0, 0, true};
            continue;
        }
        const float p = static_cast<float>(static_cast<double>(s1) / row_ratio);
        const int w0 = static_cast<int>(256.0 * (static_cast<double>(p) - t));
        const int w1 = static_cast<int>(256.0 * (t + 1 - static_cast<double>(p)));
        steps[t] = {s0, s1, w0, w1, false};
    }
    return steps;
}

// The raw sample and one of its four direct neighbours reach the threshold: the sensor was
// saturated there, so the colour estimate is meaningless and the pixel becomes grey.
bool is_saturated(RawRows::ConstRow above, RawRows::ConstRow row, RawRows::ConstRow below, int j,
                  std::uint8_t threshold) {
    if (row[j] < threshold) return false;
    return row[j - 1] >= threshold || row[j + 1] >= threshold || above[j] >= threshold ||
           below[j] >= threshold;
}

// Columns 2 to 501 are blended in blocks of eight, so that the compiler works them out eight at
// a time; the four extra results (from columns 502 to 505) are not stored.
constexpr int stretch_cols = picture_area.last_col - picture_area.first_col + 1;
constexpr int padded_cols = (stretch_cols + 7) / 8 * 8;
static_assert(picture_area.first_col + padded_cols <= plane_cols);

void stretch_rows(SamplePlane& plane, const std::array<StretchStep, output_rows>& steps) {
    const int first = picture_area.first_col;
    std::array<std::int16_t, padded_cols> blended;
    // From the bottom up: target row t reads only source rows at or above t.
    for (int t = output_rows - 1; t >= 0; --t) {
        const StretchStep& s = steps[t];
        const auto upper = plane[s.s0];
        const auto lower = plane[s.s1];
        if (s.copy) {
            std::copy_n(upper.begin() + first, stretch_cols, blended.begin());
        } else {
            for (int k = 0; k < padded_cols; ++k) {
                // Levels 0 to 255 and weights summing to at most 256: at most 65408.
                blended[k] = static_cast<std::int16_t>(
                    (128 + s.w0 * upper[first + k] + s.w1 * lower[first + k]) / 256);
            }
        }
        std::copy_n(blended.begin(), stretch_cols, plane[t].begin() + first);
    }
}

#ifdef PELGRANE_HAVE_AVX2_TONES

// The tone pass and the stretch for processors with AVX2: 8 or 16 samples at a time, the tone
// lookups as gathers, with exactly the results of the loops above.
namespace avx2 {

#define PELGRANE_AVX2 __attribute__((target("avx2")))
#define PELGRANE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// lookup_tone as one table: entry 0 for every level at or below the black level, entry L
// (L = white_level - black_level) for every level at or above the white level, the gamma table
// between. Three bytes more, so that a four-byte read at any entry stays inside.
std::vector<std::uint8_t> clamped_tones(const std::vector<std::uint8_t>& gamma_table) {
    std::vector<std::uint8_t> tones(gamma_table.size() + 4, 255);
    std::copy(gamma_table.begin(), gamma_table.end(), tones.begin());
    tones[0] = 0;
    return tones;
}

// Tone levels of 8 samples (sign-extended to 32 bits).
PELGRANE_AVX2_INLINE __m256i tone_of(__m256i level, __m256i black, __m256i length,
                                     const std::uint8_t* tones) {
    const __m256i index =
        _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(level, black), _mm256_setzero_si256()),
                         length);
    return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(tones), index, 1),
                            _mm256_set1_epi32(0xFF));
}

PELGRANE_AVX2_INLINE __m128i at_least(__m128i bytes, __m128i threshold) {
    return _mm_cmpeq_epi8(_mm_max_epu8(bytes, threshold), bytes);
}

// 16 pixels from column j of plane row i to row i - 1.
PELGRANE_AVX2_INLINE void tone_16(const SamplePlane::Row (&in)[3], const SamplePlane::Row (&out)[3],
                                  const std::uint8_t* above, const std::uint8_t* row,
                                  const std::uint8_t* below, int j, __m128i threshold,
                                  __m256i black, __m256i length, const std::uint8_t* tones) {
    const auto bytes = [](const std::uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    const __m128i own = bytes(row + j);
    const __m128i neighbour =
        _mm_or_si128(_mm_or_si128(at_least(bytes(row + j - 1), threshold),
                                  at_least(bytes(row + j + 1), threshold)),
                     _mm_or_si128(at_least(bytes(above + j), threshold),
                                  at_least(bytes(below + j), threshold)));
    const __m128i saturated = _mm_and_si128(at_least(own, threshold), neighbour);
    const __m256i grey_low = _mm256_cvtepu8_epi32(own);
    const __m256i grey_high = _mm256_cvtepu8_epi32(_mm_srli_si128(own, 8));
    const __m256i mask_low = _mm256_cvtepi8_epi32(saturated);
    const __m256i mask_high = _mm256_cvtepi8_epi32(_mm_srli_si128(saturated, 8));
    for (int c = 0; c < 3; ++c) {
        const __m128i* at = reinterpret_cast<const __m128i*>(in[c].data() + j);
        __m256i low = tone_of(_mm256_cvtepi16_epi32(_mm_loadu_si128(at)), black, length, tones);
        __m256i high =
            tone_of(_mm256_cvtepi16_epi32(_mm_loadu_si128(at + 1)), black, length, tones);
        low = _mm256_blendv_epi8(low, grey_low, mask_low);
        high = _mm256_blendv_epi8(high, grey_high, mask_high);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[c].data() + j), packed);
    }
}

PELGRANE_AVX2 void tone_pass(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                             int black_level, const std::vector<std::uint8_t>& gamma_table,
                             const RawRows& raw, std::uint8_t highlight_threshold) {
    const std::vector<std::uint8_t> tones = clamped_tones(gamma_table);
    const __m256i black = _mm256_set1_epi32(black_level);
    const __m256i length = _mm256_set1_epi32(static_cast<int>(gamma_table.size()));
    const __m128i threshold = _mm_set1_epi8(static_cast<char>(highlight_threshold));
    const Area a = picture_area;
    constexpr int last_block = picture_area.last_col - 15;  // 486: the last 16 columns
    for (int i = a.first_row; i <= a.last_row; ++i) {
        const SamplePlane::Row in[3] = {red[i], green[i], blue[i]};
        const SamplePlane::Row out[3] = {red[i - 1], green[i - 1], blue[i - 1]};
        const std::uint8_t* above = raw[i - 1].data();
        const std::uint8_t* row = raw[i].data();
        const std::uint8_t* below = raw[i + 1].data();
        // Row i is only read and row i - 1 only written, so the last block may overlap.
        for (int j = a.first_col; j < last_block; j += 16)
            tone_16(in, out, above, row, below, j, threshold, black, length, tones.data());
        tone_16(in, out, above, row, below, last_block, threshold, black, length, tones.data());
    }
}

PELGRANE_AVX2 void stretch(SamplePlane& plane, const std::array<StretchStep, output_rows>& steps) {
    const int first = picture_area.first_col;
    constexpr int blocks = stretch_cols / 16;  // 31 blocks, then 4 columns one at a time
    for (int t = output_rows - 1; t >= 0; --t) {
        const StretchStep& s = steps[t];
        const std::int16_t* upper = plane[s.s0].data() + first;
        const std::int16_t* lower = plane[s.s1].data() + first;
        std::int16_t* target = plane[t].data() + first;
        if (s.copy) {
            if (s.s0 != t) std::copy_n(upper, stretch_cols, target);
            continue;
        }
        const __m256i w0 = _mm256_set1_epi16(static_cast<std::int16_t>(s.w0));
        const __m256i w1 = _mm256_set1_epi16(static_cast<std::int16_t>(s.w1));
        const __m256i half = _mm256_set1_epi16(128);
        // Levels 0 to 255 and weights summing to at most 256: at most 65408, unsigned 16 bits.
        for (int k = 0; k < 16 * blocks; k += 16) {
            const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + k));
            const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + k));
            const __m256i sum = _mm256_add_epi16(
                _mm256_add_epi16(half, _mm256_mullo_epi16(u, w0)), _mm256_mullo_epi16(l, w1));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + k), _mm256_srli_epi16(sum, 8));
        }
        for (int k = 16 * blocks; k < stretch_cols; ++k)
            target[k] = static_cast<std::int16_t>((128 + s.w0 * upper[k] + s.w1 * lower[k]) / 256);
    }
}

}  // namespace avx2

#endif

}  // namespace

std::vector<std::uint8_t> build_gamma_table(int length, float gamma_value) {
    std::vector<std::uint8_t> table;
    if (length <= 0) return table;
    try {
        table.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return {};
    }

    const double gamma = gamma_value;
    // 256^(1/gamma) overflows for gamma below 1/128; 0, negative and NaN gammas give no
    // curve at all. All of them get the step that the curve tends to as gamma falls toward 0:
    // black at entry 0, white above it.
    const double scale =
        gamma > 0.0 ? std::pow(256.0, 1.0 / gamma) / length : std::numeric_limits<double>::infinity();
    if (!std::isfinite(scale)) {
        table[0] = 0;
        std::fill(table.begin() + 1, table.end(), std::uint8_t{255});
        return table;
    }

    // Entry i is, by definition, this; everything below only decides where to evaluate it.
    const auto entry = [scale, gamma](int i) {
        const double x = i * scale;
        const double y = std::pow(x, gamma) + 0.5;
        return y < 256.0 ? static_cast<int>(y) : 255;
    };

    // The entries never decrease with i: x = i * scale does not (rounding a product by a fixed
    // positive factor keeps the order), and neither does x^gamma for a gamma above 0. Between
    // neighbouring entries the exact powers differ by a factor of at least (1 + 1/L)^gamma,
    // more than 1 + 3e-12 for every length and every gamma that has a finite scale (above
    // 8/1055), far beyond the rounding of pow; an infinite gamma gives 0 for every x below 1.
    // So the table is runs of equal entries, at most 256 of them, and it is filled run by
    // run: each run ends just before the first entry that reaches the next level. Where that
    // entry lies follows from inverting the curve, i = (level - 1/2)^(1/gamma) / scale; the
    // inversion only guesses, and the entries on both sides of the guess are evaluated as
    // defined. A wrong guess (rounding can move it by one) narrows the search, which then
    // halves the range until it is settled, always by entries evaluated as defined.
    const double inverse_gamma = 1.0 / gamma;
    std::uint8_t* out = table.data();
    int run_start = 0;
    int run_level = entry(0);
    while (run_level < 255) {
        const int next_level = run_level + 1;
        const double root = next_level - 0.5;
        // Only a guess, so the square for the usual gamma 0.5 saves a pow call.
        const double reach =
            (inverse_gamma == 2.0 ? root * root : std::pow(root, inverse_gamma)) / scale;
        // The first entry at next_level or above lies in (low, high]; high = length: none does.
        // entry(low) < next_level; entry(high) = high_level >= next_level when high < length.
        int low = run_start, high = length, high_level = 256;
        const auto probe = [&](int i) {
            if (i <= low || i >= high) return;
            const int e = entry(i);
            if (e >= next_level) {
                high = i;
                high_level = e;
            } else {
                low = i;
            }
        };
        int guess = length;
        if (reach < static_cast<double>(length))
            guess = std::max(static_cast<int>(std::ceil(reach)), run_start + 1);
        probe(guess - 1);
        probe(guess);
        while (high - low > 1) probe(low + (high - low) / 2);
        std::fill(out + run_start, out + high, static_cast<std::uint8_t>(run_level));
        if (high == length) return table;
        run_start = high;
        run_level = high_level;
    }
    std::fill(out + run_start, out + length, std::uint8_t{255});
    return table;
}

int lookup_tone(int level, int black_level, int white_level,
                const std::vector<std::uint8_t>& gamma_table) {
    if (level <= black_level) return 0;
    if (level >= white_level) return 255;
    const auto index = static_cast<std::int64_t>(level) - black_level;
    // A table shorter than white_level - black_level is not what build_gamma_table makes;
    // read nothing outside it.
    if (index >= static_cast<std::int64_t>(gamma_table.size())) return 255;
    return gamma_table[static_cast<std::size_t>(index)];
}

bool map_tones_and_stretch(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level,
                           int white_level, const RawRows& raw, const ConversionSettings& settings) {
    const std::int64_t length = static_cast<std::int64_t>(white_level) - black_level;
    if (length <= 0 || length > std::numeric_limits<int>::max()) return false;
    const std::vector<std::uint8_t> gamma_table =
        build_gamma_table(static_cast<int>(length), settings.gamma_value);
    if (gamma_table.empty()) return false;

    static_assert(source_rows == picture_area.last_row - picture_area.first_row + 1);
    const auto steps = stretch_steps();
#ifdef PELGRANE_HAVE_AVX2_TONES
    // Level minus black level must stay inside 32 bits for every 16-bit level, and the second
    // table must be small; the levels a picture gives always are.
    const bool moderate = black_level > std::numeric_limits<int>::min() + 65536 &&
                          black_level < std::numeric_limits<int>::max() - 65536 &&
                          length <= (std::int64_t{1} << 24);
    if (moderate && __builtin_cpu_supports("avx2")) {
        avx2::tone_pass(red, green, blue, black_level, gamma_table, raw,
                        settings.highlight_threshold);
        avx2::stretch(red, steps);
        avx2::stretch(green, steps);
        avx2::stretch(blue, steps);
        return true;
    }
#endif

    // Tone pass: each mapped row goes one row up, so row i - 1 is read before it is written.
    const Area a = picture_area;
    const std::uint8_t threshold = settings.highlight_threshold;
    for (int i = a.first_row; i <= a.last_row; ++i) {
        const auto r_in = red[i], g_in = green[i], b_in = blue[i];
        const auto r_out = red[i - 1], g_out = green[i - 1], b_out = blue[i - 1];
        const auto raw_above = raw[i - 1], raw_row = raw[i], raw_below = raw[i + 1];
        for (int j = a.first_col; j <= a.last_col; ++j) {
            int tr, tg, tb;
            if (is_saturated(raw_above, raw_row, raw_below, j, threshold)) {
                tr = tg = tb = raw_row[j];
            } else {
                tr = lookup_tone(r_in[j], black_level, white_level, gamma_table);
                tg = lookup_tone(g_in[j], black_level, white_level, gamma_table);
                tb = lookup_tone(b_in[j], black_level, white_level, gamma_table);
            }
            r_out[j] = static_cast<std::int16_t>(tr);
            g_out[j] = static_cast<std::int16_t>(tg);
            b_out[j] = static_cast<std::int16_t>(tb);
        }
    }

    stretch_rows(red, steps);
    stretch_rows(green, steps);
    stretch_rows(blue, steps);
    return true;
}

}  // namespace pelgrane
