#pragma once
// The two compilations of demosaicing's stages (demosaic_stages.inc): for any processor, and
// for processors with AVX2 (x86-64 builds only). Their results are the same, bit for bit;
// demosaic() takes the one pelgrane's kernels choose (simd/kernels.hpp: AVX2 where the processor
// has it, unless CAMERA_RESCUE_SIMD is "none").

#include <span>
#include <vector>

#include "demosaic.hpp"

namespace conversion {

using DemosaicStages = void (*)(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
                                std::span<float> blue, std::vector<float>& scratch);

DemosaicStages plain_demosaic();
// nullptr where the build has no AVX2 stages or this processor lacks AVX2.
DemosaicStages vector_demosaic();

namespace plain {
void demosaic_stages(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
                     std::span<float> blue, std::vector<float>& scratch);
}
namespace avx2 {
void demosaic_stages(const Mosaic& mosaic, std::span<float> red, std::span<float> green,
                     std::span<float> blue, std::vector<float>& scratch);
}

}  // namespace conversion
