// The output unit on Windows. The same contract as atomic_output.cpp, with the system's own
// means:
// - the temporary is created with CREATE_NEW beside the final file and shared for deletion, so
//   that the cleanup can remove it while a worker still holds it open (it goes when the last
//   handle closes, at the latest when the process ends);
// - commit() puts it in place with MoveFileExW: with MOVEFILE_REPLACE_EXISTING where an existing
//   file may be replaced, without where the name must still be free (the move then fails on an
//   existing name, in one step);
// - the cleanup runs on the thread that the system starts for a console control event (Ctrl-C,
//   Ctrl-Break, a closed console window, log-off, shut-down), not in a signal handler;
// - a file with the read-only attribute counts as one without write permission; permission bits
//   don't exist (a new file gets its folder's inherited rights).

#include "atomic_output.hpp"
#include "name_lookup.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform.hpp"
#include "windows_names.hpp"

namespace rescue {

namespace {

using windows::set_errno_from_last_error;
using windows::system_name;

constexpr int signal_hang_up = 1;    // SIGHUP's number, for a closed console, log-off, shut-down
constexpr int signal_interrupt = 2;  // SIGINT's number, for Ctrl-C and Ctrl-Break

// ---- The cleanup registry ------------------------------------------------------------------
// As in atomic_output.cpp: open() counts itself in opens_in_progress from before the file is
// created until it is registered and looks at cleanup_started after counting itself; the
// cleanup sets cleanup_started, then waits for the count to reach 0 before it scans the table.
// The cleanup runs on a thread of its own here, so the wait always ends.

std::atomic<const AtomicOutput::Registered*> registry[cleanup_registry_slots];
std::atomic<int> cleanup_started{0};
std::atomic<int> opens_in_progress{0};

int register_temporary(const AtomicOutput::Registered* record) {
    for (int i = 0; i < cleanup_registry_slots; ++i) {
        const AtomicOutput::Registered* empty = nullptr;
        if (registry[i].compare_exchange_strong(empty, record)) return i;
    }
    return -1;
}

BOOL WINAPI remove_temporaries_and_end(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        remove_temporaries_for_exit();
        end_by_signal(signal_interrupt);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        remove_temporaries_for_exit();
        end_by_signal(signal_hang_up);
    default: return FALSE;
    }
}

// Follows symbolic links from `name` to the entry that is no link (or does not exist). Relative
// link targets count from the link's own folder. False (errno ELOOP) after too many links.
bool follow_links(const std::string& name, std::string& target) {
    namespace fs = std::filesystem;
    target = name;
    for (int hops = 0; hops < 40; ++hops) {
        const fs::path path = file_path(target);
        std::error_code error;
        if (!fs::is_symlink(path, error)) return true;
        fs::path link = fs::read_symlink(path, error);
        if (error) {
            errno = error.value() != 0 ? EIO : ENOENT;
            return false;
        }
        if (link.empty()) {
            errno = ENOENT;
            return false;
        }
        if (link.is_relative()) link = path.parent_path() / link;
        target = path_text(link);
    }
    errno = ELOOP;
    return false;
}

// A random-looking suffix; CREATE_NEW makes the name unique, the suffix only makes clashes rare.
std::uint64_t name_salt() {
    static std::atomic<std::uint64_t> counter{0};
    LARGE_INTEGER now {};
    QueryPerformanceCounter(&now);
    std::uint64_t x = static_cast<std::uint64_t>(now.QuadPart) ^
                      (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
                      (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    // splitmix64 finaliser
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// ".<base>.<12 hex digits>.part", as in atomic_output.cpp.
std::string temporary_base_for(const std::string& base) {
    constexpr std::size_t longest_base = 200;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.part",
                  static_cast<unsigned long long>(name_salt() & 0xFFFFFFFFFFFFull));
    std::string name = ".";
    name.append(base, 0, std::min(base.size(), longest_base));
    name += suffix;
    return name;
}

std::size_t last_separator(const std::string& name) {
    for (std::size_t i = name.size(); i > 0; --i)
        if (is_separator(name[i - 1])) return i - 1;
    return std::string::npos;
}

HANDLE handle_of(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

}  // namespace

// ---- AtomicOutput --------------------------------------------------------------------------

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      mode_(other.mode_),
      temporary_name_(std::move(other.temporary_name_)),
      target_name_(std::move(other.target_name_)),
      final_base_(std::move(other.final_base_)),
      slot_(std::exchange(other.slot_, -1)),
      registered_(std::move(other.registered_)) {}

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& other) noexcept {
    if (this != &other) {
        abandon();
        file_ = std::exchange(other.file_, nullptr);
        mode_ = other.mode_;
        temporary_name_ = std::move(other.temporary_name_);
        target_name_ = std::move(other.target_name_);
        final_base_ = std::move(other.final_base_);
        slot_ = std::exchange(other.slot_, -1);
        registered_ = std::move(other.registered_);
    }
    return *this;
}

AtomicOutput::~AtomicOutput() { abandon(); }

void AtomicOutput::release() {
    if (slot_ >= 0) registry[slot_].store(nullptr);
    slot_ = -1;
    if (registered_ && cleanup_started.load() != 0) {
        (void)registered_.release();  // the cleanup may be reading it; the process is ending
        return;
    }
    registered_.reset();
}

AtomicOutput::Status AtomicOutput::open(const std::string& final_name, FinalName mode) {
    abandon();
    if (final_name.empty()) {
        errno = ENOENT;
        return Status::cannot_create;
    }
    std::string target = final_name;
    if (mode == FinalName::follow_links && !follow_links(final_name, target))
        return Status::cannot_create;
    if (target != final_name && is_camera_file_name(target)) {
        // A link at the output's name that leads to a camera file: writing through it would
        // replace the camera's picture with ours.
        errno = EPERM;
        return Status::cannot_create;
    }
    const std::size_t slash = last_separator(target);
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        errno = EISDIR;
        return Status::cannot_create;
    }

    FileStatus existing;
    const int found = file_status(target, mode == FinalName::follow_links, existing);
    if (found == 0) {
        if (mode == FinalName::must_be_new) {
            errno = EEXIST;
            return Status::cannot_create;
        }
        if (existing.type == FileType::link) {
            // replace_itself: the link goes, its target is never opened.
        } else if (existing.type != FileType::regular) {
            errno = existing.type == FileType::folder ? EISDIR : EINVAL;
            return Status::cannot_create;
        } else if (const DWORD attributes = GetFileAttributesW(system_name(target).c_str());
                   attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            // A file that could not be opened for writing is not replaced either.
            errno = EACCES;
            return Status::cannot_create;
        }
    } else if (found != ENOENT) {
        errno = found;
        return Status::cannot_create;
    }

    auto record = std::make_unique<Registered>();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Everything that allocates comes before the counted section.
        const std::string temporary = temporary_base_for(base);
        record->path = system_name(folder + temporary);
        opens_in_progress.fetch_add(1);
        if (cleanup_started.load() != 0) {
            opens_in_progress.fetch_sub(1);
            errno = EINTR;
            return Status::cannot_create;
        }
        const HANDLE handle =
            CreateFileW(record->path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            opens_in_progress.fetch_sub(1);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            errno = windows::errno_of(error);
            return Status::cannot_create;
        }
        slot_ = register_temporary(record.get());
        opens_in_progress.fetch_sub(1);
        registered_ = std::move(record);
        mode_ = mode;
        temporary_name_ = folder + temporary;
        target_name_ = std::move(target);
        final_base_ = folder + base;  // here the whole final name, as the move takes it
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY);
        if (fd < 0) CloseHandle(handle);
        file_ = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (file_ == nullptr) {
            const int saved_errno = errno;
            if (fd >= 0) _close(fd);
            abandon();
            errno = saved_errno;
            return Status::cannot_create;
        }
        return Status::ok;
    }
    errno = EEXIST;
    return Status::cannot_create;
}

