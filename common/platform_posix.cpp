#include "platform.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rescue {

ProgramArguments::ProgramArguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

std::filesystem::path file_path(std::string_view name) { return std::filesystem::path(name); }

std::string path_text(const std::filesystem::path& path) { return path.string(); }

bool is_progress_terminal(std::FILE* stream) { return ::isatty(fileno(stream)) == 1; }

std::optional<timespec> modification_time(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) return std::nullopt;
    return info.st_mtim;
}

bool can_create_in_folder(const std::string& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

void ignore_broken_pipe_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int file_status(const std::string& name, bool follow_links, FileStatus& status) {
    struct stat info {};
    if ((follow_links ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info)) != 0)
        return errno;
    status.type = S_ISREG(info.st_mode)   ? FileType::regular
                  : S_ISDIR(info.st_mode) ? FileType::folder
                  : S_ISLNK(info.st_mode) ? FileType::link
                                          : FileType::other;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.index = static_cast<std::uint64_t>(info.st_ino);
    return 0;
}

// A POSIX name is a file's whatever it holds, a quote at its end included.
bool is_device_name(std::string_view) { return false; }

std::string input_argument(std::string argument) { return argument; }

FolderNames list_folder(const std::string& folder) {
    FolderNames listing;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        listing.open_error = errno;
        return listing;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") listing.names.emplace_back(name);
        errno = 0;
    }
    listing.read_error = errno;
    ::closedir(dir);
    return listing;
}

}  // namespace rescue
