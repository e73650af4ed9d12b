/*
 * Answers the platform questions with the wide Win32 calls, turning UTF-8 names to UTF-16 on the
 * way in and back on the way out. Questions about files and folders go through a handle opened
 * with the least access that answers them, and the handle is closed before the function returns.
 * System errors become errno values, read before any clean-up call can replace the last error.
 * Address space limits, malloc arenas and broken pipe signals have no counterpart here, so those
 * functions do nothing or give none.
 */
#include "platform.hpp"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "windows_names.hpp"
#include "windows_rules.hpp"

namespace rescue {

using windows::set_errno_from_last_error;
using windows::system_name;

// Prefers the wide command line and ignores argc and argv unless splitting it fails; then the
// narrow arguments are copied as they are, a null one as an empty string.
ProgramArguments::ProgramArguments(int argc, char** argv) {
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        for (int i = 0; i < count; ++i) words_.push_back(windows::utf8(wide[i]));
        LocalFree(wide);
    } else {
        for (int i = 0; i < argc; ++i) words_.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    // Only once words_ is complete: adding a word can move the strings, and a short string's
    // characters move with it, which would leave earlier pointers dangling. words_ must not change
    // afterwards.
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
    argc_ = static_cast<int>(words_.size());
    argv_ = pointers_.data();
}

std::filesystem::path file_path(std::string_view name) {
    return std::filesystem::path(windows::wide(name));
}

std::string path_text(const std::filesystem::path& path) { return windows::utf8(path.native()); }

bool is_progress_terminal(std::FILE* stream) {
    // A console, not any character device: _isatty() is also true for NUL.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode fails for files, pipes and NUL, so it serves as the test for a console.
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<timespec> modification_time(std::FILE* file) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    FILETIME written {};
    if (handle == INVALID_HANDLE_VALUE || GetFileTime(handle, nullptr, nullptr, &written) == 0)
        return std::nullopt;
    // 100-nanosecond steps since 1601-01-01, to seconds and nanoseconds since 1970-01-01.
    const auto ticks = static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) |
                                                 written.dwLowDateTime) -
                       std::int64_t{116444736000000000};
    std::int64_t seconds = ticks / 10000000, rest = ticks % 10000000;
    // Division rounds toward zero, so a time before 1970 leaves a negative rest, which tv_nsec may
    // not be. One tick before 1970 gives 0 seconds and rest -1, and becomes second -1 with rest
    // 9999999, or 999999900 nanoseconds.
    if (rest < 0) {
        --seconds;
        rest += 10000000;
    }
    timespec time {};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = static_cast<long>(rest * 100);
    return time;
}

bool can_create_in_folder(const std::string& folder) {
    // Asks for the right to add a file without creating one: the system checks the rights as it
    // opens the folder. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all.
    const HANDLE handle =
        CreateFileW(system_name(folder).c_str(), FILE_ADD_FILE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD flags = 0;
    // The folder's rights say nothing about a write-protected disk, so the volume is asked as
    // well. When it can't answer, the result rests on the rights alone.
    const bool read_only_disk =
        GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) !=
            0 &&
        (flags & FILE_READ_ONLY_VOLUME) != 0;
    CloseHandle(handle);
    return !read_only_disk;
}

void ignore_broken_pipe_signals() {}

void share_one_malloc_arena() {}

std::optional<std::uint64_t> address_space_left() { return std::nullopt; }

// The std::thread keeps the work itself, and joinable() tells whether a thread was started and not
// yet joined.
struct SizedThread::State {
    std::thread thread;
};

SizedThread::SizedThread() : state_(std::make_unique<State>()) {}
SizedThread::SizedThread(SizedThread&& other) noexcept = default;
SizedThread::~SizedThread() { join(); }

// The stack size goes unused, since std::thread has no way to set one.
int SizedThread::start(std::function<void()> work, std::size_t) {
    if (state_ == nullptr || state_->thread.joinable()) return EINVAL;
    try {
        state_->thread = std::thread(std::move(work));
    } catch (const std::system_error& error) {
        // 0 would read as success, so an error without a number becomes EAGAIN.
        return error.code().value() != 0 ? error.code().value() : EAGAIN;
    }
    return 0;
}

void SizedThread::join() {
    if (state_ != nullptr && state_->thread.joinable()) state_->thread.join();
}