AtomicOutput::Status AtomicOutput::commit(std::optional<timespec> modification_time) {
    if (file_ == nullptr) return Status::write_failed;  // nothing open
    bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    if (written && modification_time) {
        // Seconds and nanoseconds since 1970 to 100-nanosecond steps since 1601.
        const std::int64_t ticks = static_cast<std::int64_t>(modification_time->tv_sec) * 10000000 +
                                   modification_time->tv_nsec / 100 + 116444736000000000;
        FILETIME time {};
        time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks));
        time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
        written = ticks >= 0 && SetFileTime(handle_of(file_), nullptr, nullptr, &time) != 0;
        if (!written) errno = EINVAL;
    }
    written = std::fclose(std::exchange(file_, nullptr)) == 0 && written;
    const std::wstring& temporary = registered_->path;
    if (written) {
        const DWORD flags = mode_ == FinalName::must_be_new ? 0 : MOVEFILE_REPLACE_EXISTING;
        written = MoveFileExW(temporary.c_str(), system_name(final_base_).c_str(), flags) != 0;
        if (!written) set_errno_from_last_error();
    }
    if (!written) {
        const int saved_errno = errno;
        DeleteFileW(temporary.c_str());
        errno = saved_errno;
    }
    release();
    temporary_name_.clear();
    return written ? Status::ok : Status::write_failed;
}

