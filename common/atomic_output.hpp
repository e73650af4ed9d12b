#pragma once
// Output files that appear whole or not at all, and the process set-up that goes with them:
// standard descriptors that are always open, signals that remove unfinished outputs, and inputs
// that are opened without blocking and only when they are regular files.

#include <cstdio>
#include <memory>
#include <string>

namespace rescue {

// Temporaries that the signal cleanup can know of at one time (one per open AtomicOutput); an
// output opened beyond them is still removed on failures, not on signals. Programs that keep
// many outputs open at once check their most against this.
constexpr int cleanup_registry_slots = 512;

// An output file that appears whole or not at all. The bytes go to a hidden temporary file
// beside the final one (".<final name>.<random>.part", created exclusively); commit() renames it
// onto the final name once it is complete and closed. Until then an existing file of the final
// name stays as it was, and a failure, an abandoned output or a SIGINT/SIGTERM/SIGHUP (with
// install_cleanup_handlers) removes the temporary file. When the final name is a symbolic link,
// the link stays and its final target is replaced. An existing final file keeps its permission
// bits; a new one gets 0666 less the umask, as fopen would give.
class AtomicOutput {
public:
    enum class Status { ok, cannot_create, write_failed };

    AtomicOutput() = default;
    AtomicOutput(AtomicOutput&& other) noexcept;
    AtomicOutput& operator=(AtomicOutput&& other) noexcept;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    ~AtomicOutput();  // abandons (removes the temporary) unless committed

    // Creates the hidden temporary beside final_name (beside a symbolic link's final target).
    // Refuses a final name that is a FIFO, folder or other non-regular file, an existing file
    // without write permission, an empty name (ENOENT), and a folder where no file can be
    // created: cannot_create, with errno telling why, and nothing created.
    Status open(const std::string& final_name);
    std::FILE* file() const { return file_; }  // the temporary's stream, for fwrite
    // Flushes and closes the temporary, checks both, and renames it onto the final name. On any
    // failure the temporary is removed and the final name is left as it was (write_failed).
    Status commit();
    // Closes and removes the temporary; the final name is left as it was. Does nothing when
    // nothing is open.
    void abandon();
    const std::string& temporary_name() const { return temporary_name_; }
    // The file the temporary will replace: the final name, or a link's final target.
    const std::string& target_name() const { return target_name_; }

private:
    void release_registration();

    std::FILE* file_ = nullptr;
    std::string temporary_name_;
    std::string target_name_;
    int slot_ = -1;                          // cleanup registry slot, -1 when not registered
    std::unique_ptr<char[]> registered_name_;  // absolute temporary name the signal handler sees
};

// Process-wide, async-signal-safe cleanup: every open temporary is registered; on SIGINT,
// SIGTERM and SIGHUP the handler unlinks all registered temporaries, then re-raises the signal
// with its default action. Safe with several threads each holding AtomicOutputs. A signal that
// is ignored when this is called (nohup, a background job of a shell) stays ignored.
void install_cleanup_handlers();  // also ignores SIGPIPE and SIGXFSZ

// Opens /dev/null on descriptors 0, 1, 2 that are closed.
void ensure_standard_descriptors();

// Opens an input: O_RDONLY|O_NONBLOCK|O_NOCTTY|O_CLOEXEC, fstat must be a regular file, then clears
// O_NONBLOCK and returns a FILE* ("rb"); nullptr otherwise (errno tells why; EINVAL for a file
// that is no regular file and no folder).
std::FILE* open_regular_input(const std::string& name);

}  // namespace rescue
