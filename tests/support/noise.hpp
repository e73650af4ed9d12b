#pragma once
// Reproducible noise for the tests: a linear congruential generator, so that the same seed always
// gives the same numbers on every machine.

#include <cstdint>

namespace test_support {

class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}

    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_;
    }

    // A value from 0 to n - 1 (n at least 1), from the upper 24 bits of the next number.
    int below(std::uint32_t n) { return static_cast<int>((next() >> 8) % n); }

    // A value from low to low + span - 1 (span at least 1).
    int in_range(int low, int span) { return low + below(static_cast<std::uint32_t>(span)); }

private:
    std::uint32_t state_;
};

}  // namespace test_support
