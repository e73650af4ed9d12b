#include "rescue_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "atomic_output.hpp"
#include "conversion.hpp"
#include "kdc_header.hpp"
#include "platform.hpp"

namespace camera_rescue {
namespace {

// The plan's kind of a camera file.
Kind kind_of(conversion::CameraKind kind) {
    switch (kind) {
    case conversion::CameraKind::dc20: return Kind::dc20;
    case conversion::CameraKind::dc120_uncompressed: return Kind::dc120_plain;
    case conversion::CameraKind::dc120_compressed: return Kind::dc120_jpeg;
    case conversion::CameraKind::other_kodak: return Kind::other_kodak;
    default: return Kind::none;
    }
}

// The position of the last folder separator, or npos.
std::size_t last_separator(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (rescue::is_separator(path[i - 1])) return i - 1;
    return std::string_view::npos;
}

std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = last_separator(path);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string joined(folder);
    if (!rescue::is_separator(joined.back())) joined += '/';
    joined += name;
    return joined;
}

std::string error_text(int error) { return std::strerror(error); }

// Who claimed which output names: the first input in walk order keeps a name.
using Claims = std::unordered_map<std::string, std::string>;  // output -> input path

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
    return name.ends_with(".tga") || name.ends_with(".bmp") || name.ends_with(".png") ||
           name.ends_with(".jpg");
}

// Why a link leads nowhere.
std::string broken_link_reason(int error) {
    return error == ELOOP ? "can't read (link loop)" : "can't read (dangling link)";
}

class Walker {
public:
    Walker(const Options& options, const WalkSkips& skips, const std::atomic<int>& stop,
           const EntrySink* sink)
        : options_(options), skips_(skips), stop_(stop), sink_(sink) {}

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
                return file(path, std::string(file_name_of(path)), nullptr, argument_claims_, error);
            return fail(path, Kind::none, "can't read (" + error_text(error) + ")");
        }
        if (info.type == FileType::folder) return folder(path, "");
        return file(path, std::string(file_name_of(path)), &info, argument_claims_);
    }

