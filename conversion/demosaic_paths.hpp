#pragma once
// The two compilations of demosaicing's stages (demosaic_stages.inc): for any processor, and
// for processors with AVX2 (x86-64 builds only). Their results are the same, bit for bit;
// demosaic() takes the one pelgrane's kernels choose (simd/kernels.hpp: AVX2 where the processor
// has it, unless CAMERA_RESCUE_SIMD is "none").

#include <cstddef>
#include <span>

#include "demosaic.hpp"

namespace conversion {

// `scratch`: demosaic_scratch_size(mosaic) values, all 0.
using DemosaicStages = void (*)(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
                                std::span<float> blue, std::span<float> scratch);

std::size_t demosaic_scratch_size(const Mosaic& mosaic);

DemosaicStages plain_demosaic();
// nullptr where the build has no AVX2 stages or this processor lacks AVX2.
DemosaicStages vector_demosaic();

namespace plain {
void demosaic_stages(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
                     std::span<float> blue, std::span<float> scratch);
}
namespace avx2 {
void demosaic_stages(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
                     std::span<float> blue, std::span<float> scratch);
}

}  // namespace conversion
