#pragma once
// Working storage of the vector kernels, one per conversion (inside PelgraneBuffers): the kernels
// keep nothing between calls anywhere else. Plain arrays, so that the code without vector
// extensions sees nothing but their size.

#include <cstdint>

namespace pelgrane {

// A row of the colour reconstruction split by column parity: entry k of parity p belongs to
// column 2k + p.
struct SplitRow {
    static constexpr int half_cols = 256;
    alignas(32) float raw[2][half_cols];    // raw levels
    alignas(32) float own[2][half_cols];    // 2048 x raw levels
    alignas(32) float ratio[2][half_cols];  // raw / work, 1/64 where work is 0
};

// The sharpening wavefront: for two groups of 16 rows, one line of 17 samples per step (steps
// -1 to 530; slot 0 of every line stays 0), and the rows of a group not written back.
struct SharpenWork {
    static constexpr int lanes = 16;
    static constexpr int line = lanes + 1;
    static constexpr int steps = 532;
    std::int16_t lines[2][steps][line];
    std::int16_t spare[2][lanes * 512];
};

// The brightness of every pixel of the picture area, row by row, which the levels kernel counts
// several times; the tone kernel's lookup table for every 16-bit level, with a spare entry at
// either end. One stage is done with its part before the next one starts.
union StageTables {
    std::uint16_t brightness[241 * 500];
    std::uint16_t tones[65536 + 2];
};

struct KernelScratch {
    SplitRow split_row;
    SharpenWork sharpen;
    alignas(64) StageTables tables;
};

}  // namespace pelgrane
