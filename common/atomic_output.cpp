#include "atomic_output.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace rescue {
namespace {

// ---- The cleanup registry ------------------------------------------------------------------
// A fixed table of slots, each holding the absolute name of one open temporary file or null.
// The signal handler only reads the table and calls unlink, both async-signal-safe. An owner
// that leaves its slot while a handler may be reading the name (cleanup_started is set) does not
// free the name: the process is about to end anyway.
//
// Blocking the cleanup signals in open() only holds them off the calling thread; another thread
// may run the handler at any time. So open() counts itself in opens_in_progress from before the
// file is created until it is registered, and the handler first sets cleanup_started, then waits
// for that count to reach 0 before it scans the table. With sequentially consistent atomics
// either the handler sees the count (and scans after the registration), or open() sees
// cleanup_started and removes its own file. The handler cannot run on a thread that is inside
// that section, as open() blocks the signals there, so the wait always ends.

std::atomic<const char*> registry[cleanup_registry_slots];
std::atomic<int> cleanup_started{0};
std::atomic<int> opens_in_progress{0};
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

int register_name(const char* name) {
    for (int i = 0; i < cleanup_registry_slots; ++i) {
        const char* empty = nullptr;
        if (registry[i].compare_exchange_strong(empty, name)) return i;
    }
    return -1;  // table full: this temporary is still removed on failures, just not on signals
}

extern "C" void remove_temporaries_and_end(int signal_number) {
    const int saved_errno = errno;
    cleanup_started.fetch_add(1);
    // Opens on other threads finish their short section (no locks, no allocation in it).
    while (opens_in_progress.load() != 0) {
    }
    for (auto& slot : registry)
        if (const char* name = slot.load()) unlink(name);
    // The signal is blocked while its handler runs: with the default action back in place, the
    // raised signal ends the process as soon as the handler returns.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    errno = saved_errno;
}

// Blocks the cleanup signals for the lifetime of the object, so that a temporary file is never
// created without being registered.
class CleanupSignalsBlocked {
public:
    CleanupSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : cleanup_signals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// ---- Names ---------------------------------------------------------------------------------

// Follows symbolic links from `name` to the entry that is no link (or does not exist). Relative
// link targets count from the link's own folder. False (errno ELOOP) after too many links.
bool follow_links(const std::string& name, std::string& target) {
    target = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        // st_size is the target's length, or 0 for links that don't say; a buffer the target
        // fills completely may have cut it, so it grows until the target fits.
        const auto told = static_cast<std::size_t>(info.st_size);
        std::string link(std::max<std::size_t>(told + 1, 256), '\0');
        ssize_t length;
        while ((length = readlink(target.c_str(), link.data(), link.size())) >= 0 &&
               static_cast<std::size_t>(length) == link.size() && link.size() < (1u << 20))
            link.resize(link.size() * 2);
        if (length < 0) return false;
        if (static_cast<std::size_t>(length) == link.size()) {
            errno = ENAMETOOLONG;  // a target longer than the cap
            return false;
        }
        link.resize(static_cast<std::size_t>(length));
        if (link.empty()) {
            errno = ENOENT;
            return false;
        }
        if (link.front() != '/') {
            const auto slash = target.rfind('/');
            if (slash != std::string::npos) link.insert(0, target, 0, slash + 1);
        }
        target = std::move(link);
    }
    errno = ELOOP;
    return false;
}

// A random-looking suffix; O_EXCL makes the name unique, the suffix only makes clashes rare.
std::uint64_t name_salt() {
    static std::atomic<std::uint64_t> counter{0};
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(getpid()) << 40) ^
                      (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    // splitmix64 finaliser
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// ".<base>.<12 hex digits>.part" in the folder of `target`. A long base is cut so that the
// name stays within the 255 bytes a file name may have.
std::string temporary_for(const std::string& target) {
    const auto slash = target.rfind('/');
    const std::size_t base_start = slash == std::string::npos ? 0 : slash + 1;
    constexpr std::size_t longest_base = 200;
    const std::size_t base_length = std::min(target.size() - base_start, longest_base);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.part",
                  static_cast<unsigned long long>(name_salt() & 0xFFFFFFFFFFFFull));
    std::string name = target.substr(0, base_start);
    name += '.';
    name.append(target, base_start, base_length);
    name += suffix;
    return name;
}

std::unique_ptr<char[]> absolute_copy(const std::string& name) {
    std::string absolute;
    if (name.empty() || name.front() != '/') {
        char folder[4096];
        if (getcwd(folder, sizeof folder) != nullptr) {
            absolute = folder;
            absolute += '/';
        }
    }
    absolute += name;
    auto copy = std::make_unique<char[]>(absolute.size() + 1);
    std::memcpy(copy.get(), absolute.c_str(), absolute.size() + 1);
    return copy;
}

// Keeps a new descriptor off 0, 1 and 2, where it would receive what is meant for the console.
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return moved;
}

}  // namespace

