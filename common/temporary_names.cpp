/*
 * Recognises a temporary name by its shape alone: a dot, at least one character, a dot, twelve
 * lower-case hexadecimal digits and ".part".
 */
#include <algorithm>
#include <string_view>

#include "atomic_output.hpp"

namespace rescue {

bool is_temporary_name(std::string_view name) {
    constexpr std::string_view part = ".part";
    constexpr std::size_t digits = 12;
    // The shortest match has 20 characters, as in ".a.0123456789ab.part"; this check keeps the
    // subtractions below from wrapping round.
    if (name.size() < 2 + 1 + digits + part.size() || name.front() != '.' ||
        !name.ends_with(part))
        return false;
    const std::string_view salt = name.substr(name.size() - part.size() - digits, digits);
    if (name[name.size() - part.size() - digits - 1] != '.') return false;
    return std::all_of(salt.begin(), salt.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace rescue
