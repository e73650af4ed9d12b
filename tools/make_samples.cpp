// make_samples: writes a set of synthetic DC20 and DC120 camera files of the built-in test
// scene into a folder, for trying the converters without a camera.
//
//   make_samples <folder> [--seed N] [--count N]
//   make_samples --scene-jpeg <file> [--seed N]
//   make_samples --damaged-compressed <folder>
//
// Files written: pic_full.dc2, pic_640.dc2, pic_5632.img and pic_half.cmt (the four DC20 raw
// layouts), the DC20 series dc_001.dc2 ... (--count files, default 3, full width, each with its
// own noise) for batch runs, dc120_plain.kdc (uncompressed) and dc120_jpeg.kdc (compressed), and
// dc50.kdc and dc40.kdc (the DC50's and the DC40's coding).
// --scene-jpeg writes only the scene JPEG that dc120_jpeg.kdc stores; that is how the stored
// copy in tools/samples/ is made. --damaged-compressed writes only damaged compressed DC120
// files (sample_files::damaged_compressed_files of the JPEGs of seeds 1 and 1234, of seed 1
// alone without libjpeg), the corpus on which every build's camera-rescue must agree. A build without libjpeg makes dc120_jpeg.kdc only for seed 1,
// from that stored copy, and leaves it out (with a note) for other seeds.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sample_files.hpp"

namespace {

constexpr const char* usage =
    "Usage: make_samples <folder> [--seed N] [--count N]\n"
    "       make_samples --scene-jpeg <file> [--seed N]\n"
    "       make_samples --damaged-compressed <folder>\n"
    "\n"
    "Writes synthetic camera files of a test scene into <folder> (created if missing):\n"
    "  pic_full.dc2 pic_640.dc2 pic_5632.img pic_half.cmt   DC20, one per raw layout\n"
    "  dc_001.dc2 ... dc_<count>.dc2                        DC20 series for pelgrane -a\n"
    "  dc120_plain.kdc dc120_jpeg.kdc                       DC120, uncompressed and compressed\n"
    "  dc50.kdc dc40.kdc                                    DC50 and DC40\n"
    "--seed N   noise seed, 0 to 4294967295 (default 1); the same seed gives the same files\n"
    "--count N  length of the DC20 series, 0 to 999 (default 3)\n"
    "--scene-jpeg <file>  write only the JPEG of the scene that dc120_jpeg.kdc stores\n"
    "--damaged-compressed <folder>  write only damaged compressed DC120 files into <folder>\n"
    "\n"
    "Example: make_samples demo --count 200\n";

bool parse_number(std::string_view text, unsigned long max, unsigned long& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value <= max;
}

bool write(const std::filesystem::path& file, const sample_files::Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_samples: can't write %s\n", file.string().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, scene_jpeg;
    bool damaged = false;
    unsigned long seed = 1, count = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if ((word == "--seed" || word == "--count") && i + 1 < argc) {
            const bool is_seed = word == "--seed";
            if (!parse_number(argv[++i], is_seed ? 4294967295ul : 999ul, is_seed ? seed : count)) {
                std::fprintf(stderr, "make_samples: bad value for %s: %s\n\n%s", argv[i - 1], argv[i], usage);
                return 2;
            }
        } else if (word == "--scene-jpeg" && i + 1 < argc) {
            scene_jpeg = argv[++i];
        } else if (word == "--damaged-compressed" && i + 1 < argc && folder.empty()) {
            damaged = true;
            folder = argv[++i];
        } else if (word == "-h" || word == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (folder.empty() && !word.starts_with("-")) {
            folder = word;
        } else {
            std::fprintf(stderr, "make_samples: unexpected argument: %s\n\n%s", argv[i], usage);
            return 2;
        }
    }
    const auto seed32 = static_cast<std::uint32_t>(seed);
    const bool can_make_jpeg = sample_files::can_make_scene_jpeg(seed32);
    const char* const no_jpeg_note = "built without libjpeg, the compressed sample exists only for seed 1";
    if (!scene_jpeg.empty()) {
        if (!folder.empty()) {
            std::fprintf(stderr, "make_samples: --scene-jpeg takes no folder\n\n%s", usage);
            return 2;
        }
        if (!can_make_jpeg) {
            std::fprintf(stderr, "make_samples: %s\n", no_jpeg_note);
            return 1;
        }
        return write(scene_jpeg, sample_files::make_scene_jpeg(seed32)) ? 0 : 1;
    }
    if (folder.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    const std::filesystem::path dir(folder);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "make_samples: can't create %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }

    if (damaged) {
        std::vector<sample_files::TaggedJpeg> jpegs{{"seed1", sample_files::stored_scene_jpeg()}};
        if (sample_files::can_make_scene_jpeg(1234)) jpegs.push_back({"seed1234", sample_files::make_scene_jpeg(1234)});
        const auto files = sample_files::damaged_compressed_files(jpegs);
        bool ok = true;
        for (const auto& file : files) ok = write(dir / file.name, file.bytes) && ok;
        if (!ok) return 1;
        std::printf("make_samples: wrote %zu damaged compressed DC120 files into %s\n", files.size(), folder.c_str());
        return 0;
    }

    using sample_files::Dc20Layout;
    const struct {
        const char* name;
        Dc20Layout layout;
    } singles[] = {
        {"pic_full.dc2", Dc20Layout::full_width_512},
        {"pic_640.dc2", Dc20Layout::full_width_640},
        {"pic_5632.img", Dc20Layout::full_width_5632},
        {"pic_half.cmt", Dc20Layout::half_width},
    };
    bool ok = true;
    for (const auto& s : singles) ok = write(dir / s.name, sample_files::make_dc20_raw(s.layout, seed32)) && ok;
    for (unsigned long n = 1; n <= count; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "dc_%03lu.dc2", n);
        // Each picture of the series has noise of its own (the sum wraps at 2^32).
        const auto file_seed = static_cast<std::uint32_t>(seed + n);
        ok = write(dir / name, sample_files::make_dc20_raw(Dc20Layout::full_width_512, file_seed)) && ok;
    }
    ok = write(dir / "dc120_plain.kdc", sample_files::make_kdc_uncompressed(seed32)) && ok;
    if (can_make_jpeg) ok = write(dir / "dc120_jpeg.kdc", sample_files::make_kdc_compressed(seed32)) && ok;
    ok = write(dir / "dc50.kdc", sample_files::make_dc50(seed32)) && ok;
    ok = write(dir / "dc40.kdc", sample_files::make_dc40(seed32)) && ok;
    if (!ok) return 1;

    std::printf("make_samples: wrote 4 DC20 pictures (pic_*), ");
    if (count > 0) std::printf("the series dc_001.dc2 to dc_%03lu.dc2, ", count);
    if (can_make_jpeg) {
        std::printf("2 DC120 pictures (dc120_*.kdc), dc50.kdc and dc40.kdc into %s (seed %lu)\n",
                    folder.c_str(), seed);
    } else {
        std::printf("1 DC120 picture (dc120_plain.kdc), dc50.kdc and dc40.kdc into %s (seed %lu)\n",
                    folder.c_str(), seed);
        std::printf("make_samples: dc120_jpeg.kdc left out: %s\n", no_jpeg_note);
    }
    return 0;
}
