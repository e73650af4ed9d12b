#pragma once
// The stages' vector kernels and the one place that chooses between them and the plain code.
//
// Each stage file holds the plain definition of the stage; a kernel here gives exactly the same
// samples faster on processors with AVX2, or in WebAssembly with SIMD (the page's module built
// with -msimd128). The choice is made once per process, on first use: the kernels when the
// processor has AVX2 or the module was built with WebAssembly SIMD, the plain code otherwise or
// when the environment variable CAMERA_RESCUE_SIMD is "none".

#include <cstdint>
#include <vector>

#include "planes.hpp"
#include "settings.hpp"

namespace pelgrane {

struct StageKernels {
    const char* name;  // "plain", "avx2" or "wasm-simd128"
    void (*refine_interpolation)(const RawRows& raw, SamplePlane& work, KernelScratch& scratch);
    void (*separate_colours)(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                             SamplePlane& green, SamplePlane& blue);
    void (*balance_colours)(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                            const ConversionSettings& settings);
    // May overwrite every sample of `spare`.
    void (*find_levels)(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                        const ConversionSettings& settings, int& black_level, int& white_level,
                        KernelScratch& scratch, SamplePlane& spare);
    void (*map_tones)(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level,
                      int white_level, const std::vector<std::uint8_t>& gamma_table,
                      const RawRows& raw, std::uint8_t highlight_threshold,
                      KernelScratch& scratch);
    void (*stretch_rows)(SamplePlane& plane);
    void (*sharpen_planes)(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                           const ConversionSettings& settings, KernelScratch& scratch);
};

// The plain code of every stage.
const StageKernels& plain_kernels();

// The vector kernels, where they stay, and the plain code for the rest; nullptr when this
// processor lacks AVX2 or the build has no vector kernels.
const StageKernels* vector_kernels();

// What this process uses.
const StageKernels& chosen_kernels();

// The AVX2 kernels themselves, for processors that have AVX2 only.
namespace avx2 {
void refine_interpolation(const RawRows& raw, SamplePlane& work, KernelScratch& scratch);
void separate_colours(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                      SamplePlane& green, SamplePlane& blue);
void balance_colours(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                     const ConversionSettings& settings);
void find_levels(const SamplePlane& red, const SamplePlane& green, const SamplePlane& blue,
                 const ConversionSettings& settings, int& black_level, int& white_level,
                 KernelScratch& scratch, SamplePlane& spare);
void map_tones(SamplePlane& red, SamplePlane& green, SamplePlane& blue, int black_level,
               int white_level, const std::vector<std::uint8_t>& gamma_table, const RawRows& raw,
               std::uint8_t highlight_threshold, KernelScratch& scratch);
void stretch_rows(SamplePlane& plane);
void sharpen_planes(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                    const ConversionSettings& settings, KernelScratch& scratch);
}  // namespace avx2

// The WebAssembly SIMD kernels (simd/wasm_*.cpp), in builds for WebAssembly with SIMD only.
namespace wasm {
void refine_interpolation(const RawRows& raw, SamplePlane& work, KernelScratch& scratch);
void separate_colours(const RawRows& raw, const SamplePlane& work, SamplePlane& red,
                      SamplePlane& green, SamplePlane& blue);
void balance_colours(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                     const ConversionSettings& settings);
void sharpen_planes(SamplePlane& red, SamplePlane& green, SamplePlane& blue,
                    const ConversionSettings& settings, KernelScratch& scratch);
}  // namespace wasm

}  // namespace pelgrane
