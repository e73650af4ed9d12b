#pragma once
// Finding the camera files: the walk over the given files and folders, the classification of
// each file by name and content, the output names, and the decisions that need no conversion.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rescue_options.hpp"

namespace camera_rescue {

enum class Kind { none, dc20, dc120_plain, dc120_jpeg, folder };

enum class Result {
    to_convert,         // planned; becomes converted, failed or (dry run) would_convert
    converted,
    would_convert,      // --dry-run
    already_converted,  // the output exists and --force was not given
    not_camera,         // not a camera file, or not a regular file
    unknown_length,     // a DC20 name with a length of no DC20 layout
    failed,
};

struct PlanEntry {
    std::string path;    // as found: the argument, then "/" and the names below it
    Kind kind = Kind::none;
    std::string output;  // empty when the file gets no output
    Result result = Result::not_camera;
    std::string reason;
    std::uint64_t length = 0;  // bytes, for regular files
    double milliseconds = 0;   // time spent converting
    bool counted = false;      // one of the files count_camera_names counts
};

// Names used in the summary and the report.
std::string_view kind_name(Kind kind);
std::string_view result_name(Result result);

// The four lengths of the DC20 layouts. A DC20 name of another length up to the largest of them
// is a file cut short ("unknown length"); a longer one is no camera file (a disk image, say).
bool is_dc20_length(std::uint64_t length);

// The output extension for a kind: ".tga" or ".bmp", ".png" with png; for a compressed DC120
// file ".jpg" with camera_jpeg (the camera's own JPEG), otherwise ".bmp" or ".png" (its full
// picture).
std::string_view output_extension(Kind kind, bool png, bool camera_jpeg);

// Receives each entry as the walk finds it, already classified and settled; returns false to end
// the walk.
using EntrySink = std::function<bool(PlanEntry&&)>;

// Walks options.paths in order (folders recursively, entries in byte order of their names,
// symbolic links to folders not followed below the arguments), classifies every file, names the
// outputs and settles what needs no conversion: outputs that exist, outputs claimed twice (within
// one folder, or among the file arguments), outputs whose name is taken by something that is not
// a regular file. Hands every entry to `sink` in that order. Memory: the names of the folders
// being walked, none per file handed on. Stops early when `stop` becomes non-zero or the sink
// says so.
void walk(const Options& options, const std::atomic<int>& stop, const EntrySink& sink);

// The same walk by names and lengths only: the number of files that the walk will hand on as
// DC20 or DC120 files or as files of unknown length, for a progress total. Reads no file.
std::size_t count_camera_names(const Options& options, const std::atomic<int>& stop);

// The whole walk collected in a list.
std::vector<PlanEntry> make_plan(const Options& options, const std::atomic<int>& stop);

}  // namespace camera_rescue