int file_status(const std::string& name, bool follow_links, FileStatus& status) {
    // The reparse flag opens a link itself instead of its target; the backup flag lets folders be
    // opened too.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Reading attributes with full sharing asks for no access to the contents, so a file that
    // another program has open can still be looked at.
    const HANDLE handle =
        CreateFileW(system_name(name).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return set_errno_from_last_error();
    BY_HANDLE_FILE_INFORMATION info {};
    const DWORD kind = GetFileType(handle);
    int error = 0;
    if (kind != FILE_TYPE_DISK) {
        status = {};  // a device or a pipe
    } else if (GetFileInformationByHandle(handle, &info) == 0) {
        // Kept in a variable because CloseHandle below may change the last error.
        error = set_errno_from_last_error();
    } else {
        // Only symbolic links and mount points (junctions) count as links. Reparse points with
        // other tags are typed by their folder attribute, like ordinary entries.
        FILE_ATTRIBUTE_TAG_INFO tag {};
        const bool link = !follow_links &&
                          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                          GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag,
                                                       sizeof tag) != 0 &&
                          (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
                           tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
        // Link comes first: a link to a folder carries the folder attribute as well.
        status.type = link ? FileType::link
                      : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::folder
                                                                                 : FileType::regular;
        // Sizes and indexes come in 32-bit halves: high 1 and low 0 make 4294967296.
        status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        status.device = info.dwVolumeSerialNumber;
        status.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    }
    CloseHandle(handle);
    return error;
}

bool is_device_name(std::string_view name) { return is_windows_device_name(name); }

std::string input_argument(std::string argument) {
    // A name that can't be looked up counts as no folder, and the argument then stays as given.
    std::optional<std::string> folder = folder_before_quote(argument, [](const std::string& name) {
        FileStatus status;
        return file_status(name, true, status) == 0 && status.type == FileType::folder;
    });
    return folder ? std::move(*folder) : std::move(argument);
}

FolderNames list_folder(const std::string& folder) {
    FolderNames listing;
    // The search takes a pattern, not a folder: "Card" becomes "Card\*". An empty name stands for
    // the current folder, and also keeps pattern.back() off an empty string.
    std::wstring pattern = system_name(folder.empty() ? std::string(".") : folder);
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found {};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        // A search that finds no file at all leaves both error fields 0, so the caller sees an
        // empty folder.
        const DWORD error = GetLastError();
        // The root of an empty drive has not even "." and "..".
        if (error != ERROR_FILE_NOT_FOUND) listing.open_error = windows::errno_of(error);
        return listing;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") listing.names.push_back(windows::utf8(name));
    } while (FindNextFileW(search, &found) != 0);
    // FindNextFileW returns 0 at the end and on failure alike. The names gathered before a failure
    // stay in the listing.
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES)
        listing.read_error = windows::errno_of(error);
    FindClose(search);
    return listing;
}

ConsoleFacts console_facts() {
    ConsoleFacts facts;
    // With more processes than room for their numbers, the count alone comes back.
    DWORD processes[4];
    // A failed call gives 0, which is_own_console() does not take for a console of its own.
    facts.processes = GetConsoleProcessList(processes, 4);
    DWORD mode = 0;
    // `mode` is thrown away; only the call's success counts, and a redirected stream makes it
    // fail.
    facts.input_is_console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    facts.output_is_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    return facts;
}

void show_utf8_on_own_console() {
    SetConsoleOutputCP(CP_UTF8);
    // The C runtime writes an unbuffered stream to the console a byte at a time, which the
    // console can't read as UTF-8 (U+FFFD for each byte of a character beyond ASCII): buffered,
    // each text goes whole at its flush.
    std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{1} << 16);
    // Holds 65536 bytes; more text than that between two flushes goes out in pieces.
    std::setvbuf(stderr, nullptr, _IOFBF, std::size_t{1} << 16);
}

std::optional<std::string> read_console_line() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // A line longer than the buffer comes in several reads. It is converted only once it is whole,
    // so a surrogate pair split between two reads still becomes one character.
    std::wstring line;
    while (line.empty() || line.back() != L'\n') {
        wchar_t buffer[1024];
        DWORD got = 0;
        // Nothing read: the console went, or Ctrl-C (whose handler ends the process).
        if (ReadConsoleW(input, buffer, 1024, &got, nullptr) == 0 || got == 0) return std::nullopt;
        line.append(buffer, got);
    }
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    // Ctrl-Z at the start of a line ends the input, as the C runtime reads a console.
    if (!line.empty() && line.front() == L'\x1a') return std::nullopt;
    // Just Enter gives an empty string, which differs from none.
    return windows::utf8(line);
}

void discard_console_input() { FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE)); }

}  // namespace rescue