private:
    bool emit(PlanEntry&& entry) {
        if (stop_.load() != 0) return false;
        return sink_ == nullptr || (*sink_)(std::move(entry));
    }

    bool fail(const std::string& path, Kind kind, std::string reason) {
        PlanEntry entry;
        entry.path = path;
        entry.kind = kind;
        entry.result = Result::failed;
        entry.reason = std::move(reason);
        return emit(std::move(entry));
    }

    bool not_camera(const std::string& path, std::string reason) {
        PlanEntry entry;
        entry.path = path;
        entry.result = Result::not_camera;
        entry.reason = std::move(reason);
        return emit(std::move(entry));
    }

    // relative: the folder's path below the argument ("" for the argument itself).
    bool folder(const std::string& path, const std::string& relative) {
        if (stop_.load() != 0) return false;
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
        // The outputs of one folder's files all go to one folder, of no other folder's files.
        Claims claims;
        for (const std::string& name : names) {
            if (rescue::is_temporary_name(name)) continue;  // a run's file not yet in place
            if (has_picture_extension(name) &&
                camera_stems.count(std::string_view(name).substr(0, name.size() - 4)) != 0)
                continue;
            const std::string child = join(path, name);
            const std::string child_relative = join(relative, name);
            FileStatus info;
            if (const int error = rescue::file_status(child, false, info); error != 0) {
                if (!fail(child, Kind::none, "can't read (" + error_text(error) + ")")) return false;
                continue;
            }
            const FileId id = id_of(info);
            if (info.type == FileType::folder &&
                std::find(skips_.folders.begin(), skips_.folders.end(), id) != skips_.folders.end())
                continue;  // the run's output folder
            if (info.type == FileType::regular &&
                std::find(skips_.files.begin(), skips_.files.end(), id) != skips_.files.end())
                continue;  // the run's report
            bool going_on = true;
            if (info.type == FileType::folder) {
                going_on = folder(child, child_relative);
            } else if (info.type == FileType::link) {
                FileStatus target;
                if (const int error = rescue::file_status(child, true, target); error != 0)
                    going_on = file(child, child_relative, nullptr, claims, error);
                else if (target.type == FileType::folder)
                    going_on = not_camera(child, "link to a folder, not followed");
                else
                    going_on = file(child, child_relative, &target, claims);
            } else {
                going_on = file(child, child_relative, &info, claims);
            }
            if (!going_on) return false;
        }
        return true;
    }

    // info: null for a link that leads nowhere, `link_error` telling why.
    bool file(const std::string& path, const std::string& relative, const FileStatus* info,
              Claims& claims, int link_error = 0) {
        const std::string_view name = file_name_of(path);
        const std::size_t dot = name.rfind('.');
        const conversion::NameKind name_kind = conversion::name_kind(name);
        const bool counting = sink_ == nullptr;
        if (name_kind == conversion::NameKind::none) {
            if (counting) return true;
            return not_camera(path, info != nullptr && info->type != FileType::regular ? "not a regular file" : "");
        }
        if (info != nullptr && info->type != FileType::regular) {
            if (counting) return true;
            return not_camera(path, "not a regular file");
        }
        const std::uint64_t length = info != nullptr ? info->size : 0;
        const bool dc20_name = name_kind == conversion::NameKind::dc20;
        if (info != nullptr && dc20_name && length > conversion::dc20_longest_file) {
            if (counting) return true;
            return not_camera(path, conversion::identify(name, length, {}).reason);
        }
        if (counting) {
            ++counted_;
            return stop_.load() == 0;
        }
        PlanEntry entry;
        entry.path = path;
        entry.counted = true;
        entry.named = &claims == &argument_claims_;
        if (info == nullptr) {
            entry.leads_nowhere = true;
            entry.kind = dc20_name ? Kind::dc20 : Kind::none;
            entry.result = Result::failed;
            entry.reason = broken_link_reason(link_error);
            return emit(std::move(entry));
        }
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
        entry.kind = kind_of(identity.kind);
        entry.camera = std::move(identity.camera);
        switch (identity.verdict) {
        case conversion::Verdict::convert: break;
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
        // The output: the file's name without its extension, in its own folder or in the same
        // folder below --out.
        // The output: the file's name without its extension, in its own folder or in the same
        // folder below --out; the whole name with the picture's extension after it when another
        // file of the folder has the first.
        const std::string_view extension_out = output_extension(entry.kind, options_.png, options_.camera_jpeg);
        const std::string out_folder =
            options_.out_folder.empty()
                ? path.substr(0, path.size() - name.size())
                : join(options_.out_folder,
                       std::string_view(relative).substr(0, relative.size() - name.size()));
        entry.output = join(out_folder, std::string(name.substr(0, dot)) + std::string(extension_out));
        entry.result = Result::to_convert;
        settle(entry, claims, join(out_folder, std::string(name) + std::string(extension_out)));
        return emit(std::move(entry));
    }

    // Outputs claimed before, outputs that exist, names taken by other things.
    void settle(PlanEntry& entry, Claims& claims, const std::string& second_name) const {
        if (const auto [at, inserted] = claims.emplace(entry.output, entry.path); !inserted) {
            const std::string first = at->second;
            if (claims.emplace(second_name, entry.path).second) {
                entry.output = second_name;
            } else {
                const bool same_folder = folder_of(first) == folder_of(entry.path);
                entry.result = Result::failed;
                entry.reason = "output name taken by " +
                               (same_folder ? std::string(file_name_of(first)) : first);
                return;
            }
        }
        FileStatus info;
        if (rescue::file_status(entry.output, false, info) != 0) return;  // not there yet
        FileStatus target;
        const bool regular = info.type == FileType::regular ||
                             (info.type == FileType::link &&
                              rescue::file_status(entry.output, true, target) == 0 &&
                              target.type == FileType::regular);
        if (!regular) {
            entry.result = Result::failed;
            entry.reason = info.type == FileType::folder ? "output name taken by a folder"
                                                         : "output name taken by something not a file";
            return;
        }
        const bool whole = is_whole_picture(entry.output);
        if (info.type == FileType::link) {
            // Replacing would write through the link into whatever file it leads to.
            if (options_.force || !whole) {
                entry.result = Result::failed;
                entry.reason = whole ? "output name taken by a symbolic link, not replaced"
                                     : "output name taken by a symbolic link to an incomplete "
                                       "picture, not replaced";
            } else {
                entry.result = Result::already_converted;
            }
            return;
        }
        if (!whole) {
            entry.output_exists = true;
            entry.replaces_incomplete = true;
        } else if (options_.force) {
            entry.output_exists = true;
        } else {
            entry.result = Result::already_converted;
        }
    }

    const Options& options_;
    const WalkSkips& skips_;
    const std::atomic<int>& stop_;
    const EntrySink* sink_;  // null: count only
    Claims argument_claims_;  // the file arguments' outputs (as many as the command line has)
    std::size_t counted_ = 0;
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
    case Result::unknown_length: return "unknown length";
    case Result::other_camera: return "not converted";
    case Result::failed: return "failed";
    }
    return "";
}

