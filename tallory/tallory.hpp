#pragma once
// The tallory program: an uncompressed DC120 ".kdc" file to a ".bmp" file.

#include <span>

#include "frame.hpp"

namespace tallory {

extern const kdc::KdcProgram tallory_program;

// Runs the whole program; the result is the exit status.
int tallory_main(std::span<char*> args);

}  // namespace tallory
