#pragma once
// The pelgrane program: command line, typed lines, batch series and the conversion loop.

#include <span>

namespace pelgrane {

// Runs the whole program; the result is the exit status.
int pelgrane_main(std::span<char*> args);

}  // namespace pelgrane
