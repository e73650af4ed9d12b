/*
 * Reads a folder's names once and answers later lookups from memory, using fold_case for both
 * stored and requested names; camera files are recognised by their folded ending.
 */
#include "name_lookup.hpp"

#include "platform.hpp"

#include <system_error>

namespace rescue {

std::string fold_case(std::string_view name) {
    std::string text(name);
    // Only ASCII letters change, whatever the locale; other bytes stay as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool is_camera_file_name(std::string_view name) {
    // A name under four bytes is taken whole, since size() - 4 would wrap round; "a.JPG" starts at
    // 1 and gives ".jpg".
    const std::string folded = fold_case(name.substr(name.size() < 4 ? 0 : name.size() - 4));
    if (folded == dc120_extension) return true;
    for (std::string_view extension : dc20_extensions)
        if (folded == extension) return true;
    return false;
}

NameLookup::NameLookup(const std::filesystem::path& folder, EntryKinds kinds) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    // Stays true if the listing fails later; the names read so far are kept.
    readable_ = true;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) break;
        std::error_code kind_error;  // an entry whose kind can't be told is not a folder
        const bool wanted = kinds == EntryKinds::regular_files
                                ? entries->is_regular_file(kind_error)
                                : !entries->is_directory(kind_error);
        if (wanted) names_.insert(path_text(entries->path().filename()));
    }
    for (const std::string& name : names_)  // byte order, so the first of a kind is kept
        first_by_folded_.try_emplace(fold_case(name), name);
}

std::optional<std::string> NameLookup::first_ignoring_case(std::string_view name) const {
    const auto found = first_by_folded_.find(fold_case(name));
    if (found == first_by_folded_.end()) return std::nullopt;
    return found->second;
}

}  // namespace rescue
