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

class Walker {
public:
    Walker(const Options& options, const std::atomic<int>& stop, std::vector<PlanEntry>& plan)
        : options_(options), stop_(stop), plan_(plan) {}

    void argument(const std::string& path) {
        struct stat info {};
        // An argument is taken as given: a link named on the command line is followed.
        if (::stat(path.c_str(), &info) != 0) {
            const int error = errno;
            struct stat link_info {};
            if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
                file(path, std::string(file_name_of(path)), nullptr, "dangling link");
                return;
            }
            fail(path, Kind::none, "can't read (" + error_text(error) + ")");
            return;
        }
        if (S_ISDIR(info.st_mode))
            folder(path, "");
        else
            file(path, std::string(file_name_of(path)), &info, {});
    }

private:
    void fail(const std::string& path, Kind kind, std::string reason) {
        PlanEntry entry;
        entry.path = path;
        entry.kind = kind;
        entry.result = Result::failed;
        entry.reason = std::move(reason);
        plan_.push_back(std::move(entry));
    }

    // relative: the folder's path below the argument ("" for the argument itself).
    void folder(const std::string& path, const std::string& relative) {
        if (stop_.load() != 0) return;
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            fail(path, Kind::folder, "can't read folder (" + error_text(errno) + ")");
            return;
        }
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
            errno = 0;
        }
        const int read_error = errno;
        ::closedir(dir);
        if (read_error != 0) fail(path, Kind::folder, "can't read folder (" + error_text(read_error) + ")");
        std::sort(names.begin(), names.end());  // byte order: std::string compares as unsigned bytes
        for (const std::string& name : names) {
            const std::string child = join(path, name);
            const std::string child_relative = join(relative, name);
            struct stat info {};
            if (::lstat(child.c_str(), &info) != 0) {
                fail(child, Kind::none, "can't read (" + error_text(errno) + ")");
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                folder(child, child_relative);
                continue;
            }
            if (S_ISLNK(info.st_mode)) {
                struct stat target {};
                if (::stat(child.c_str(), &target) != 0) {
                    file(child, child_relative, nullptr, "dangling link");
                    continue;
                }
                if (S_ISDIR(target.st_mode)) {
                    not_camera(child, "link to a folder, not followed");
                    continue;
                }
                info = target;
            }
            file(child, child_relative, &info, {});
        }
    }

    void not_camera(const std::string& path, std::string reason) {
        PlanEntry entry;
        entry.path = path;
        entry.result = Result::not_camera;
        entry.reason = std::move(reason);
        plan_.push_back(std::move(entry));
    }

    // info: null for a dangling link (then problem says so).
    void file(const std::string& path, const std::string& relative, const struct stat* info,
              const std::string& problem) {
        const std::string_view name = file_name_of(path);
        const std::size_t dot = name.rfind('.');
        const std::string extension = dot == std::string_view::npos ? "" : lower(name.substr(dot));
        const bool dc20_name = extension == ".dc2" || extension == ".img" || extension == ".cmt";
        const bool kdc_name = extension == ".kdc";
        if (!dc20_name && !kdc_name) {
            not_camera(path, info != nullptr && !S_ISREG(info->st_mode) ? "not a regular file" : "");
            return;
        }
        if (info == nullptr) {
            fail(path, dc20_name ? Kind::dc20 : Kind::none, "can't read (" + problem + ")");
            return;
        }
        if (!S_ISREG(info->st_mode)) {
            not_camera(path, "not a regular file");
            return;
        }
        PlanEntry entry;
        entry.path = path;
        entry.length = static_cast<std::uint64_t>(info->st_size);
        if (dc20_name) {
            if (entry.length > largest_dc20_length) {
                // A disk image or another program's file that shares the extension.
                not_camera(path, std::to_string(entry.length) + " bytes, longer than any DC20 layout");
                return;
            }
            if (!is_dc20_length(entry.length)) {
                // Shorter than the largest layout: most likely a DC20 file cut short.
                entry.kind = Kind::dc20;
                entry.result = Result::unknown_length;
                entry.reason = std::to_string(entry.length) + " bytes, the length of no DC20 layout";
                plan_.push_back(std::move(entry));
                return;
            }
            entry.kind = Kind::dc20;
        } else {
            std::FILE* input = rescue::open_regular_input(path);
            if (input == nullptr) {
                fail(path, Kind::none, "unreadable (" + error_text(errno) + ")");
                return;
            }
            kdc::KdcHeader header;
            kdc::read_kdc_header(input, header);
            const bool read_failed = std::ferror(input) != 0;
            std::fclose(input);
            if (read_failed) {
                fail(path, Kind::none, "unreadable (read error)");
                return;
            }
            if (kdc::check_kdc_header(header, kdc::kdc_uncompressed) == kdc::KdcHeaderStatus::kdc_header_ok) {
                entry.kind = Kind::dc120_plain;
            } else if (kdc::check_kdc_header(header, kdc::kdc_compressed) ==
                       kdc::KdcHeaderStatus::kdc_header_ok) {
                entry.kind = Kind::dc120_jpeg;
            } else if (kdc::check_kdc_header(header, kdc::kdc_compressed) ==
                       kdc::KdcHeaderStatus::kdc_wrong_compression) {
                not_camera(path, "DC120 file of compression type " +
                                     std::to_string(header.compression_type()));
                return;
            } else {
                not_camera(path, "not a DC120 file");
                return;
            }
        }
        // The output: the file's name without its extension, in its own folder or in the same
        // folder below --out.
        const std::string stem(name.substr(0, dot));
        const std::string out_name = stem + std::string(output_extension(entry.kind, options_.png));
        if (options_.out_folder.empty()) {
            entry.output = join(path.substr(0, path.size() - name.size()), out_name);
        } else {
            const std::string_view rel_folder =
                std::string_view(relative).substr(0, relative.size() - name.size());
            entry.output = join(join(options_.out_folder, rel_folder), out_name);
        }
        entry.result = Result::to_convert;
        plan_.push_back(std::move(entry));
    }

    const Options& options_;
    const std::atomic<int>& stop_;
    std::vector<PlanEntry>& plan_;
};

