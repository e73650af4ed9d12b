#pragma once
// The morvane program: a compressed DC120 ".kdc" file to a ".jpg" file.

#include <span>

#include "frame.hpp"

namespace morvane {

extern const kdc::KdcProgram morvane_program;

// Runs the whole program; the result is the exit status.
int morvane_main(std::span<char*> args);

}  // namespace morvane
