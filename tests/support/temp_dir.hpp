#pragma once
// A fresh empty folder per test, removed with everything in it at the end of the test.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// Whether names that differ only in letter case name one file here, as on Windows' file
// systems: two such files can't both exist, and a name opens whatever its case. Tests of the
// programs' own letter-case fallback skip themselves there.
constexpr bool names_ignore_case() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

// Whether any of the names has an upper-case letter.
inline bool any_upper_case(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        for (const char c : name)
            if (c >= 'A' && c <= 'Z') return true;
    return false;
}
std::vector<std::uint8_t> read_file(const std::filesystem::path& file);

}  // namespace test_support
