#pragma once
// Lane helpers shared by the WebAssembly SIMD kernels (128-bit lanes). These files are compiled
// only where the target has WebAssembly SIMD (the page's module built with -msimd128).

#include <wasm_simd128.h>

#include <cstdint>

#ifndef __wasm_simd128__
#error "the WebAssembly kernels need WebAssembly SIMD (-msimd128)"
#endif

#define PELGRANE_WASM_INLINE __attribute__((always_inline)) inline

namespace pelgrane::wasm::lane {

// The value as it is, hidden from the optimiser. This compiler merges a conversion with the
// widening or narrowing around it (16-bit integers to floats, doubles to floats and back) into
// one conversion that WebAssembly SIMD has no instruction for, and then converts lane by lane;
// a value passed through here keeps the instructions as written (an empty asm statement: no
// instruction of its own).
PELGRANE_WASM_INLINE v128_t kept(v128_t v) {
    __asm__("" : "+r"(v));
    return v;
}

// Four 32-bit integers as floats (exact below 2^24 in size).
PELGRANE_WASM_INLINE v128_t to_floats(v128_t integers) {
    return wasm_f32x4_convert_i32x4(kept(integers));
}

PELGRANE_WASM_INLINE v128_t load(const void* at) { return wasm_v128_load(at); }
PELGRANE_WASM_INLINE void store(void* at, v128_t v) { wasm_v128_store(at, v); }

// The low 16 bits of four 32-bit lanes, stored as four samples.
PELGRANE_WASM_INLINE void store_low_halves_4(v128_t integers, std::int16_t* at) {
    wasm_v128_store64_lane(
        at, kept(wasm_i16x8_shuffle(integers, integers, 0, 2, 4, 6, 0, 2, 4, 6)), 0);
}

}  // namespace pelgrane::wasm::lane
