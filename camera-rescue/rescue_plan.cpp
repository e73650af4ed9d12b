#include "rescue_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "atomic_output.hpp"
#include "conversion.hpp"
#include "kdc_header.hpp"
#include "name_lookup.hpp"
#include "platform.hpp"

namespace camera_rescue {
namespace {

// The position of the last folder separator, or npos.
std::size_t last_separator(std::string_view path) {
    // Runs from the size down to 1 and looks at i - 1, so the unsigned index never goes below
    // zero; an empty path skips the loop.
    for (std::size_t i = path.size(); i > 0; --i)
        if (rescue::is_separator(path[i - 1])) return i - 1;
    return std::string_view::npos;
}

std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = last_separator(path);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An empty folder adds no separator, so "pic.dc2" below "" stays relative. An empty name still
// gives the folder its separator: "out" and "" make "out/", to which a later join adds no second
// one.
std::string join(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string joined(folder);
    if (!rescue::is_separator(joined.back())) joined += '/';
    joined += name;
    return joined;
}

std::string error_text(int error) { return std::strerror(error); }

// Who claimed which output names, by the name with its letters in one case: the first input in
// walk order keeps a name.
using Claims = std::unordered_map<std::string, std::string>;  // folded output -> input path

std::string_view folder_of(std::string_view path) {
    const std::size_t slash = last_separator(path);
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

using rescue::FileStatus;
using rescue::FileType;

FileId id_of(const FileStatus& info) { return {info.device, info.index}; }

bool has_camera_extension(std::string_view name) {
    return conversion::name_kind(name) != conversion::NameKind::none;
}

// The extensions of the pictures a run writes, as it writes them.
bool has_picture_extension(std::string_view name) {
    // The test is case-sensitive. All four extensions are four characters long, and the walk cuts
    // exactly four off the name to find the camera file it belongs to; an extension of another
    // length would break that.
    return name.ends_with(".tga") || name.ends_with(".bmp") || name.ends_with(".png") ||
           name.ends_with(".jpg");
}

// The same in any letter case: the pictures inside the output folder, which the walk leaves out.
bool is_picture_name(std::string_view name) {
    return has_picture_extension(rescue::fold_case(name.substr(name.size() < 4 ? 0 : name.size() - 4)));
}

// The name an argument folder keeps below --out: its last name as given, or the folder's own name
// for "." and ".." ("" for a root; a Windows drive's letter).
std::string argument_name(const std::string& path) {
    std::string_view given = path;
    while (given.size() > 1 && rescue::is_separator(given.back())) given.remove_suffix(1);
    std::string name(file_name_of(given));
    if (name == "." || name == ".." || name.empty() || rescue::is_separator(name.back()) ||
        name.back() == ':') {
        std::error_code error;
        const std::filesystem::path full =
            std::filesystem::weakly_canonical(std::filesystem::absolute(rescue::file_path(path), error), error);
        name = error ? std::string() : rescue::path_text(full.filename());
#ifdef _WIN32
        if (name.empty() && !error) {
            const std::string root = rescue::path_text(full.root_name());
            if (root.size() == 2 && root[1] == ':') name = root.substr(0, 1);
        }
#endif
    }
    return name;
}

// Whether a picture's modification time is its camera file's, as far as the picture's disk keeps
// times: to the nanosecond, or to what its time shows of the disk's steps (NTFS 100 ns, exFAT
// 10 ms, FAT 2 s, HFS+ 1 s).
bool same_time(const timespec& picture, const timespec& camera) {
    const std::int64_t step = picture.tv_nsec == 0                 ? 2'000'000'000
                              : picture.tv_nsec % 10'000'000 == 0 ? 10'000'000
                              : picture.tv_nsec % 100 == 0        ? 100
                                                                  : 1;
    const std::int64_t seconds = static_cast<std::int64_t>(picture.tv_sec) - camera.tv_sec;
    if (seconds > 2 || seconds < -2) return false;
    const std::int64_t difference = seconds * 1'000'000'000 + (picture.tv_nsec - camera.tv_nsec);
    return difference < step && difference > -step;
}

// What the walk needs to know of a picture at an output name.
struct PictureFile {
    bool whole = false;
    std::optional<std::string> source;    // the camera file it records
    std::optional<timespec> modified;
};

PictureFile examine_picture(const std::string& path) {
    PictureFile picture;
    std::FILE* file = rescue::open_regular_input(path);
    if (file == nullptr) return picture;
    std::vector<std::uint8_t> head(conversion::picture_head_bytes);
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::vector<std::uint8_t> tail;
    std::uint64_t length = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (end > 0) {
            length = static_cast<std::uint64_t>(end);
            const long tail_bytes = std::min<long>(end, whole_picture_tail_bytes);
            tail.resize(static_cast<std::size_t>(tail_bytes));
            if (std::fseek(file, end - tail_bytes, SEEK_SET) != 0 ||
                std::fread(tail.data(), 1, tail.size(), file) != tail.size())
                tail.clear();
        }
    }
    picture.modified = rescue::modification_time(file);
    const bool read_failed = std::ferror(file) != 0;
    std::fclose(file);
    picture.whole = !read_failed && is_whole_picture(path, head, length, tail);
    if (picture.whole) picture.source = conversion::recorded_source(head);
    return picture;
}

// Whether a whole picture was made from the camera file `path`: the camera file it records, or
// for a picture that records none (Targa, BMP, earlier versions' files) the camera file's
// modification time, which every picture is given. A camera file that can't be read is taken
// for the picture's own: its conversion says why it fails.
// `bytes`: the walk's buffer for the camera file, kept from one file to the next.
bool made_from(const PictureFile& picture, const std::string& path, Kind kind,
               std::uint64_t length, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = rescue::open_regular_input(path);
    if (file == nullptr) return true;
    bool same = false;
    if (picture.source) {
        const conversion::CameraKind camera = conversion_kind(kind);
        // The length the walk saw, and one byte more, so that a file grown since shows.
        bytes.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(length + 1, conversion::bytes_used(camera))));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        same = std::ferror(file) != 0 || conversion::source_text(camera, bytes) == *picture.source;
    } else {
        const std::optional<timespec> modified = rescue::modification_time(file);
        same = picture.modified && modified && same_time(*picture.modified, *modified);
    }
    std::fclose(file);
    return same;
}

