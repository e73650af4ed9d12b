#include "develop.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace conversion {
namespace {

using std::size_t;

// The brightest share of a picture's pixels that its white point leaves above it, and the
// largest gain: a dark picture (a night scene) is lifted by two stops at most and stays dark.
constexpr int white_share = 100;  // 1 / 100 of the pixels
constexpr float most_gain = 4.0f;
constexpr int white_bins = 1024;

// A defect stands more than this above (below) all its same-colour neighbours (their largest
// (smallest) level given), and more than half of it above (below) all its eight nearest sites.
float defect_margin(float neighbours) { return 32.0f / 255.0f + neighbours * 0.25f; }

// v rounded to the nearest step 0..top: v + 1/2 held to 1/2..top + 1/2 and its whole part, a form
// the compiler turns into vector code.
inline int step_of(float v, float top) {
    v += 0.5f;
    v = v < 0.5f ? 0.5f : v;
    v = v > top + 0.5f ? top + 0.5f : v;
    return int(v);
}

// The Catmull-Rom cubic (Keys, a = -1/2) at distance t.
double catmull_rom(double t) {
    t = std::fabs(t);
    if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
    if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
    return 0;
}

// The taps of a resampling of n sites to m: output i takes `taps` sites from first[i] (in a
// row whose edges are repeated `pad` times on each side, so first[i] counts from the padding's
// start), with weights[i * taps ...] summing to 1.
struct Taps {
    int taps = 0, pad = 0;
};

Taps make_taps(int n, int m, std::vector<float>& weights, std::vector<int>& first) {
    const double scale = double(n) / double(m);  // sites per output pixel
    const double reach = 2 * std::max(1.0, scale);
    const int taps = int(std::ceil(2 * reach));  // the sites strictly within reach of a centre
    const int pad = taps + 1;
    weights.assign(size_t(m) * size_t(taps), 0.0f);
    first.resize(size_t(m));
    for (int i = 0; i < m; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int start = int(std::floor(centre - reach)) + 1;
        double sum = 0;
        for (int k = 0; k < taps; ++k) sum += catmull_rom((centre - (start + k)) / std::max(1.0, scale));
        for (int k = 0; k < taps; ++k) {
            const double weight = catmull_rom((centre - (start + k)) / std::max(1.0, scale));
            weights[size_t(i) * size_t(taps) + size_t(k)] = float(weight / sum);
        }
        first[size_t(i)] = start + pad;
    }
    return {taps, pad};
}

void make_tone(std::vector<float>& tone) {
    if (!tone.empty()) return;
    tone.resize(size_t(tone_steps) + 1);
    for (int i = 0; i <= tone_steps; ++i) tone[size_t(i)] = float(srgb_encode(double(i) / tone_steps));
}

ColourMatrix times(const ColourMatrix& matrix, float gain) {
    ColourMatrix scaled;
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c) scaled[r][c] = matrix[r][c] * gain;
    return scaled;
}

// The vertical pass of one picture row: site i of the sum is weights[0] in[0][i] + weights[1]
// in[1][i] + ..., in that order. `Taps` fixes the count at compile time where it is 4 or 5 (0:
// `taps` given).
template <int Taps>
void down_row(const float* const in[], const float* weights, int n, float* out, int taps = Taps) {
    if constexpr (Taps != 0) {
        // Held here: the stores might alias the pointers and weights for all the compiler knows.
        const float* row[Taps];
        float weight[Taps];
        for (int k = 0; k < Taps; ++k) row[k] = in[k], weight[k] = weights[k];
        for (int i = 0; i < n; ++i) {
            float v = weight[0] * row[0][i];
#pragma GCC unroll 8
            for (int k = 1; k < Taps; ++k) v += weight[k] * row[k][i];
            out[i] = v;
        }
    } else {
        for (int i = 0; i < n; ++i) out[i] = weights[0] * in[0][i];
        for (int k = 1; k < taps; ++k)
            for (int i = 0; i < n; ++i) out[i] += weights[k] * in[k][i];
    }
}

// Four rows of n sites side by side: site x of row l to out[4 x + l].
void side_by_side(const float* a, const float* b, const float* c, const float* d, int n, float* out) {
    for (int x = 0; x < n; ++x) {
        out[4 * x] = a[x];
        out[4 * x + 1] = b[x];
        out[4 * x + 2] = c[x];
        out[4 * x + 3] = d[x];
    }
}

