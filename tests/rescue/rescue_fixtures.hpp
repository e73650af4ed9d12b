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
#include "jpeg_codec.hpp"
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

// The picture camera-rescue writes by default for a compressed DC120 file: the BMP tallory writes
// for the uncompressed file of the same mosaic. The mosaic comes from morvane's JPEG decoded by
// libjpeg (default settings, RGB) and unpacked by the camera's rule: decoded row r, column pair
// 2c, 2c + 1 gives sensor row 2r: 2 G0, R0 + R1 and sensor row 2r + 1: B0 + B1, 2 G1, halved.
// Empty when the JPEG does not decode to 848 x 488 pixels.
inline Bytes full_picture_of_compressed(const Bytes& kdc) {
    const jpeg_codec::Decoded d = jpeg_codec::decode(single_program_output(Camera::dc120_jpeg, kdc), true);
    if (!d.error.empty() || d.width != 848 || d.height != 488 || d.components != 3) return {};
    Bytes mosaic(976 * 848);
    for (std::size_t r = 0; r < 488; ++r) {
        for (std::size_t c = 0; c < 424; ++c) {
            const std::uint8_t* p = &d.pixels[(r * 848 + 2 * c) * 3];
            std::uint8_t* even = &mosaic[2 * r * 848 + 2 * c];
            std::uint8_t* odd = even + 848;
            even[0] = static_cast<std::uint8_t>(2 * p[1] / 2);
            even[1] = static_cast<std::uint8_t>((p[0] + p[3]) / 2);
            odd[0] = static_cast<std::uint8_t>((p[2] + p[5]) / 2);
            odd[1] = static_cast<std::uint8_t>(2 * p[4] / 2);
        }
    }
    return single_program_output(Camera::dc120_plain, sample_files::kdc_uncompressed_file(mosaic));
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
