#pragma once
// Options of pelgrane: the real command line and lines typed at the prompt go through the same
// parse_options. Everything here is free of I/O except read_typed_line; the console texts are
// built as strings so that the driver prints them and the tests compare them byte for byte.

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings.hpp"

namespace pelgrane {

// Where the words come from. A command-line word naming a file is used whole (the shell has
// already split the line, so inner spaces belong to the name) and "-h" ends the run; a typed
// word is cut at white space and "-h" only shows the help.
enum class OptionSource { command_line, typed_line };

// Who wrote the name that a parse_options call left in settings.input_name.
enum class NameSource {
    none,   // this call did not write the name
    given,  // a word naming a file
    built,  // "-x<n>" ("dc_%03d.dc2") or "-<digit>..." ("dc_%03d"): pelgrane made it up
};

struct ParseOutcome {
    int help_requests = 0;  // "-h"/"-?" words seen; a command line stops at the first
    NameSource name = NameSource::none;
};

// The letters of the options that change the picture (-b -c -g -n -o -r -s -v, either case); the
// others name files, start a series or ask for help.
inline constexpr std::string_view picture_option_letters = "bBcCgGnNoOrRsSvV";

// Applies words[1] to words[size-1] to settings, from the last word to the first, so that the
// leftmost word wins where two set the same thing; words[0] (the program name) is skipped.
ParseOutcome parse_options(std::span<const std::string> words, ConversionSettings& settings,
                           OptionSource source);

// Splits a typed line as the prompt does: only the space character separates words, a run of
// spaces ends the word before it. Entry 0 is the program-name slot (the start of the line) and
// is never used as an option.
std::vector<std::string> split_typed_line(std::string_view line);

// Characters of one typed line; a longer line is taken as several lines.
inline constexpr std::size_t typed_line_chunk = 127;

// Reads up to a newline (not kept) or typed_line_chunk characters, whichever comes first. A line
// is cut at a NUL byte, as it ends there for every later use. Returns nullopt only when the
// input has ended (or fails) before any character of the line was read.
std::optional<std::string> read_typed_line(std::FILE* input);

// The decimal number at the start of text (after leading white space), as the C library's text to
// double conversion gives it, but decimal only: no hexadecimal, no "inf" or "nan". Text that
// forms no number gives 0.
double decimal_value(std::string_view text);

// A value for an integer setting: truncated toward zero and clamped to the 32-bit range.
std::int32_t int32_value(std::string_view text);

std::string banner_text();
std::string help_text();  // begins with the banner
std::string settings_text(const ConversionSettings& settings);

}  // namespace pelgrane
