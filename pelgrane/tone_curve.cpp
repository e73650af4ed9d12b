#include "tone_curve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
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
constexpr std::array<StretchStep, output_rows> stretch_steps() {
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

// The tone pass and the stretch for processors with AVX2: 16 or 32 samples at a time, the tone
// lookups as gathers, with exactly the results of the loops above.
namespace avx2 {

#define PELGRANE_AVX2 __attribute__((target("avx2")))
#define PELGRANE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Entries from to to - 1 set to value, with vector stores: the optimiser, left alone, hands such
// a loop to memset, which clears large blocks with a string instruction that counts once per
// byte.
PELGRANE_AVX2_INLINE void fill_entries(std::uint16_t* e, std::int64_t from, std::int64_t to,
                                       std::uint16_t value) {
    __m256i v = _mm256_set1_epi16(static_cast<std::int16_t>(value));
    asm("" : "+x"(v));
    std::int64_t k = from;
#pragma GCC unroll 4
    for (; k + 16 <= to; k += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + k), v);
    for (; k < to; ++k) e[k] = value;
}

// lookup_tone for every 16-bit level, as one table: entry 1 + u for level u - 32768, with one
// spare entry at each end. A gather of 32-bit words by the even samples of 16 reads each tone
// into the low half of its word (from the entry on), one by the odd samples into the high half
// (from the entry before on), and one word blend merges them.
constexpr int tone_entries = 65536;

PELGRANE_AVX2 std::unique_ptr<std::uint16_t[]> tone_table(
    int black_level, int white_level, const std::vector<std::uint8_t>& gamma_table) {
    auto table = std::make_unique_for_overwrite<std::uint16_t[]>(tone_entries + 2);
    table[0] = table[tone_entries + 1] = 0;
    std::uint16_t* e = table.get() + 1;
    // Black up to the black level, white from the white level on, the gamma table between.
    const std::int64_t curve_first =
        std::clamp<std::int64_t>(std::int64_t{black_level} + 32769, 0, tone_entries);
    const std::int64_t curve_end =
        std::clamp<std::int64_t>(std::int64_t{white_level} + 32768, curve_first, tone_entries);
    fill_entries(e, 0, curve_first, 0);
    // Entry u takes gamma table entry (u - 32768) - black_level, 1 to L - 1; 16 at a time while
    // 16 are left.
    const std::int64_t curve_offset = -32768 - std::int64_t{black_level};
    std::int64_t u = curve_first;
    for (; u + 16 <= curve_end; u += 16) {
        const auto* bytes = gamma_table.data() + (curve_offset + u);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(e + u),
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))));
    }
    for (; u < curve_end; ++u) e[u] = gamma_table[static_cast<std::size_t>(curve_offset + u)];
    fill_entries(e, curve_end, tone_entries, 255);
    return table;
}

// Tone levels of the 16 samples at in.
PELGRANE_AVX2_INLINE __m256i tone_16(const std::int16_t* in, const std::uint16_t* table) {
    // Levels -32768 to 32767 as entries 0 to 65535.
    const __m256i index = _mm256_xor_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), _mm256_set1_epi16(-32768));
    const auto* from_entry = reinterpret_cast<const int*>(table + 1);
    const auto* from_before = reinterpret_cast<const int*>(table);
    const __m256i even = _mm256_i32gather_epi32(
        from_entry, _mm256_and_si256(index, _mm256_set1_epi32(0xFFFF)), 2);
    const __m256i odd = _mm256_i32gather_epi32(from_before, _mm256_srli_epi32(index, 16), 2);
    return _mm256_blend_epi16(even, odd, 0xAA);
}

PELGRANE_AVX2_INLINE __m256i at_least(__m256i bytes, __m256i threshold) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, threshold), bytes);
}

PELGRANE_AVX2_INLINE __m256i bytes_32(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The rows one pass of the tone mapping reads and writes: plane row i of each channel into
// row i - 1, and the raw rows i - 1 to i + 1 for the highlight rule.
struct ToneRows {
    const std::int16_t* in[3];
    std::int16_t* out[3];
    const std::uint8_t *above, *row, *below;
};


PELGRANE_AVX2_INLINE void tone_channel_32(const std::int16_t* from, std::int16_t* to,
                                          const std::uint16_t* table) {
    const __m256i first = tone_16(from, table);
    const __m256i second = tone_16(from + 16, table);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 16), second);
}