// ---- AtomicOutput --------------------------------------------------------------------------

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      temporary_name_(std::move(other.temporary_name_)),
      target_name_(std::move(other.target_name_)),
      slot_(std::exchange(other.slot_, -1)),
      registered_name_(std::move(other.registered_name_)) {}

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& other) noexcept {
    if (this != &other) {
        abandon();
        file_ = std::exchange(other.file_, nullptr);
        temporary_name_ = std::move(other.temporary_name_);
        target_name_ = std::move(other.target_name_);
        slot_ = std::exchange(other.slot_, -1);
        registered_name_ = std::move(other.registered_name_);
    }
    return *this;
}

AtomicOutput::~AtomicOutput() { abandon(); }

void AtomicOutput::release_registration() {
    if (slot_ >= 0) registry[slot_].store(nullptr);
    slot_ = -1;
    // A signal handler may be reading the name right now: then it must stay valid.
    if (cleanup_started.load() != 0) (void)registered_name_.release();
    registered_name_.reset();
}

AtomicOutput::Status AtomicOutput::open(const std::string& final_name) {
    abandon();
    if (final_name.empty()) {
        errno = ENOENT;
        return Status::cannot_create;
    }
    std::string target;
    if (!follow_links(final_name, target)) return Status::cannot_create;

    struct stat existing {};
    bool replaces = false;
    if (stat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
            return Status::cannot_create;
        }
        // A file that could not be opened for writing is not replaced either.
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return Status::cannot_create;
        replaces = true;
    } else if (errno != ENOENT) {
        return Status::cannot_create;
    }

    const CleanupSignalsBlocked blocked;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Everything that allocates comes before the counted section: a handler waiting for
        // the count may have interrupted another thread inside malloc.
        std::string temporary = temporary_for(target);
        auto absolute = absolute_copy(temporary);
        opens_in_progress.fetch_add(1);
        const int fd = above_standard(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (cleanup_started.load() != 0) {
            // A handler on another thread is removing the temporaries and ending the process.
            if (fd >= 0) {
                close(fd);
                unlink(temporary.c_str());
            }
            opens_in_progress.fetch_sub(1);
            errno = EINTR;
            return Status::cannot_create;
        }
        if (fd < 0) {
            const int saved_errno = errno;
            opens_in_progress.fetch_sub(1);
            if (saved_errno == EEXIST) continue;
            errno = saved_errno;
            return Status::cannot_create;
        }
        const int slot = register_name(absolute.get());
        opens_in_progress.fetch_sub(1);
        registered_name_ = std::move(absolute);
        slot_ = slot;
        temporary_name_ = std::move(temporary);
        target_name_ = std::move(target);
        if (replaces) (void)fchmod(fd, existing.st_mode & 0777);
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            const int saved_errno = errno;
            close(fd);
            abandon();
            errno = saved_errno;
            return Status::cannot_create;
        }
        return Status::ok;
    }
    return Status::cannot_create;
}

AtomicOutput::Status AtomicOutput::commit() {
    if (file_ == nullptr) return Status::write_failed;  // nothing open
    bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    written = std::fclose(std::exchange(file_, nullptr)) == 0 && written;
    if (written && std::rename(temporary_name_.c_str(), target_name_.c_str()) != 0) written = false;
    if (!written) {
        const int saved_errno = errno;
        unlink(temporary_name_.c_str());
        errno = saved_errno;
    }
    release_registration();
    temporary_name_.clear();
    return written ? Status::ok : Status::write_failed;
}

void AtomicOutput::abandon() {
    if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
    if (!temporary_name_.empty()) {
        const int saved_errno = errno;
        unlink(temporary_name_.c_str());
        errno = saved_errno;
    }
    release_registration();
    temporary_name_.clear();
}

// ---- Process set-up ------------------------------------------------------------------------

void install_cleanup_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_end;
    sigemptyset(&action.sa_mask);
    for (int s : cleanup_signals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int s : cleanup_signals) {
        struct sigaction previous {};
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    // A console that went away or a file size limit shows as a failed write, not as the end of
    // the process with a partial output.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is `fd`, as the ones below it are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

std::FILE* open_regular_input(const std::string& name) {
    const int fd =
        above_standard(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd < 0) return nullptr;
    struct stat info {};
    int refused = 0;
    if (fstat(fd, &info) != 0) refused = errno;
    else if (S_ISDIR(info.st_mode)) refused = EISDIR;
    else if (!S_ISREG(info.st_mode)) refused = EINVAL;
    if (refused == 0) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refused = errno;
    }
    std::FILE* file = refused == 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (refused == 0) refused = errno;
        close(fd);
        errno = refused;
    }
    return file;
}

}  // namespace rescue
