#pragma once
// Input and output names of pelgrane: the raw extensions, the numbered series "dc_%03d", the
// Targa name, and the files whose names differ from a wanted one only in letter case (old memory
// cards often carry upper-case names such as DC_001.DC2).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "name_lookup.hpp"

namespace pelgrane {

// The series extensions in the order the batch search tries them.
inline constexpr std::array<std::string_view, 3> raw_extensions{".dc2", ".img", ".cmt"};

// True when the name holds ".dc2", ".img" or ".cmt" anywhere (letter case counts).
bool has_raw_extension(std::string_view name);

// "dc_%03d" followed by the extension.
std::string series_name(std::int32_t number, std::string_view extension);

// The name with the extension of the file's own name (from its last "." on) replaced by ".tga",
// or ".tga" appended when the file's own name has no ".". Dots in folder names don't count.
std::string targa_name(std::string_view input_name);

// True when the name can be opened for reading and is not a folder.
bool can_read(const std::string& name);

// The entries of one folder, read once: folders are left out. Lookups ignore letter case
// (ASCII letters only).
class FolderListing {
public:
    // folder: "" for the current folder; otherwise a path ending in "/" that is put in front of
    // every name handed out.
    explicit FolderListing(std::string folder);

    bool readable() const { return lookup_.readable(); }

    // The file "file_name" itself when it is listed; otherwise the first listed name, in byte
    // order, that equals it ignoring letter case.
    std::optional<std::string> match(std::string_view file_name) const;

    // Numbers n, in increasing order, for which some name "dc_%03d" + extension is listed
    // (in any letter case).
    const std::vector<std::int32_t>& series_numbers() const { return series_numbers_; }

private:
    std::string folder_;
    rescue::NameLookup lookup_;
    std::vector<std::int32_t> series_numbers_;
};

// For a name given by path: the listing of its folder, and the file name within it.
struct SplitName {
    std::string folder;  // "" or ending in "/"
    std::string file;
};
SplitName split_name(std::string_view name);

// The name to read for "name": itself when it can be read; otherwise, when fold_case is set, the
// file of the same folder whose name differs only in letter case (first in byte order).
std::optional<std::string> resolve_input(const std::string& name, bool fold_case);

// The next file of the series from start_number to 999, first ".dc2", then ".img", then ".cmt"
// for each number, letter case ignored. start_number is left at the number found (1000 when none
// is found). The folder is listed once and reused for later searches; when it can't be listed
// the numbers are tried one by one with the exact names.
class SeriesSearch {
public:
    std::optional<std::string> next(std::int32_t& start_number);

private:
    std::optional<FolderListing> listing_;
};

}  // namespace pelgrane