// The same where some of the 32 pixels are saturated: those take their raw sample.
PELGRANE_AVX2 void tone_grey_32(const ToneRows& rows, int j, __m256i own, __m256i saturated,
                                const std::uint16_t* table) {
    const __m256i grey_first = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(own));
    const __m256i grey_second = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(own, 1));
    const __m256i mask_first = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(saturated));
    const __m256i mask_second = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(saturated, 1));
    for (int c = 0; c < 3; ++c) {
        const std::int16_t* from = rows.in[c] + j;
        const __m256i first = tone_16(from, table);
        const __m256i second = tone_16(from + 16, table);
        std::int16_t* to = rows.out[c] + j;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_blendv_epi8(first, grey_first, mask_first));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 16),
                            _mm256_blendv_epi8(second, grey_second, mask_second));
    }
}

// 32 pixels from column j.
PELGRANE_AVX2_INLINE void tone_32(const ToneRows& rows, int j, __m256i threshold,
                                  const std::uint16_t* table) {
    const __m256i own = bytes_32(rows.row + j);
    const __m256i reached = at_least(own, threshold);
    // The neighbours matter only where the pixel itself reaches the threshold, which is rare.
    if (!_mm256_testz_si256(reached, reached)) {
        const __m256i neighbour = _mm256_or_si256(
            _mm256_or_si256(at_least(bytes_32(rows.row + j - 1), threshold),
                            at_least(bytes_32(rows.row + j + 1), threshold)),
            _mm256_or_si256(at_least(bytes_32(rows.above + j), threshold),
                            at_least(bytes_32(rows.below + j), threshold)));
        const __m256i saturated = _mm256_and_si256(reached, neighbour);
        if (!_mm256_testz_si256(saturated, saturated)) {
            tone_grey_32(rows, j, own, saturated, table);
            return;
        }
    }
    tone_channel_32(rows.in[0] + j, rows.out[0] + j, table);
    tone_channel_32(rows.in[1] + j, rows.out[1] + j, table);
    tone_channel_32(rows.in[2] + j, rows.out[2] + j, table);
}

PELGRANE_AVX2 void tone_pass(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                             int black_level, int white_level,
                             const std::vector<std::uint8_t>& gamma_table, const RawRows& raw,
                             std::uint8_t highlight_threshold) {
    const auto tones = tone_table(black_level, white_level, gamma_table);
    const std::uint16_t* table = tones.get();
    const __m256i threshold = _mm256_set1_epi8(static_cast<char>(highlight_threshold));
    const Area a = picture_area;
    constexpr int last_block = picture_area.last_col - 31;  // 470: the last 32 columns
    for (int i = a.first_row; i <= a.last_row; ++i) {
        const ToneRows rows{{red[i].data(), green[i].data(), blue[i].data()},
                            {red[i - 1].data(), green[i - 1].data(), blue[i - 1].data()},
                            raw[i - 1].data(),
                            raw[i].data(),
                            raw[i + 1].data()};
        // Row i is only read and row i - 1 only written, so the last block may overlap.
        for (int j = a.first_col; j < last_block; j += 32) tone_32(rows, j, threshold, table);
        tone_32(rows, last_block, threshold, table);
    }
}

// Levels 0 to 255 and weights summing to at most 256: at most 65408, unsigned 16 bits.
PELGRANE_AVX2_INLINE __m256i blend_16(const std::int16_t* upper, const std::int16_t* lower,
                                      __m256i w0, __m256i w1) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower));
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_set1_epi16(128), _mm256_mullo_epi16(u, w0)),
        _mm256_mullo_epi16(l, w1));
    return _mm256_srli_epi16(sum, 8);
}

PELGRANE_AVX2 void stretch(SamplePlane& plane, const std::array<StretchStep, output_rows>& steps) {
    const int first = picture_area.first_col;
    constexpr int blocks = stretch_cols / 16;  // 31 whole blocks of 16
    constexpr int last_block = stretch_cols - 16;  // 484: the last 16 columns
    for (int t = output_rows - 1; t >= 0; --t) {
        const StretchStep& s = steps[t];
        const std::int16_t* upper = plane[s.s0].data() + first;
        const std::int16_t* lower = plane[s.s1].data() + first;
        std::int16_t* target = plane[t].data() + first;
        if (s.copy) {
            if (s.s0 == t) continue;
            // A copy from another row: the last block may overlap the one before.
#pragma GCC unroll 32
            for (int k = 0; k < 16 * blocks; k += 16)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + k),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + k)));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(target + last_block),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + last_block)));
            continue;
        }
        const __m256i w0 = _mm256_set1_epi16(static_cast<std::int16_t>(s.w0));
        const __m256i w1 = _mm256_set1_epi16(static_cast<std::int16_t>(s.w1));
        // The target row may be a source row (row 1 blends rows 0 and 1), so the last 16
        // columns, which overlap the whole blocks, are blended before anything is stored.
        const __m256i tail = blend_16(upper + last_block, lower + last_block, w0, w1);