// The bytes of colour l of pixel x of four rows side by side in `quad` (see the horizontal
// pass): the sum over k of weights[x taps + k] times quad[4 (first[x] + k) + l], in that order,
// scaled to a byte.
template <int Taps>
inline void across_pixel(const float* quad, const float* weights, const int* first, int x, int taps,
                         std::uint32_t q[4]) {
    const float* wx = weights + size_t(x) * size_t(taps);
    const float* at = quad + 4 * size_t(first[x]);
    float v[4];
    for (int l = 0; l < 4; ++l) v[l] = wx[0] * at[l];
#pragma GCC unroll 8
    for (int k = 1; k < taps; ++k)
        for (int l = 0; l < 4; ++l) v[l] += wx[k] * at[4 * k + l];
    // Rounded to nearest and held to 0..255: v 255 + 1/2 held to 0..255, then its whole part (the
    // same as holding v to 0..1 first), a form the compiler turns into vector code.
    for (int l = 0; l < 4; ++l) {
        float u = v[l] * 255.0f + 0.5f;
        u = u < 0.0f ? 0.0f : u;
        u = u > 255.0f ? 255.0f : u;
        q[l] = std::uint32_t(int(u));
    }
}

// One output row of each of four rows from their red, green and blue rows side by side in
// quads[0], [1] and [2]: each pixel's three bytes stored as one word of four, whose last byte the
// next pixel's overwrites (the last pixel of a row stores three). `Taps` fixes the count at
// compile time where it is 4 or 5 (0: `taps` given).
template <int Taps>
void across_rows(const float* const quads[3], const std::vector<float>& weights,
                 const std::vector<int>& first, int width, std::uint8_t* const out[4], int taps = Taps) {
    static_assert(std::endian::native == std::endian::little, "the words hold red in their low byte");
    if constexpr (Taps != 0) taps = Taps;
    const float* const w = weights.data();
    const int* const f = first.data();
    const auto pixel = [&](int x, std::uint32_t word[4]) {
        std::uint32_t r[4], g[4], b[4];
        across_pixel<Taps>(quads[0], w, f, x, taps, r);
        across_pixel<Taps>(quads[1], w, f, x, taps, g);
        across_pixel<Taps>(quads[2], w, f, x, taps, b);
        for (int l = 0; l < 4; ++l) word[l] = r[l] | g[l] << 8 | b[l] << 16;
    };
    // Byte stores may alias anything: the pointers are held here, not read back each time. A
    // last group of fewer rows writes its last row more than once, alike.
    std::uint8_t* const o0 = out[0];
    std::uint8_t* const o1 = out[1];
    std::uint8_t* const o2 = out[2];
    std::uint8_t* const o3 = out[3];
    std::uint32_t word[4];
    for (int x = 0; x + 1 < width; ++x) {
        pixel(x, word);
        const size_t at_x = size_t(x) * 3;
        std::memcpy(o0 + at_x, &word[0], 4);
        std::memcpy(o1 + at_x, &word[1], 4);
        std::memcpy(o2 + at_x, &word[2], 4);
        std::memcpy(o3 + at_x, &word[3], 4);
    }
    pixel(width - 1, word);
    const size_t at_x = size_t(width - 1) * 3;
    std::memcpy(o0 + at_x, &word[0], 3);
    std::memcpy(o1 + at_x, &word[1], 3);
    std::memcpy(o2 + at_x, &word[2], 3);
    std::memcpy(o3 + at_x, &word[3], 3);
}

}  // namespace

std::optional<ColourMatrix> usable_matrix(const std::array<kdc::SignedRational, 12>& tag) {
    ColourMatrix matrix;
    for (size_t r = 0; r < 3; ++r) {
        if (tag[r * 4].numerator != 0) return std::nullopt;
        double sum = 0;
        for (size_t c = 0; c < 3; ++c) {
            const kdc::SignedRational& v = tag[r * 4 + 1 + c];
            const double value = double(v.numerator) / double(v.denominator);
            if (!(value >= -4 && value <= 4)) return std::nullopt;
            matrix[r][c] = float(value);
            sum += value;
        }
        if (!(std::fabs(sum - 1) <= 0.02)) return std::nullopt;
    }
    return matrix;
}

