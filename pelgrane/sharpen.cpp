#include "sharpen.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PELGRANE_HAVE_AVX2_SHARPEN 1
#endif

namespace pelgrane {

namespace {

constexpr int first_row = 1, last_row = 373;  // rows 0 and 374 are neighbours only
constexpr int first_col = 3, last_col = 500;  // columns 2 and 501 likewise

// The divisor base - 1 for each base = 100 / strength that strengths 1 to 50 give.
constexpr std::array<int, 10> possible_divisors{99, 32, 15, 10, 7, 5, 4, 3, 2, 1};

// Centre weight base + 7, each of the eight neighbours -1, so that the weights sum to the
// divisor base - 1 and a flat area keeps its level.
constexpr int base_for(std::int32_t opt_lev) {
    // Every level from 17 on gives the strongest filter, every level from 0 down the weakest;
    // clamping first keeps 3 x opt_lev inside 32 bits.
    const int strength = std::clamp(3 * std::clamp(opt_lev, 0, 17), 1, 50);
    return 100 / strength;
}

constexpr bool every_level_has_its_divisor() {
    for (int level = 0; level <= 17; ++level)
        if (std::find(possible_divisors.begin(), possible_divisors.end(), base_for(level) - 1) ==
            possible_divisors.end())
            return false;
    return true;
}
static_assert(every_level_has_its_divisor());

constexpr int row_length = last_col - first_col + 1;
// The partial sums are taken over a whole number of 8-sample blocks, so that they are worked out
// eight at a time; the six extra ones (columns 501 to 506, reading up to column 507) go unused.
constexpr int padded_length = (row_length + 7) / 8 * 8;
static_assert(first_col + padded_length < plane_cols);

using PartialRow = std::array<int, padded_length>;

// Everything of v at each position of row i except the left neighbour: the row above already
// holds filtered values and the row itself and the row below still hold their old ones, so
// this part is known for the whole row before any of it is rewritten.
template <int Divisor>
void collect_row(const SamplePlane& plane, int i, PartialRow& partial) {
    const auto above = plane[i - 1];
    const auto row = plane[i];
    const auto below = plane[i + 1];
    for (int k = 0; k < padded_length; ++k) {
        const int j = first_col + k;
        partial[k] = (Divisor + 8) * row[j] - (above[j - 1] + above[j] + above[j + 1] + row[j + 1] +
                                               below[j - 1] + below[j] + below[j + 1]);
    }
}

// What is left runs from left to right, each position taking its left neighbour's new value.
// Limiting v to 0 to 256 x divisor - 1 before dividing gives the same 0 to 255 as dividing
// (truncating toward zero) and then limiting; with the divisor a constant, the unsigned
// division costs a multiplication and a shift.
template <int Divisor>
int finish(int partial, int& left) {
    const auto v = static_cast<unsigned>(std::clamp(partial - left, 0, 256 * Divisor - 1));
    left = static_cast<int>(v / Divisor);
    return left;
}

template <int Divisor>
void sharpen_with(SamplePlane& red, SamplePlane& green, SamplePlane& blue) {
    PartialRow pr, pg, pb;
    for (int i = first_row; i <= last_row; ++i) {
        collect_row<Divisor>(red, i, pr);
        collect_row<Divisor>(green, i, pg);
        collect_row<Divisor>(blue, i, pb);
        auto rr = red[i], gr = green[i], br = blue[i];
        int lr = rr[first_col - 1], lg = gr[first_col - 1], lb = br[first_col - 1];
        // The three planes never mix; they share this loop so that their three chains of left
        // neighbours run side by side.
        for (int k = 0; k < row_length; ++k) {
            rr[first_col + k] = static_cast<std::int16_t>(finish<Divisor>(pr[k], lr));
            gr[first_col + k] = static_cast<std::int16_t>(finish<Divisor>(pg[k], lg));
            br[first_col + k] = static_cast<std::int16_t>(finish<Divisor>(pb[k], lb));
        }
    }
}

template <std::size_t... I>
void dispatch(int divisor, SamplePlane& red, SamplePlane& green, SamplePlane& blue,
              std::index_sequence<I...>) {
    ((divisor == possible_divisors[I] ? sharpen_with<possible_divisors[I]>(red, green, blue)
                                      : void()),
     ...);
}

#ifdef PELGRANE_HAVE_AVX2_SHARPEN

#define PELGRANE_AVX2 __attribute__((target("avx2")))
#define PELGRANE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// The filter for processors with AVX2, run as a wavefront: 16 neighbouring rows at a time, one
// row per 16-bit lane, row m of the group working on column t - 2m at step t. At every step each
// lane's left neighbour and its three neighbours in the row above were rewritten at earlier
// steps, while its right neighbour and the row below are still untouched: exactly the order of
// the one-position-at-a-time filter, so the 16 lanes run at once with the same results.
//
// The group's rows are copied into `skewed`, row m shifted right by 2m, so that step t reads
// column t of every row; 16 x 16 transposes turn that into `steps`, one line of 18 samples per
// step: the row above the group, its 16 rows, the row below. Samples must lie in 0 to 255 (as
// the tone curve leaves them), so that every sum fits 16 bits.
namespace wave {

constexpr int lanes = 16;
constexpr int step_count = 544;  // columns 2 to 501 of rows shifted by -2 to 32, in blocks of 16
constexpr int line = lanes + 2;  // row above, 16 rows, row below

struct Work {
    alignas(32) std::int16_t skewed[lanes + 2][step_count];  // rows -1 to 16 of the group
    alignas(32) std::int16_t steps[step_count][line];
};

PELGRANE_AVX2_INLINE __m256i load(const std::int16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
PELGRANE_AVX2_INLINE void store(std::int16_t* at, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}

// Rows of 16 samples in, columns out.
PELGRANE_AVX2_INLINE void transpose_16(__m256i (&a)[16]) {
    __m256i b[16], c[16];
    #pragma GCC unroll 16
    for (int r = 0; r < 16; r += 2) {
        b[r] = _mm256_unpacklo_epi16(a[r], a[r + 1]);
        b[r + 1] = _mm256_unpackhi_epi16(a[r], a[r + 1]);
    }
    #pragma GCC unroll 16
    for (int r = 0; r < 16; r += 4) {
        c[r] = _mm256_unpacklo_epi32(b[r], b[r + 2]);
        c[r + 1] = _mm256_unpackhi_epi32(b[r], b[r + 2]);
        c[r + 2] = _mm256_unpacklo_epi32(b[r + 1], b[r + 3]);
        c[r + 3] = _mm256_unpackhi_epi32(b[r + 1], b[r + 3]);
    }
    // c[h + q] holds columns 2q and 2q + 1 (and 8 more in the upper half) of rows h to h + 3.
    #pragma GCC unroll 16
    for (int h = 0; h < 16; h += 8) {
        #pragma GCC unroll 16
        for (int q = 0; q < 4; ++q) {
            b[h + 2 * q] = _mm256_unpacklo_epi64(c[h + q], c[h + 4 + q]);
            b[h + 2 * q + 1] = _mm256_unpackhi_epi64(c[h + q], c[h + 4 + q]);
        }
    }
    // b[h + k]: column k of rows h to h + 7, and column k + 8 in the upper half.
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
        a[k] = _mm256_permute2x128_si256(b[k], b[8 + k], 0x20);
        a[k + 8] = _mm256_permute2x128_si256(b[k], b[8 + k], 0x31);
    }
}

// true when every sample the filter reads lies in 0 to 255.
PELGRANE_AVX2 bool all_levels(const SamplePlane& plane) {
    __m256i high = _mm256_setzero_si256();
    const __m256i mask = _mm256_set1_epi16(static_cast<std::int16_t>(0xFF00));
    for (int i = 0; i < plane_rows; ++i) {
        const std::int16_t* row = plane[i].data();
        for (int j = first_col - 1; j + 16 <= last_col + 2; j += 16)
            high = _mm256_or_si256(high, _mm256_and_si256(load(row + j), mask));
        high = _mm256_or_si256(high, _mm256_and_si256(load(row + last_col + 2 - 16), mask));
    }
    return _mm256_testz_si256(high, high);
}

// floor(v / divisor) for 0 <= v < 2^15 is (v x multiplier) >> (15 + bits), with bits =
// ceil(log2 divisor) and multiplier = ceil(2^(15 + bits) / divisor), which fits 16 bits: the
// rounding error v x (multiplier - 2^(15 + bits) / divisor) / 2^(15 + bits) stays below
// v x divisor / 2^(15 + bits) / divisor < 1 / divisor, too little to reach the next integer.
// The high half of the 16 x 16-bit product is the shift by 16, leaving a shift by bits - 1.
struct Division {
    int shift = 0;
    std::uint16_t multiplier = 0;
};
constexpr Division division_for(int divisor) {
    int bits = 0;
    while ((1 << bits) < divisor) ++bits;
    if (bits == 0) return {};
    const long long scaled = 1LL << (15 + bits);
    return {bits - 1, static_cast<std::uint16_t>((scaled + divisor - 1) / divisor)};
}

struct Constants {
    __m256i centre_weight, zero, top, multiplier, twice_lane;
    __m128i shift;
    bool divide;
};

// One step of the wavefront; lanes outside columns 3 to 500 keep their samples when `edge`.
PELGRANE_AVX2_INLINE void filter_step(Work& w, int t, bool edge, const Constants& k) {
    std::int16_t* at = &w.steps[t][1];
    __m256i sum = _mm256_add_epi16(load(at - 3 * line - 1), load(at - 2 * line - 1));
    sum = _mm256_add_epi16(sum, load(at - line - 1));
    sum = _mm256_add_epi16(sum, load(at - line));
    sum = _mm256_add_epi16(sum, load(at + line));
    sum = _mm256_add_epi16(sum, load(at + line + 1));
    sum = _mm256_add_epi16(sum, load(at + 2 * line + 1));
    sum = _mm256_add_epi16(sum, load(at + 3 * line + 1));
    const __m256i old = load(at);
    __m256i v = _mm256_sub_epi16(_mm256_mullo_epi16(old, k.centre_weight), sum);
    // Limited to 0 to 256 x divisor - 1 first, as the one-at-a-time filter does.
    v = _mm256_min_epi16(_mm256_max_epi16(v, k.zero), k.top);
    if (k.divide) v = _mm256_srl_epi16(_mm256_mulhi_epu16(v, k.multiplier), k.shift);
    if (edge) {
        const __m256i column =
            _mm256_sub_epi16(_mm256_set1_epi16(static_cast<std::int16_t>(t)), k.twice_lane);
        const __m256i inside =
            _mm256_and_si256(_mm256_cmpgt_epi16(column, _mm256_set1_epi16(first_col - 1)),
                             _mm256_cmpgt_epi16(_mm256_set1_epi16(last_col + 1), column));
        v = _mm256_blendv_epi8(old, v, inside);
    }
    store(at, v);
}

PELGRANE_AVX2 void sharpen_plane(SamplePlane& plane, int divisor, Work& w) {
    const Division division = division_for(divisor);
    const Constants k{_mm256_set1_epi16(static_cast<std::int16_t>(divisor + 8)),
                      _mm256_setzero_si256(),
                      _mm256_set1_epi16(static_cast<std::int16_t>(256 * divisor - 1)),
                      _mm256_set1_epi16(static_cast<std::int16_t>(division.multiplier)),
                      _mm256_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30),
                      _mm_cvtsi32_si128(division.shift),
                      divisor > 1};
    for (int top_row = first_row; top_row <= last_row; top_row += lanes) {
        // Row top_row + m, columns 2 to 501, lands at steps 2 + 2m to 501 + 2m. Rows past the
        // plane leave what was there: those lanes are worked out but never written back.
        for (int m = -1; m <= lanes; ++m) {
            const int i = top_row + m;
            if (i >= plane_rows) break;
            std::copy_n(plane[i].data() + (first_col - 1), row_length + 2,
                        &w.skewed[m + 1][2 + 2 * m]);
        }
        for (int t = 0; t < step_count; ++t) {
            w.steps[t][0] = w.skewed[0][t];
            w.steps[t][line - 1] = w.skewed[line - 1][t];
        }
        for (int t0 = 0; t0 < step_count; t0 += 16) {
            __m256i a[16];
            #pragma GCC unroll 16
            for (int m = 0; m < 16; ++m) a[m] = load(&w.skewed[m + 1][t0]);
            transpose_16(a);
            #pragma GCC unroll 16
            for (int s = 0; s < 16; ++s) store(&w.steps[t0 + s][1], a[s]);
        }

        // Lane m works on columns 3 to 500 at steps 3 + 2m to 500 + 2m.
        for (int t = first_col; t < first_col + 2 * (lanes - 1); ++t) filter_step(w, t, true, k);
        for (int t = first_col + 2 * (lanes - 1); t <= last_col; ++t) filter_step(w, t, false, k);
        for (int t = last_col + 1; t <= last_col + 2 * (lanes - 1); ++t) filter_step(w, t, true, k);

        for (int t0 = 0; t0 < step_count; t0 += 16) {
            __m256i a[16];
            #pragma GCC unroll 16
            for (int s = 0; s < 16; ++s) a[s] = load(&w.steps[t0 + s][1]);
            transpose_16(a);
            #pragma GCC unroll 16
            for (int m = 0; m < 16; ++m) store(&w.skewed[m + 1][t0], a[m]);
        }
        for (int m = 0; m < lanes && top_row + m <= last_row; ++m)
            std::copy_n(&w.skewed[m + 1][first_col + 2 * m], row_length,
                        plane[top_row + m].data() + first_col);
    }
}

bool sharpen_wavefront(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int divisor) {
    if (!__builtin_cpu_supports("avx2")) return false;
    if (!all_levels(red) || !all_levels(green) || !all_levels(blue)) return false;
    // Zero-filled once; later groups overwrite what they use.
    static Work work{};
    sharpen_plane(red, divisor, work);
    sharpen_plane(green, divisor, work);
    sharpen_plane(blue, divisor, work);
    return true;
}

}  // namespace wave

#endif

}  // namespace

void sharpen_planes(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                    const ConversionSettings& settings) {
    const int divisor = base_for(settings.opt_lev) - 1;
#ifdef PELGRANE_HAVE_AVX2_SHARPEN
    if (wave::sharpen_wavefront(red, green, blue, divisor)) return;
#endif
    dispatch(divisor, red, green, blue, std::make_index_sequence<possible_divisors.size()>{});
}

}  // namespace pelgrane
