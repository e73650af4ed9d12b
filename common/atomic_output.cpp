#include "atomic_output.hpp"
#include "name_lookup.hpp"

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
// A fixed table of slots, each pointing to the folder descriptor and name of one open temporary
// file, or null. The cleanup (a signal handler, or a thread that took the signal with sigwait)
// only reads the table and calls unlinkat, both async-signal-safe. An owner that leaves its slot
// while a cleanup may be reading it (cleanup_started is set) frees neither the record nor the
// folder descriptor: the process is about to end anyway.
//
// Blocking the ending signals in open() only holds them off the calling thread; another thread
// may run the cleanup at any time. So open() counts itself in opens_in_progress from before the
// file is created until it is registered, and looks at cleanup_started after counting itself,
// before it creates anything; the cleanup first sets cleanup_started, then waits for that count
// to reach 0 before it scans the table. With sequentially consistent atomics either the cleanup
// sees the count (and scans after the registration), or open() sees cleanup_started and creates
// nothing. No file can be created after the scan. The cleanup cannot run on a thread that is
// inside that section, as open() blocks the signals there (the fault signals too: one sent with
// kill goes to another thread, and a real fault there ends the process by the system's default
// action), so the wait always ends. A fault handler still waits only so long (see
// fault_wait_limit): abort() unblocks its signal, and nothing may keep a crashing process alive.

std::atomic<const AtomicOutput::Registered*> registry[cleanup_registry_slots];
std::atomic<int> cleanup_started{0};
std::atomic<int> opens_in_progress{0};
static_assert(std::atomic<const AtomicOutput::Registered*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

int register_temporary(const AtomicOutput::Registered* record) {
    for (int i = 0; i < cleanup_registry_slots; ++i) {
        const AtomicOutput::Registered* empty = nullptr;
        if (registry[i].compare_exchange_strong(empty, record)) return i;
    }
    return -1;  // table full: this temporary is still removed on failures, just not on signals
}

// How long a fault handler waits for opens in their counted section, in nanoseconds.
constexpr long long fault_wait_limit = 1'000'000'000;

long long monotonic_nanoseconds() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Removes every registered temporary once no open() is in its counted section; `wait_limit`
// nanoseconds at most for that when it is not negative.
void remove_temporaries(long long wait_limit) {
    const int saved_errno = errno;
    cleanup_started.fetch_add(1);
    // Opens on other threads finish their short section (no locks, no allocation in it).
    const long long start = wait_limit < 0 ? 0 : monotonic_nanoseconds();
    while (opens_in_progress.load() != 0) {
        if (wait_limit >= 0 && monotonic_nanoseconds() - start > wait_limit) break;
    }
    for (auto& slot : registry)
        if (const AtomicOutput::Registered* record = slot.load())
            unlinkat(record->folder, record->name, 0);
    errno = saved_errno;
}

extern "C" void remove_temporaries_and_end(int signal_number) {
    remove_temporaries_for_exit();
    end_by_signal(signal_number);
}

extern "C" void remove_temporaries_and_end_at_fault(int signal_number) {
    remove_temporaries(fault_wait_limit);
    end_by_signal(signal_number);
}

sigset_t cleanup_signals() {
    sigset_t set = ending_signals();
    const sigset_t faults = fault_signals();
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&faults, s) == 1) sigaddset(&set, s);
    return set;
}

// Gives each signal of `signals` whose action is the default now the handler `handler`.
void handle_where_default(const sigset_t& signals, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = cleanup_signals();
    action.sa_flags = SA_RESTART;
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&signals, s) != 1) continue;
        struct sigaction previous {};
        if (sigaction(s, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL ||
            (previous.sa_flags & SA_SIGINFO) != 0)
            continue;
        sigaction(s, &action, nullptr);
    }
}

// Blocks the ending and fault signals for the lifetime of the object, so that a temporary file
// is never created without being registered.
class CleanupSignalsBlocked {
public:
    CleanupSignalsBlocked() {
        const sigset_t set = cleanup_signals();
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

// ".<base>.<12 hex digits>.part" for a final name `base` within its folder. A long base is cut
// so that the name stays within the 255 bytes a file name may have.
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

// Leaves the registry slot and closes the folder. A cleanup may be reading the record right now:
// then the record and its folder descriptor stay as they are.
void AtomicOutput::release() {
    if (slot_ >= 0) registry[slot_].store(nullptr);
    slot_ = -1;
    if (registered_ && cleanup_started.load() != 0) {
        (void)registered_.release();
        return;
    }
    if (registered_ && registered_->folder >= 0) close(registered_->folder);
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
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        errno = EISDIR;
        return Status::cannot_create;
    }

    struct stat existing {};
    bool replaces = false;
    const int found = mode == FinalName::follow_links ? stat(target.c_str(), &existing)
                                                      : lstat(target.c_str(), &existing);
    if (found == 0) {
        if (mode == FinalName::must_be_new) {
            errno = EEXIST;
            return Status::cannot_create;
        }
        if (S_ISLNK(existing.st_mode)) {
            // replace_itself: the link goes, its target is never opened.
        } else if (!S_ISREG(existing.st_mode)) {
            errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
            return Status::cannot_create;
        } else if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            // A file that could not be opened for writing is not replaced either.
            return Status::cannot_create;
        } else {
            replaces = true;
        }
    } else if (errno != ENOENT) {
        return Status::cannot_create;
    }

#ifdef O_PATH
    constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    auto record = std::make_unique<Registered>();
    record->folder = above_standard(::open(folder.c_str(), folder_flags));
    if (record->folder < 0) return Status::cannot_create;