double srgb_encode(double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    if (x <= 0.0031308) return 12.92 * x;
    // x^(5/12) = x^(1/4) x^(1/6); the cube root of sqrt(x) by Newton's steps from x^(1/8),
    // which lies above it (six steps reach double precision from there).
    const double s = std::sqrt(x), q = std::sqrt(s);
    double c = std::sqrt(q);
    for (int i = 0; i < 6; ++i) c = (2 * c + s / (c * c)) / 3;
    return 1.055 * (q * c) - 0.055;
}

int mend_defects(const Mosaic& mosaic, std::span<float> out) {
    const int w = mosaic.width, h = mosaic.height;
    const float* in = mosaic.sites.data();
    const ptrdiff_t s = w;
    const float low = 16.0f / 255.0f;
    constexpr int chunk = 64;
    // The sites copied, and whether any is below 0. Where none is (every margin then at least
    // 32 / 255), a site that is a defect also stands more than the margin above the larger of its
    // two same-colour neighbours in its row (hot; the margin at that level) or below the smaller
    // (cold; the margin at its own level): the rounded differences and margins only grow
    // towards those bounds.
    int negative = 0;
    float* const copy = out.data();
    for (size_t i = 0; i < mosaic.sites.size(); ++i) {
        copy[i] = in[i];
        negative |= int(in[i] < 0.0f);
    }
    const bool row_test = negative == 0;
    int mended = 0;
    for (int y = 2; y < h - 2; ++y) {
        const float* p = in + size_t(y) * size_t(w);
        for (int x0 = 2; x0 < w - 2; x0 += chunk) {
            const int n = std::min(chunk, w - 2 - x0);
            // A first test on the four nearest sites and the row's two same-colour ones,
            // branch-free over a stretch of the row: most sites fail it, and most stretches have
            // no site that passes.
            std::uint8_t passes[chunk];
            int any = 0;
            for (int i = 0; i < n; ++i) {
                const float* q = p + x0 + i;
                const float v = q[0];
                const float a = q[-1] < q[1] ? q[1] : q[-1], b = q[-s] < q[s] ? q[s] : q[-s];
                const float c = q[1] < q[-1] ? q[1] : q[-1], d = q[s] < q[-s] ? q[s] : q[-s];
                const float near_max = a < b ? b : a, near_min = d < c ? d : c;
                const float e = q[-2] < q[2] ? q[2] : q[-2], f = q[2] < q[-2] ? q[2] : q[-2];
                const int near = int(!(v - near_max <= low)) | int(!(near_min - v <= low));
                const int row = int(v - e > defect_margin(e)) | int(f - v > defect_margin(v));
                const int pass = near & (row | int(!row_test));
                passes[i] = std::uint8_t(pass);
                any |= pass;
            }
            if (any == 0) continue;
            for (int i = 0; i < n; ++i) {
                if (passes[i] == 0) continue;
                const int x = x0 + i;
                const float v = p[x];
                const float same[8] = {p[x - 2 * s - 2], p[x - 2 * s], p[x - 2 * s + 2], p[x - 2],
                                       p[x + 2],         p[x + 2 * s - 2], p[x + 2 * s], p[x + 2 * s + 2]};
                const float nearest[8] = {p[x - s - 1], p[x - s], p[x - s + 1], p[x - 1],
                                          p[x + 1],     p[x + s - 1], p[x + s], p[x + s + 1]};
                const auto [same_min, same_max] = std::minmax_element(same, same + 8);
                const auto [nearest_min, nearest_max] = std::minmax_element(nearest, nearest + 8);
                const float hot = defect_margin(*same_max), cold = defect_margin(*same_min);
                const bool is_hot = v - *same_max > hot && v - *nearest_max > hot * 0.5f;
                const bool is_cold = *same_min - v > cold && *nearest_min - v > cold * 0.5f;
                if (!is_hot && !is_cold) continue;
                float sorted[8];
                std::copy(same, same + 8, sorted);
                std::sort(sorted, sorted + 8);
                out[size_t(y) * size_t(w) + size_t(x)] = (sorted[3] + sorted[4]) * 0.5f;
                ++mended;
            }
        }
    }
    return mended;
}