#pragma GCC unroll 32
        for (int k = 0; k < 16 * blocks; k += 16)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + k),
                                blend_16(upper + k, lower + k, w0, w1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + last_block), tail);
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
    // So the table is runs of equal entries, at most 256 of them: it is filled from where each
    // level v = 1 to 255 is first reached, the first i with entry(i) >= v (length when none).
    //
    // Inverting the curve places that at i = reach = (v - 1/2)^(1/gamma) / scale. The defined
    // entry reaches v exactly when x^gamma reaches v - 1/2, up to the rounding of pow and of
    // the added half, under 4e-15 relatively; x^gamma moves by that much when x moves by under
    // 4e-15 / gamma < 5e-13 relatively. reach itself is off by under 1e-13 relatively (the
    // rounded 1/gamma costs ln(v - 1/2) / gamma ulps, pow, the division and x = i * scale a
    // few more). So when ceil(reach) lies above reach by more than reach * 1e-9 and the entry
    // before it below by as much, the two are decided as the defined entries would be, and the
    // level is first reached at ceil(reach) without evaluating anything. Otherwise (reach
    // close to an integer, below 1 or not finite) the entries around the guess are evaluated as
    // defined, and a wrong guess narrows a search that halves the range until it is settled.
    constexpr double clear_margin = 1e-9;
    const double inverse_gamma = 1.0 / gamma;
    std::array<int, 257> first{};  // first[v]: the first entry at level v or above
    first[0] = 0;
    // The last entry evaluated at or above the level then sought, and its value; length: none.
    int known = length, known_level = 256;
    for (int v = 1; v <= 255; ++v) {
        const int start = first[v - 1];  // every entry before start is below v - 1
        const double root = v - 0.5;
        // The square for the usual gamma 0.5 saves a pow call.
        const double reach =
            (inverse_gamma == 2.0 ? root * root : std::pow(root, inverse_gamma)) / scale;
        int guess = length;
        if (reach < static_cast<double>(length)) {  // false for NaN
            guess = static_cast<int>(reach);         // reach is at least 0
            if (guess < reach) ++guess;              // rounded up
            guess = std::max(guess, start);
        }
        const bool below_clear =
            guess == start || static_cast<double>(guess - 1) <= reach * (1.0 - clear_margin);
        const bool at_clear =
            guess == length || static_cast<double>(guess) >= reach * (1.0 + clear_margin);
        // Below 1 (down to underflow) reach need not be accurate relatively.
        if (below_clear && at_clear && reach >= 1.0 && std::isfinite(reach)) {
            first[v] = guess;
            continue;
        }
        // The first entry at v or above lies in (low, high]; high = length: none does.
        int low = start - 1, high = length;
        if (known < length) {
            if (known_level >= v)
                high = known;
            else
                low = std::max(low, known);
        }
        const auto probe = [&](int i) {
            if (i <= low || i >= high) return;
            const int e = entry(i);
            if (e >= v) {
                high = i;
                known = i;
                known_level = e;
            } else {
                low = i;
            }
        };
        probe(guess - 1);
        probe(guess);
        while (high - low > 1) probe(low + (high - low) / 2);
        first[v] = high;
    }
    first[256] = length;
    std::uint8_t* out = table.data();
    for (int v = 0; v <= 255; ++v)
        std::fill(out + first[v], out + first[v + 1], static_cast<std::uint8_t>(v));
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
    // Worked out by the compiler, with the same IEEE roundings as at run time.
    static constexpr auto steps = stretch_steps();
#ifdef PELGRANE_HAVE_AVX2_TONES
    if (__builtin_cpu_supports("avx2")) {
        avx2::tone_pass(red, green, blue, black_level, white_level, gamma_table, raw,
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
