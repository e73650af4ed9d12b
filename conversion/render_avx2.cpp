// A render's inner loops compiled for processors with AVX2: the plain code itself
// (render_stages.inc), with the same values (no fused multiply-add, which AVX2 does not imply;
// -ffp-contract=off), in wider vectors. Every function here carries the target; the library's
// headers are included first, so that nothing they define is compiled for AVX2.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render_paths.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace conversion::avx2 {
#include "render_stages.inc"
}  // namespace conversion::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
