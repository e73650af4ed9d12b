#pragma once
// How Windows reads names and command lines, as pure functions that every build has, so that
// they are tested everywhere; the platform layer uses them on Windows only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rescue {

// Whether Windows takes the last part of `path` ('/' and '\' separate folders) for one of its
// devices rather than a file: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, COM and LPT with
// a superscript 1, 2 or 3, in any letter case, with any extension and with spaces before it
// (aux.dc2, "nul .txt", LPT1.kdc, COM1:).
bool is_windows_device_name(std::string_view path);

// The C runtime and CommandLineToArgvW read \" as a quote, so that "D:\Card\" typed at a prompt
// reaches a program as D:\Card" (and "D:\Card\\\" as D:\Card\"). The folder meant where
// `argument` ends in a quote and the name without it is a folder (`is_folder`); none otherwise.
std::optional<std::string> folder_before_quote(
    std::string_view argument, const std::function<bool(const std::string&)>& is_folder);

// What the console a program starts on tells of who started it. Explorer (a double-click, or
// files dropped on the program) gives a console program a console window of its own, which
// closes the moment the program ends; a shell or a script shares its console with the programs
// it starts, or gives them pipes and files.
struct ConsoleFacts {
    // The processes attached to the console (GetConsoleProcessList): 1 for Explorer's window,
    // 2 or more under cmd, PowerShell or a .bat file; 0 where there is no console (a process
    // started detached, or under wine with pipes for its streams).
    unsigned processes = 0;
    bool input_is_console = false;   // standard input reads the console's keyboard
    bool output_is_console = false;  // standard output writes to the console's window
};

// Whether the console is one of the program's own with both streams on it, as Explorer gives
// it: a redirected stream (a pipe, a file) is a script's, whose console may be a hidden one of
// the program's own.
bool is_own_console(const ConsoleFacts& facts);

// What a program started by Explorer does: nothing different; ask for what to work on, then
// wait; or wait for Enter at the end, so that its window stays open to be read.
enum class ExplorerHabit { none, ask_for_folder, wait_at_end };

// The habit for these facts: none but on a console of the program's own, nor for --help or
// --version (`asks_for_information`), which are asked for at a prompt. `arguments_given`: the
// command line holds more than the program's name.
ExplorerHabit explorer_habit(const ConsoleFacts& facts, bool arguments_given,
                             bool asks_for_information);

// The paths of a line typed or dragged into a console window. A dragged name comes quoted where
// it holds a space ("D:\My Card"), a drive with its backslash (D:\), several names separated
// by spaces; Windows names hold no quotes, so quotes only group. An unquoted line that names a
// file or folder (`exists`) as a whole is that one name (a name with spaces typed by hand).
std::vector<std::string> typed_paths(std::string_view line,
                                     const std::function<bool(const std::string&)>& exists);

}  // namespace rescue
