#pragma once
// What a run says: the progress line, the summary, the CSV report and the way names are shown.
// Pure functions of their values, with no I/O.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "rescue_plan.hpp"

namespace camera_rescue {

// The counts and lists of the summary, gathered entry by entry in walk order.
struct Tally {
    // DC20, DC120 uncompressed, DC120 compressed, DC50, DC40
    std::size_t converted[5] = {0, 0, 0, 0, 0};
    std::size_t already = 0, not_camera = 0, unknown = 0, failed = 0;
    std::size_t incomplete = 0;    // pictures with a part missing
    std::string incomplete_lines;  // "  path: rows 639 to 975 missing\n" each
    std::size_t clock_not_set = 0; // pictures whose camera's clock was not set
    std::size_t not_camera_named = 0;  // files named on the command line that are no camera files
    std::string not_camera_lines;      // "  path: why\n" each, for those
    std::size_t done_counted = 0;  // entries that count_camera_names counts (the progress line)
    std::size_t written = 0;       // pictures written
    std::string failure_lines;     // "  path: reason\n" each
    std::string unknown_lines;     // "  path: N bytes\n" each
    std::string replaced_lines;    // "  path\n" each: incomplete pictures replaced
    std::size_t other_kodak = 0;   // other Kodak cameras' files
    std::size_t other_named = 0;   // of them, files named on the command line
    std::string other_lines;       // "  path: model\n" each
    // Folders where no picture could be written, in the order they were met: one line each in
    // the summary however many files they hold.
    struct Unwritable {
        std::string folder, reason;
        std::size_t files = 0;
    };
    std::vector<Unwritable> unwritable;

    void add(const PlanEntry& entry);
};

// The summary printed at the end of a run: the counts, each on a line of its own with the
// numbers in one column, then the lists. When no camera file was met, what was looked for
// (looked_for_text). `keep_camera_date`: --camera-date keep.
std::string summary_text(const Tally& tally, bool dry_run, bool keep_camera_date = false);

// What a run looks for, from the library's list of cameras and extensions: "DC20 files (.dc2
// .img .cmt) and DC120 files (.kdc), in any letter case".
std::string looked_for_text();

// The last line of a run that wrote pictures: where they are. `out_folder`: --out, empty when
// the pictures are beside their camera files.
std::string pictures_line(const std::string& out_folder);

// Why a run stopped at a signal, for the rescuer: "stopped (Ctrl-C) after 12 pictures; run the
// same command again to continue".
std::string stopped_text(int signal_number, std::size_t pictures);

// The CSV report: the header row, and the row of one entry; each ends with a line feed. The
// camera columns (camera_columns) follow the six of the run; empty where a file has no such
// data. Last, "missing": what an incomplete picture lacks ("rows 639 to 975 missing").
std::string report_header();
std::string report_row(const PlanEntry& entry);

// The camera data as people read it: the camera's model (its maker when it names no model);
// the date taken as "1998-06-14 10:21:07"; exposure "1/223 s" below a second, "2 s" or "1.5 s"
// from one; aperture "f/2.5"; focal length "37 mm"; flash "fired" or "did not fire" with its
// mode ("(auto)", "(on)", "(off)"), or "no flash"; frame number. Each empty where unknown.
struct CameraTexts {
    std::string camera, taken, exposure, aperture, focal_length, flash, frame_number;
};
// A date taken before the camera of `kind` came out is marked: "1994-01-03 14:33:35 (clock not
// set)".
CameraTexts camera_texts(const kdc::CameraData& data,
                         conversion::CameraKind kind = conversion::CameraKind::none);
inline constexpr std::string_view camera_columns =
    "camera,taken,exposure,aperture,focal length,flash,frame number";
// The seven fields, each already CSV-quoted where needed, separated by commas; empty fields for
// no data.
std::string camera_fields(const std::optional<kdc::CameraData>& data,
                          conversion::CameraKind kind = conversion::CameraKind::none);

// One CSV field: quoted (with inner quotes doubled) when it holds a comma, a quote, a carriage
// return or a line feed, or begins or ends with a space; otherwise as it is. A text that begins
// with '=', '+', '-', '@', a tab or a carriage return, which a spreadsheet would take for a
// formula, is quoted with a single quote before it: "'=A1". (Numbers are no such texts: the
// report writes them directly.)
std::string csv_field(const std::string& text);

// --info: one block per camera file (its name, then "  Kind: ...", "  Size: N bytes", the
// picture's size, the camera's data; lines without a value are left out) followed by an empty
// line; as CSV, the header row and one row per file (path, kind, size, picture width, picture
// height, then the camera columns). A link that leads to no file has its kind by its name
// ("DC20 (by its name)"), its note, and no size, picture or camera data.
std::string info_block(const PlanEntry& entry);
std::string info_header();
std::string info_row(const PlanEntry& entry);

// A file name for a line of the console: as it is, unless it holds what a terminal would act on
// or can't show: control characters (C0, DEL and C1, such as U+009B, a terminal's CSI), the
// line and paragraph separators, or bytes that are no valid UTF-8. Then in the quoting of a
// POSIX shell, as GNU ls --quoting-style=shell-escape shows such names: 'a'$'\n''b.dc2',
// 'a'$'\302\233''b.dc2'. Valid UTF-8 of other characters (café.dc2) stays as it is.
std::string shown_name(std::string_view name);

// Other text for the console that may hold a name (a reason such as "output name taken by
// NAME"): as it is, with the same characters as $'...' where it has any: a$'\n'b.dc2.
std::string shown_text(std::string_view text);

// The progress line without its carriage return and line clearing.
std::string progress_text(std::size_t done, std::size_t total, std::chrono::duration<double> elapsed);

}  // namespace camera_rescue
