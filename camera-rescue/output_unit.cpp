#include "output_unit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace rescue {
namespace {

// The registry of temporary names that a signal must remove. Each slot owns a fixed buffer, so
// the handler never reads freed memory: a slot is claimed, its name written, then published.
constexpr std::size_t slot_count = 512;
constexpr std::size_t name_limit = 4096;
struct Slot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> published{false};
    std::array<char, name_limit> name{};
};
std::array<Slot, slot_count> slots;  // process-wide by nature: signal handlers reach only this

int claim_slot(const std::string& name) {
    if (name.size() >= name_limit) return -1;
    for (std::size_t i = 0; i < slot_count; ++i) {
        bool expected = false;
        if (slots[i].claimed.compare_exchange_strong(expected, true)) {
            std::memcpy(slots[i].name.data(), name.c_str(), name.size() + 1);
            slots[i].published.store(true);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot < 0) return;
    slots[static_cast<std::size_t>(slot)].published.store(false);
    slots[static_cast<std::size_t>(slot)].claimed.store(false);
}

// Read once before main, while the process has a single thread: umask can only be read by
// setting it, which would race with other threads creating files.
const mode_t process_umask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

void cleanup_and_reraise(int signal_number) {
    remove_registered_temporaries();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void remove_registered_temporaries() {
    for (auto& slot : slots)
        if (slot.published.load()) ::unlink(slot.name.data());
}

AtomicOutput::Status AtomicOutput::open(const std::string& final_name) {
    abandon();
    const std::size_t slash = final_name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : final_name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_name : final_name.substr(slash + 1);
    std::string pattern = folder + "." + base + ".part-XXXXXX";
    // Registered before it exists, so that no moment has a file that a signal would leave.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Status::cannot_create;
    slot_ = claim_slot(pattern);
    temporary_ = pattern;
    final_ = final_name;
    ::fchmod(fd, 0666 & ~process_umask);  // mkostemp makes it 0600; outputs get the usual rights
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int saved = errno;
        ::close(fd);
        abandon();
        errno = saved;
        return Status::cannot_create;
    }
    return Status::ok;
}

AtomicOutput::Status AtomicOutput::commit() {
    if (file_ == nullptr) return Status::write_failed;
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed || ::rename(temporary_.c_str(), final_.c_str()) != 0) {
        const int saved = errno;
        abandon();
        errno = saved;
        return Status::write_failed;
    }
    release_slot(slot_);
    slot_ = -1;
    temporary_.clear();
    return Status::ok;
}

void AtomicOutput::abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    release_slot(slot_);
    slot_ = -1;
    temporary_.clear();
}

void install_cleanup_handlers() {
    struct sigaction action {};
    action.sa_handler = cleanup_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

void ensure_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) ::close(opened);
        }
}

std::FILE* open_regular_input(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace rescue
