#pragma once
// Helpers for running the built pelgrane in a temporary folder with raw files made in code.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace pelgrane_cli {

inline constexpr std::size_t full_width_length = 124928;  // 512-byte header, 243 rows of 512
inline constexpr std::size_t targa_length = 558018;

// A raw file whose bytes vary, so that its picture has distinct black and white levels.
inline std::vector<std::uint8_t> raw_file(std::size_t length = full_width_length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(30 + (i % 512 + i / 512) % 190);
    return bytes;
}

inline test_support::ProgramRun pelgrane(const test_support::TempDir& dir,
                                         const std::vector<std::string>& args,
                                         const std::string& input = {}) {
    return test_support::run_program(PELGRANE_BIN, args, dir.str(), input, 60);
}

inline std::string settings_lines(const char* saturation = "1.20", const char* opt_lev = "2") {
    return std::string("\nred factor= 0.64, green factor= 0.58, blue factor = 1.00\nsaturation= ") +
           saturation + ", gamma_value = 0.50, norm_percent= 0.50, opt_lev= " + opt_lev + "\n";
}

inline std::string converted(const std::string& output_name) {
    return "Output-File: " + output_name + " .......\n";
}

inline std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace pelgrane_cli
