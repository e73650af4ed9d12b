#pragma once
// Lane helpers shared by the AVX2 kernels. Every function that uses AVX2 instructions carries
// the target attribute itself, so that nothing compiled for AVX2 can end up in the plain code.

#include <immintrin.h>

#include <cstdint>

#define PELGRANE_AVX2 __attribute__((target("avx2")))
#define PELGRANE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace pelgrane::avx2::lane {

PELGRANE_AVX2_INLINE __m256i load(const void* at) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}
PELGRANE_AVX2_INLINE void store(void* at, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(at), v);
}

// The low 16 bits of eight 32-bit lanes, stored as eight samples.
PELGRANE_AVX2_INLINE void store_low_halves_8(__m256i integers, std::int16_t* at) {
    const __m256i halves = _mm256_shuffle_epi8(
        integers, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,
                                   0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(halves, 0x08)));
}

}  // namespace pelgrane::avx2::lane
