#pragma once
// Windows only, for the platform layer's own files: file names between the programs' UTF-8 and
// the system's UTF-16, and the system's error codes as errno values.

#include <windows.h>

#include <string>
#include <string_view>

namespace rescue::windows {

// UTF-8 to UTF-16 and back; bytes that are no UTF-8 become U+FFFD.
std::wstring wide(std::string_view text);
std::string utf8(std::wstring_view text);

// The name to give the system's file functions: the UTF-16 name, and where it is too long for
// them (MAX_PATH), its full form with the "\\?\" prefix that lifts the limit.
std::wstring system_name(std::string_view name);

// The errno value nearest to a system error code (EIO for the rest).
int errno_of(DWORD error);

// Sets errno from GetLastError() and returns it.
int set_errno_from_last_error();

}  // namespace rescue::windows