// Why a file named on the command line is no camera file by its name.
std::string not_camera_name_reason() {
    std::string extensions;
    for (const conversion::CameraFiles& files : conversion::camera_files)
        for (std::string_view extension : files.extensions)
            extensions += (extensions.empty() ? "" : " ") + std::string(extension);
    return "not a camera file: its name ends in none of " + extensions;
}

// Why a link leads nowhere.
std::string broken_link_reason(int error) {
    return error == ELOOP ? "can't read (link loop)" : "can't read (dangling link)";
}

class Walker {
public:
    Walker(const Options& options, const WalkSkips& skips, const std::atomic<int>& stop,
           const EntrySink* sink, std::size_t enough = static_cast<std::size_t>(-1))
        : options_(options), skips_(skips), stop_(stop), sink_(sink), enough_(enough) {}

    std::size_t counted() const { return counted_; }

    // False when the walk is to end.
    bool argument(const std::string& path) {
        if (rescue::is_device_name(path))
            return fail(path, Kind::none, "a Windows device name, not a file");
        FileStatus info;
        // An argument is taken as given: a link named on the command line is followed.
        if (const int error = rescue::file_status(path, true, info); error != 0) {
            FileStatus link_info;
            if (rescue::file_status(path, false, link_info) == 0 && link_info.type == FileType::link)
                return file(path, std::string(file_name_of(path)), nullptr, true, error);
            return fail(path, Kind::none, "can't read (" + error_text(error) + ")");
        }
        if (info.type == FileType::folder)
            return folder(path, argument_name(path), id_of(info), is_output_folder(id_of(info)));
        return file(path, std::string(file_name_of(path)), &info, true);
    }

private:
    // The stop flag is looked at before the entry is handed over, so no entry reaches the sink
    // once a stop is seen. Without a sink the entry is dropped and the walk goes on.
    bool emit(PlanEntry&& entry) {
        if (stop_.load() != 0) return false;
        return sink_ == nullptr || (*sink_)(std::move(entry));
    }

