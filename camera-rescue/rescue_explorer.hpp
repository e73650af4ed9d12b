#pragma once
// camera-rescue started by Explorer (windows_rules.hpp): asks for the card's folder when none
// was dropped on it, and waits for Enter after the summary, so that its window stays open to be
// read. The console comes as functions, so that tests give a fake one.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "windows_rules.hpp"

namespace camera_rescue {

struct ExplorerConsole {
    std::function<std::optional<std::string>()> read_line;  // none: the input ended
    std::function<void(const std::string&)> write;
    std::function<void()> discard_input;                      // the keys pressed so far
    std::function<bool(const std::string&)> exists;           // a file or folder of that name
};

// The habit of the command line `words` (the program's name first) on a console with `facts`.
rescue::ExplorerHabit command_line_habit(const std::vector<std::string>& words,
                                         const rescue::ConsoleFacts& facts);

// Runs `run` on `words`, or for ask_for_folder on the names dragged or typed in (after "--", so
// that no name is taken for an option); then, unless the habit is none or the input ended, says
// "Press Enter to close this window" and waits for Enter. The result is `run`'s.
int run_with_habit(std::vector<std::string> words, rescue::ExplorerHabit habit,
                   const ExplorerConsole& console,
                   const std::function<int(std::vector<std::string>&)>& run);

// The program (main's): the command line on the process's own console.
int program_main(int argc, char** argv);

}  // namespace camera_rescue
