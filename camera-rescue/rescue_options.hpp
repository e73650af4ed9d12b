#pragma once
// The command line of camera-rescue.

#include <optional>
#include <string>
#include <vector>

#include "settings.hpp"

namespace camera_rescue {

// The most workers --jobs takes, and the most the default (one per processor) gives.
constexpr int max_jobs = 256;

struct Options {
    std::vector<std::string> paths;
    int jobs = 0;               // 0: one per processor
    std::string out_folder;     // empty: outputs beside their inputs
    bool png = false;           // --format png (the default where the build writes PNG)
    bool jpeg = false;          // --format jpeg: JPEG pictures at `quality`
    int quality = 92;           // --quality, 1 to 100
    // --camera-date keep: a date taken before the camera came out (its clock was never set) is
    // written into the pictures all the same; by default it is left out.
    bool keep_camera_date = false;
    // Compressed DC120 files: the camera's own JPEG (morvane's bytes) instead of the full
    // picture. Always set in a build that can't decode them (without libjpeg).
    bool camera_jpeg = false;
    // DC120 pictures as tallory makes them (1272 x 976, its rendering) instead of the developed
    // 1280 x 960 picture; PNG only (--format native writes tallory's BMP files anyway).
    bool classic = false;
    pelgrane::ConversionSettings dc20;  // from --dc20
    bool force = false;
    bool dry_run = false;
    std::string report_file;    // empty: no report; "-": standard output
    bool quiet = false;
    // --info: describe the camera files (kind, size, picture, camera data) and convert nothing;
    // with a report, the same as CSV.
    bool info = false;
};

// What the command line asks for: a run with options, or an exit with a text to print.
struct ParsedCommandLine {
    std::optional<Options> options;  // set when the run goes on
    int exit_status = 0;             // otherwise: 0 (help, version) or 2 (usage error)
    std::string out;                 // text for standard output
    std::string err;                 // text for standard error
};

// Parses the command line: the program's name, then its words. Options and paths may come in any
// order until "--"; long options take their value as the next word or after "=", and may be
// shortened to any prefix that names one option; short ones may be grouped (-qj4). A pure
// function. `png_available`: whether this build can write PNG.
ParsedCommandLine parse_command_line(const std::vector<std::string>& words, bool png_available);

// Applies the words of --dc20 (pelgrane's picture options, split at white space) to settings.
// Returns an error text when a word is not one of those options.
std::optional<std::string> apply_dc20_words(const std::string& words,
                                            pelgrane::ConversionSettings& settings);

std::string help_text();
std::string version_text(bool png_available);

}  // namespace camera_rescue