float exposure_gain(const Development& d, int width, std::span<const float> red,
                    std::span<const float> green, std::span<const float> blue) {
    std::array<int, white_bins> histogram{};
    int counted = 0;
    const ColourMatrix& m = d.matrix;
    const int rows = d.measured_rows > 0 ? std::min(d.measured_rows, d.crop_height) : d.crop_height;
    // Each stretch of a row: the bins in a form the compiler turns into vector code (top 1024
    // held to 0..1023, then its whole part: the same bin as holding top to 0..1 first), then
    // counted.
    constexpr int stretch = 256;
    int bins[stretch];
    const float m00 = m[0][0], m01 = m[0][1], m02 = m[0][2], m10 = m[1][0], m11 = m[1][1],
                m12 = m[1][2], m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];
    const float last = float(white_bins - 1);
    for (int y = d.crop_y; y < d.crop_y + rows; y += 2) {
        const size_t row = size_t(y) * size_t(width);
        for (int x0 = d.crop_x; x0 < d.crop_x + d.crop_width; x0 += 2 * stretch) {
            const int n = std::min(stretch, (d.crop_x + d.crop_width - x0 + 1) / 2);
            const float* const r = red.data() + row + size_t(x0);
            const float* const g = green.data() + row + size_t(x0);
            const float* const b = blue.data() + row + size_t(x0);
            for (int j = 0; j < n; ++j) {
                const size_t i = 2 * size_t(j);
                const float top_r = m00 * r[i] + m01 * g[i] + m02 * b[i];
                const float top_g = m10 * r[i] + m11 * g[i] + m12 * b[i];
                const float top_b = m20 * r[i] + m21 * g[i] + m22 * b[i];
                float top = top_r < top_g ? top_g : top_r;
                top = top < top_b ? top_b : top;
                float u = top * float(white_bins);
                u = u < 0.0f ? 0.0f : u;
                u = u > last ? last : u;
                bins[j] = int(u);
            }
            for (int j = 0; j < n; ++j) ++histogram[size_t(bins[j])];
            counted += n;
        }
    }
    int above = 0, bin = white_bins - 1;
    for (; bin > 0; --bin) {
        above += histogram[size_t(bin)];
        if (above * white_share > counted) break;
    }
    const float white = float(bin + 1) / float(white_bins);
    return std::clamp(1.0f / white, 1.0f, most_gain);
}

void develop(const Mosaic& mosaic, const Development& d, DevelopBuffers& buffers,
             std::span<std::uint8_t> rgb) {
    const int w = mosaic.width;
    const size_t n = size_t(w) * size_t(mosaic.height);
    buffers.sites.resize(n);
    buffers.red.resize(n);
    buffers.green.resize(n);
    buffers.blue.resize(n);
    mend_defects(mosaic, buffers.sites);
    const Mosaic mended{mosaic.width, mosaic.height, buffers.sites};
    demosaic(mended, buffers.red, buffers.green, buffers.blue, buffers.scratch);
    const float gain = exposure_gain(d, w, buffers.red, buffers.green, buffers.blue);
    render(d, w, gain, buffers, rgb);
}

