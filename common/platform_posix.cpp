/*
 * Answers the platform questions with POSIX calls. File names pass through as plain bytes, and the
 * functions that only Windows needs do nothing or give back what they got. A failed system call
 * comes back as a value: an errno number, an empty optional or false. SizedThread keeps its work
 * and its thread handle in a State on the heap, so the pointer handed to the new thread stays good
 * when the SizedThread itself is moved.
 */
#include "platform.hpp"

#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <utility>

namespace rescue {

// Points at the caller's own array, which must outlive this object; words_ and pointers_ stay
// empty.
ProgramArguments::ProgramArguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

std::filesystem::path file_path(std::string_view name) { return std::filesystem::path(name); }

std::string path_text(const std::filesystem::path& path) { return path.string(); }

bool is_progress_terminal(std::FILE* stream) { return ::isatty(fileno(stream)) == 1; }

std::optional<timespec> modification_time(std::FILE* file) {
    struct stat info {};
    // Asks about the open descriptor, so renaming the file meanwhile makes no difference.
    if (fstat(fileno(file), &info) != 0) return std::nullopt;
#ifdef __APPLE__
    return info.st_mtimespec;  // macOS's name for POSIX's st_mtim
#else
    return info.st_mtim;
#endif
}

bool can_create_in_folder(const std::string& folder) {
    // access() judges by the real user ID, and fails on a file system mounted read-only too.
    return ::access(folder.c_str(), W_OK) == 0;
}

void ignore_broken_pipe_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void share_one_malloc_arena() {
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 1);
#endif
}

std::optional<std::uint64_t> address_space_left() {
    rlimit limit {};
    // The soft limit (rlim_cur) is the one the kernel enforces.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    // The size of the address space in pages, the first number of /proc/self/statm (Linux).
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return std::nullopt;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    const long page = sysconf(_SC_PAGESIZE);
    if (!read || page <= 0) return std::nullopt;
    const std::uint64_t taken = pages * static_cast<std::uint64_t>(page);
    const auto allowed = static_cast<std::uint64_t>(limit.rlim_cur);
    // Unsigned subtraction would wrap, so a process at or past its limit gets 0. With 4096-byte
    // pages, 65536 pages are 256 MiB taken; a limit of 1 GiB then leaves 768 MiB.
    return allowed > taken ? allowed - taken : 0;
}

// Must stay at one address while the thread runs, since run_sized_thread reads `work` from it.
// `running` means started and not yet joined; the new thread never touches it.
struct SizedThread::State {
    std::function<void()> work;
    pthread_t thread {};
    bool running = false;
};

namespace {

// pthread_create wants a function with C linkage. An exception that leaves `work` ends the
// process.
extern "C" void* run_sized_thread(void* state) {
    static_cast<SizedThread::State*>(state)->work();
    return nullptr;
}

}  // namespace

SizedThread::SizedThread() : state_(std::make_unique<State>()) {}
// Defaulted here, where State is complete. The object moved from holds a null state_, which is why
// start() and join() test for it.
SizedThread::SizedThread(SizedThread&& other) noexcept = default;
SizedThread::~SizedThread() { join(); }

int SizedThread::start(std::function<void()> work, std::size_t stack_bytes) {
    // One thread at a time; after join() the object can be started again.
    if (state_ == nullptr || state_->running) return EINVAL;
    state_->work = std::move(work);
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) return error;
    // Whole pages, and no less than the system's least.
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t page_bytes = page > 0 ? static_cast<std::size_t>(page) : 4096;
    std::size_t size = std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN);
    // Rounds up to whole pages: with 4096-byte pages, 100000 bytes become 25 pages, 102400 bytes.
    size = (size + page_bytes - 1) / page_bytes * page_bytes;
    int error = pthread_attr_setstacksize(&attributes, size);
    if (error == 0) error = pthread_create(&state_->thread, &attributes, run_sized_thread, state_.get());
    pthread_attr_destroy(&attributes);
    // Set only on success, so that join() never waits on a handle that was not filled in.
    state_->running = error == 0;
    return error;
}

void SizedThread::join() {
    if (state_ == nullptr || !state_->running) return;
    pthread_join(state_->thread, nullptr);
    state_->running = false;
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
    // readdir() returns null both at the end and on an error; only errno tells them apart. It is
    // cleared before each call because adding a name may have changed it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") listing.names.emplace_back(name);
        errno = 0;
    }
    // Taken before closedir(), which may set errno itself.
    listing.read_error = errno;
    ::closedir(dir);
    return listing;
}

ConsoleFacts console_facts() { return {}; }

void show_utf8_on_own_console() {}

std::optional<std::string> read_console_line() {
    std::string line;
    // An empty line gives an empty string, not none. Text cut off by the end of the input still
    // counts as a line; the next call then finds nothing and gives none.
    for (int c = std::getc(stdin); c != '\n'; c = std::getc(stdin)) {
        if (c == EOF)
            return line.empty() ? std::nullopt : std::optional<std::string>(std::move(line));
        line += static_cast<char>(c);
    }
    return line;
}

void discard_console_input() {}

}  // namespace rescue
