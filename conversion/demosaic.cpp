#include "demosaic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace conversion {
namespace {

// Ratio-corrected directional demosaicing: green where it is missing from vertical and
// horizontal estimates, blended by how strongly the mosaic varies along each direction; then red
// and blue from colour differences to green, along the diagonals at blue and red sites and along
// the rows and columns at green sites; then two passes of 3 x 3 medians over red and blue less
// green, against false colour in fine texture.
//
// The mosaic is read as a frame `pad` sites wider on every side, mirrored about its first and
// last rows and columns (which keeps the G R / B G pattern), so that every stage reads only
// inside the frame and the borders need no other method. The work is on the square roots of the
// levels: nearer to how the picture's tone shows them, so that a faint colour beside a strong one
// (a saturated red or blue) is not given the strong one's detail; every site keeps its own
// measured level.
//
// The frame streams through the stages a row at a time: each stage keeps the few rows the later
// stages still read in a ring (so the work stays in the cache), and each row is held as its even
// columns, then its odd columns, so that the sites of one colour lie side by side and every loop
// runs over consecutive values (which the compiler turns into vector code; the arithmetic is the
// same, value for value).

constexpr int reach = 10;  // the farthest the estimates of a site read, through all their stages
constexpr int median_passes = 2;
constexpr int pad = reach + median_passes;  // even
constexpr float eps = 1e-5f;

float square(float v) { return v * v; }

// x inside 0..n-1 by mirroring about 0 and n-1 (n >= 2): keeps the parity of x.
int mirrored(int x, int n) {
    const int period = 2 * (n - 1);
    x %= period;
    if (x < 0) x += period;
    return x < n ? x : period - x;
}

// Nearer to 0.5 is less sure of its direction: the surer of a site's own strength and its
// neighbours' mean.
float surer(float own, float neighbours) {
    return std::fabs(0.5f - own) < std::fabs(0.5f - neighbours) ? neighbours : own;
}

// Levels to the work's scale and back (levels a little below 0 keep their sign; the square root
// of the magnitude with the level's sign is the same value as the root of a level >= 0, or minus
// the root of minus a level < 0, written so that it vectorises).
float to_work(float v) { return std::copysign(std::sqrt(std::fabs(v)), v); }
float from_work(float v) { return v * std::fabs(v); }

// The median of three.
float median3(float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The last rows of one stage's values over the frame, each row its even columns then its odd
// columns (`half` values each).
struct Ring {
    float* data = nullptr;
    int mask = 0;  // rows - 1, rows a power of two
    std::ptrdiff_t width = 0, half = 0;

    float* row(int y) const { return data + std::ptrdiff_t(y & mask) * width; }
    // For the sites x = 2k + p of row y: the values at x + d as an array over k, where q = p + d.
    const float* at(int y, int q) const { return row(y) + (q & 1) * half + (q >> 1); }
    float* out(int y, int p) const { return row(y) + p * half; }
};

// The row kernels: each over the values k0..k1 of one half row, reading its taps (arrays over
// k, in the order named), writing only its outputs (which nothing else here reads or writes,
// hence __restrict: the loops vectorise).
template <std::size_t n>
using Taps = std::array<const float*, n>;

void low_pass_kernel(int k0, int k1, const Taps<9>& taps, float* __restrict out) {
    const auto [c0, up, down, left, right, ul, ur, dl, dr] = taps;
    for (int k = k0; k < k1; ++k)
        out[k] = c0[k] + 0.5f * (up[k] + down[k] + left[k] + right[k]) + 0.25f * (ul[k] + ur[k] + dl[k] + dr[k]);
}

// Squared high passes along two opposite directions a and b: the site, then its neighbours 1, 2
// and 3 sites away along a, then along b.
void high_pass_kernel(int k0, int k1, const Taps<7>& first, const Taps<7>& second, float* __restrict out_first,
                      float* __restrict out_second) {
    const auto [c0, a1, a2, a3, b1, b2, b3] = first;
    const auto [e0, f1, f2, f3, g1, g2, g3] = second;
    for (int k = k0; k < k1; ++k) {
        out_first[k] = square((a3[k] - a1[k] - b1[k] + b3[k]) - 3 * (a2[k] + b2[k]) + 6 * c0[k]);
        out_second[k] = square((f3[k] - f1[k] - g1[k] + g3[k]) - 3 * (f2[k] + g2[k]) + 6 * e0[k]);
    }
}

// One direction's strength over three sites against the other's (before, at and after the
// site along each).
void strength_kernel(int k0, int k1, const Taps<6>& taps, float* __restrict out) {
    const auto [a0, a1, a2, b0, b1, b2] = taps;
    for (int k = k0; k < k1; ++k) {
        const float a = std::max(eps, a0[k] + a1[k] + a2[k]);
        const float b = std::max(eps, b0[k] + b1[k] + b2[k]);
        out[k] = a / (a + b);
    }
}

// Green at red and blue sites: the frame at the site and 1..4 sites up, down, left and right;
// the low pass at the site and 2 up, down, left, right; the strength at the site and its four
// diagonal neighbours.
void green_kernel(int k0, int k1, const Taps<17>& c, const Taps<5>& l, const Taps<5>& s, float* __restrict out) {
    const auto [c0, u1, u2, u3, u4, d1, d2, d3, d4, l1, l2, l3, l4, r1, r2, r3, r4] = c;
    const auto [lp0, lpu, lpd, lpl, lpr] = l;
    const auto [s0, sul, sur, sdl, sdr] = s;
    for (int k = k0; k < k1; ++k) {
        const float n_grad = eps + std::fabs(u1[k] - d1[k]) + std::fabs(c0[k] - u2[k]) + std::fabs(u1[k] - u3[k]) +
                             std::fabs(u2[k] - u4[k]);
        const float s_grad = eps + std::fabs(u1[k] - d1[k]) + std::fabs(c0[k] - d2[k]) + std::fabs(d1[k] - d3[k]) +
                             std::fabs(d2[k] - d4[k]);
        const float w_grad = eps + std::fabs(l1[k] - r1[k]) + std::fabs(c0[k] - l2[k]) + std::fabs(l1[k] - l3[k]) +
                             std::fabs(l2[k] - l4[k]);
        const float e_grad = eps + std::fabs(l1[k] - r1[k]) + std::fabs(c0[k] - r2[k]) + std::fabs(r1[k] - r3[k]) +
                             std::fabs(r2[k] - r4[k]);
        const float n_est = u1[k] * (1 + (lp0[k] - lpu[k]) / (eps + lp0[k] + lpu[k]));
        const float s_est = d1[k] * (1 + (lp0[k] - lpd[k]) / (eps + lp0[k] + lpd[k]));
        const float w_est = l1[k] * (1 + (lp0[k] - lpl[k]) / (eps + lp0[k] + lpl[k]));
        const float e_est = r1[k] * (1 + (lp0[k] - lpr[k]) / (eps + lp0[k] + lpr[k]));
        const float v_est = (s_grad * n_est + n_grad * s_est) / (n_grad + s_grad);
        const float h_est = (w_grad * e_est + e_grad * w_est) / (e_grad + w_grad);
        const float disc = surer(s0[k], 0.25f * (sul[k] + sur[k] + sdl[k] + sdr[k]));
        out[k] = disc * h_est + (1 - disc) * v_est;
    }
}

// Red at blue sites and blue at red sites along the diagonals: the measured colour 1 and 3 sites
// to the north-west, north-east, south-west, south-east; green at the site, 1 and 2 sites along
// the same; the strength at the site and its diagonal neighbours.
void diagonal_kernel(int k0, int k1, const Taps<8>& c, const Taps<9>& g, const Taps<5>& s, float* __restrict out) {
    const auto [cnw1, cnw3, cne1, cne3, csw1, csw3, cse1, cse3] = c;
    const auto [g0, gnw1, gnw2, gne1, gne2, gsw1, gsw2, gse1, gse2] = g;
    const auto [s0, sul, sur, sdl, sdr] = s;
    for (int k = k0; k < k1; ++k) {
        const float disc = surer(s0[k], 0.25f * (sul[k] + sur[k] + sdl[k] + sdr[k]));
        const float nw_grad = eps + std::fabs(cnw1[k] - cse1[k]) + std::fabs(cnw1[k] - cnw3[k]) + std::fabs(g0[k] - gnw2[k]);
        const float ne_grad = eps + std::fabs(cne1[k] - csw1[k]) + std::fabs(cne1[k] - cne3[k]) + std::fabs(g0[k] - gne2[k]);
        const float sw_grad = eps + std::fabs(csw1[k] - cne1[k]) + std::fabs(csw1[k] - csw3[k]) + std::fabs(g0[k] - gsw2[k]);
        const float se_grad = eps + std::fabs(cse1[k] - cnw1[k]) + std::fabs(cse1[k] - cse3[k]) + std::fabs(g0[k] - gse2[k]);
        const float nw_est = cnw1[k] - gnw1[k];
        const float ne_est = cne1[k] - gne1[k];
        const float sw_est = csw1[k] - gsw1[k];
        const float se_est = cse1[k] - gse1[k];
        const float p_est = (nw_grad * se_est + se_grad * nw_est) / (nw_grad + se_grad);
        const float q_est = (ne_grad * sw_est + sw_grad * ne_est) / (ne_grad + sw_grad);
        out[k] = g0[k] + disc * q_est + (1 - disc) * p_est;
    }
}

// Red or blue at green sites along the rows and columns: green at the site and 2 up, down,
// left, right, then 1 up, down, left, right; the colour 1 and 3 up, down, left, right; the
// strength at the site and its diagonal neighbours. Then that colour less green.
void rows_columns_kernel(int k0, int k1, const Taps<9>& g, const Taps<8>& c, const Taps<5>& s, float* __restrict out,
                         float* __restrict diff) {
    const auto [g0, gu2, gd2, gl2, gr2, gu1, gd1, gl1, gr1] = g;
    const auto [u1, u3, d1, d3, l1, l3, r1, r3] = c;
    const auto [s0, sul, sur, sdl, sdr] = s;
    for (int k = k0; k < k1; ++k) {
        const float disc = surer(s0[k], 0.25f * (sul[k] + sur[k] + sdl[k] + sdr[k]));
        const float n_grad = eps + std::fabs(g0[k] - gu2[k]) + std::fabs(u1[k] - d1[k]) + std::fabs(u1[k] - u3[k]);
        const float s_grad = eps + std::fabs(g0[k] - gd2[k]) + std::fabs(d1[k] - u1[k]) + std::fabs(d1[k] - d3[k]);
        const float w_grad = eps + std::fabs(g0[k] - gl2[k]) + std::fabs(l1[k] - r1[k]) + std::fabs(l1[k] - l3[k]);
        const float e_grad = eps + std::fabs(g0[k] - gr2[k]) + std::fabs(r1[k] - l1[k]) + std::fabs(r1[k] - r3[k]);
        const float n_est = u1[k] - gu1[k];
        const float s_est = d1[k] - gd1[k];
        const float w_est = l1[k] - gl1[k];
        const float e_est = r1[k] - gr1[k];
        const float v_est = (n_grad * s_est + s_grad * n_est) / (n_grad + s_grad);
        const float h_est = (e_grad * w_est + w_grad * e_est) / (e_grad + w_grad);
        const float v = g0[k] + disc * h_est + (1 - disc) * v_est;
        out[k] = v;
        diff[k] = v - g0[k];
    }
}

// Red and blue less green where all three are known: red, blue, green.
void differences_kernel(int k0, int k1, const Taps<3>& taps, float* __restrict dr, float* __restrict db) {
    const auto [red, blue, g] = taps;
    for (int k = k0; k < k1; ++k) {
        dr[k] = red[k] - g[k];
        db[k] = blue[k] - g[k];
    }
}

// Each column of three (above, here, below) sorted.
void sorted_columns_kernel(int k0, int k1, const Taps<3>& taps, float* __restrict low, float* __restrict middle,
                           float* __restrict high) {
    const auto [a, b, c] = taps;
    for (int k = k0; k < k1; ++k) {
        low[k] = std::min(std::min(a[k], b[k]), c[k]);
        middle[k] = median3(a[k], b[k], c[k]);
        high[k] = std::max(std::max(a[k], b[k]), c[k]);
    }
}

// The 3 x 3 median from the sorted columns to the left, at and to the right of each site (lows,
// middles, highs): the median of the largest low, the median middle and the smallest high.
void median_kernel(int k0, int k1, const Taps<9>& taps, float* __restrict out) {
    const auto [lol, lo, lor, midl, mid, midr, hil, hi, hir] = taps;
    for (int k = k0; k < k1; ++k)
        out[k] = median3(std::max(std::max(lol[k], lo[k]), lor[k]), median3(midl[k], mid[k], midr[k]),
                         std::min(std::min(hil[k], hi[k]), hir[k]));
}

// The first median pass at green sites (green, the medians of red and blue less green): red and
// blue less green again.
void first_update_green_kernel(int k0, int k1, const Taps<3>& taps, float* __restrict dr, float* __restrict db) {
    const auto [g, mr, mb] = taps;
    for (int k = k0; k < k1; ++k) {
        dr[k] = (g[k] + mr[k]) - g[k];
        db[k] = (g[k] + mb[k]) - g[k];
    }
}

// The first median pass at red (or blue) sites: the other colour from the old green plus its
// median, then green from the site's own colour less its median (own, green, the median of the
// own colour less green, the other's); green, then the own and the other colour less green.
void first_update_other_kernel(int k0, int k1, const Taps<4>& taps, float* __restrict g1, float* __restrict d_own,
                               float* __restrict d_other) {
    const auto [own, g, m_own, m_other] = taps;
    for (int k = k0; k < k1; ++k) {
        const float other = g[k] + m_other[k];
        const float gg = own[k] - m_own[k];
        g1[k] = gg;
        d_own[k] = own[k] - gg;
        d_other[k] = other - gg;
    }
}

// The last pass at green sites (green, the medians): red and blue back from the work's scale.
void last_green_kernel(int k0, int k1, const Taps<3>& taps, float* __restrict r, float* __restrict b) {
    const auto [g, mr, mb] = taps;
    for (int k = k0; k < k1; ++k) {
        r[k] = from_work(g[k] + mr[k]);
        b[k] = from_work(g[k] + mb[k]);
    }
}

// The last pass at red (or blue) sites (own, green, the medians of the own and the other colour
// less green): the other colour and green back from the work's scale.
void last_other_kernel(int k0, int k1, const Taps<4>& taps, float* __restrict other, float* __restrict g) {
    const auto [own, g1, m_own, m_other] = taps;
    for (int k = k0; k < k1; ++k) {
        other[k] = from_work(g1[k] + m_other[k]);
        g[k] = from_work(own[k] - m_own[k]);
    }
}

// Two half rows interleaved (`even` at even columns), n values each.
void interleave_kernel(int n, const float* even, const float* odd, float* __restrict out) {
    for (int j = 0; j < n; ++j) {
        out[2 * j] = even[j];
        out[2 * j + 1] = odd[j];
    }
}

// Square roots of a row's levels, deinterleaved, n of each.
void to_work_kernel(int n, const float* levels, float* __restrict even, float* __restrict odd) {
    for (int j = 0; j < n; ++j) {
        even[j] = to_work(levels[2 * j]);
        odd[j] = to_work(levels[2 * j + 1]);
    }
}

// Every other level of a row (from `levels`), n of them.
void every_other_kernel(int n, const float* levels, float* __restrict out) {
    for (int j = 0; j < n; ++j) out[j] = levels[2 * j];
}

// Each of the frame's rows through the stages; the stage of lag L makes row t - L when row t of
// the frame arrives, reading only rows its earlier stages have made.
class Stages {
public:
    Stages(const Mosaic& mosaic, std::vector<float>& scratch) : mosaic_(mosaic) {
        fw_ = mosaic.width + 2 * pad;
        fh_ = mosaic.height + 2 * pad;
        hw_ = fw_ / 2;
        // A ring of 16 rows for the frame itself (read 12 rows later), 8 for the others.
        constexpr int margin = 8;  // values before and after the rings: `at` may point a little outside a row
        Ring* const rings[] = {&cfa_, &high_v_, &high_h_, &high_p_, &high_q_, &lpf_, &vh_, &pq_,
                               &green_, &other_, &diff_r_, &diff_b_, &green1_, &diff1_r_, &diff1_b_};
        const std::size_t total = std::size_t(margin) * 2 + std::size_t(fw_) * (16 + 14 * 8 + temp_rows);
        scratch.assign(total, 0.0f);
        float* next = scratch.data() + margin;
        for (Ring* r : rings) {
            const int rows = r == &cfa_ ? 16 : 8;
            *r = Ring{next, rows - 1, fw_, hw_};
            next += std::ptrdiff_t(rows) * fw_;
        }
        temp_ = next;
    }

    void run(std::span<float> red, std::span<float> green, std::span<float> blue) {
        for (int t = 0; t < fh_; ++t) {
            frame_row(t);
            if (t - 1 >= 1 && t - 1 < fh_ - 1) low_pass_row(t - 1);
            if (t - 3 >= 3 && t - 3 < fh_ - 3) high_pass_row(t - 3);
            if (t - 4 >= 4 && t - 4 < fh_ - 4) strength_row(t - 4);
            if (t - 5 >= 5 && t - 5 < fh_ - 5) green_row(t - 5);
            if (t - 7 >= 7 && t - 7 < fh_ - 7) diagonal_row(t - 7);
            if (t - reach >= reach && t - reach < fh_ - reach) rows_columns_row(t - reach);
            if (t - reach - 1 >= reach + 1 && t - reach - 1 < fh_ - reach - 1) first_median_row(t - reach - 1);
            if (t - pad >= pad && t - pad < fh_ - pad) last_median_row(t - pad, red, green, blue);
        }
    }

private:
    static constexpr int temp_rows = 8;

    // Site (x, y) of the frame is green where x + y is even (pad is even); on even rows the
    // others are red. The parity of the columns of the green sites, and of the others, of row y:
    static int green_parity(int y) { return y & 1; }
    static int other_parity(int y) { return 1 - (y & 1); }
    // The k of the sites x = 2k + p of a stage's columns from..to - 1.
    static int first_k(int x, int p) { return (x - p + 1) >> 1; }

    // Row y of the frame: the square roots of the levels, mirrored at the borders.
    void frame_row(int y) {
        const int w = mosaic_.width;
        const float* src = mosaic_.sites.data() + std::ptrdiff_t(mirrored(y - pad, mosaic_.height)) * w;
        float* const even = cfa_.out(y, 0);
        float* const odd = cfa_.out(y, 1);
        for (int k = 0; k < hw_; ++k)
            if (k < pad / 2 || k >= pad / 2 + w / 2) {
                even[k] = to_work(src[mirrored(2 * k - pad, w)]);
                odd[k] = to_work(src[mirrored(2 * k + 1 - pad, w)]);
            }
        to_work_kernel(w / 2, src, even + pad / 2, odd + pad / 2);
    }

    // Low pass at red and blue sites.
    void low_pass_row(int y) {
        const int p = other_parity(y);
        const Ring& c = cfa_;
        low_pass_kernel(first_k(1, p), first_k(fw_ - 1, p),
                        {c.at(y, p), c.at(y - 1, p), c.at(y + 1, p), c.at(y, p - 1), c.at(y, p + 1), c.at(y - 1, p - 1),
                         c.at(y - 1, p + 1), c.at(y + 1, p - 1), c.at(y + 1, p + 1)},
                        lpf_.out(y, p));
    }

    // Vertical and horizontal high passes, squared, at every site; the diagonal ones at red and
    // blue sites.
    void high_pass_row(int y) {
        const Ring& c = cfa_;
        for (int p = 0; p < 2; ++p)
            high_pass_kernel(first_k(3, p), first_k(fw_ - 3, p),
                             {c.at(y, p), c.at(y - 1, p), c.at(y - 2, p), c.at(y - 3, p), c.at(y + 1, p), c.at(y + 2, p),
                              c.at(y + 3, p)},
                             {c.at(y, p), c.at(y, p - 1), c.at(y, p - 2), c.at(y, p - 3), c.at(y, p + 1), c.at(y, p + 2),
                              c.at(y, p + 3)},
                             high_v_.out(y, p), high_h_.out(y, p));
        const int p = other_parity(y);
        high_pass_kernel(first_k(3, p), first_k(fw_ - 3, p),
                         {c.at(y, p), c.at(y - 1, p - 1), c.at(y - 2, p - 2), c.at(y - 3, p - 3), c.at(y + 1, p + 1),
                          c.at(y + 2, p + 2), c.at(y + 3, p + 3)},
                         {c.at(y, p), c.at(y - 1, p + 1), c.at(y - 2, p + 2), c.at(y - 3, p + 3), c.at(y + 1, p - 1),
                          c.at(y + 2, p - 2), c.at(y + 3, p - 3)},
                         high_p_.out(y, p), high_q_.out(y, p));
    }

    // Each direction's strength over three sites: vertical / (vertical + horizontal) at every
    // site, the same along the diagonals at red and blue sites.
    void strength_row(int y) {
        for (int p = 0; p < 2; ++p)
            strength_kernel(first_k(4, p), first_k(fw_ - 4, p),
                            {high_v_.at(y - 1, p), high_v_.at(y, p), high_v_.at(y + 1, p), high_h_.at(y, p - 1),
                             high_h_.at(y, p), high_h_.at(y, p + 1)},
                            vh_.out(y, p));
        const int p = other_parity(y);
        strength_kernel(first_k(4, p), first_k(fw_ - 4, p),
                        {high_p_.at(y - 1, p - 1), high_p_.at(y, p), high_p_.at(y + 1, p + 1), high_q_.at(y - 1, p + 1),
                         high_q_.at(y, p), high_q_.at(y + 1, p - 1)},
                        pq_.out(y, p));
    }

    // The four diagonal neighbours' and the site's own value of one stage.
    static Taps<5> with_diagonals(const Ring& r, int y, int p) {
        return {r.at(y, p), r.at(y - 1, p - 1), r.at(y - 1, p + 1), r.at(y + 1, p - 1), r.at(y + 1, p + 1)};
    }

    // Green at red and blue sites.
    void green_row(int y) {
        const int p = other_parity(y);
        const Ring& c = cfa_;
        green_kernel(first_k(5, p), first_k(fw_ - 5, p),
                     {c.at(y, p), c.at(y - 1, p), c.at(y - 2, p), c.at(y - 3, p), c.at(y - 4, p), c.at(y + 1, p),
                      c.at(y + 2, p), c.at(y + 3, p), c.at(y + 4, p), c.at(y, p - 1), c.at(y, p - 2), c.at(y, p - 3),
                      c.at(y, p - 4), c.at(y, p + 1), c.at(y, p + 2), c.at(y, p + 3), c.at(y, p + 4)},
                     {lpf_.at(y, p), lpf_.at(y - 2, p), lpf_.at(y + 2, p), lpf_.at(y, p - 2), lpf_.at(y, p + 2)},
                     with_diagonals(vh_, y, p), green_.out(y, p));
    }

    // Red at blue sites and blue at red sites, along the diagonals (from the measured colour at
    // the diagonal neighbours, which is the frame itself there).
    void diagonal_row(int y) {
        const int p = other_parity(y);
        const Ring& c = cfa_;
        const Ring& g = green_;
        diagonal_kernel(first_k(7, p), first_k(fw_ - 7, p),
                        {c.at(y - 1, p - 1), c.at(y - 3, p - 3), c.at(y - 1, p + 1), c.at(y - 3, p + 3), c.at(y + 1, p - 1),
                         c.at(y + 3, p - 3), c.at(y + 1, p + 1), c.at(y + 3, p + 3)},
                        {g.at(y, p), g.at(y - 1, p - 1), g.at(y - 2, p - 2), g.at(y - 1, p + 1), g.at(y - 2, p + 2),
                         g.at(y + 1, p - 1), g.at(y + 2, p - 2), g.at(y + 1, p + 1), g.at(y + 2, p + 2)},
                        with_diagonals(pq_, y, p), other_.out(y, p));
    }

    // Red and blue at the red and blue sites of row y (the frame at its own colour's sites).
    const float* red_at(int y, int q) const { return (y & 1) == 0 ? cfa_.at(y, q) : other_.at(y, q); }
    const float* blue_at(int y, int q) const { return (y & 1) == 0 ? other_.at(y, q) : cfa_.at(y, q); }

    // Red and blue at green sites, along the rows and columns; with red and blue less green at
    // every site, for the first median pass.
    void rows_columns_row(int y) {
        const int p = green_parity(y);
        const Taps<9> g = {cfa_.at(y, p), cfa_.at(y - 2, p), cfa_.at(y + 2, p), cfa_.at(y, p - 2), cfa_.at(y, p + 2),
                           green_.at(y - 1, p), green_.at(y + 1, p), green_.at(y, p - 1), green_.at(y, p + 1)};
        const Taps<5> s = with_diagonals(vh_, y, p);
        const int k0 = first_k(reach, p), k1 = first_k(fw_ - reach, p);
        rows_columns_kernel(k0, k1, g,
                            {red_at(y - 1, p), red_at(y - 3, p), red_at(y + 1, p), red_at(y + 3, p), red_at(y, p - 1),
                             red_at(y, p - 3), red_at(y, p + 1), red_at(y, p + 3)},
                            s, temp_, diff_r_.out(y, p));
        rows_columns_kernel(k0, k1, g,
                            {blue_at(y - 1, p), blue_at(y - 3, p), blue_at(y + 1, p), blue_at(y + 3, p), blue_at(y, p - 1),
                             blue_at(y, p - 3), blue_at(y, p + 1), blue_at(y, p + 3)},
                            s, temp_ + fw_, diff_b_.out(y, p));
        const int o = other_parity(y);
        differences_kernel(first_k(reach, o), first_k(fw_ - reach, o), {red_at(y, o), blue_at(y, o), green_.at(y, o)},
                           diff_r_.out(y, o), diff_b_.out(y, o));
    }

    // The 3 x 3 medians of row y of `diff` over the columns from + 1 .. to - 1 (each column of
    // three sorted over from..to), into `median` (both halves).
    void medians(const Ring& diff, int y, int from, int to, float* median) const {
        float* const low = temp_ + 2 * fw_;
        float* const middle = low + fw_;
        float* const high = middle + fw_;
        for (int p = 0; p < 2; ++p)
            sorted_columns_kernel(first_k(from, p), first_k(to, p), {diff.at(y - 1, p), diff.at(y, p), diff.at(y + 1, p)},
                                  low + p * hw_, middle + p * hw_, high + p * hw_);
        for (int p = 0; p < 2; ++p) {
            // Columns x - 1 and x + 1 of the sites x = 2k + p.
            const std::ptrdiff_t here = p * hw_, left = (1 - p) * hw_ + ((p - 1) >> 1),
                                 right = (1 - p) * hw_ + ((p + 1) >> 1);
            median_kernel(first_k(from + 1, p), first_k(to - 1, p),
                          {low + left, low + here, low + right, middle + left, middle + here, middle + right, high + left,
                           high + here, high + right},
                          median + here);
        }
    }

    // The first median pass at row y: the estimated colours set so that red and blue less green
    // are the medians of theirs (the measured colour kept); then red and blue less green again.
    void first_median_row(int y) {
        const int m = reach + 1;
        float* const med_r = temp_ + 5 * fw_;
        float* const med_b = med_r + fw_;
        medians(diff_r_, y, m - 1, fw_ - m + 1, med_r);
        medians(diff_b_, y, m - 1, fw_ - m + 1, med_b);
        const int p = green_parity(y), o = other_parity(y);
        first_update_green_kernel(first_k(m, p), first_k(fw_ - m, p), {cfa_.at(y, p), med_r + p * hw_, med_b + p * hw_},
                                  diff1_r_.out(y, p), diff1_b_.out(y, p));
        const bool red = (y & 1) == 0;  // the sites of the other parity are red, else blue
        const float *mr = med_r + o * hw_, *mb = med_b + o * hw_;
        first_update_other_kernel(first_k(m, o), first_k(fw_ - m, o),
                                  {cfa_.at(y, o), green_.at(y, o), red ? mr : mb, red ? mb : mr}, green1_.out(y, o),
                                  (red ? diff1_r_ : diff1_b_).out(y, o), (red ? diff1_b_ : diff1_r_).out(y, o));
    }

    // The last median pass at row y, and frame row y out as picture row y - pad: each colour
    // back from the work's scale, each site's own colour its measured level itself (not its
    // square root squared).
    void last_median_row(int y, std::span<float> red, std::span<float> green, std::span<float> blue) {
        const int m = pad;
        float* const med_r = temp_ + 5 * fw_;
        float* const med_b = med_r + fw_;
        medians(diff1_r_, y, m - 1, fw_ - m + 1, med_r);
        medians(diff1_b_, y, m - 1, fw_ - m + 1, med_b);
        const int p = green_parity(y), o = other_parity(y);
        const int w = mosaic_.width, k0 = pad / 2, k1 = k0 + w / 2;
        const std::size_t row = std::size_t(y - pad) * std::size_t(w);
        const float* sites = mosaic_.sites.data() + row;
        // Colour c of the sites x = 2k + q: out[c] + q * hw_.
        float* const out[3] = {temp_, temp_ + fw_, temp_ + 2 * fw_};
        const bool is_red = (y & 1) == 0;  // the sites of the other parity are red, else blue
        const int own = is_red ? 0 : 2, missing = is_red ? 2 : 0;
        last_green_kernel(k0, k1, {cfa_.at(y, p), med_r + p * hw_, med_b + p * hw_}, out[0] + p * hw_, out[2] + p * hw_);
        const float *mr = med_r + o * hw_, *mb = med_b + o * hw_;
        last_other_kernel(k0, k1, {cfa_.at(y, o), green1_.at(y, o), is_red ? mr : mb, is_red ? mb : mr},
                          out[missing] + o * hw_, out[1] + o * hw_);
        every_other_kernel(w / 2, sites + p, out[1] + p * hw_ + k0);
        every_other_kernel(w / 2, sites + o, out[own] + o * hw_ + k0);
        interleave_kernel(w / 2, out[0] + k0, out[0] + hw_ + k0, red.data() + row);
        interleave_kernel(w / 2, out[1] + k0, out[1] + hw_ + k0, green.data() + row);
        interleave_kernel(w / 2, out[2] + k0, out[2] + hw_ + k0, blue.data() + row);
    }

    const Mosaic& mosaic_;
    int fw_ = 0, fh_ = 0, hw_ = 0;
    Ring cfa_;                // the frame: the square roots of the levels
    Ring high_v_, high_h_;    // squared high passes, vertical and horizontal
    Ring high_p_, high_q_;    // the same along the diagonals, at red and blue sites
    Ring lpf_;                // low pass at red and blue sites
    Ring vh_;                 // vertical strength / (vertical + horizontal)
    Ring pq_;                 // the same along the diagonals, at red and blue sites
    Ring green_;              // green at red and blue sites
    Ring other_;              // blue at red sites, red at blue sites
    Ring diff_r_, diff_b_;    // red and blue less green, for the first median pass
    Ring green1_;             // green at red and blue sites after the first median pass
    Ring diff1_r_, diff1_b_;  // red and blue less green, for the last median pass
    float* temp_ = nullptr;   // temp_rows rows of one row's work
};

}  // namespace

void demosaic(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
              std::span<float> blue, std::vector<float>& scratch) {
    Stages(mosaic, scratch).run(red, green, blue);
}

}  // namespace conversion