bool is_dc20_length(std::uint64_t length) { return conversion::is_dc20_length(length); }

std::string_view output_extension(Kind kind, bool png, bool camera_jpeg) {
    switch (kind) {
    case Kind::dc20: return png ? ".png" : ".tga";
    case Kind::dc120_plain: return png ? ".png" : ".bmp";
    case Kind::dc120_jpeg: return camera_jpeg ? ".jpg" : png ? ".png" : ".bmp";
    default: return "";
    }
}

namespace {

std::uint32_t little(const std::uint8_t* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

}  // namespace

bool is_whole_picture(std::string_view name, std::span<const std::uint8_t> head,
                      std::uint64_t length, std::span<const std::uint8_t> tail) {
    if (tail.empty() || tail.size() > length) return false;
    if (name.ends_with(".tga")) {
        if (head.size() < 18) return false;
        const std::uint64_t width = little(&head[12], 2), height = little(&head[14], 2);
        return head[1] == 0 && head[2] == 2 && head[16] == 24 && width > 0 && height > 0 &&
               length == 18 + head[0] + width * height * 3;
    }
    if (name.ends_with(".bmp")) {
        if (head.size() < 54) return false;
        const std::uint64_t width = little(&head[18], 4);
        const auto height = static_cast<std::int32_t>(little(&head[22], 4));
        const auto rows = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)));
        const std::uint64_t stride = (width * 3 + 3) / 4 * 4;
        return head[0] == 'B' && head[1] == 'M' && little(&head[2], 4) == length &&
               little(&head[28], 2) == 24 && little(&head[30], 4) == 0 && width > 0 && rows > 0 &&
               little(&head[10], 4) + stride * rows == length;
    }
    if (name.ends_with(".png")) {
        static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        static constexpr std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        return head.size() >= 8 && tail.size() >= 12 && length >= 8 + 12 &&
               std::memcmp(head.data(), signature, 8) == 0 &&
               std::memcmp(tail.data() + tail.size() - 12, iend, 12) == 0;
    }
    if (name.ends_with(".jpg")) {
        if (head.size() < 2 || head[0] != 0xFF || head[1] != 0xD8) return false;
        // Behind the EOI marker there may be padding of 0x00 or 0xFF bytes, nothing else.
        std::size_t end = tail.size();
        while (end > 0 && (tail[end - 1] == 0x00 || tail[end - 1] == 0xFF)) --end;
        return end >= 2 && length >= 4 && tail[end - 2] == 0xFF && tail[end - 1] == 0xD9;
    }
    return false;
}

bool is_whole_picture(const std::string& path) {
    std::FILE* file = rescue::open_regular_input(path);
    if (file == nullptr) return false;
    std::uint8_t head[54] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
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
    const bool read_failed = std::ferror(file) != 0;
    std::fclose(file);
    return !read_failed && is_whole_picture(path, std::span(head, got), length, tail);
}

void walk(const Options& options, const WalkSkips& skips, const std::atomic<int>& stop,
          const EntrySink& sink) {
    Walker walker(options, skips, stop, &sink);
    for (const std::string& path : options.paths)
        if (!walker.argument(path)) break;
}

std::size_t count_camera_names(const Options& options, const WalkSkips& skips,
                               const std::atomic<int>& stop) {
    Walker walker(options, skips, stop, nullptr);
    for (const std::string& path : options.paths)
        if (!walker.argument(path)) break;
    return walker.counted();
}

std::vector<PlanEntry> make_plan(const Options& options, const WalkSkips& skips,
                                 const std::atomic<int>& stop) {
    std::vector<PlanEntry> plan;
    walk(options, skips, stop, [&plan](PlanEntry&& entry) {
        plan.push_back(std::move(entry));
        return true;
    });
    return plan;
}

}  // namespace camera_rescue