    bool fail(const std::string& path, Kind kind, std::string reason) {
        if (sink_ == nullptr) return stop_.load() == 0;
        PlanEntry entry;
        entry.path = path;
        entry.kind = kind;
        entry.result = Result::failed;
        entry.reason = std::move(reason);
        return emit(std::move(entry));
    }

    bool not_camera(const std::string& path, std::string reason, bool named = false) {
        if (sink_ == nullptr) return stop_.load() == 0;
        PlanEntry entry;
        entry.path = path;
        entry.named = named;
        entry.result = Result::not_camera;
        entry.reason = std::move(reason);
        return emit(std::move(entry));
    }

    bool is_output_folder(const FileId& id) const {
        return std::find(skips_.output_folders.begin(), skips_.output_folders.end(), id) !=
               skips_.output_folders.end();
    }

    // Whether the file or folder was met before; an identity the system does not give (0, 0)
    // counts as new.
    bool seen_before(const FileId& id) {
        if (id == FileId{}) return false;
        return !seen_.insert(id).second;
    }

    // relative: the folder's path below --out ("" for the argument itself, or its own name);
    // in_output: the folder lies in the run's output folder, whose pictures are the run's own.
    bool folder(const std::string& path, const std::string& relative, const FileId& id,
                bool in_output) {
        if (stop_.load() != 0) return false;
        if (seen_before(id)) return true;  // walked already, through another argument
        rescue::FolderNames listing = rescue::list_folder(path);
        if (listing.open_error != 0)
            return fail(path, Kind::folder, "can't read folder (" + error_text(listing.open_error) + ")");
        std::vector<std::string> names = std::move(listing.names);
        const int read_error = listing.read_error;
        if (read_error != 0 &&
            !fail(path, Kind::folder, "can't read folder (" + error_text(read_error) + ")"))
            return false;
        std::sort(names.begin(), names.end());  // byte order: std::string compares as unsigned bytes
        // The pictures of this folder's camera files (pic.png of pic.dc2, pic.img.png of pic.img)
        // are a run's own outputs, neither camera files nor anything else to count.
        std::unordered_set<std::string_view> camera_stems;
        for (const std::string& name : names)
            if (has_camera_extension(name)) {
                camera_stems.insert(name);
                camera_stems.insert(std::string_view(name).substr(0, name.rfind('.')));
            }
        for (const std::string& name : names) {
            if (rescue::is_temporary_name(name)) continue;  // a run's file not yet in place
            if (has_picture_extension(name) &&
                camera_stems.count(std::string_view(name).substr(0, name.size() - 4)) != 0)
                continue;
            if (in_output && is_picture_name(name)) continue;  // the run's own pictures
            const std::string child = join(path, name);
            const std::string child_relative = join(relative, name);
            FileStatus info;
            if (const int error = rescue::file_status(child, false, info); error != 0) {
                if (!fail(child, Kind::none, "can't read (" + error_text(error) + ")")) return false;
                continue;
            }
            const FileId child_id = id_of(info);
            if (info.type == FileType::regular &&
                std::find(skips_.files.begin(), skips_.files.end(), child_id) != skips_.files.end())
                continue;  // the run's report
            bool going_on = true;
            if (info.type == FileType::folder) {
                going_on = folder(child, child_relative, child_id, in_output || is_output_folder(child_id));
            } else if (info.type == FileType::link) {
                FileStatus target;
                if (const int error = rescue::file_status(child, true, target); error != 0)
                    going_on = file(child, child_relative, nullptr, false, error);
                else if (target.type == FileType::folder)
                    going_on = not_camera(child, "link to a folder, not followed");
                else
                    going_on = file(child, child_relative, &target, false);
            } else {
                going_on = file(child, child_relative, &info, false);
            }
            if (!going_on) return false;
        }
        return true;
    }

