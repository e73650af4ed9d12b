#include "demosaic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "demosaic_paths.hpp"
#include "simd/kernels.hpp"

namespace conversion {

namespace plain {
#include "demosaic_stages.inc"
}  // namespace plain

std::size_t demosaic_scratch_size(const Mosaic& mosaic) { return plain::demosaic_scratch_size(mosaic); }

DemosaicStages plain_demosaic() { return plain::demosaic_stages; }

DemosaicStages vector_demosaic() {
#ifdef CONVERSION_DEMOSAIC_AVX2
    if (__builtin_cpu_supports("avx2")) return avx2::demosaic_stages;
#endif
    return nullptr;
}

void demosaic(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
              std::span<float> blue, std::vector<float>& scratch) {
    // The vector stages wherever pelgrane's kernels are the vector ones (one choice for the
    // whole process, CAMERA_RESCUE_SIMD=none keeping the plain code everywhere).
    const DemosaicStages vector =
        &pelgrane::chosen_kernels() != &pelgrane::plain_kernels() ? vector_demosaic() : nullptr;
    scratch.assign(demosaic_scratch_size(mosaic), 0.0f);
    (vector != nullptr ? vector : plain_demosaic())(mosaic, red, green, blue, scratch);
}

}  // namespace conversion
