#pragma once
// Helpers for the camera-rescue tests: runs of the built program, camera files of every kind,
// the pictures the single programs write for them, and snapshots of folder trees.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../faults/fault_support.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "temp_dir.hpp"

namespace rescue_tests {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test_support::ProgramRun;
using test_support::TempDir;

inline const std::string rescue_bin = CAMERA_RESCUE_BIN;

inline ProgramRun rescue(const std::vector<std::string>& args, const fs::path& folder,
                         int timeout_seconds = 120) {
    return test_support::run_program(rescue_bin, args, folder.string(), {}, timeout_seconds);
}

enum class Camera { dc20, dc120_plain, dc120_jpeg };

inline Bytes camera_file(Camera camera, std::uint32_t seed,
                         sample_files::Dc20Layout layout = sample_files::Dc20Layout::full_width_512) {
    switch (camera) {
    case Camera::dc20: return sample_files::make_dc20_raw(layout, seed);
    case Camera::dc120_plain: return sample_files::make_kdc_uncompressed(seed);
    case Camera::dc120_jpeg: return sample_files::make_kdc_compressed(seed);
    }
    return {};
}

// What the single program (pelgrane with `dc20_words` appended, tallory, morvane) writes for
// `bytes`, converted in a folder of its own.
inline Bytes single_program_output(Camera camera, const Bytes& bytes,
                                   const std::vector<std::string>& dc20_words = {}) {
    TempDir dir;
    if (camera == Camera::dc20) {
        test_support::write_file(dir / "pic.dc2", bytes);
        std::vector<std::string> args{"pic.dc2"};
        args.insert(args.end(), dc20_words.begin(), dc20_words.end());
        const ProgramRun run = test_support::run_program(PELGRANE_BIN, args, dir.str());
        return fs::exists(dir / "pic.tga") ? test_support::read_file(dir / "pic.tga") : Bytes{};
    }
    test_support::write_file(dir / "pic.kdc", bytes);
    const bool plain = camera == Camera::dc120_plain;
    test_support::run_program(plain ? TALLORY_BIN : MORVANE_BIN, {"pic"}, dir.str());
    const fs::path out = dir / (plain ? "pic.bmp" : "pic.jpg");
    return fs::exists(out) ? test_support::read_file(out) : Bytes{};
}

// Every regular file below root (relative path -> bytes); links are not followed. The fault
// tests' snapshot, without its folders and links.
inline std::map<std::string, Bytes> tree_files(const fs::path& root) {
    std::map<std::string, Bytes> files;
    for (auto& [name, state] : faults::snapshot(root))
        if (state.kind == 'f') files[name] = std::move(state.bytes);
    return files;
}

// Names below root that hold the given text.
inline std::vector<std::string> names_containing(const fs::path& root, const std::string& text) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        if (it->path().filename().string().find(text) != std::string::npos)
            names.push_back(it->path().string());
    return names;
}

// The report's rows as fields; quoted fields are unquoted. The header row comes first.
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
        } else {
            field += c;
        }
    }
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// The number after "label" at the start of a summary line, or -1.
inline long summary_count(const std::string& out, const std::string& label) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(label, 0) == 0) return std::stol(line.substr(label.size()));
    return -1;
}

inline std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace rescue_tests