void render(const Development& d, int w, float gain, DevelopBuffers& buffers, std::span<std::uint8_t> rgb) {
    // Four rows of the picture at a time. The crop rows they draw on go through the matrix (with
    // the exposure's gain and the tone table's scale folded in) and the transfer curve as they
    // are first needed, each once, into a ring of the last few (a few hundred KB, which stays in
    // cache). Then for each colour the vertical pass (each picture row a weighted sum of toned
    // rows), and the horizontal pass on the four rows side by side (site x of row l at 4 x + l,
    // the edges repeated), so that each pixel's sums are four alike sums, one for each row,
    // straight into the bytes.
    make_tone(buffers.tone);
    const ColourMatrix m = times(d.matrix, gain * float(tone_steps));
    const float* tone = buffers.tone.data();
    const float top = float(tone_steps);
    const int cw = d.crop_width, ch = d.crop_height;
    const Taps down = make_taps(ch, d.height, buffers.down_weights, buffers.down_first);
    const Taps across = make_taps(cw, d.width, buffers.weights, buffers.first);
    const int* const down_first = buffers.down_first.data();
    // The crop rows of four picture rows from y: lowest(y) .. lowest(y + 3) + taps - 1, held to
    // the crop; the ring holds as many as any four need.
    const auto lowest = [&](int y) { return std::clamp(down_first[y] - down.pad, 0, ch - 1); };
    const auto highest = [&](int y) { return std::clamp(down_first[y] - down.pad + down.taps - 1, 0, ch - 1); };
    int ring = 1;
    for (int y = 0; y < d.height; y += 4)
        ring = std::max(ring, highest(std::min(y + 3, d.height - 1)) - lowest(y) + 1);
    const size_t plane = size_t(ring) * size_t(cw);
    buffers.toned.resize(3 * plane);
    buffers.levels.resize(3 * size_t(cw));
    int* const level_r = buffers.levels.data();
    int* const level_g = level_r + cw;
    int* const level_b = level_g + cw;
    const auto toned_row = [&](int c, int sy) { return buffers.toned.data() + size_t(c) * plane + size_t(sy % ring) * size_t(cw); };
    int toned = 0;  // the crop rows 0 .. toned - 1 have been through the curve
    const auto tone_row = [&](int sy) {
        const size_t row = size_t(d.crop_y + sy) * size_t(w) + size_t(d.crop_x);
        const float* const r = buffers.red.data() + row;
        const float* const g = buffers.green.data() + row;
        const float* const b = buffers.blue.data() + row;
        // The linear levels as steps of the table (rounded to nearest), then the table's levels.
        for (int x = 0; x < cw; ++x) {
            const float cr = r[x], cg = g[x], cb = b[x];
            const float lr = m[0][0] * cr + m[0][1] * cg + m[0][2] * cb;
            const float lg = m[1][0] * cr + m[1][1] * cg + m[1][2] * cb;
            const float lb = m[2][0] * cr + m[2][1] * cg + m[2][2] * cb;
            level_r[x] = step_of(lr, top);
            level_g[x] = step_of(lg, top);
            level_b[x] = step_of(lb, top);
        }
        float* const out_r = toned_row(0, sy);
        float* const out_g = toned_row(1, sy);
        float* const out_b = toned_row(2, sy);
        for (int x = 0; x < cw; ++x) {
            out_r[x] = tone[level_r[x]];
            out_g[x] = tone[level_g[x]];
            out_b[x] = tone[level_b[x]];
        }
    };

    const size_t padded = size_t(cw) + 2 * size_t(across.pad);
    buffers.rows.resize(4 * size_t(cw));
    buffers.quad.resize(3 * 4 * padded);
    float* const quads = buffers.quad.data();
    std::vector<const float*> in(size_t(down.taps));  // a picture row's toned rows
    for (int y = 0; y < d.height; y += 4) {
        const int rows = std::min(4, d.height - y);
        for (; toned <= highest(y + rows - 1); ++toned) tone_row(toned);
        std::uint8_t* out[4];
        for (int l = 0; l < 4; ++l)
            out[l] = rgb.data() + size_t(y + std::min(l, rows - 1)) * size_t(d.width) * 3;
        for (int c = 0; c < 3; ++c) {
            float* shrunk[4];
            for (int l = 0; l < 4; ++l) {
                // A last group of fewer rows repeats its last row.
                const int row = y + std::min(l, rows - 1);
                shrunk[l] = buffers.rows.data() + size_t(l) * size_t(cw);
                for (int k = 0; k < down.taps; ++k)
                    in[size_t(k)] = toned_row(c, std::clamp(down_first[row] - down.pad + k, 0, ch - 1));
                const float* wy = buffers.down_weights.data() + size_t(row) * size_t(down.taps);
                if (down.taps == 4) down_row<4>(in.data(), wy, cw, shrunk[l]);
                else if (down.taps == 5) down_row<5>(in.data(), wy, cw, shrunk[l]);
                else down_row<0>(in.data(), wy, cw, shrunk[l], down.taps);
            }
            float* const quad = quads + size_t(c) * 4 * padded;
            side_by_side(shrunk[0], shrunk[1], shrunk[2], shrunk[3], cw, quad + 4 * size_t(across.pad));
            for (int p = 0; p < across.pad; ++p)
                for (int l = 0; l < 4; ++l) {
                    quad[4 * size_t(p) + size_t(l)] = shrunk[l][0];
                    quad[4 * (size_t(across.pad + cw + p)) + size_t(l)] = shrunk[l][cw - 1];
                }
        }
        const float* const colours[3] = {quads, quads + 4 * padded, quads + 8 * padded};
        if (across.taps == 4) across_rows<4>(colours, buffers.weights, buffers.first, d.width, out);
        else if (across.taps == 5) across_rows<5>(colours, buffers.weights, buffers.first, d.width, out);
        else across_rows<0>(colours, buffers.weights, buffers.first, d.width, out, across.taps);
    }
}

}  // namespace conversion
