#include "rescue_plan.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "kdc_header.hpp"
#include "atomic_output.hpp"

namespace camera_rescue {
namespace {

std::string lower(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string joined(folder);
    if (joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

constexpr std::uint64_t largest_dc20_length = 130048;

std::string error_text(int error) { return std::strerror(error); }

// Who claimed which output names: the first input in walk order keeps a name.
using Claims = std::unordered_map<std::string, std::string>;  // output -> input path

std::string_view folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

class Walker {
public:
    Walker(const Options& options, const std::atomic<int>& stop, const EntrySink* sink)
        : options_(options), stop_(stop), sink_(sink) {}

    std::size_t counted() const { return counted_; }

    // False when the walk is to end.
    bool argument(const std::string& path) {
        struct stat info {};
        // An argument is taken as given: a link named on the command line is followed.
        if (::stat(path.c_str(), &info) != 0) {
            const int error = errno;
            struct stat link_info {};
            if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode))
                return file(path, std::string(file_name_of(path)), nullptr, argument_claims_);
            return fail(path, Kind::none, "can't read (" + error_text(error) + ")");
        }
        if (S_ISDIR(info.st_mode)) return folder(path, "");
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
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) return fail(path, Kind::folder, "can't read folder (" + error_text(errno) + ")");
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
            errno = 0;
        }
        const int read_error = errno;
        ::closedir(dir);
        if (read_error != 0 &&
            !fail(path, Kind::folder, "can't read folder (" + error_text(read_error) + ")"))
            return false;
        std::sort(names.begin(), names.end());  // byte order: std::string compares as unsigned bytes
        // The outputs of one folder's files all go to one folder, of no other folder's files.
        Claims claims;
        for (const std::string& name : names) {
            const std::string child = join(path, name);
            const std::string child_relative = join(relative, name);
            struct stat info {};
            if (::lstat(child.c_str(), &info) != 0) {
                if (!fail(child, Kind::none, "can't read (" + error_text(errno) + ")")) return false;
                continue;
            }
            bool going_on = true;
            if (S_ISDIR(info.st_mode)) {
                going_on = folder(child, child_relative);
            } else if (S_ISLNK(info.st_mode)) {
                struct stat target {};
                if (::stat(child.c_str(), &target) != 0)
                    going_on = file(child, child_relative, nullptr, claims);
                else if (S_ISDIR(target.st_mode))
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

    // info: null for a dangling link.
    bool file(const std::string& path, const std::string& relative, const struct stat* info,
              Claims& claims) {
        const std::string_view name = file_name_of(path);
        const std::size_t dot = name.rfind('.');
        const std::string extension = dot == std::string_view::npos ? "" : lower(name.substr(dot));
        const bool dc20_name = extension == ".dc2" || extension == ".img" || extension == ".cmt";
        const bool kdc_name = extension == ".kdc";
        const bool counting = sink_ == nullptr;
        if (!dc20_name && !kdc_name) {
            if (counting) return true;
            return not_camera(path, info != nullptr && !S_ISREG(info->st_mode) ? "not a regular file" : "");
        }
        if (info != nullptr && !S_ISREG(info->st_mode)) {
            if (counting) return true;
            return not_camera(path, "not a regular file");
        }
        const std::uint64_t length = info != nullptr ? static_cast<std::uint64_t>(info->st_size) : 0;
        if (info != nullptr && dc20_name && length > largest_dc20_length) {
            // A disk image or another program's file that shares the extension.
            if (counting) return true;
            return not_camera(path, std::to_string(length) + " bytes, longer than any DC20 layout");
        }
        if (counting) {
            ++counted_;
            return stop_.load() == 0;
        }
        PlanEntry entry;
        entry.path = path;
        entry.counted = true;
        if (info == nullptr) {
            entry.kind = dc20_name ? Kind::dc20 : Kind::none;
            entry.result = Result::failed;
            entry.reason = "can't read (dangling link)";
            return emit(std::move(entry));
        }
        entry.length = length;
        if (dc20_name) {
            entry.kind = Kind::dc20;
            if (!is_dc20_length(entry.length)) {
                // Shorter than the largest layout: most likely a DC20 file cut short.
                entry.result = Result::unknown_length;
                entry.reason = std::to_string(entry.length) + " bytes, the length of no DC20 layout";
                return emit(std::move(entry));
            }
        } else {
            std::FILE* input = rescue::open_regular_input(path);
            if (input == nullptr) {
                entry.result = Result::failed;
                entry.reason = "unreadable (" + error_text(errno) + ")";
                return emit(std::move(entry));
            }
            kdc::KdcHeader header;
            kdc::read_kdc_header(input, header);
            const bool read_failed = std::ferror(input) != 0;
            std::fclose(input);
            if (read_failed) {
                entry.result = Result::failed;
                entry.reason = "unreadable (read error)";
                return emit(std::move(entry));
            }
            if (kdc::check_kdc_header(header, kdc::kdc_uncompressed) == kdc::KdcHeaderStatus::kdc_header_ok) {
                entry.kind = Kind::dc120_plain;
            } else if (kdc::check_kdc_header(header, kdc::kdc_compressed) ==
                       kdc::KdcHeaderStatus::kdc_header_ok) {
                entry.kind = Kind::dc120_jpeg;
            } else {
                entry.result = Result::not_camera;
                entry.reason = kdc::check_kdc_header(header, kdc::kdc_compressed) ==
                                       kdc::KdcHeaderStatus::kdc_wrong_compression
                                   ? "DC120 file of compression type " +
                                         std::to_string(header.compression_type())
                                   : "not a DC120 file";
                return emit(std::move(entry));
            }
        }
        // The output: the file's name without its extension, in its own folder or in the same
        // folder below --out.
        const std::string stem(name.substr(0, dot));
        const std::string out_name = stem + std::string(output_extension(entry.kind, options_.png, options_.camera_jpeg));
        if (options_.out_folder.empty()) {
            entry.output = join(path.substr(0, path.size() - name.size()), out_name);
        } else {
            const std::string_view rel_folder =
                std::string_view(relative).substr(0, relative.size() - name.size());
            entry.output = join(join(options_.out_folder, rel_folder), out_name);
        }
        entry.result = Result::to_convert;
        settle(entry, claims);
        return emit(std::move(entry));
    }

    // Outputs claimed before, outputs that exist, names taken by other things.
    void settle(PlanEntry& entry, Claims& claims) const {
        const auto [at, inserted] = claims.emplace(entry.output, entry.path);
        if (!inserted) {
            const std::string& first = at->second;
            const bool same_folder = folder_of(first) == folder_of(entry.path);
            entry.result = Result::failed;
            entry.reason = "output name taken by " +
                           (same_folder ? std::string(file_name_of(first)) : first);
            return;
        }
        struct stat info {};
        if (::lstat(entry.output.c_str(), &info) != 0) return;  // not there yet
        struct stat target {};
        const bool regular = S_ISREG(info.st_mode) ||
                             (S_ISLNK(info.st_mode) && ::stat(entry.output.c_str(), &target) == 0 &&
                              S_ISREG(target.st_mode));
        if (!regular) {
            entry.result = Result::failed;
            entry.reason = S_ISDIR(info.st_mode) ? "output name taken by a folder"
                                                 : "output name taken by something not a file";
        } else if (options_.force && S_ISLNK(info.st_mode)) {
            // Replacing would write through the link into whatever file it leads to.
            entry.result = Result::failed;
            entry.reason = "output name taken by a symbolic link, not replaced";
        } else if (!options_.force) {
            entry.result = Result::already_converted;
        }
    }

    const Options& options_;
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
    case Result::failed: return "failed";
    }
    return "";
}

bool is_dc20_length(std::uint64_t length) {
    return length == 62464 || length == 124928 || length == 125056 || length == 130048;
}

std::string_view output_extension(Kind kind, bool png, bool camera_jpeg) {
    switch (kind) {
    case Kind::dc20: return png ? ".png" : ".tga";
    case Kind::dc120_plain: return png ? ".png" : ".bmp";
    case Kind::dc120_jpeg: return camera_jpeg ? ".jpg" : png ? ".png" : ".bmp";
    default: return "";
    }
}

void walk(const Options& options, const std::atomic<int>& stop, const EntrySink& sink) {
    Walker walker(options, stop, &sink);
    for (const std::string& path : options.paths)
        if (!walker.argument(path)) break;
}

std::size_t count_camera_names(const Options& options, const std::atomic<int>& stop) {
    Walker walker(options, stop, nullptr);
    for (const std::string& path : options.paths)
        if (!walker.argument(path)) break;
    return walker.counted();
}

std::vector<PlanEntry> make_plan(const Options& options, const std::atomic<int>& stop) {
    std::vector<PlanEntry> plan;
    walk(options, stop, [&plan](PlanEntry&& entry) {
        plan.push_back(std::move(entry));
        return true;
    });
    return plan;
}

}  // namespace camera_rescue
