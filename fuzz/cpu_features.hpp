#pragma once
// The libraries pick their vector paths at run time with __builtin_cpu_supports, which reads the
// feature bits that the compiler's support library keeps in __cpu_model. A harness clears the
// AVX2 and SSSE3 bits there for a while, so that one process runs both the vector and the
// portable paths on the same input and can compare them. On a processor without these
// features both runs take the portable paths.

extern "C" {
struct CpuModel {
    unsigned vendor, type, subtype;
    unsigned features[1];
};
extern CpuModel __cpu_model;
}

namespace fuzz_input {

class PortablePathsOnly {
public:
    PortablePathsOnly() : saved_(__cpu_model.features[0]) {
        __builtin_cpu_init();
        saved_ = __cpu_model.features[0];
        __cpu_model.features[0] &= ~(ssse3_bit | avx2_bit);
    }
    ~PortablePathsOnly() { __cpu_model.features[0] = saved_; }
    PortablePathsOnly(const PortablePathsOnly&) = delete;
    PortablePathsOnly& operator=(const PortablePathsOnly&) = delete;

private:
    // Positions in the feature word, the same in libgcc and compiler-rt.
    static constexpr unsigned ssse3_bit = 1u << 6;
    static constexpr unsigned avx2_bit = 1u << 10;
    unsigned saved_;
};

}  // namespace fuzz_input
