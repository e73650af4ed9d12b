#pragma once
// Finding the camera files: the walk over the given files and folders, the classification of
// each file by name and content, the output names, and the decisions that need no conversion.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "camera_data.hpp"
#include "conversion.hpp"
#include "rescue_options.hpp"

namespace camera_rescue {

// dc50, dc40: a ".kdc" file of a DC50 or DC40 (conversion/radc_file.hpp tells them).
// other_kodak: a ".kdc" file of another Kodak camera (its TIFF header names the maker or a
// model with "Kodak"), which is not converted.
enum class Kind { none, dc20, dc120_plain, dc120_jpeg, folder, other_kodak, dc50, dc40 };

enum class Result {
    to_convert,         // planned; becomes converted, failed or (dry run) would_convert
    converted,
    would_convert,      // --dry-run
    already_converted,  // the output exists and --force was not given
    not_camera,         // not a camera file, or not a regular file
    unknown_length,     // a DC20 name cut short before the first row of any layout ("cut short")
    other_camera,       // another Kodak camera's file (Kind::other_kodak): not converted
    failed,
};

struct PlanEntry {
    std::string path;    // as found: the argument, then "/" and the names below it
    Kind kind = Kind::none;
    std::string output;  // empty when the file gets no output
    Result result = Result::not_camera;
    std::string reason;
    // What is wrong with a camera file that is converted all the same: "cut short (100000
    // bytes), read as the 124928-byte layout", "camera name damaged" (conversion::Identity).
    std::string note;
    // What its picture lacks, plain grey: "rows 639 to 975 missing", "picture data damaged from
    // row 47"; empty for a whole picture.
    std::string incomplete;
    std::uint64_t length = 0;  // bytes, for regular files
    double milliseconds = 0;   // time spent converting
    bool counted = false;      // one of the files count_camera_names counts: to convert
    // The walk saw a regular file at the output name, to be replaced (--force, or an incomplete
    // picture); otherwise the output must still be new when it is put in place.
    bool output_exists = false;
    bool replaces_incomplete = false;  // the file at the output name is no whole picture
    std::string unwritable_folder;     // set by a conversion that can't write in the folder
    // What a DC120 file's header holds (the walk reads it; the conversion reads it again from
    // the header it converts); none for DC20 files and damaged headers.
    std::optional<kdc::CameraData> camera;
    bool named = false;  // a file named on the command line
    bool leads_nowhere = false;  // a link that leads to no file (dangling, or a loop)
};

// A file or folder by its identity, whatever name it is reached by.
struct FileId {
    std::uint64_t device = 0, inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// What the walk treats as the run's own where it lies inside an input tree: the output folder,
// whose pictures (and only they) are left out, and the report, left out.
struct WalkSkips {
    std::vector<FileId> output_folders, files;
};

// Names used in the summary and the report.
std::string_view kind_name(Kind kind);
std::string_view result_name(Result result);

// The conversion library's kind of a camera file's kind; none for the others. plan_kind: the
// other way round (other_kodak for the library's other_kodak).
conversion::CameraKind conversion_kind(Kind kind);
Kind plan_kind(conversion::CameraKind kind);

// Whether a kind is one of the camera files that are converted.
bool converts(Kind kind);

// The four lengths of the DC20 layouts. A DC20 name of another length up to the largest of them
// is a file cut short, converted as the layout it most likely is; a longer one is no camera file
// (a disk image, say).
bool is_dc20_length(std::uint64_t length);

// The output extension for a kind: ".tga" or ".bmp", ".png" with png, ".jpg" with jpeg; for a
// compressed DC120 file ".jpg" with camera_jpeg (the camera's own JPEG), otherwise as the others
// (its full picture); for DC50 and DC40 files ".bmp" where the others get ".tga" or ".bmp" (no
// program of their own writes another format).
std::string_view output_extension(Kind kind, bool png, bool camera_jpeg, bool jpeg = false);

// Whether a picture file (by its extension: .tga .bmp .png .jpg) is whole: a Targa or BMP file of
// exactly the length its header gives, a PNG file that ends in its IEND chunk, a JPEG file that
// starts with SOI and ends with EOI (then only 0x00 or 0xFF padding). False for anything else, or
// when it can't be read.
bool is_whole_picture(const std::string& path);

// The same judgement from the file's name, its first bytes (54 are enough), its length and its
// last bytes (up to whole_picture_tail_bytes; padding behind a JPEG file's EOI beyond them makes
// it count as incomplete).
inline constexpr long whole_picture_tail_bytes = 65536;
bool is_whole_picture(std::string_view name, std::span<const std::uint8_t> head,
                      std::uint64_t length, std::span<const std::uint8_t> tail);

// Receives each entry as the walk finds it, already classified and settled; returns false to end
// the walk.
using EntrySink = std::function<bool(PlanEntry&&)>;

// Walks options.paths in order (folders recursively, entries in byte order of their names,
// symbolic links to folders not followed below the arguments), classifies every file, names the
// outputs and settles what needs no conversion: whole pictures of the same camera file that exist
// (recorded_source, or for pictures that record none the camera file's modification time),
// outputs claimed twice or held by another camera file's whole picture (the later file gets
// NAME.EXT.png, say pic.img.png, and fails only when that is taken too; names compare ignoring
// letter case, as FAT, exFAT, NTFS and APFS disks compare them), outputs whose name is taken by
// something that is not a regular file. A file or folder reached a second time (overlapping
// arguments, links, hard links) is left out: one camera file gives one picture. Under --out each
// argument folder keeps its own name (R/card/DCIM/...), a file argument goes straight into R.
// Leaves out the output unit's temporary files, the report, the pictures inside the output
// folder, and the pictures of camera files of the same folder (a run's own outputs). Hands every
// entry to `sink` in that order. Memory: the names of the folders being walked, and the output
// name and identity of each camera file (about 100 bytes each). Stops early when `stop` becomes
// non-zero or the sink says so.
void walk(const Options& options, const WalkSkips& skips, const std::atomic<int>& stop,
          const EntrySink& sink);

// The same walk by names, lengths and output names only, for a progress total: the number of
// files that the walk will hand on marked `counted` (DC20 files of a layout's length and DC120
// files whose output name holds nothing yet, or all of them with --force). Reads no file. Stops
// once it has counted `enough`.
std::size_t count_camera_names(const Options& options, const WalkSkips& skips,
                               const std::atomic<int>& stop,
                               std::size_t enough = static_cast<std::size_t>(-1));

// The whole walk collected in a list.
std::vector<PlanEntry> make_plan(const Options& options, const WalkSkips& skips,
                                 const std::atomic<int>& stop);

}  // namespace camera_rescue
