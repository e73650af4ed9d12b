#pragma once
// How Windows reads names and command lines, as pure functions that every build has, so that
// they are tested everywhere; the platform layer uses them on Windows only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace rescue
