#include "demosaic.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace conversion {
namespace {

// Ratio-corrected directional demosaicing: green where it is missing from vertical and
// horizontal estimates, blended by how strongly the mosaic varies along each direction; then red
// and blue from colour differences to green, along the diagonals at blue and red sites and along
// the rows and columns at green sites.
//
// The mosaic is first copied into a frame `pad` sites wider on every side, mirrored about its
// first and last rows and columns (which keeps the G R / B G pattern), so that every stage reads
// only inside the frame and the borders need no other method. The work is on the square roots of
// the levels: nearer to how the picture's tone shows them, so that a faint colour beside a strong
// one (a saturated red or blue) is not given the strong one's detail; every site keeps its own
// measured level.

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

// Levels to the work's scale and back (levels a little below 0 keep their sign).
float to_work(float v) { return v >= 0 ? std::sqrt(v) : -std::sqrt(-v); }
float from_work(float v) { return v * std::fabs(v); }

// The median of three.
float median3(float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

void demosaic(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
              std::span<float> blue, std::vector<float>& scratch) {
    const int w = mosaic.width, h = mosaic.height;
    const int fw = w + 2 * pad, fh = h + 2 * pad;
    const std::size_t n = std::size_t(fw) * std::size_t(fh);
    scratch.assign(n * 9 + 3 * std::size_t(fw), 0.0f);
    float* const cfa = scratch.data();
    float* const high_a = cfa + n;  // squared high passes: vertical, then diagonal P
    float* const high_b = high_a + n;  // horizontal, then diagonal Q
    float* const vh = high_b + n;  // vertical strength / (vertical + horizontal)
    float* const pq = vh + n;  // the same along the diagonals, at red and blue sites
    float* const lpf = pq + n;  // low pass at red and blue sites
    float* const plane[3] = {lpf + n, lpf + 2 * n, lpf + 3 * n};
    float* const low = plane[2] + n;  // one row's columns of three sorted, for the medians
    float* const middle = low + fw;
    float* const high = middle + fw;
    const std::ptrdiff_t w1 = fw, w2 = 2 * w1, w3 = 3 * w1, w4 = 4 * w1;

    for (int y = 0; y < fh; ++y) {
        const int sy = mirrored(y - pad, h);
        for (int x = 0; x < fw; ++x)
            cfa[std::size_t(y) * std::size_t(fw) + std::size_t(x)] =
                to_work(mosaic.sites[std::size_t(sy) * std::size_t(w) + std::size_t(mirrored(x - pad, w))]);
    }
    // Site (x, y) of the frame is green where x + y is even (pad is even); on even rows the
    // others are red. The first red or blue site, and the first green site, from column m of row y:
    const auto other_from = [](int m, int y) { return m + ((m + y + 1) & 1); };
    const auto green_from = [](int m, int y) { return m + ((m + y) & 1); };
    const auto index = [fw](int x, int y) { return std::ptrdiff_t(y) * fw + x; };

    // Vertical and horizontal high passes, squared, and their strength over three sites.
    for (int y = 3; y < fh - 3; ++y)
        for (int x = 3; x < fw - 3; ++x) {
            const std::ptrdiff_t i = index(x, y);
            const float* c = cfa + i;
            high_a[i] = square((c[-w3] - c[-w1] - c[w1] + c[w3]) - 3 * (c[-w2] + c[w2]) + 6 * c[0]);
            high_b[i] = square((c[-3] - c[-1] - c[1] + c[3]) - 3 * (c[-2] + c[2]) + 6 * c[0]);
        }
    for (int y = 4; y < fh - 4; ++y)
        for (int x = 4; x < fw - 4; ++x) {
            const std::ptrdiff_t i = index(x, y);
            const float v = std::max(eps, high_a[i - w1] + high_a[i] + high_a[i + w1]);
            const float hz = std::max(eps, high_b[i - 1] + high_b[i] + high_b[i + 1]);
            vh[i] = v / (v + hz);
        }
    // Low pass at red and blue sites.
    for (int y = 1; y < fh - 1; ++y)
        for (int x = other_from(1, y); x < fw - 1; x += 2) {
            const float* c = cfa + index(x, y);
            lpf[index(x, y)] = c[0] + 0.5f * (c[-w1] + c[w1] + c[-1] + c[1]) +
                               0.25f * (c[-w1 - 1] + c[-w1 + 1] + c[w1 - 1] + c[w1 + 1]);
        }
    // Green: measured at green sites, estimated at the others.
    float* const r = plane[0];
    float* const g = plane[1];
    float* const b = plane[2];
    for (int y = 0; y < fh; ++y)
        for (int x = green_from(0, y); x < fw; x += 2) g[index(x, y)] = cfa[index(x, y)];
    for (int y = 5; y < fh - 5; ++y)
        for (int x = other_from(5, y); x < fw - 5; x += 2) {
            const std::ptrdiff_t i = index(x, y);
            const float* c = cfa + i;
            const float* l = lpf + i;
            const float n_grad = eps + std::fabs(c[-w1] - c[w1]) + std::fabs(c[0] - c[-w2]) +
                                 std::fabs(c[-w1] - c[-w3]) + std::fabs(c[-w2] - c[-w4]);
            const float s_grad = eps + std::fabs(c[-w1] - c[w1]) + std::fabs(c[0] - c[w2]) +
                                 std::fabs(c[w1] - c[w3]) + std::fabs(c[w2] - c[w4]);
            const float w_grad = eps + std::fabs(c[-1] - c[1]) + std::fabs(c[0] - c[-2]) +
                                 std::fabs(c[-1] - c[-3]) + std::fabs(c[-2] - c[-4]);
            const float e_grad = eps + std::fabs(c[-1] - c[1]) + std::fabs(c[0] - c[2]) +
                                 std::fabs(c[1] - c[3]) + std::fabs(c[2] - c[4]);
            const float n_est = c[-w1] * (1 + (l[0] - l[-w2]) / (eps + l[0] + l[-w2]));
            const float s_est = c[w1] * (1 + (l[0] - l[w2]) / (eps + l[0] + l[w2]));
            const float w_est = c[-1] * (1 + (l[0] - l[-2]) / (eps + l[0] + l[-2]));
            const float e_est = c[1] * (1 + (l[0] - l[2]) / (eps + l[0] + l[2]));
            const float v_est = (s_grad * n_est + n_grad * s_est) / (n_grad + s_grad);
            const float h_est = (w_grad * e_est + e_grad * w_est) / (e_grad + w_grad);
            const float* d = vh + i;
            const float disc = surer(d[0], 0.25f * (d[-w1 - 1] + d[-w1 + 1] + d[w1 - 1] + d[w1 + 1]));
            g[i] = disc * h_est + (1 - disc) * v_est;
        }
    // Diagonal high passes and strengths at red and blue sites.
    for (int y = 3; y < fh - 3; ++y)
        for (int x = other_from(3, y); x < fw - 3; x += 2) {
            const std::ptrdiff_t i = index(x, y);
            const float* c = cfa + i;
            high_a[i] = square((c[-w3 - 3] - c[-w1 - 1] - c[w1 + 1] + c[w3 + 3]) -
                               3 * (c[-w2 - 2] + c[w2 + 2]) + 6 * c[0]);
            high_b[i] = square((c[-w3 + 3] - c[-w1 + 1] - c[w1 - 1] + c[w3 - 3]) -
                               3 * (c[-w2 + 2] + c[w2 - 2]) + 6 * c[0]);
        }
    for (int y = 4; y < fh - 4; ++y)
        for (int x = other_from(4, y); x < fw - 4; x += 2) {
            const std::ptrdiff_t i = index(x, y);
            const float p = std::max(eps, high_a[i - w1 - 1] + high_a[i] + high_a[i + w1 + 1]);
            const float q = std::max(eps, high_b[i - w1 + 1] + high_b[i] + high_b[i + w1 - 1]);
            pq[i] = p / (p + q);
        }
    // Red and blue where measured; then red at blue sites and blue at red sites, along the
    // diagonals.
    for (int y = 0; y < fh; ++y)
        for (int x = other_from(0, y); x < fw; x += 2) ((y & 1) == 0 ? r : b)[index(x, y)] = cfa[index(x, y)];
    for (int y = 7; y < fh - 7; ++y)
        for (int x = other_from(7, y); x < fw - 7; x += 2) {
            const std::ptrdiff_t i = index(x, y);
            const float* c = (y & 1) == 0 ? b + i : r + i;  // the colour missing here
            const float* gg = g + i;
            const float* d = pq + i;
            const float disc = surer(d[0], 0.25f * (d[-w1 - 1] + d[-w1 + 1] + d[w1 - 1] + d[w1 + 1]));
            const float nw_grad = eps + std::fabs(c[-w1 - 1] - c[w1 + 1]) + std::fabs(c[-w1 - 1] - c[-w3 - 3]) +
                                  std::fabs(gg[0] - gg[-w2 - 2]);
            const float ne_grad = eps + std::fabs(c[-w1 + 1] - c[w1 - 1]) + std::fabs(c[-w1 + 1] - c[-w3 + 3]) +
                                  std::fabs(gg[0] - gg[-w2 + 2]);
            const float sw_grad = eps + std::fabs(c[w1 - 1] - c[-w1 + 1]) + std::fabs(c[w1 - 1] - c[w3 - 3]) +
                                  std::fabs(gg[0] - gg[w2 - 2]);
            const float se_grad = eps + std::fabs(c[w1 + 1] - c[-w1 - 1]) + std::fabs(c[w1 + 1] - c[w3 + 3]) +
                                  std::fabs(gg[0] - gg[w2 + 2]);
            const float nw_est = c[-w1 - 1] - gg[-w1 - 1];
            const float ne_est = c[-w1 + 1] - gg[-w1 + 1];
            const float sw_est = c[w1 - 1] - gg[w1 - 1];
            const float se_est = c[w1 + 1] - gg[w1 + 1];
            const float p_est = (nw_grad * se_est + se_grad * nw_est) / (nw_grad + se_grad);
            const float q_est = (ne_grad * sw_est + sw_grad * ne_est) / (ne_grad + sw_grad);
            ((y & 1) == 0 ? b : r)[i] = gg[0] + disc * q_est + (1 - disc) * p_est;
        }
    // Red and blue at green sites, along the rows and columns.
    for (int y = reach; y < fh - reach; ++y)
        for (int x = green_from(reach, y); x < fw - reach; x += 2) {
            const std::ptrdiff_t i = index(x, y);
            const float* gg = g + i;
            const float* d = vh + i;
            const float disc = surer(d[0], 0.25f * (d[-w1 - 1] + d[-w1 + 1] + d[w1 - 1] + d[w1 + 1]));
            for (float* const p : {r, b}) {
                const float* c = p + i;
                const float n_grad = eps + std::fabs(gg[0] - gg[-w2]) + std::fabs(c[-w1] - c[w1]) + std::fabs(c[-w1] - c[-w3]);
                const float s_grad = eps + std::fabs(gg[0] - gg[w2]) + std::fabs(c[w1] - c[-w1]) + std::fabs(c[w1] - c[w3]);
                const float w_grad = eps + std::fabs(gg[0] - gg[-2]) + std::fabs(c[-1] - c[1]) + std::fabs(c[-1] - c[-3]);
                const float e_grad = eps + std::fabs(gg[0] - gg[2]) + std::fabs(c[1] - c[-1]) + std::fabs(c[1] - c[3]);
                const float n_est = c[-w1] - gg[-w1];
                const float s_est = c[w1] - gg[w1];
                const float w_est = c[-1] - gg[-1];
                const float e_est = c[1] - gg[1];
                const float v_est = (n_grad * s_est + s_grad * n_est) / (n_grad + s_grad);
                const float h_est = (e_grad * w_est + w_grad * e_est) / (e_grad + w_grad);
                p[i] = gg[0] + disc * h_est + (1 - disc) * v_est;
            }
        }
    // False colour: each pass sets the estimated colours so that red and blue less green are
    // the medians of theirs over the 3 x 3 sites around (the measured colour kept).
    for (int pass = 0; pass < median_passes; ++pass) {
        const int m = reach + pass;  // the estimates hold inside this margin
        float* const diff[2] = {high_a, high_b};
        float* const median[2] = {vh, pq};
        for (int k = 0; k < 2; ++k)
            for (int y = m; y < fh - m; ++y)
                for (int x = m; x < fw - m; ++x) diff[k][index(x, y)] = plane[2 * k][index(x, y)] - g[index(x, y)];
        // The median of 3 x 3: each column of three sorted, then the median of the largest of
        // the three columns' lows, the median of their middles and the smallest of their highs.
        for (int k = 0; k < 2; ++k)
            for (int y = m + 1; y < fh - m - 1; ++y) {
                const float* above = diff[k] + index(0, y - 1);
                const float* here = diff[k] + index(0, y);
                const float* below = diff[k] + index(0, y + 1);
                for (int x = m; x < fw - m; ++x) {
                    const float a = above[x], b = here[x], c = below[x];
                    low[x] = std::min(std::min(a, b), c);
                    middle[x] = median3(a, b, c);
                    high[x] = std::max(std::max(a, b), c);
                }
                float* out = median[k] + index(0, y);
                for (int x = m + 1; x < fw - m - 1; ++x)
                    out[x] = median3(std::max(std::max(low[x - 1], low[x]), low[x + 1]),
                                     median3(middle[x - 1], middle[x], middle[x + 1]),
                                     std::min(std::min(high[x - 1], high[x]), high[x + 1]));
            }
        for (int y = m + 1; y < fh - m - 1; ++y) {
            for (int x = green_from(m + 1, y); x < fw - m - 1; x += 2) {
                const std::ptrdiff_t i = index(x, y);
                r[i] = g[i] + vh[i];
                b[i] = g[i] + pq[i];
            }
            for (int x = other_from(m + 1, y); x < fw - m - 1; x += 2) {
                const std::ptrdiff_t i = index(x, y);
                if ((y & 1) == 0) {
                    b[i] = g[i] + pq[i];
                    g[i] = r[i] - vh[i];
                } else {
                    r[i] = g[i] + vh[i];
                    g[i] = b[i] - pq[i];
                }
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        const std::size_t from = std::size_t(index(pad, y + pad)), to = std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            red[to + std::size_t(x)] = from_work(r[from + std::size_t(x)]);
            green[to + std::size_t(x)] = from_work(g[from + std::size_t(x)]);
            blue[to + std::size_t(x)] = from_work(b[from + std::size_t(x)]);
        }
        // Each site's own colour: its measured level itself, not its square root squared.
        const std::span<float> even = (y & 1) == 0 ? green : blue, odd = (y & 1) == 0 ? red : green;
        for (int x = 0; x < w; x += 2) even[to + std::size_t(x)] = mosaic.sites[to + std::size_t(x)];
        for (int x = 1; x < w; x += 2) odd[to + std::size_t(x)] = mosaic.sites[to + std::size_t(x)];
    }
}

}  // namespace conversion
