// The tone pass and the stretch for processors with AVX2.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "simd/kernels.hpp"
#include "simd/lanes.hpp"
#include "tone_curve.hpp"

namespace pelgrane::avx2 {
namespace {

using tones::output_rows;
using tones::StretchStep;
constexpr int stretch_cols = picture_area.last_col - picture_area.first_col + 1;

// 16 or 32 samples at a time, the tone lookups as gathers, with exactly the results of the plain
// code.

// Entries from to to - 1 set to value.
void fill_entries(std::uint16_t* e, std::int64_t from, std::int64_t to, std::uint16_t value) {
    std::fill(e + from, e + to, value);
}

// lookup_tone for every 16-bit level, as one table: entry 1 + u for level u - 32768, with one
// spare entry at each end. A gather of 32-bit words by the even samples of 16 reads each tone
// into the low half of its word (from the entry on), one by the odd samples into the high half
// (from the entry before on), and one word blend merges them.
constexpr int tone_entries = 65536;

static_assert(sizeof(StageTables::tones) == (tone_entries + 2) * sizeof(std::uint16_t));

// Fills `table` (tone_entries + 2 entries).
PELGRANE_AVX2 void fill_tone_table(std::uint16_t* table, int black_level, int white_level,
                                   const std::vector<std::uint8_t>& gamma_table) {
    table[0] = table[tone_entries + 1] = 0;
    std::uint16_t* e = table + 1;
    // Black up to the black level, white from the white level on, the gamma table between.
    const auto [curve_first, curve_end] =
        tones::curve_entries(black_level, white_level, gamma_table.size());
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
                             std::uint8_t highlight_threshold, std::uint16_t* table) {
    fill_tone_table(table, black_level, white_level, gamma_table);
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

}  // namespace

void map_tones(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level,
               int white_level, const std::vector<std::uint8_t>& gamma_table, const RawRows& raw,
               std::uint8_t highlight_threshold, KernelScratch& scratch) {
    tone_pass(red, green, blue, black_level, white_level, gamma_table, raw, highlight_threshold,
              scratch.tables.tones);
}

void stretch_rows(SamplePlane& plane) { stretch(plane, tones::stretch_table); }

}  // namespace pelgrane::avx2