    // info: null for a link that leads nowhere, `link_error` telling why; named: an argument.
    bool file(const std::string& path, const std::string& relative, const FileStatus* info,
              bool named, int link_error = 0) {
        const std::string_view name = file_name_of(path);
        const std::size_t dot = name.rfind('.');
        const conversion::NameKind name_kind = conversion::name_kind(name);
        const bool counting = sink_ == nullptr;
        if (name_kind == conversion::NameKind::none) {
            if (info != nullptr && info->type != FileType::regular) return not_camera(path, "not a regular file", named);
            return not_camera(path, named ? not_camera_name_reason() : "", named);
        }
        if (info != nullptr && info->type != FileType::regular)
            return not_camera(path, "not a regular file", named);
        const std::uint64_t length = info != nullptr ? info->size : 0;
        const bool dc20_name = name_kind == conversion::NameKind::dc20;
        if (info != nullptr && dc20_name && length > conversion::dc20_longest_file)
            return not_camera(path, counting ? std::string() : conversion::identify(name, length, {}).reason,
                              named);
        // One camera file gives one picture, whichever names it is reached by.
        if (info != nullptr && seen_before(id_of(*info))) return stop_.load() == 0;
        if (info == nullptr) {
            if (counting) return stop_.load() == 0;
            PlanEntry entry;
            entry.path = path;
            entry.named = named;
            entry.leads_nowhere = true;
            entry.kind = dc20_name ? Kind::dc20 : Kind::none;
            entry.result = Result::failed;
            entry.reason = broken_link_reason(link_error);
            return emit(std::move(entry));
        }
        // The output: the file's name without its extension, in its own folder or in the same
        // folder below --out; the whole name with the picture's extension after it when another
        // file has the first.
        const Kind name_only_kind = dc20_name ? Kind::dc20 : Kind::dc120_plain;
        const std::string_view extension_out =
            output_extension(name_only_kind, options_.png, options_.camera_jpeg, options_.jpeg);
        const std::string out_folder =
            options_.out_folder.empty()
                ? path.substr(0, path.size() - name.size())
                : join(options_.out_folder,
                       std::string_view(relative).substr(0, relative.size() - name.size()));
        const std::string first_name = join(out_folder, std::string(name.substr(0, dot)) + std::string(extension_out));
        const std::string second_name = join(out_folder, std::string(name) + std::string(extension_out));
        // Counted for the progress line: what the count can tell by names and lengths alone.
        const bool to_count = (!dc20_name || conversion::identify(name, length, {}).verdict ==
                                                 conversion::Verdict::convert) &&
                              (options_.force || !name_holds_something(first_name, second_name));
        if (counting) {
            if (to_count && ++counted_ >= enough_) return false;
            claim_first_free(first_name, second_name, path);
            return stop_.load() == 0;
        }
        PlanEntry entry;
        entry.path = path;
        entry.counted = to_count;
        entry.named = named;
        entry.length = length;
        // A DC20 file is told by its length, a DC120 file by its header.
        kdc::KdcHeader header;
        if (!dc20_name) {
            std::FILE* input = rescue::open_regular_input(path);
            if (input == nullptr) {
                entry.result = Result::failed;
                entry.reason = "unreadable (" + error_text(errno) + ")";
                return emit(std::move(entry));
            }
            kdc::read_kdc_header(input, header);
            const bool read_failed = std::ferror(input) != 0;
            std::fclose(input);
            if (read_failed) {
                entry.result = Result::failed;
                entry.reason = "unreadable (read error)";
                return emit(std::move(entry));
            }
        }
        conversion::Identity identity = conversion::identify(
            name, length, dc20_name ? std::span<const std::uint8_t>() : std::span(header.bytes));
        entry.kind = plan_kind(identity.kind);
        entry.camera = std::move(identity.camera);
        switch (identity.verdict) {
        case conversion::Verdict::convert: entry.note = std::move(identity.reason); break;
        case conversion::Verdict::not_camera:
            entry.result = Result::not_camera;
            entry.reason = std::move(identity.reason);
            return emit(std::move(entry));
        case conversion::Verdict::unknown_length:
            entry.result = Result::unknown_length;
            entry.reason = std::move(identity.reason);
            return emit(std::move(entry));
        case conversion::Verdict::other_camera:
            entry.result = Result::other_camera;
            entry.reason = std::move(identity.reason);
            return emit(std::move(entry));
        case conversion::Verdict::too_long:
            entry.result = Result::failed;
            entry.reason = std::move(identity.reason);
            return emit(std::move(entry));
        }
        const std::string_view extension =
            output_extension(entry.kind, options_.png, options_.camera_jpeg, options_.jpeg);
        entry.output = join(out_folder, std::string(name.substr(0, dot)) + std::string(extension));
        entry.result = Result::to_convert;
        settle(entry, join(out_folder, std::string(name) + std::string(extension)));
        return emit(std::move(entry));
    }

