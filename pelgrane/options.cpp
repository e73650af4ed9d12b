/*
 * Turns the words of a command line or of a typed line into changes to a ConversionSettings, and
 * builds the console texts as strings. read_typed_line and split_typed_line yield words in the
 * layout parse_options expects, with entry 0 as a slot it skips. Numeric values all pass through
 * decimal_value, and int32_value adds truncation and clamping for the integer settings. Nothing is
 * kept between calls, and a setting that no word mentions keeps the value the caller passed in.
 */
#include "options.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace pelgrane {
namespace {

// White space as the C library's "%s" scan and number conversion skip it (C locale).
bool is_white(char c) {
    // Direct comparisons keep the result independent of the locale and valid for negative char
    // values, which std::isspace doesn't accept.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Formats in two passes: the first only measures, the second writes. The first pass uses up args,
// so the second needs the copy made beforehand. The size passed includes one extra byte because
// vsnprintf ends with a NUL, which lands on the string's own terminator. A failed measurement
// gives an empty string.
__attribute__((format(printf, 1, 2))) std::string printf_string(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// The number is padded to at least three characters, never cut: 7 gives "dc_007" and 1234 gives
// "dc_1234".
std::string series_stem(std::int32_t number) { return printf_string("dc_%03d", number); }

// The name in a typed word: leading white space skipped, ends at the next white space.
std::string scanned_name(std::string_view word) {
    std::size_t first = 0;
    while (first < word.size() && is_white(word[first])) ++first;
    std::size_t last = first;
    while (last < word.size() && !is_white(word[last])) ++last;
    // " a.dc2 b" gives "a.dc2"; a word of white space alone would give an empty name, which
    // parse_options rules out with all_white first.
    return std::string(word.substr(first, last - first));
}

// Also true for an empty word, so parse_options doesn't let one erase a name already set.
bool all_white(std::string_view word) {
    for (char c : word)
        if (!is_white(c)) return false;
    return true;
}

}  // namespace

// Finds the longest decimal prefix by hand and gives strtod only that, which is how "0x10" yields
// 0 and "inf" never reaches it.
double decimal_value(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_white(text[at])) ++at;
    const std::size_t start = at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // Digits on both sides of the point share one count, so "5." and ".5" are numbers while "."
    // and "-" give 0.
    std::size_t digits = 0;
    while (at < text.size() && is_digit(text[at])) ++at, ++digits;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && is_digit(text[at])) ++at, ++digits;
    }
    if (digits == 0) return 0.0;
    // An exponent counts only when at least one digit follows the "e" and its sign.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        // A separate index looks ahead, so an incomplete exponent leaves the end of the number
        // before the "e": "2e+" reads as 2, "1.5e2x" as 150.
        std::size_t exp = at + 1;
        if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) ++exp;
        if (exp < text.size() && is_digit(text[exp])) {
            while (exp < text.size() && is_digit(text[exp])) ++exp;
            at = exp;
        }
    }
    // The prefix is plain decimal, so strtod reads all of it and rounds it correctly; a value
    // beyond the double range comes back as an infinity.
    const std::string number(text.substr(start, at - start));
    return std::strtod(number.c_str(), nullptr);
}

std::int32_t int32_value(std::string_view text) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    // The limits are compared as doubles before the cast, since converting an out-of-range double
    // to an integer is undefined. Both limits are exact in a double, and infinities are caught
    // here too: "3000000000" gives 2147483647, "-2.9" gives -2.
    const double value = decimal_value(text);
    if (value >= static_cast<double>(high)) return high;
    if (value <= static_cast<double>(low)) return low;
    return static_cast<std::int32_t>(value);  // in range: truncates toward zero
}

ParseOutcome parse_options(std::span<const std::string> words, ConversionSettings& settings,
                           OptionSource source) {
    ParseOutcome outcome;
    // The test comes before the decrement, so i runs from size - 1 down to 1 and the body is
    // skipped for zero or one word. With "-r1 -r2", -r2 is applied first and -r1 then replaces it.
    for (std::size_t i = words.size(); i-- > 1;) {
        const std::string& word = words[i];
        if (word.empty() || word[0] != '-') {
            if (all_white(word)) continue;
            settings.input_name = source == OptionSource::command_line ? word : scanned_name(word);
            outcome.name = NameSource::given;
            continue;
        }
        if (word.size() < 2) continue;  // a lone "-"
        // A value must be attached to its letter. A bare "-r" has an empty value, which
        // decimal_value turns into 0.
        const std::string_view value = std::string_view(word).substr(2);
        const char letter = word[1];
        if (is_digit(letter)) {
            // The digit is part of the number, so the value starts one character earlier than for
            // a letter option: "-12" gives start number 12 and the name "dc_012", without an
            // extension.
            settings.start_number = int32_value(std::string_view(word).substr(1));
            settings.input_name = series_stem(settings.start_number);
            outcome.name = NameSource::built;
            continue;
        }
        // Only a to z are folded to upper case; other characters, such as "?", reach the switch
        // unchanged.
        switch (letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter) {
        case '?':
        case 'H':
            ++outcome.help_requests;
            // As the scan runs from right to left, words to the right of "-h" have already been
            // applied here and those to its left never are.
            if (source == OptionSource::command_line) return outcome;
            break;
        case 'A': settings.batch_mode = true; break;
        case 'B': settings.blue_factor = static_cast<float>(decimal_value(value)); break;
        case 'C':
            // The low 8 bits of the 32-bit value: -c300 gives 44, -c-1 gives 255.
            settings.highlight_threshold =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(int32_value(value)));
            break;
        case 'G': settings.green_factor = static_cast<float>(decimal_value(value)); break;
        case 'N': settings.norm_percent = static_cast<float>(decimal_value(value)); break;
        case 'O': settings.opt_lev = int32_value(value); break;
        case 'R': settings.red_factor = static_cast<float>(decimal_value(value)); break;
        case 'S': settings.saturation = static_cast<float>(decimal_value(value)); break;
        case 'V': settings.gamma_value = static_cast<float>(decimal_value(value)); break;
        case 'X':
            settings.start_number = int32_value(value);
            settings.input_name = series_stem(settings.start_number) + ".dc2";
            outcome.name = NameSource::built;
            break;
        default: break;  // unknown letters are ignored
        }
    }
    return outcome;
}

