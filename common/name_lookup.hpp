#pragma once
// Finding a file whose name differs from a wanted one only in letter case: old memory cards often
// carry upper-case names such as DC_001.DC2. Only the ASCII letters A to Z are folded; every
// other byte must match as it is.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace rescue {

// The name with A to Z turned into a to z.
std::string fold_case(std::string_view name);

// The extensions of the camera files, in lower case (names match in any case): the DC20's raw
// files and the DC120's.
inline constexpr std::array<std::string_view, 3> dc20_extensions{".dc2", ".img", ".cmt"};
inline constexpr std::string_view dc120_extension = ".kdc";

// Whether a name (a path's last part counts) ends in a camera file's extension, in any case.
bool is_camera_file_name(std::string_view name);

// Which entries of a folder a lookup sees.
enum class EntryKinds {
    all_but_folders,  // anything that is not a folder (links followed)
    regular_files,    // regular files only (links followed)
};

// The entries of one folder, listed once. An entry that can't be read ends the listing.
class NameLookup {
public:
    NameLookup(const std::filesystem::path& folder, EntryKinds kinds);

    // False when the folder could not be listed at all.
    bool readable() const { return readable_; }

    // The listed names, in byte order.
    const std::set<std::string>& names() const { return names_; }

    // The first listed name, in byte order, that equals `name` ignoring letter case.
    std::optional<std::string> first_ignoring_case(std::string_view name) const;

private:
    bool readable_ = false;
    std::set<std::string> names_;
    std::map<std::string, std::string, std::less<>> first_by_folded_;
};

}  // namespace rescue