    // The count's view of the output names: whether the first name that no earlier file claimed
    // holds anything on the disk.
    bool name_holds_something(const std::string& first, const std::string& second) const {
        const std::string& name = claims_.count(rescue::fold_case(first)) == 0 ? first : second;
        FileStatus info;
        return rescue::file_status(name, false, info) == 0;
    }

    void claim_first_free(const std::string& first, const std::string& second, const std::string& path) {
        if (!claims_.emplace(rescue::fold_case(first), path).second)
            claims_.emplace(rescue::fold_case(second), path);
    }

    // Outputs claimed before, outputs that exist, names taken by other things: the first of the
    // two names that is free or holds this camera file's picture.
    void settle(PlanEntry& entry, const std::string& second_name) {
        const std::string names[2] = {entry.output, second_name};
        std::string claimed_by;  // the file that claimed a name first
        for (const std::string& name : names) {
            const std::string key = rescue::fold_case(name);
            if (const auto claim = claims_.find(key); claim != claims_.end()) {
                if (claimed_by.empty()) claimed_by = claim->second;
                continue;
            }
            entry.output = name;
            if (!decide_at(entry)) continue;  // another camera file's picture
            claims_.emplace(key, entry.path);
            return;
        }
        entry.output = names[0];
        entry.result = Result::failed;
        if (claimed_by.empty()) {
            entry.reason = "output names taken by other camera files' pictures";
            return;
        }
        const bool same_folder = folder_of(claimed_by) == folder_of(entry.path);
        entry.reason = "output name taken by " +
                       (same_folder ? std::string(file_name_of(claimed_by)) : claimed_by);
    }

    // Settles the entry at its output name; false when a whole picture of another camera file
    // holds the name.
    bool decide_at(PlanEntry& entry) {
        FileStatus info;
        if (rescue::file_status(entry.output, false, info) != 0) return true;  // not there yet
        FileStatus target;
        const bool regular = info.type == FileType::regular ||
                             (info.type == FileType::link &&
                              rescue::file_status(entry.output, true, target) == 0 &&
                              target.type == FileType::regular);
        if (!regular) {
            entry.result = Result::failed;
            entry.reason = info.type == FileType::folder ? "output name taken by a folder"
                                                         : "output name taken by something not a file";
            return true;
        }
        const PictureFile picture = examine_picture(entry.output);
        if (picture.whole && !made_from(picture, entry.path, entry.kind, entry.length, camera_bytes_))
            return false;
        if (info.type == FileType::link) {
            // Replacing would write through the link into whatever file it leads to.
            if (options_.force || !picture.whole) {
                entry.result = Result::failed;
                entry.reason = picture.whole ? "output name taken by a symbolic link, not replaced"
                                             : "output name taken by a symbolic link to an "
                                               "incomplete picture, not replaced";
            } else {
                entry.result = Result::already_converted;
            }
            return true;
        }
        if (!picture.whole) {
            entry.output_exists = true;
            entry.replaces_incomplete = true;
        } else if (options_.force) {
            entry.output_exists = true;
        } else {
            entry.result = Result::already_converted;
        }
        return true;
    }

