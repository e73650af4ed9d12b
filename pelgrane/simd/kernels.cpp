#include "simd/kernels.hpp"

#include <cstdlib>
#include <cstring>

#include "colour_balance.hpp"
#include "colour_reconstruction.hpp"
#include "levels.hpp"
#include "sharpen.hpp"
#include "tone_curve.hpp"

namespace pelgrane {
namespace {

constexpr StageKernels plain{
    "plain",
    [](const RawRows& raw, SamplePlane& work, KernelScratch&) { refine_interpolation(raw, work); },
    separate_colours,
    balance_colours,
    [](const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
       const ConversionSettings& settings, int& black_level, int& white_level, KernelScratch&,
       SamplePlane&) {
        find_levels(red, green, blue, settings, black_level, white_level);
    },
    [](SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level, int white_level,
       const std::vector<std::uint8_t>& gamma_table, const RawRows& raw,
       std::uint8_t highlight_threshold, KernelScratch&) {
        map_tones(red, green, blue, black_level, white_level, gamma_table, raw,
                  highlight_threshold);
    },
    stretch_rows,
    [](SamplePlane& red, SamplePlane& green, SamplePlane& blue,
       const ConversionSettings& settings, KernelScratch&) {
        pelgrane::sharpen_planes(red, green, blue, settings);
    },
};

// Built where the processor family can have AVX2 (see CMakeLists.txt).
#ifdef PELGRANE_AVX2_KERNELS
constexpr StageKernels vector{
    "avx2",
    avx2::refine_interpolation,
    avx2::separate_colours,
    avx2::balance_colours,
    avx2::find_levels,
    avx2::map_tones,
    avx2::stretch_rows,
    avx2::sharpen_planes,
};
#endif

// Built for WebAssembly with SIMD (see CMakeLists.txt); the stages without a kernel of their own
// run the plain code.
#ifdef PELGRANE_WASM_KERNELS
constexpr StageKernels vector{
    "wasm-simd128",
    wasm::refine_interpolation,
    wasm::separate_colours,
    wasm::balance_colours,
    plain.find_levels,
    plain.map_tones,
    plain.stretch_rows,
    wasm::sharpen_planes,
};
#endif

const StageKernels& choose() {
    const char* setting = std::getenv("CAMERA_RESCUE_SIMD");
    if (setting != nullptr && std::strcmp(setting, "none") == 0) return plain;
    if (const StageKernels* k = vector_kernels()) return *k;
    return plain;
}

}  // namespace

const StageKernels& plain_kernels() { return plain; }

const StageKernels* vector_kernels() {
#if defined(PELGRANE_AVX2_KERNELS)
    if (__builtin_cpu_supports("avx2")) return &vector;
#elif defined(PELGRANE_WASM_KERNELS)
    return &vector;  // a module built with SIMD runs only where the engine has it
#endif
    return nullptr;
}

const StageKernels& chosen_kernels() {
    // Chosen once, on the first call; never changed afterwards.
    static const StageKernels& chosen = choose();
    return chosen;
}

}  // namespace pelgrane
