/*
 * Holds the Windows rules as plain text and value logic without system calls. Whatever depends on
 * the disk comes in as a function from the caller, and the console's state as a ConsoleFacts
 * value. Each function looks at its arguments alone and keeps no state between calls.
 */
#include "windows_rules.hpp"

#include <array>

namespace rescue {

// Follows the name down to its bare stem: "C:\x\aux.dc2" becomes "aux.dc2", then "aux", then
// "AUX", a device. The folder doesn't matter, nor does the extension.
bool is_windows_device_name(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        name.remove_prefix(2);  // a drive: C:NUL
    // The name up to its extension (or a colon: COM1:), without the spaces before it.
    name = name.substr(0, name.find_first_of(".:"));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
    // Exactly one digit may follow: "COM1" is a device, while "COM" and "COM10" are not.
    const std::string_view number = std::string_view(upper).substr(3);
    // Each of these takes two bytes in UTF-8, so they are compared as strings, apart from the
    // one-byte digits.
    static constexpr std::array<std::string_view, 3> superscripts{"\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
           (number == superscripts[0] || number == superscripts[1] || number == superscripts[2]);
}

std::optional<std::string> folder_before_quote(
    std::string_view argument, const std::function<bool(const std::string&)>& is_folder) {
    // A lone quote is refused, as it would leave an empty folder name.
    if (argument.size() < 2 || argument.back() != '"') return std::nullopt;
    std::string folder(argument.substr(0, argument.size() - 1));
    if (!is_folder(folder)) return std::nullopt;
    return folder;
}

bool is_own_console(const ConsoleFacts& facts) {
    // A count of 1 means that no other process, such as a shell, shares the console.
    return facts.processes == 1 && facts.input_is_console && facts.output_is_console;
}

ExplorerHabit explorer_habit(const ConsoleFacts& facts, bool arguments_given,
                             bool asks_for_information) {
    if (!is_own_console(facts) || asks_for_information) return ExplorerHabit::none;
    return arguments_given ? ExplorerHabit::wait_at_end : ExplorerHabit::ask_for_folder;
}

std::vector<std::string> typed_paths(std::string_view line,
                                     const std::function<bool(const std::string&)>& exists) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    if (line.empty()) return {};
    // Tried before splitting, so an existing path with blanks in it needs no quotes.
    if (line.find('"') == std::string_view::npos && exists(std::string(line)))
        return {std::string(line)};
    std::vector<std::string> paths;
    std::string word;
    bool quoted = false, in_word = false;
    for (const char c : line) {
        if (c == '"') {
            // Quotes only switch the meaning of blanks and are dropped, even inside a word: D:\"My
            // Card" gives the one path D:\My Card.
            quoted = !quoted;
            in_word = true;  // "" is a word, if an empty one
        } else if (is_space(c) && !quoted) {
            if (in_word) paths.push_back(std::move(word));
            // A string that was moved from has no certain content, so it is emptied before the
            // next word.
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // The last word has no blank after it. A quote left open runs to the end of the line.
    if (in_word) paths.push_back(std::move(word));
    return paths;
}

}  // namespace rescue
