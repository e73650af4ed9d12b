#pragma once
// Output files that appear whole or not at all, and the process set-up that goes with them:
// standard descriptors that are always open, signals that remove unfinished outputs, and inputs
// that are opened without blocking and only when they are regular files. atomic_output.cpp is
// the POSIX implementation, atomic_output_windows.cpp the Windows one (see the notes there).

#include <signal.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <time.h>

namespace rescue {

// Temporaries that the signal cleanup can know of at one time (one per open AtomicOutput); an
// output opened beyond them is still removed on failures, not on signals. Programs that keep
// many outputs open at once check their most against this.
constexpr int cleanup_registry_slots = 512;

// What commit() may put its file in place of.
enum class FinalName {
    // A symbolic link at the final name stays and its final target is replaced; any regular file
    // there is replaced. (The single programs: a link the user made on purpose is honoured.) A
    // link whose final target has a camera file's name (.dc2 .img .cmt .kdc) is refused: the
    // camera file is never replaced.
    follow_links,
    // Nothing may be at the final name when the file is put in place: if anything appeared there
    // since open(), commit() fails with EEXIST and replaces nothing.
    must_be_new,
    // Whatever is at the final name is replaced by name: a link is replaced itself, never
    // written through to its target.
    replace_itself,
};

// An output file that appears whole or not at all. The bytes go to a hidden temporary file
// beside the final one (".<final name>.<random>.part", created exclusively); commit() renames it
// onto the final name once it is complete and closed. Until then an existing file of the final
// name stays as it was, and a failure, an abandoned output or an ending signal (with
// install_cleanup_handlers, or remove_temporaries_for_exit) removes the temporary file. The
// temporary is named, written, renamed and removed relative to its folder's descriptor, so a
// final name that fits the system's path limit always works. An existing final file keeps its
// permission bits; a new one gets 0666 less the umask, as fopen would give.
class AtomicOutput {
public:
    enum class Status { ok, cannot_create, write_failed };

    AtomicOutput() = default;
    AtomicOutput(AtomicOutput&& other) noexcept;
    AtomicOutput& operator=(AtomicOutput&& other) noexcept;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    ~AtomicOutput();  // abandons (removes the temporary) unless committed

    // Creates the hidden temporary beside final_name (beside a symbolic link's final target when
    // links are followed). Refuses a final name that is a FIFO, folder or other non-regular file,
    // an existing file without write permission, an empty name (ENOENT), an existing name when
    // it must be new (EEXIST), a followed link that leads to a camera file (EPERM), and a folder
    // where no file can be created: cannot_create, with errno telling why, and nothing created.
    Status open(const std::string& final_name, FinalName mode = FinalName::follow_links);
    std::FILE* file() const { return file_; }  // the temporary's stream, for fwrite
    // Flushes and closes the temporary, checks both, and renames it onto the final name. On any
    // failure the temporary is removed and the final name is left as it was (write_failed, with
    // errno telling why: EEXIST when a name that had to be new was taken meanwhile). With a
    // modification time, the temporary gets it (its access time stays) after its last byte and
    // before the rename, so the file never shows under the final name with another date; a file
    // system that refuses the time fails the commit.
    Status commit(std::optional<timespec> modification_time = std::nullopt);
    // Closes and removes the temporary; the final name is left as it was. Does nothing when
    // nothing is open.
    void abandon();
    // The temporary's path: its folder as given, then its own name.
    const std::string& temporary_name() const { return temporary_name_; }
    // The file the temporary will replace: the final name, or a link's final target.
    const std::string& target_name() const { return target_name_; }

    // What the signal cleanup knows of an open temporary: its folder and its name there (on
    // Windows its whole name as the system takes it).
    struct Registered {
#ifdef _WIN32
        std::wstring path;
#else
        int folder = -1;
        char name[256] = {};
#endif
    };

private:
    void release();

    std::FILE* file_ = nullptr;
    FinalName mode_ = FinalName::follow_links;
    std::string temporary_name_;
    std::string target_name_;
    std::string final_base_;  // the final name within its folder
    int slot_ = -1;           // cleanup registry slot, -1 when not registered
    // The folder's descriptor and the temporary's name in it, as the signal cleanup sees them.
    std::unique_ptr<Registered> registered_;
};

#ifndef _WIN32
// The signals that end a process by default and that may come from outside it (a terminal, kill,
// a timer): hang-up, interrupt, quit, terminate, the user, alarm, profiling and CPU-limit signals
// and the real-time ones. Faults of the program itself (SIGSEGV, SIGABRT...) are not among them.
sigset_t ending_signals();

// The signals of faults (abort, a bad memory access, arithmetic, an illegal instruction, a trap,
// a bad system call), which also end a process by default, with a core dump, and which kill can
// send too. They arrive on the thread that faulted, so they can't be waited for on a thread of
// their own: they need handlers.
sigset_t fault_signals();

// Handlers for the fault signals whose action is the default when this is called: they remove
// every registered temporary (waiting at most a second for opens on other threads), then end
// the process by the signal with its default action. Handlers in place (a sanitizer's) stay.
void install_fault_handlers();
#endif

// Process-wide, async-signal-safe cleanup: every open temporary is registered; on each ending
// signal and each fault signal whose action is the default when this is called, the handler
// unlinks all registered temporaries, then re-raises the signal with its default action (a core
// dump stays as it would be). Safe with several threads each holding AtomicOutputs. A signal
// that is ignored or handled when this is called (nohup, a background job of a shell, a
// profiler, a sanitizer) keeps its action.
// On Windows a console control handler does the same for Ctrl-C and Ctrl-Break (ending the
// process with 128 + SIGINT, 130) and for a closed console window, a log-off or a shut-down (128
// + SIGHUP, 129); Ctrl-C stays ignored where the process started with it ignored.
void install_cleanup_handlers();  // also ignores SIGPIPE and SIGXFSZ

// The same cleanup for a program that takes its signals on a thread of its own (sigwait) rather
// than in handlers: removes every registered temporary, and every later open() fails (EINTR),
// so that nothing is created between this and the end of the process. Async-signal-safe.
void remove_temporaries_for_exit();

// Ends the process by `signal_number` with its default action, as if it had never been caught
// (the exit status a shell shows stays 128 + the number; on Windows the exit status is that).
[[noreturn]] void end_by_signal(int signal_number);

// Whether a file name is one that AtomicOutput gives its temporaries (".<name>.<12 hex>.part").
bool is_temporary_name(std::string_view name);

// Opens /dev/null on descriptors 0, 1, 2 that are closed. Returns which were closed: bit 1 << fd.
// On Windows (NUL for a missing one) it also puts all three into binary mode, so that the
// console text and anything written to standard output are the same bytes as elsewhere.
int ensure_standard_descriptors();

// Opens an input: O_RDONLY|O_NONBLOCK|O_NOCTTY|O_CLOEXEC, fstat must be a regular file, then clears
// O_NONBLOCK and returns a FILE* ("rb"); nullptr otherwise (errno tells why; EINVAL for a file
// that is no regular file and no folder). On Windows: a file on a disk, not a folder or device.
std::FILE* open_regular_input(const std::string& name);

}  // namespace rescue