    const Options& options_;
    const WalkSkips& skips_;
    const std::atomic<int>& stop_;
    const EntrySink* sink_;  // null: count only
    Claims claims_;          // every output name claimed so far
    std::set<FileId> seen_;  // the camera files and folders met so far
    std::vector<std::uint8_t> camera_bytes_;  // a camera file whose picture is there, read whole
    std::size_t counted_ = 0;
    std::size_t enough_;  // the count stops here
};

}  // namespace

std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::none: return "";
    case Kind::dc20: return "DC20";
    case Kind::dc120_plain: return "DC120 uncompressed";
    case Kind::dc120_jpeg: return "DC120 compressed";
    case Kind::folder: return "folder";
    case Kind::other_kodak: return "other Kodak camera";
    case Kind::dc50: return "DC50";
    case Kind::dc40: return "DC40";
    }
    return "";
}

std::string_view result_name(Result result) {
    switch (result) {
    case Result::to_convert: return "to convert";
    case Result::converted: return "converted";
    case Result::would_convert: return "would convert";
    case Result::already_converted: return "already converted";
    case Result::not_camera: return "not a camera file";
    case Result::unknown_length: return "cut short";
    case Result::other_camera: return "not converted";
    case Result::failed: return "failed";
    }
    return "";
}

conversion::CameraKind conversion_kind(Kind kind) {
    switch (kind) {
    case Kind::dc20: return conversion::CameraKind::dc20;
    case Kind::dc120_plain: return conversion::CameraKind::dc120_uncompressed;
    case Kind::dc120_jpeg: return conversion::CameraKind::dc120_compressed;
    case Kind::dc50: return conversion::CameraKind::dc50;
    case Kind::dc40: return conversion::CameraKind::dc40;
    default: return conversion::CameraKind::none;
    }
}

Kind plan_kind(conversion::CameraKind kind) {
    switch (kind) {
    case conversion::CameraKind::dc20: return Kind::dc20;
    case conversion::CameraKind::dc120_uncompressed: return Kind::dc120_plain;
    case conversion::CameraKind::dc120_compressed: return Kind::dc120_jpeg;
    case conversion::CameraKind::dc50: return Kind::dc50;
    case conversion::CameraKind::dc40: return Kind::dc40;
    case conversion::CameraKind::other_kodak: return Kind::other_kodak;
    case conversion::CameraKind::none: break;
    }
    return Kind::none;
}

bool converts(Kind kind) { return conversion_kind(kind) != conversion::CameraKind::none; }

bool is_dc20_length(std::uint64_t length) { return conversion::is_dc20_length(length); }

std::string_view output_extension(Kind kind, bool png, bool camera_jpeg, bool jpeg) {
    switch (kind) {
    case Kind::dc20: return jpeg ? ".jpg" : png ? ".png" : ".tga";
    case Kind::dc120_plain: return jpeg ? ".jpg" : png ? ".png" : ".bmp";
    case Kind::dc120_jpeg: return camera_jpeg || jpeg ? ".jpg" : png ? ".png" : ".bmp";
    case Kind::dc50:
    case Kind::dc40: return jpeg ? ".jpg" : png ? ".png" : ".bmp";
    default: return "";
    }
}

