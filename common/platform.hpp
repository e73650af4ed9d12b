#pragma once
// What the programs need from the operating system beyond the C++ library, where POSIX systems
// and Windows differ: the command line, file names, file status and folder listings, the
// console, and file times. platform_posix.cpp and platform_windows.cpp implement it; the build
// picks one.
//
// File names are UTF-8 strings everywhere in the programs. On POSIX systems they are the bytes
// the system gives; on Windows they are converted to and from the system's UTF-16 names at this
// layer, so that names in any script work.

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "windows_rules.hpp"

namespace rescue {

// The program's arguments as UTF-8. On POSIX systems the arguments as given, not copied (a copy
// would cost a short run its first heap pages); on Windows taken from the wide command line (the
// narrow one holds only the characters of the local code page) into `words_`.
class ProgramArguments {
public:
    ProgramArguments(int argc, char** argv);
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    int argc() const { return argc_; }
    char** argv() { return argv_; }  // argc() pointers, then a null pointer
    std::span<char*> span() { return {argv_, static_cast<std::size_t>(argc_)}; }

private:
    int argc_ = 0;
    char** argv_ = nullptr;
    std::vector<std::string> words_;  // Windows only
    std::vector<char*> pointers_;
};

// A std::filesystem path of a UTF-8 file name, and the UTF-8 name of a path.
std::filesystem::path file_path(std::string_view name);
std::string path_text(const std::filesystem::path& path);

// Whether a character separates folders in a file name: '/', and on Windows also '\'.
constexpr bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Whether the stream is a terminal that takes a progress line's control sequences (carriage
// return, erase to the end of the line). On Windows: a console, which this switches to them
// (its virtual terminal mode, Windows 10 and later; false where the console can't).
bool is_progress_terminal(std::FILE* stream);

// The modification time of an open file; none when the system can't tell.
std::optional<timespec> modification_time(std::FILE* file);

// Whether a new file may be created in `folder` (the caller's rights and a writable disk).
bool can_create_in_folder(const std::string& folder);

// A console reader that went away, or a file size limit, shows as a failed write rather than
// ending the process (SIGPIPE and SIGXFSZ ignored; Windows has neither).
void ignore_broken_pipe_signals();

// Keeps the address space that each thread of a run reserves small: glibc reserves 64 MiB (and
// for a moment 128 MiB) for each thread's own malloc arena; this makes every thread share the
// main one (a run's threads allocate little once they have their working storage). Call it
// before any thread is started. Does nothing where the C library has no such arenas.
void share_one_malloc_arena();

// The address space the process may still take (its limit, `ulimit -v`, less what it has
// taken); none when it has no limit or the system can't tell (Windows: none).
std::optional<std::uint64_t> address_space_left();

// A thread with a stack of a given size: std::thread takes the system's default, which on Linux
// is the stack limit (`ulimit -s`, mostly 8 MiB of address space a thread). On Windows the
// stack stays the program's default (1 MiB reserved, or what the linker set).
class SizedThread {
public:
    SizedThread();
    SizedThread(SizedThread&& other) noexcept;
    SizedThread& operator=(SizedThread&& other) = delete;
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;
    ~SizedThread();  // joins a thread that was started

    // Starts `work` on a new thread with a stack of at least `stack_bytes`. 0, or the errno
    // value that tells why the thread could not start (EAGAIN: not enough memory or threads).
    int start(std::function<void()> work, std::size_t stack_bytes);
    // Waits for the thread's end; does nothing when none was started or it was joined.
    void join();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// What a name leads to.
enum class FileType { regular, folder, link, other };

struct FileStatus {
    FileType type = FileType::other;
    std::uint64_t size = 0;
    // The file's identity, the same for every name it is reached by: device and inode number,
    // on Windows the volume's serial number and the file index.
    std::uint64_t device = 0, index = 0;
};

// The status of `name`, following symbolic links or not (then a link is FileType::link). 0, or
// the errno value that tells why there is none (ENOENT, ELOOP for a link loop, ...).
int file_status(const std::string& name, bool follow_links, FileStatus& status);

// Whether a name leads to one of the system's devices rather than a file: on Windows CON, NUL,
// aux.dc2, LPT1.kdc and the like (is_windows_device_name); elsewhere never.
bool is_device_name(std::string_view name);

// A file or folder argument as meant: on Windows, a folder named with a backslash before its
// closing quote ("D:\Card\", which comes as D:\Card") is that folder (folder_before_quote);
// anything else, and everything elsewhere, as given.
std::string input_argument(std::string argument);

// The names in a folder, "." and ".." left out, in the order the system gives them.
struct FolderNames {
    int open_error = 0;  // errno value when the folder could not be opened
    int read_error = 0;  // errno value when the listing broke off; `names` holds what came
    std::vector<std::string> names;
};
FolderNames list_folder(const std::string& folder);

// The console the process started on (windows_rules.hpp). Elsewhere than on Windows no facts at
// all: a terminal is never a window of the program's own.
ConsoleFacts console_facts();

// The console as a program started by Explorer uses it (Windows; elsewhere standard input and
// output, which nothing there uses this way). Shows the UTF-8 text of the standard streams as
// such (the console is the program's own, and closes with it); call it before they are used.
// Their text then appears at each flush.
void show_utf8_on_own_console();
// A line typed at the console, without its line end: read as UTF-16 (names in any script),
// given as UTF-8. None at the end of the input (Ctrl-Z, a closed console) or a failed read.
std::optional<std::string> read_console_line();
// Forgets the keys pressed so far (an Enter pressed during a run is no answer to what follows).
void discard_console_input();

}  // namespace rescue
