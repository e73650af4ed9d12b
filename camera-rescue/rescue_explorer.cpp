#include "rescue_explorer.hpp"

#include <algorithm>
#include <cstdio>

#include "platform.hpp"
#include "png.hpp"
#include "rescue_options.hpp"
#include "rescue_run.hpp"
#include "rescue_texts.hpp"

namespace camera_rescue {
namespace {

constexpr std::string_view drag_request =
    "Drag the card's folder into this window and press Enter.\n";

// The names dragged or typed in, each one there; none when the input ended first. A line
// without any, or with a name that is not there, is asked for again.
std::optional<std::vector<std::string>> ask_for_paths(const ExplorerConsole& console) {
    console.write(
        "camera-rescue turns a card's Kodak DC20, DC120, DC50 and DC40 camera files into "
        "pictures.\n" +
        std::string(drag_request));
    for (;;) {
        const std::optional<std::string> line = console.read_line();
        if (!line) return std::nullopt;
        std::vector<std::string> paths = rescue::typed_paths(*line, console.exists);
        const auto missing = std::find_if(paths.begin(), paths.end(), [&](const std::string& path) {
            return !console.exists(path);
        });
        if (!paths.empty() && missing == paths.end()) return paths;
        console.write(paths.empty() ? "Nothing was dragged in.\n" + std::string(drag_request)
                                    : "There is no file or folder " + shown_name(*missing) +
                                          ".\n" + std::string(drag_request));
    }
}

}  // namespace

rescue::ExplorerHabit command_line_habit(const std::vector<std::string>& words,
                                         const rescue::ConsoleFacts& facts) {
    const ParsedCommandLine parsed = parse_command_line(words, conversion::png_available());
    const bool asks_for_information = !parsed.options && parsed.exit_status == 0;
    return rescue::explorer_habit(facts, words.size() > 1, asks_for_information);
}

int run_with_habit(std::vector<std::string> words, rescue::ExplorerHabit habit,
                   const ExplorerConsole& console,
                   const std::function<int(std::vector<std::string>&)>& run) {
    if (habit == rescue::ExplorerHabit::none) return run(words);
    if (habit == rescue::ExplorerHabit::ask_for_folder) {
        std::optional<std::vector<std::string>> paths = ask_for_paths(console);
        if (!paths) return run(words);  // as without them: no file or folder given
        words.resize(std::min<std::size_t>(words.size(), 1));
        words.emplace_back("--");
        words.insert(words.end(), paths->begin(), paths->end());
    }
    const int status = run(words);
    // A key pressed during the run is no answer: the window stays until Enter is pressed now.
    console.discard_input();
    console.write("\nPress Enter to close this window.");
    (void)console.read_line();
    return status;
}

int program_main(int argc, char** argv) {
    const rescue::ConsoleFacts facts = rescue::console_facts();
    // The command line as it is, not even copied, unless the console is the program's own.
    if (!rescue::is_own_console(facts)) return rescue_main(argc, argv);
    std::vector<std::string> words(argv, argv + argc);
    const rescue::ExplorerHabit habit = command_line_habit(words, facts);
    if (habit != rescue::ExplorerHabit::none) rescue::show_utf8_on_own_console();
    const ExplorerConsole console{
        rescue::read_console_line,
        [](const std::string& text) {
            std::fflush(stderr);  // what the run said there comes first
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        },
        rescue::discard_console_input,
        [](const std::string& name) {
            rescue::FileStatus status;
            return rescue::file_status(name, true, status) == 0;
        },
    };
    return run_with_habit(std::move(words), habit, console, [](std::vector<std::string>& given) {
        std::vector<char*> pointers;
        for (std::string& word : given) pointers.push_back(word.data());
        pointers.push_back(nullptr);
        return rescue_main(static_cast<int>(given.size()), pointers.data());
    });
}

}  // namespace camera_rescue
