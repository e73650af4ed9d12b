/*
 * Turns typed or generated names into raw files that exist on disk, and a raw file's name into
 * that of its Targa output. A single name goes through resolve_input, which tries it as given and
 * turns to a FolderListing only when case may be ignored. A batch goes through SeriesSearch::next,
 * which keeps one listing across calls and shares start_number with its caller: it comes back as
 * the number of the file found, so the caller must step past it or the next call finds the same
 * file again.
 */
#include "file_names.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "atomic_output.hpp"
#include "platform.hpp"

namespace pelgrane {
namespace {

// The number of a folded series name "dc_<n><ext>", when <n> is exactly what "%03d" makes of it.
std::optional<std::int32_t> series_number(std::string_view name) {
    constexpr std::string_view prefix = "dc_";
    if (!name.starts_with(prefix)) return std::nullopt;
    for (std::string_view extension : raw_extensions) {
        // At least one character must remain between prefix and extension; this also keeps the
        // length given to substr from wrapping below 0.
        if (!name.ends_with(extension) || name.size() <= prefix.size() + extension.size())
            continue;
        const std::string_view digits =
            name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
        std::int32_t number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(),
                                                  number);
        if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        // The round trip rejects spellings that series_name never makes: "dc_7" and "dc_0007" both
        // parse as 7, but 7 is written "dc_007".
        if (series_name(number, extension) != name) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

// The position of the last folder separator, or npos.
std::size_t last_separator(std::string_view name) {
    for (std::size_t i = name.size(); i > 0; --i)
        if (rescue::is_separator(name[i - 1])) return i - 1;
    return std::string_view::npos;
}

}  // namespace

bool has_raw_extension(std::string_view name) {
    return std::any_of(raw_extensions.begin(), raw_extensions.end(),
                       [name](std::string_view extension) {
                           return name.find(extension) != std::string_view::npos;
                       });
}

std::string series_name(std::int32_t number, std::string_view extension) {
    char stem[24];  // "dc_" and at most 11 characters of a 32-bit number
    std::snprintf(stem, sizeof stem, "dc_%03d", static_cast<int>(number));
    return std::string(stem).append(extension);
}

std::string targa_name(std::string_view input_name) {
    const std::size_t slash = last_separator(input_name);
    const std::size_t own_start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = input_name.rfind('.');
    std::string name(input_name);
    // A dot before own_start belongs to a folder: "shots.old/pic" becomes "shots.old/pic.tga", not
    // "shots.tga".
    if (dot != std::string_view::npos && dot >= own_start) name.resize(dot);
    return name + ".tga";
}

bool can_read(const std::string& name) {
    // Opened without waiting: a FIFO or device named like a camera file would block an ordinary
    // open, and is no camera file anyway.
    std::FILE* file = rescue::open_regular_input(name);
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// folder_ must be declared before lookup_, which is built from it once the parameter has been
// moved away. An empty folder is listed as "." but stays empty, so match returns plain file names
// for it.
FolderListing::FolderListing(std::string folder)
    : folder_(std::move(folder)),
      lookup_(rescue::file_path(folder_.empty() ? "." : folder_), rescue::EntryKinds::all_but_folders) {
    // The set sorts the numbers for the binary search in SeriesSearch::next and merges files that
    // share one, such as names differing only in case.
    std::set<std::int32_t> numbers;
    for (const std::string& name : lookup_.names())
        if (auto number = series_number(rescue::fold_case(name))) numbers.insert(*number);
    series_numbers_.assign(numbers.begin(), numbers.end());
}

std::optional<std::string> FolderListing::match(std::string_view file_name) const {
    if (lookup_.names().contains(std::string(file_name))) return folder_ + std::string(file_name);
    const auto found = lookup_.first_ignoring_case(file_name);
    if (!found) return std::nullopt;
    return folder_ + *found;
}

// The folder keeps its trailing separator, so folder and file joined give the name back; a name
// ending in a separator has an empty file part.
SplitName split_name(std::string_view name) {
    const std::size_t slash = last_separator(name);
    if (slash == std::string_view::npos) return {"", std::string(name)};
    return {std::string(name.substr(0, slash + 1)), std::string(name.substr(slash + 1))};
}

std::optional<std::string> resolve_input(const std::string& name, bool fold_case) {
    if (can_read(name)) return name;
    if (!fold_case) return std::nullopt;
    const SplitName parts = split_name(name);
    if (parts.file.empty()) return std::nullopt;
    const FolderListing listing(parts.folder);
    auto other = listing.match(parts.file);
    // A match equal to name has already failed to open above.
    if (other && *other != name && can_read(*other)) return other;
    return std::nullopt;
}

std::optional<std::string> SeriesSearch::next(std::int32_t& start_number) {
    constexpr std::int32_t last_number = 999;
    if (!listing_) listing_.emplace("");
    // Without a listing, every number up to 999 is tried by opening its possible names.
    if (!listing_->readable()) {
        for (; start_number <= last_number; ++start_number)
            for (std::string_view extension : raw_extensions)
                if (std::string name = series_name(start_number, extension); can_read(name))
                    return name;
        return std::nullopt;
    }
    // Only numbers with a listed file can succeed, so the others are skipped without a look.
    const auto& numbers = listing_->series_numbers();
    // With numbers 3, 7 and 1000, a start of 4 lands on 7; a later start of 8 lands on 1000 and
    // ends the search.
    for (auto it = std::lower_bound(numbers.begin(), numbers.end(), start_number);
         it != numbers.end() && *it <= last_number; ++it) {
        // Where a number has several readable files, the order of raw_extensions decides which one
        // is returned.
        for (std::string_view extension : raw_extensions) {
            auto name = listing_->match(series_name(*it, extension));
            if (name && can_read(*name)) {
                start_number = *it;
                return name;
            }
        }
    }
    start_number = last_number + 1;
    return std::nullopt;
}

}  // namespace pelgrane