    const CleanupSignalsBlocked blocked;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Everything that allocates comes before the counted section: a cleanup waiting for the
        // count may have interrupted another thread inside malloc.
        const std::string temporary = temporary_base_for(base);
        std::memcpy(record->name, temporary.c_str(), temporary.size() + 1);
        opens_in_progress.fetch_add(1);
        if (cleanup_started.load() != 0) {
            // A cleanup is removing the temporaries and ending the process: create nothing.
            opens_in_progress.fetch_sub(1);
            close(record->folder);
            errno = EINTR;
            return Status::cannot_create;
        }
        const int fd = above_standard(::openat(record->folder, record->name,
                                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd < 0) {
            const int saved_errno = errno;
            opens_in_progress.fetch_sub(1);
            if (saved_errno == EEXIST) continue;
            close(record->folder);
            errno = saved_errno;
            return Status::cannot_create;
        }
        slot_ = register_temporary(record.get());
        opens_in_progress.fetch_sub(1);
        registered_ = std::move(record);
        mode_ = mode;
        temporary_name_ = (slash == std::string::npos ? std::string() : folder) + temporary;
        target_name_ = std::move(target);
        final_base_ = std::move(base);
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
    close(record->folder);
    errno = EEXIST;
    return Status::cannot_create;
}

namespace {

// Puts `temporary` in place of `final_name`, both in `folder`, only if nothing is at the final
// name: EEXIST otherwise. The rename does it in one step where the file system can; elsewhere a
// hard link does (it fails on an existing name too); on a file system with neither, a check just
// before the rename is the best there is.
int rename_if_new(int folder, const char* temporary, const char* final_name) {
#ifdef RENAME_NOREPLACE
    if (renameat2(folder, temporary, folder, final_name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    if (linkat(folder, temporary, folder, final_name, 0) == 0) {
        unlinkat(folder, temporary, 0);
        return 0;
    }
    if (errno == EEXIST) return -1;
    struct stat existing {};
    if (fstatat(folder, final_name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(folder, temporary, folder, final_name);
}

}  // namespace

AtomicOutput::Status AtomicOutput::commit(std::optional<timespec> modification_time) {
    if (file_ == nullptr) return Status::write_failed;  // nothing open
    bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    if (written && modification_time) {
        // After the flush no write follows that would change the time again.
        const timespec times[2] = {{0, UTIME_OMIT}, *modification_time};
        written = futimens(fileno(file_), times) == 0;
    }
    written = std::fclose(std::exchange(file_, nullptr)) == 0 && written;
    const int folder = registered_->folder;
    const char* temporary = registered_->name;
    if (written) {
        const int renamed =
            mode_ == FinalName::must_be_new
                ? rename_if_new(folder, temporary, final_base_.c_str())
                : renameat(folder, temporary, folder, final_base_.c_str());
        written = renamed == 0;
    }
    if (!written) {
        const int saved_errno = errno;
        unlinkat(folder, temporary, 0);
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
        unlinkat(registered_->folder, registered_->name, 0);
        errno = saved_errno;
    }
    release();
    temporary_name_.clear();
}

// ---- Process set-up ------------------------------------------------------------------------

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU})
        sigaddset(&set, s);
#ifdef SIGPOLL
    sigaddset(&set, SIGPOLL);
#endif
#ifdef SIGPWR
    sigaddset(&set, SIGPWR);
#endif
#ifdef SIGSTKFLT
    sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
#endif
    return set;
}

sigset_t fault_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigaddset(&set, s);
#ifdef SIGEMT
    sigaddset(&set, SIGEMT);
#endif
    return set;
}

void remove_temporaries_for_exit() { remove_temporaries(-1); }

void end_by_signal(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Delivered to this thread at once, wherever the others have it blocked; in a handler the
    // signal is blocked until the handler returns, and ends the process then.
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    raise(signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    // Only reached in a handler, whose return ends the process; never return from elsewhere.
    for (;;) pause();
}

void install_fault_handlers() {
    handle_where_default(fault_signals(), remove_temporaries_and_end_at_fault);
}

void install_cleanup_handlers() {
    handle_where_default(ending_signals(), remove_temporaries_and_end);
    install_fault_handlers();
    // A console that went away or a file size limit shows as a failed write, not as the end of
    // the process with a partial output.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int ensure_standard_descriptors() {
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        closed |= 1 << fd;
        // The lowest free descriptor is `fd`, as the ones below it are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    return closed;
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
