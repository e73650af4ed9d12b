#pragma once
// tallory's whole conversion in one pass over the sensor rows, straight into the bytes of the
// bitmap file: the same bytes as read_sensor_rows, reconstruct_colours and write_bmp give,
// without the three full-size colour planes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame.hpp"

namespace tallory {

// Writes the whole bitmap file (bmp_file_bytes) for `image_data` (the bytes behind the header)
// into `out`. Uses the processor's vector gathers where it has them.
void convert_to_bmp(std::span<const std::uint8_t> image_data, std::uint8_t* out);

// The same without vector instructions; the reference the fast path is tested against.
void convert_to_bmp_portable(std::span<const std::uint8_t> image_data, std::uint8_t* out);

// The whole bitmap file in a buffer of its own: what the program writes.
kdc::OutputFile bmp_file(std::span<const std::uint8_t> image_data);

}  // namespace tallory
