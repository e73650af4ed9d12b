#pragma once
// The whole camera-rescue run: the command line, the stop, the walk, the workers, and what the
// main thread writes (progress line, report rows, summary).

#include <optional>
#include <string>

#include "rescue_options.hpp"

namespace camera_rescue {

// Runs the program; the result is the exit status.
int rescue_main(int argc, char** argv);

// Why --report may not name this file: a camera file or a picture (by its name, or a link's final
// target's name) is never replaced by the report. Nothing for "-" (standard output).
std::optional<std::string> report_name_problem(const std::string& report_file);

}  // namespace camera_rescue