std::vector<std::string> split_typed_line(std::string_view line) {
    // Cut the line as the prompt's word table does: the space before each word start becomes a
    // terminator, so the spaces of a longer run stay at the end of the word before it.
    std::string buffer(line);
    std::vector<std::size_t> starts{0};  // entry 0: the program-name slot
    // The first word shares offset 0 with the program-name slot unless the line starts with a
    // space. "a b" gives "a", "a", "b"; " a" gives an empty slot and "a". An empty line gives two
    // empty words, and parse_options ignores the second.
    if (buffer.empty() || buffer[0] != ' ') starts.push_back(0);
    for (std::size_t i = 1; i < buffer.size(); ++i) {
        if (buffer[i] != ' ' && buffer[i - 1] == ' ') {
            // Only the last space of a run is replaced, so "a  b" yields "a " and "b";
            // scanned_name later drops the trailing space from a file name.
            buffer[i - 1] = '\0';
            starts.push_back(i);
        }
    }
    std::vector<std::string> words;
    words.reserve(starts.size());
    // Each copy runs from its start to the next NUL, which is either a terminator placed above or
    // the end of the buffer.
    for (std::size_t start : starts) words.emplace_back(buffer.c_str() + start);
    return words;
}

std::optional<std::string> read_typed_line(std::FILE* input) {
    std::string line;
    bool read_any = false;
    // When the limit ends the loop, the rest of the line, its newline included, stays in the
    // stream for the next call.
    while (line.size() < typed_line_chunk) {
        // Kept as an int so that EOF stays distinct from a byte of value 255.
        const int c = std::getc(input);
        if (c == EOF) break;
        read_any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    // An empty line has still read its newline, so it returns an empty string and not nullopt.
    if (!read_any) return std::nullopt;
    if (const auto nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    return line;
}

// Ends with the "-h" line, and help_text continues the list from there; its nine leading spaces
// line up with the text after "options: ".
std::string banner_text() {
    std::string text = "\npelgrane converts Kodak DC20 raw data files to Targa24 image files \n";
    text += printf_string("\nAuthor: the pelgrane maintainers <pelgrane@example.invalid>  %s",
                          "(Version 1.40 [OS/2] / Mar 98)");
    text += "\n        based on an earlier DC20 raw file converter and the work of its author";
    text += "\n        rebuilt in portable C++ by the pelgrane maintainers\n";
    text += "\ncommand line parameters: [filename] [-options]\n";
    text += "\noptions: ";
    text += "-h : help (shows all options)\n";
    return text;
}

std::string help_text() {
    std::string text = banner_text();
    text += "         -a : convert all dc_xxx.dc2 files in the current directory\n";
    text += "         -b<val> : set blue factor to <val>\n";
    text += "         -g<val> : set green factor to <val>\n";
    text += "         -n<val> : set norm_percentage to <val>\n";
    text += "         -o<lev> : optimize (level= 0..10)\n";
    text += "         -r<val> : set red factor to <val>\n";
    text += "         -s<val> : set saturation to <val>\n";
    text += "         -v<val> : set gamma value to <val>\n";
    text += "         -x<val> : start with file dc_<val>.dc2\n";
    text += "\n";
    text += "More about pelgrane: see its README, which lists every option and message.\n";
    text += "Questions and reports: pelgrane@example.invalid\n";
    return text;
}

std::string settings_text(const ConversionSettings& settings) {
    std::string text = "\n";
    text += printf_string("red factor= %4.2f, green factor= %4.2f, blue factor = %4.2f\n",
                          static_cast<double>(settings.red_factor),
                          static_cast<double>(settings.green_factor),
                          static_cast<double>(settings.blue_factor));
    // This line is left open so that opt_lev can follow on it.
    text += printf_string("saturation= %4.2f, gamma_value = %4.2f, norm_percent= %.2f",
                          static_cast<double>(settings.saturation),
                          static_cast<double>(settings.gamma_value),
                          static_cast<double>(settings.norm_percent));
    text += printf_string(", opt_lev= %d", settings.opt_lev);
    text += "\n";
    return text;
}

}  // namespace pelgrane
