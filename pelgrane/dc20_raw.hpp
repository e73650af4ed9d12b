#pragma once
// The DC20 raw file: four layouts told apart by the file's length alone.

#include <cstdint>
#include <cstdio>
#include <span>

#include "planes.hpp"

namespace pelgrane {

// Fills raw rows 0 to 242 from a whole raw file held in memory. Returns 0 when the length is one
// of the known layouts, 1 otherwise (the rows are then unchanged). Bytes a short file lacks read
// as 0.
int unpack_dc20_raw(std::span<const std::uint8_t> file, RawRows& raw);

// The same from an open stream positioned anywhere (it seeks). Returns 0 or 1 as above.
int read_dc20_raw(std::FILE* input, RawRows& raw);

}  // namespace pelgrane
