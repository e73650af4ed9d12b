// The conversion in memory, on any processor this builds for: milliseconds per picture of the
// conversion library's convert() on generated camera files (no file, no process start), the
// median of a number of rounds. Under an emulator (qemu) the figures are for information only.
// CAMERA_RESCUE_SIMD=none times the plain code where the build has vector kernels.
//
//   convert_speed [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "conversion.hpp"
#include "sample_files.hpp"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    struct Case {
        const char* name;
        conversion::CameraKind kind;
        std::vector<std::uint8_t> file;
    };
    std::vector<Case> cases = {
        {"DC20, full width", conversion::CameraKind::dc20,
         sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 1)},
        {"DC120, uncompressed", conversion::CameraKind::dc120_uncompressed,
         sample_files::make_kdc_uncompressed(1)},
    };
    if (conversion::compressed_decoding_available())
        cases.push_back({"DC120, compressed", conversion::CameraKind::dc120_compressed,
                         sample_files::kdc_compressed_file(sample_files::stored_scene_jpeg())});
    conversion::Workspace space;
    std::printf("%-22s %12s %12s\n", "conversion", "ms/picture", "+ PNG ms");
    for (const Case& c : cases) {
        std::vector<double> convert_ms, png_ms;
        std::vector<std::uint8_t> png;
        for (int round = 0; round <= rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            const conversion::Converted done = conversion::convert(c.kind, c.file, {}, space);
            const auto converted = std::chrono::steady_clock::now();
            if (!done.ok()) {
                std::fprintf(stderr, "%s: %s\n", c.name, done.reason.c_str());
                return 1;
            }
            const bool encoded = conversion::png_available() && conversion::encode_png(done, png);
            const auto end = std::chrono::steady_clock::now();
            if (round == 0) continue;  // the first round fills the workspace's pages
            convert_ms.push_back(std::chrono::duration<double, std::milli>(converted - start).count());
            if (encoded) png_ms.push_back(std::chrono::duration<double, std::milli>(end - converted).count());
        }
        const auto median = [](std::vector<double>& v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        std::printf("%-22s %12.2f", c.name, median(convert_ms));
        if (png_ms.empty()) std::printf(" %12s\n", "(no PNG)");
        else std::printf(" %12.2f\n", median(png_ms));
    }
    return 0;
}