namespace {

// Starts at the highest byte and shifts it up: the bytes 0x10, 0x02 give 0x0210, which is 528. At
// most four bytes fit the result.
std::uint32_t little(const std::uint8_t* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

}  // namespace

bool is_whole_picture(std::string_view name, std::span<const std::uint8_t> head,
                      std::uint64_t length, std::span<const std::uint8_t> tail) {
    // An empty tail is also how the overload that reads a file reports an empty file or a failed
    // read, so it must not pass as whole.
    if (tail.empty() || tail.size() > length) return false;
    if (name.ends_with(".tga")) {
        if (head.size() < 18) return false;
        // Held in 64 bits because two 16-bit sides times 3 can exceed 32 bits. A 320 by 240
        // picture with head[0] of 0 must be 18 + 230400 = 230418 bytes long.
        const std::uint64_t width = little(&head[12], 2), height = little(&head[14], 2);
        return head[1] == 0 && head[2] == 2 && head[16] == 24 && width > 0 && height > 0 &&
               length == 18 + head[0] + width * height * 3;
    }
    if (name.ends_with(".bmp")) {
        if (head.size() < 54) return false;
        const std::uint64_t width = little(&head[18], 4);
        // A BMP height may be negative, for rows stored top to bottom. The absolute value is taken
        // in 64 bits, since the lowest 32-bit value has no positive counterpart.
        const auto height = static_cast<std::int32_t>(little(&head[22], 4));
        const auto rows = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)));
        // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, rounded up to
        // 16.
        const std::uint64_t stride = (width * 3 + 3) / 4 * 4;
        return head[0] == 'B' && head[1] == 'M' && little(&head[2], 4) == length &&
               little(&head[28], 2) == 24 && little(&head[30], 4) == 0 && width > 0 && rows > 0 &&
               little(&head[10], 4) + stride * rows == length;
    }
    if (name.ends_with(".png")) {
        static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        static constexpr std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        // A file cut short has lost its end chunk, so the two ends are compared and nothing is
        // decoded. The least length keeps the signature and the end chunk from overlapping.
        return head.size() >= 8 && tail.size() >= 12 && length >= 8 + 12 &&
               std::memcmp(head.data(), signature, 8) == 0 &&
               std::memcmp(tail.data() + tail.size() - 12, iend, 12) == 0;
    }
    if (name.ends_with(".jpg")) {
        if (head.size() < 2 || head[0] != 0xFF || head[1] != 0xD8) return false;
        // Behind the EOI marker there may be padding of 0x00 or 0xFF bytes, nothing else.
        std::size_t end = tail.size();
        while (end > 0 && (tail[end - 1] == 0x00 || tail[end - 1] == 0xFF)) --end;
        // A tail ending in FF D9 00 FF is trimmed back to D9, which stops the loop. A tail of
        // nothing but padding leaves `end` at 0 and fails; the least length keeps the start and
        // end markers from sharing bytes.
        return end >= 2 && length >= 4 && tail[end - 2] == 0xFF && tail[end - 1] == 0xD9;
    }
    return false;
}

bool is_whole_picture(const std::string& path) { return examine_picture(path).whole; }

void walk(const Options& options, const WalkSkips& skips, const std::atomic<int>& stop,
          const EntrySink& sink) {
    Walker walker(options, skips, stop, &sink);
    for (const std::string& path : options.paths)
        if (!walker.argument(path)) break;
}

std::size_t count_camera_names(const Options& options, const WalkSkips& skips,
                               const std::atomic<int>& stop, std::size_t enough) {
    Walker walker(options, skips, stop, nullptr, enough);
    for (const std::string& path : options.paths)
        if (!walker.argument(path)) break;
    return walker.counted();
}

std::vector<PlanEntry> make_plan(const Options& options, const WalkSkips& skips,
                                 const std::atomic<int>& stop) {
    std::vector<PlanEntry> plan;
    // The sink accepts everything, so only the stop flag can cut the list short; the entries
    // gathered by then are still returned.
    walk(options, skips, stop, [&plan](PlanEntry&& entry) {
        plan.push_back(std::move(entry));
        return true;
    });
    return plan;
}

}  // namespace camera_rescue
