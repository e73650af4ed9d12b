/*
 * Covers the steps from a command-line argument to an accepted or refused header. A name built by
 * kdc_file_name goes through find_kdc_input, which may swap it for one in another letter case; the
 * header is then filled from a stream or from memory and tested by check_kdc_header. Both ways of
 * filling leave zeros after short input, so the test can read its fixed offsets whatever the
 * file's length.
 */
#include "kdc_header.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "name_lookup.hpp"
#include "platform.hpp"

namespace kdc {

std::string kdc_file_name(std::string_view argument, std::string_view extension) {
    std::string name;
    name.reserve(argument.size() + extension.size());
    name.append(argument).append(extension);
    return name;
}

std::string find_kdc_input(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path = rescue::file_path(name);
    // With an error code given, a failed query does not throw but counts as not found, and the
    // search below runs.
    if (fs::exists(path, error)) return name;

    const std::string wanted = rescue::path_text(path.filename());
    if (wanted.empty()) return name;
    // Keep the folder part exactly as typed so that the messages show the user's own words.
    const std::string folder_text = name.substr(0, name.size() - wanted.size());
    // Only the search uses "."; folder_text stays empty, so a bare name comes back without a
    // folder. For "pics/dc120_1.kdc" the result can be "pics/DC120_1.KDC".
    const fs::path folder = rescue::file_path(folder_text.empty() ? "." : folder_text);

    // The first regular file in byte order whose name differs only in letter case.
    const rescue::NameLookup lookup(folder, rescue::EntryKinds::regular_files);
    const auto chosen = lookup.first_ignoring_case(wanted);
    return chosen ? folder_text + *chosen : name;
}

void read_kdc_header(std::FILE* input, KdcHeader& header) {
    const std::size_t got = std::fread(header.bytes.data(), 1, header.bytes.size(), input);
    // Clears whatever a reused header held: after 15000 bytes read, the last 680 become zero.
    std::fill(header.bytes.begin() + static_cast<std::ptrdiff_t>(got), header.bytes.end(), 0);
}

KdcHeader kdc_header_from_bytes(std::span<const std::uint8_t> file) {
    KdcHeader header;
    const std::size_t count = std::min(file.size(), header.bytes.size());
    std::copy_n(file.begin(), count, header.bytes.begin());
    return header;
}

KdcHeaderStatus check_kdc_header(const KdcHeader& header, std::uint8_t accepted_type) {
    const auto name = header.camera_name();
    // The 31 characters must match and the 32nd byte be zero, so a longer name with the same start
    // is refused.
    const bool name_matches =
        std::equal(dc120_camera_name.begin(), dc120_camera_name.end(), name.begin(),
                   [](char want, std::uint8_t got) { return static_cast<std::uint8_t>(want) == got; }) &&
        name[dc120_camera_name.size()] == 0;
    if (!name_matches) return KdcHeaderStatus::kdc_not_dc120;
    if (header.compression_type() != accepted_type) return KdcHeaderStatus::kdc_wrong_compression;
    return KdcHeaderStatus::kdc_header_ok;
}

}  // namespace kdc
