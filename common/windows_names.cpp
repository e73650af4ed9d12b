/*
 * Converts text between UTF-8 and UTF-16 in two calls each, the first measuring and the second
 * writing, and builds long path names and errno values for the platform layer. An explicit length
 * is passed, so no terminator ends up in the result.
 */
#include "windows_names.hpp"

#include <cerrno>

namespace rescue::windows {

std::wstring wide(std::string_view text) {
    // The system functions treat a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length);
    return result;
}

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

std::wstring system_name(std::string_view name) {
    std::wstring wide_name = wide(name);
    // MAX_PATH - 12 is 248, the stricter limit that applies to creating folders. A name that
    // already has the prefix must not get a second one.
    if (wide_name.size() < MAX_PATH - 12 || wide_name.starts_with(L"\\\\?\\")) return wide_name;
    // The system takes prefixed names literally, so "..", "/" and relative parts are resolved
    // first. This call counts the terminator and the next one doesn't: "C:\a" gives 5, then 4. A
    // length of 5 or more there would mean the path grew in between, and the plain name is
    // returned.
    const DWORD needed = GetFullPathNameW(wide_name.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide_name;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide_name.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return wide_name;
    full.resize(length);
    // The two leading backslashes are replaced: "\\server\share" becomes "\\?\UNC\server\share".
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    return L"\\\\?\\" + full;
}

int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return EIO;
    }
}

int set_errno_from_last_error() {
    errno = errno_of(GetLastError());
    return errno;
}

}  // namespace rescue::windows
