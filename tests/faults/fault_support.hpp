#pragma once
// Helpers for running the built programs against hostile folders: folder snapshots to prove that
// nothing was lost, runs as an unprivileged user, runs with a file size limit, and the results
// the programs are meant to produce, computed in memory from the same libraries.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "noise.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace faults {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What a folder entry holds: kind, permission bits, and the bytes or link target.
struct EntryState {
    char kind = '?';  // 'f' file, 'd' folder, 'l' symbolic link
    unsigned mode = 0;
    Bytes bytes;
    std::string target;
    friend bool operator==(const EntryState&, const EntryState&) = default;
};
using Snapshot = std::map<std::string, EntryState>;

inline Snapshot snapshot(const fs::path& root) {
    Snapshot entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& p = it->path();
        struct stat info {};
        if (lstat(p.c_str(), &info) != 0) continue;
        EntryState state;
        state.mode = info.st_mode & 07777;
        if (S_ISLNK(info.st_mode)) {
            state.kind = 'l';
            state.target = fs::read_symlink(p).string();
        } else if (S_ISDIR(info.st_mode)) {
            state.kind = 'd';
        } else if (S_ISREG(info.st_mode)) {
            state.kind = 'f';
            // Read through a copy of the rights, so that an unreadable file is still compared.
            fs::permissions(p, fs::perms::owner_read, fs::perm_options::add);
            state.bytes = test_support::read_file(p);
            fs::permissions(p, static_cast<fs::perms>(state.mode), fs::perm_options::replace);
        }
        entries[p.lexically_relative(root).string()] = state;
    }
    return entries;
}

// Every entry of `before` is still there, unchanged. Entries named in `outputs` may differ.
inline std::vector<std::string> changed_entries(const Snapshot& before, const Snapshot& after,
                                                const std::vector<std::string>& outputs = {}) {
    std::vector<std::string> changed;
    for (const auto& [name, state] : before) {
        if (std::find(outputs.begin(), outputs.end(), name) != outputs.end()) continue;
        const auto found = after.find(name);
        if (found == after.end() || !(found->second == state)) changed.push_back(name);
    }
    return changed;
}

// Names added, removed or changed between two snapshots.
inline std::vector<std::string> differences(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> names = changed_entries(before, after);
    for (const auto& entry : after)
        if (!before.count(entry.first)) names.push_back(entry.first + " (new)");
    return names;
}

inline bool running_as_root() { return geteuid() == 0; }

// Runs `program` as a user without special rights: directly when we are not root, otherwise as
// "nobody" through setpriv, after opening the folder to everyone (root reads any file, which
// would make an unreadable input meaningless). Returns false in `available` when neither works.
// `folder_rights` are the rights the folder gets for the run (by default everything).
inline test_support::ProgramRun run_unprivileged(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const test_support::TempDir& dir,
                                                 bool& available,
                                                 fs::perms folder_rights = fs::perms::all) {
    available = true;
    if (!running_as_root()) {
        fs::permissions(dir.path(), folder_rights & fs::perms::owner_all, fs::perm_options::replace);
        auto run = test_support::run_program(program, args, dir.str(), {}, 60);
        fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
        return run;
    }
    const char* setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) {
        available = false;
        return {};
    }
    fs::permissions(dir.path(), folder_rights, fs::perm_options::replace);
    std::vector<std::string> words{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                   program};
    words.insert(words.end(), args.begin(), args.end());
    auto run = test_support::run_program(setpriv, words, dir.str(), {}, 60);
    if (run.status == 127 || run.err.find("setpriv:") != std::string::npos) available = false;
    return run;
}

// Runs `program` with writes limited to `limit_bytes` per file (the disk fills up in the middle
// of the output). The limit signal is ignored, so the program sees its writes fail.
inline test_support::ProgramRun run_with_file_limit(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const test_support::TempDir& dir,
                                                    std::size_t limit_bytes) {
    std::string script = "trap '' XFSZ; ulimit -f " + std::to_string(limit_bytes / 512) +
                         " || exit 125; exec \"$0\" \"$@\"";
    std::vector<std::string> words{"-c", script, program};
    words.insert(words.end(), args.begin(), args.end());
    return test_support::run_program("/bin/sh", words, dir.str(), {}, 60);
}

// Starts `program` in `folder` with standard input on /dev/null and standard output and error
// on /dev/null, after `setup` ran in the child (it may close descriptors, set limits, ...).
// Returns the process id.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::string& folder, const std::function<void()>& setup = {}) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        if (null > 2) close(null);
        if (chdir(folder.c_str()) != 0) _exit(126);
        // As a shell starts a program: the test's own ignored SIGPIPE is not passed on.
        signal(SIGPIPE, SIG_DFL);
        if (setup) setup();
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The signals of faults (which kill can send as well), for tables of cases.
struct NamedSignal {
    int number;
    const char* name;
};
inline constexpr NamedSignal fault_signals[] = {
    {SIGABRT, "SIGABRT"}, {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},
};

// A signal's name, for test names.
inline std::string signal_name(int signal_number) {
    for (const NamedSignal& s : fault_signals)
        if (s.number == signal_number) return s.name;
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal" + std::to_string(signal_number);
    }
}

// In a child before exec, for a run that a fault signal will end: no core file, and a
// sanitizer leaves the fault signals to the program, as they are without it (its own handlers
// would report a fault and end with a status of their own).
inline void let_the_program_take_faults() {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::string options = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";
    if (const char* given = getenv("ASAN_OPTIONS")) options = std::string(given) + ":" + options;
    setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// The exit status of a started program, or 128 + signal number when a signal ended it.
inline int wait_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Runs `program` like run_program (standard input empty), with `setup` run in the child after
// standard output and error are connected to the pipes that capture them: it may close them or
// put something else in their place. Killed after `timeout_seconds` (status 128 + 9).
inline test_support::ProgramRun run_with_setup(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::string& folder,
                                               const std::function<void()>& setup,
                                               int timeout_seconds = 60) {
    return test_support::run_program(program, args, folder, {}, timeout_seconds, [&] {
        // As a shell starts a program: the test's own ignored SIGPIPE is not passed on.
        signal(SIGPIPE, SIG_DFL);
        setup();
    });
}

// Hidden temporary output files (".<name>.<random>.part") anywhere in a snapshot.
inline std::vector<std::string> temporaries(const Snapshot& entries) {
    std::vector<std::string> found;
    for (const auto& entry : entries) {
        const std::string base = fs::path(entry.first).filename().string();
        if (base.starts_with(".") && base.ends_with(".part")) found.push_back(entry.first);
    }
    return found;
}

// The byte pattern of a camera file that is neither flat nor noise: gradients and some
// saturated spots, so that a picture has distinct black and white levels.
inline Bytes pattern(std::size_t length, unsigned seed = 1) {
    Bytes bytes(length);
    test_support::Noise noise(2463534242u ^ seed);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t state = noise.next();
        const std::size_t col = i % 512, row = i / 512;
        int v = static_cast<int>((col / 2 + row) % 256) / 2 + 40 + static_cast<int>(state >> 28);
        if ((row / 16 + col / 64) % 7 == 0) v = 255;
        bytes[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
    return bytes;
}

}  // namespace faults
