#pragma once
// The whole camera-rescue run: command line, walk, workers, progress line, summary, report.

#include <chrono>
#include <cstddef>
#include <string>

#include "rescue_plan.hpp"

namespace camera_rescue {

// Runs the program; the result is the exit status.
int rescue_main(int argc, char** argv);

// The counts and lists of the summary, gathered entry by entry.
struct Tally {
    std::size_t converted[3] = {0, 0, 0};  // DC20, DC120 uncompressed, DC120 compressed
    std::size_t already = 0, not_camera = 0, unknown = 0, failed = 0;
    std::string failure_lines;  // "  path: reason\n" each
    std::string unknown_lines;  // "  path: N bytes\n" each

    void add(const PlanEntry& entry);
};

// The summary printed at the end of a run (standard output).
std::string summary_text(const Tally& tally, bool dry_run);

// The CSV report: the header row, and the row of one entry; each ends with a line feed.
std::string report_header();
std::string report_row(const PlanEntry& entry);

// One CSV field: quoted (with inner quotes doubled) when it holds a comma, a quote, a carriage
// return or a line feed, or begins or ends with a space; otherwise as it is.
std::string csv_field(const std::string& text);

// The progress line without its carriage return and line clearing.
std::string progress_text(std::size_t done, std::size_t total, std::chrono::duration<double> elapsed);

}  // namespace camera_rescue
