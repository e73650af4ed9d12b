#pragma once
// The whole camera-rescue run: command line, plan, workers, progress line, summary, report.

#include <chrono>
#include <string>
#include <vector>

#include "rescue_plan.hpp"

namespace camera_rescue {

// Runs the program; the result is the exit status.
int rescue_main(int argc, char** argv);

// The summary printed at the end of a run (standard output).
std::string summary_text(const std::vector<PlanEntry>& plan, bool dry_run);

// The CSV report: a header row, then one row per entry.
std::string report_text(const std::vector<PlanEntry>& plan);

// One CSV field: quoted (with inner quotes doubled) when it holds a comma, a quote, a carriage
// return or a line feed, or begins or ends with a space; otherwise as it is.
std::string csv_field(const std::string& text);

// The progress line without its carriage return and line clearing.
std::string progress_text(std::size_t done, std::size_t total, std::chrono::duration<double> elapsed);

}  // namespace camera_rescue