void AtomicOutput::abandon() {
    if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
    if (registered_) {
        const int saved_errno = errno;
        DeleteFileW(registered_->path.c_str());
        errno = saved_errno;
    }
    release();
    temporary_name_.clear();
}

// ---- Process set-up ------------------------------------------------------------------------

void remove_temporaries_for_exit() {
    const int saved_errno = errno;
    cleanup_started.fetch_add(1);
    while (opens_in_progress.load() != 0) std::this_thread::yield();
    for (auto& slot : registry)
        if (const AtomicOutput::Registered* record = slot.load()) DeleteFileW(record->path.c_str());
    errno = saved_errno;
}

void end_by_signal(int signal_number) {
    // At once: no other thread runs on, nothing more is written or flushed.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + signal_number));
    for (;;) Sleep(INFINITE);
}

void install_cleanup_handlers() { SetConsoleCtrlHandler(remove_temporaries_and_end, TRUE); }

int ensure_standard_descriptors() {
    int closed = 0;
    static const wchar_t* const modes[3] = {L"rb", L"wb", L"wb"};
    std::FILE* const streams[3] = {stdin, stdout, stderr};
    for (int fd = 0; fd <= 2; ++fd) {
        const intptr_t handle = _get_osfhandle(fd);
        if (handle == -1 || handle == -2 || reinterpret_cast<HANDLE>(handle) == nullptr) {
            closed |= 1 << fd;
            (void)_wfreopen(L"NUL", modes[fd], streams[fd]);
        }
        (void)_setmode(_fileno(streams[fd]), _O_BINARY);
    }
    return closed;
}

std::FILE* open_regular_input(const std::string& name) {
    const std::wstring wide_name = system_name(name);
    const HANDLE handle =
        CreateFileW(wide_name.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(wide_name.c_str());
        errno = error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? EISDIR
                    : windows::errno_of(error);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    int refused = 0;
    if (GetFileType(handle) != FILE_TYPE_DISK) refused = EINVAL;  // a device or a pipe
    else if (GetFileInformationByHandle(handle, &info) == 0) refused = set_errno_from_last_error();
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) refused = EISDIR;
    const int fd = refused == 0 ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY) : -1;
    std::FILE* file = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (refused == 0) refused = errno != 0 ? errno : EIO;
        if (fd >= 0) _close(fd);
        else CloseHandle(handle);
        errno = refused;
    }
    return file;
}

}  // namespace rescue