std::string_view folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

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

std::string_view output_extension(Kind kind, bool png) {
    switch (kind) {
    case Kind::dc20: return png ? ".png" : ".tga";
    case Kind::dc120_plain: return png ? ".png" : ".bmp";
    case Kind::dc120_jpeg: return ".jpg";
    default: return "";
    }
}

std::vector<PlanEntry> make_plan(const Options& options, const std::atomic<int>& stop) {
    std::vector<PlanEntry> plan;
    Walker walker(options, stop, plan);
    for (const std::string& path : options.paths) {
        if (stop.load() != 0) break;
        walker.argument(path);
    }
    // The first input in plan order that claims an output keeps it.
    std::unordered_map<std::string, std::size_t> claimed;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        PlanEntry& entry = plan[i];
        if (entry.result != Result::to_convert) continue;
        const auto [at, inserted] = claimed.emplace(entry.output, i);
        if (!inserted) {
            const PlanEntry& first = plan[at->second];
            const bool same_folder = folder_of(first.path) == folder_of(entry.path);
            entry.result = Result::failed;
            entry.reason = "output name taken by " +
                           (same_folder ? std::string(file_name_of(first.path)) : first.path);
            continue;
        }
        struct stat info {};
        if (::lstat(entry.output.c_str(), &info) != 0) continue;  // not there yet
        struct stat target {};
        const bool regular = S_ISREG(info.st_mode) ||
                             (S_ISLNK(info.st_mode) && ::stat(entry.output.c_str(), &target) == 0 &&
                              S_ISREG(target.st_mode));
        if (!regular) {
            entry.result = Result::failed;
            entry.reason = S_ISDIR(info.st_mode) ? "output name taken by a folder"
                                                 : "output name taken by something not a file";
        } else if (options.force && S_ISLNK(info.st_mode)) {
            // Replacing would write through the link into whatever file it leads to.
            entry.result = Result::failed;
            entry.reason = "output name taken by a symbolic link, not replaced";
        } else if (!options.force) {
            entry.result = Result::already_converted;
        }
    }
    return plan;
}

}  // namespace camera_rescue
