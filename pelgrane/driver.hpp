#pragma once
// The pelgrane program: command line, typed lines, batch series and the conversion loop.

#include <span>

namespace pelgrane {

// Runs the whole program; the result is the exit status: 0 when everything asked for was done
// (or there was nothing to do), 1 on any failure.
int pelgrane_main(std::span<char*> args);

}  // namespace pelgrane
