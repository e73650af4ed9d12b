#pragma once
// The two compilations of a render's inner loops (render_stages.inc): for any processor, and
// for processors with AVX2 (x86-64 builds only). Their results are the same, bit for bit;
// render() takes the ones pelgrane's kernels choose (simd/kernels.hpp: AVX2 where the processor
// has it, unless CAMERA_RESCUE_SIMD is "none").

#include <cstdint>

namespace conversion {

struct RenderStages {
    // A crop row's red, green and blue (n sites) through the 3 x 3 matrix `m` (row by row), as
    // steps 0..top of the tone table (into levels, 3 n values), then the table's levels.
    void (*tone_row)(const float* r, const float* g, const float* b, int n, const float m[9], float top,
                     const float* tone, int* levels, float* out_r, float* out_g, float* out_b);
    // One row of the vertical pass: out[i] the sum of weights[k] in[k][i], k = 0 .. taps - 1.
    void (*down_row)(const float* const in[], const float* weights, int taps, int n, float* out);
    // Four rows of n sites side by side: site x of row l to out[4 x + l].
    void (*side_by_side)(const float* a, const float* b, const float* c, const float* d, int n, float* out);
    // The horizontal pass of four rows side by side (each colour's in quads[c]) into their bytes.
    void (*across_rows)(const float* const quads[3], const float* weights, const int* first, int taps,
                        int width, std::uint8_t* const out[4]);
};

const RenderStages& plain_render();
// nullptr where the build has no AVX2 stages or this processor lacks AVX2.
const RenderStages* vector_render();

namespace plain {
extern const RenderStages render_stages;
}
namespace avx2 {
extern const RenderStages render_stages;
}

}  // namespace conversion
