// Writes the seed corpus of the fuzz harnesses: one folder per harness, filled with files of
// every layout and every boundary length, made by the project's own sample generator and by
// rules given here. Usage: make_corpus <folder>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dc20_fuzz_input.hpp"
#if MAKE_CORPUS_HAVE_LIBJPEG
#include "jpeg_codec.hpp"
#endif
#include "sample_files.hpp"
#include "settings.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void write(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A scene-like sensor pattern: smooth gradients, fine stripes and a few saturated spots.
Bytes sensor_pattern(std::size_t length, unsigned seed) {
    Bytes bytes(length);
    std::uint32_t state = 2463534242u ^ seed;
    for (std::size_t i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::size_t col = i % 512, row = i / 512;
        int v = static_cast<int>((col / 2 + row) % 256) / 2 + 40 + static_cast<int>(state % 16);
        if ((row / 16 + col / 64) % 7 == 0) v = 255;  // blown highlights
        bytes[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
    return bytes;
}

void dc20_seeds(const fs::path& folder) {
    fs::create_directories(folder);
    const pelgrane::ConversionSettings defaults;
    // Every boundary of the four layouts, with the default settings.
    for (std::size_t length : {0, 1, 255, 256, 257, 62463, 62464, 124927, 124928, 124929, 125055,
                               125056, 125057, 130047, 130048, 130049}) {
        write(folder / ("length_" + std::to_string(length)),
              fuzz_input::dc20_input(defaults, sensor_pattern(length, unsigned(length))));
    }
    // Inputs shorter than the settings: the defaults stay for the settings they do not reach.
    for (std::size_t length : {0, 1, 4, 28}) {
        Bytes bytes = fuzz_input::dc20_input(defaults, {});
        bytes.resize(length);
        write(folder / ("settings_only_" + std::to_string(length)), bytes);
    }
    // Flat pictures: black (brightness maximum 0), mid grey, all saturated.
    for (int level : {0, 1, 128, 254, 255}) {
        write(folder / ("flat_" + std::to_string(level) + "_124928"),
              fuzz_input::dc20_input(defaults, Bytes(124928, std::uint8_t(level))));
        write(folder / ("flat_" + std::to_string(level) + "_62464"),
              fuzz_input::dc20_input(defaults, Bytes(62464, std::uint8_t(level))));
    }
    // Settings at and beyond their sensible ranges, on a full-width and a half-width picture.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Variant {
        const char* name;
        void (*apply)(pelgrane::ConversionSettings&);
    };
    const Variant variants[] = {
        {"saturation_1", [](auto& s) { s.saturation = 1.0f; }},
        {"saturation_0", [](auto& s) { s.saturation = 0.0f; }},
        {"saturation_2", [](auto& s) { s.saturation = 2.0f; }},
        {"saturation_negative", [](auto& s) { s.saturation = -1.5f; }},
        {"saturation_huge", [](auto& s) { s.saturation = 3e38f; }},
        {"factors_one", [](auto& s) { s.red_factor = s.green_factor = s.blue_factor = 1.0f; }},
        {"factors_zero", [](auto& s) { s.red_factor = s.green_factor = s.blue_factor = 0.0f; }},
        {"factors_negative", [](auto& s) { s.red_factor = -2.0f; s.blue_factor = -0.5f; }},
        {"factors_huge", [](auto& s) { s.red_factor = 1e30f; s.green_factor = 70000.0f; }},
        {"gamma_1", [](auto& s) { s.gamma_value = 1.0f; }},
        {"gamma_0", [](auto& s) { s.gamma_value = 0.0f; }},
        {"gamma_negative", [](auto& s) { s.gamma_value = -0.5f; }},
        {"gamma_tiny", [](auto& s) { s.gamma_value = 1e-30f; }},
        {"gamma_huge", [](auto& s) { s.gamma_value = 1e30f; }},
        {"norm_0", [](auto& s) { s.norm_percent = 0.0f; }},
        {"norm_0_01", [](auto& s) { s.norm_percent = 0.01f; }},
        {"norm_100", [](auto& s) { s.norm_percent = 100.0f; }},
        {"norm_200", [](auto& s) { s.norm_percent = 200.0f; }},
        {"norm_huge", [](auto& s) { s.norm_percent = 1e20f; }},
        {"norm_negative", [](auto& s) { s.norm_percent = -5.0f; }},
        {"opt_0", [](auto& s) { s.opt_lev = 0; }},
        {"opt_1", [](auto& s) { s.opt_lev = 1; }},
        {"opt_12", [](auto& s) { s.opt_lev = 12; }},
        {"opt_17", [](auto& s) { s.opt_lev = 17; }},
        {"opt_max", [](auto& s) { s.opt_lev = std::numeric_limits<std::int32_t>::max(); }},
        {"opt_min", [](auto& s) { s.opt_lev = std::numeric_limits<std::int32_t>::min(); }},
        {"threshold_0", [](auto& s) { s.highlight_threshold = 0; }},
        {"threshold_200", [](auto& s) { s.highlight_threshold = 200; }},
    };
    for (const auto& v : variants) {
        pelgrane::ConversionSettings s;
        v.apply(s);
        write(folder / (std::string("settings_") + v.name + "_124928"),
              fuzz_input::dc20_input(s, sensor_pattern(124928, 7)));
        write(folder / (std::string("settings_") + v.name + "_62464"),
              fuzz_input::dc20_input(s, sensor_pattern(62464, 11)));
    }
    // The built-in scene in every layout, as the sample generator writes it.
    for (auto layout : sample_files::all_dc20_layouts) {
        const Bytes raw = sample_files::make_dc20_raw(layout, 1);
        write(folder / ("scene_" + std::to_string(raw.size())), fuzz_input::dc20_input(defaults, raw));
    }
    const float odd_values[] = {inf, -inf, nan, -0.0f, std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::max()};
    for (std::size_t field = 0; field < 6; ++field) {
        for (std::size_t k = 0; k < std::size(odd_values); ++k) {
            pelgrane::ConversionSettings s;
            float* fields[] = {&s.gamma_value, &s.saturation, &s.red_factor,
                               &s.green_factor, &s.blue_factor, &s.norm_percent};
            *fields[field] = odd_values[k];
            write(folder / ("odd_float_" + std::to_string(field) + "_" + std::to_string(k)),
                  fuzz_input::dc20_input(s, sensor_pattern(124928, unsigned(field * 8 + k))));
        }
    }
}

// A DC120 header: the camera text at 470, its terminator at 501 and the type at 707.
Bytes kdc_header(std::uint8_t type) {
    Bytes header(sample_files::kdc_header_length, 0);
    std::copy(sample_files::kdc_camera_name.begin(), sample_files::kdc_camera_name.end(),
              header.begin() + sample_files::kdc_camera_name_offset);
    header[sample_files::kdc_compression_type_offset] = type;
    return header;
}

Bytes image_data(const Bytes& file) {
    return Bytes(file.begin() + std::ptrdiff_t(sample_files::kdc_header_length), file.end());
}

void kdc_header_seeds(const fs::path& folder) {
    fs::create_directories(folder);
    struct Variant {
        const char* name;
        Bytes header;
    };
    std::vector<Variant> variants{{"uncompressed", kdc_header(1)},
                                  {"compressed", kdc_header(7)},
                                  {"type_0", kdc_header(0)},
                                  {"type_255", kdc_header(255)}};
    Bytes unterminated = kdc_header(1);
    unterminated[501] = 'X';
    variants.push_back({"name_unterminated", unterminated});
    Bytes misspelt = kdc_header(7);
    misspelt[480] = 'c';
    variants.push_back({"name_misspelt", misspelt});
    // Every length around the camera text, its terminator, the type and the end of the header.
    for (const auto& v : variants) {
        for (std::size_t length : {0, 469, 470, 500, 501, 502, 707, 708, 15679, 15680, 15681,
                                   15682, 15683}) {
            Bytes file = v.header;
            file.resize(length);
            write(folder / (std::string(v.name) + "_" + std::to_string(length)), file);
        }
    }
    // The starts of real files; the header check never looks behind the header.
    Bytes file = sample_files::make_kdc_uncompressed(1);
    file.resize(16000);
    write(folder / "scene_uncompressed_start", file);
    file = sample_files::make_kdc_compressed(1);
    file.resize(16000);
    write(folder / "scene_compressed_start", file);
}

void kdc_decode_seeds(const fs::path& folder) {
    fs::create_directories(folder);
    const Bytes scene = image_data(sample_files::make_kdc_uncompressed(1));
    // No data, parts of a row, a row, one byte short of a picture, a picture, more.
    for (std::size_t length : {0, 1, 847, 848, 849, 827647, 827648, 827649}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i) data[i] = scene[i % scene.size()];
        write(folder / ("scene_" + std::to_string(length)), data);
    }
    for (int level : {0, 128, 255})
        write(folder / ("flat_" + std::to_string(level)), Bytes(827648, std::uint8_t(level)));
}

void jpeg_extract_seeds(const fs::path& folder) {
    fs::create_directories(folder);
    const Bytes scene = image_data(sample_files::make_kdc_compressed(1));
    write(folder / "scene", scene);
    // Around the 256 KiB blocks in which morvane copies the stream.
    for (std::size_t length : {262145, 262146, 262147, 524291}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i) data[i] = scene[i % scene.size()];
        write(folder / ("long_" + std::to_string(length)), data);
    }
    for (std::size_t length : {0, 1, 2, 3, 4, 5, 64, 65}) {
        Bytes data(scene.begin(), scene.begin() + std::ptrdiff_t(std::min(length, scene.size())));
        write(folder / ("scene_" + std::to_string(length)), data);
    }
}

// camera-rescue's inputs: the first byte picks the reading (0 command line, 1 picture file, 2 a
// name to show).
void rescue_inputs_seeds(const fs::path& folder) {
    fs::create_directories(folder);
    const auto text = [](std::uint8_t reading, std::string_view words) {
        Bytes bytes{reading, 1};
        for (char c : words) bytes.push_back(c == ' ' ? 0 : static_cast<std::uint8_t>(c));
        return bytes;
    };
    write(folder / "command_line", text(0, "-qj4 --out=o --report - --dc20 -v0.45 --format native card"));
    write(folder / "command_line_error", text(0, "card --jobs"));
    write(folder / "name", text(2, "a\nb\x01'c.dc2"));
    // Whole pictures of each kind, each also cut short.
    Bytes targa{1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
    targa.resize(targa.size() + 2 * 2 * 3, 0x55);
    Bytes bmp{1, 1, 'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
              1, 0, 24, 0, 0, 0, 0, 0};
    bmp.resize(2 + 54 + 16, 0x22);
    const Bytes png{1,   2,   0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0,
                    0,   0,   'I',  'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    Bytes jpeg{1, 3, 0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xD9, 0, 0xFF};
    for (const auto& [name, file] : {std::pair{"targa", targa}, std::pair{"bmp", bmp},
                                     std::pair{"png", png}, std::pair{"jpeg", jpeg}}) {
        write(folder / (std::string("whole_") + name), file);
        write(folder / (std::string("cut_") + name), Bytes(file.begin(), file.end() - 1));
    }
}

// The image data of a compressed file whose JPEG is `jpeg` (a start-of-image marker first).
[[maybe_unused]] Bytes compressed_image_data(const Bytes& jpeg) {
    return image_data(sample_files::kdc_compressed_file(jpeg));
}

// Stored image data holds the stream with the two bytes of every pair exchanged: byte u of the
// stream (counted from the bare start-of-image marker) is stored byte u ^ 1. Where a marker
// (0xFF, code) first stands in the stream.
std::size_t stream_marker(const Bytes& stored, std::uint8_t code) {
    for (std::size_t u = 2; u + 1 < stored.size(); ++u)
        if (stored[u ^ 1] == 0xFF && stored[(u + 1) ^ 1] == code) return u;
    return stored.size();
}

void compressed_picture_seeds(const fs::path& folder) {
    fs::create_directories(folder);
    const Bytes scene = image_data(sample_files::make_kdc_compressed(1));
    write(folder / "scene", scene);
    // Cut short: nothing, the start-of-image marker, the tables, part of the picture data, all
    // but the end-of-image marker.
    for (std::size_t length : {std::size_t{0}, std::size_t{2}, std::size_t{300}, scene.size() / 2,
                               scene.size() - 2}) {
        write(folder / ("scene_" + std::to_string(length)),
              Bytes(scene.begin(), scene.begin() + std::ptrdiff_t(std::min(length, scene.size()))));
    }
    // Other sizes in the frame header: its bytes 5 and 6 are the height, 7 and 8 the width.
    const std::size_t frame = stream_marker(scene, 0xC0);
    if (frame + 9 < scene.size()) {
        Bytes other = scene;
        auto put = [&](std::size_t u, std::uint8_t value) { other[u ^ 1] = value; };
        put(frame + 5, 0x01);
        put(frame + 6, 0xE7);  // 487 rows
        write(folder / "scene_487_rows", other);
        other = scene;
        put(frame + 7, 0x03);
        put(frame + 8, 0x51);  // 849 columns
        write(folder / "scene_849_columns", other);
    }
    // A marker in the middle of the picture data.
    const std::size_t scan = stream_marker(scene, 0xDA);
    if (scan + 1002 < scene.size()) {
        Bytes marked = scene;
        marked[(scan + 1000) ^ 1] = 0xFF;
        marked[(scan + 1001) ^ 1] = 0xC4;
        write(folder / "scene_marker_inside", marked);
    }
#if MAKE_CORPUS_HAVE_LIBJPEG
    // A small stream of the right shape: a flat grey mosaic, quickly mutated.
    const Bytes grey(std::size_t{848} * 488 * 3, 100);
    write(folder / "flat_grey", compressed_image_data(jpeg_codec::encode(grey.data(), 848, 488, 3,
                                                                         {.quality = 50, .chroma_422 = true})));
#endif
}

// TIFF headers as the camera writes them (DC120 and another model), cut at every length around
// the IFDs and the values they point to, and with the IFD0 and SubIFD counts and offsets at
// their limits.
void camera_data_seeds(const fs::path& folder) {
    fs::create_directories(folder);
    sample_files::KdcCamera other = sample_files::kdc_camera(5);
    other.model = "Kodak Digital Science DC50 Zoom Camera";
    const Bytes dc120 = sample_files::kdc_tiff_header(sample_files::kdc_camera(2), 7, 176232);
    const Bytes dc50 = sample_files::kdc_tiff_header(other, 32867, 400000);
    for (std::size_t length : {0, 4, 7, 8, 9, 10, 433, 434, 469, 470, 501, 502, 647, 648, 650, 881,
                               882, 1279, 1280, 15680}) {
        write(folder / ("dc120_" + std::to_string(length)),
              Bytes(dc120.begin(), dc120.begin() + std::ptrdiff_t(length)));
        write(folder / ("dc50_" + std::to_string(length)),
              Bytes(dc50.begin(), dc50.begin() + std::ptrdiff_t(length)));
    }
    const auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    struct Damage {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    };
    // IFD0 offset; SubIFD count (its first two bytes); the Make entry's count and offset
    // (entry 7 of IFD0); the SubIFD tag's offset (entry 20) pointing back at IFD0.
    for (const Damage& d : {Damage{"ifd0_far", 4, 0xFFFFFFF8u}, Damage{"ifd0_zero", 4, 0},
                            Damage{"sub_count_max", 646, 0xFFFFu},
                            Damage{"make_count_max", 8 + 2 + 12 * 7 + 4, 0xFFFFFFFFu},
                            Damage{"make_offset_max", 8 + 2 + 12 * 7 + 8, 0xFFFFFFFFu},
                            Damage{"sub_loop", 8 + 2 + 12 * 20 + 8, 8}}) {
        Bytes b = dc120;
        put32(b, d.at, d.value);
        write(folder / (std::string("damaged_") + d.name), b);
    }
}

// The conversion library: the first byte picks the name (0 a ".dc2" name, 1 a ".kdc" name).
void conversion_seeds(const fs::path& folder) {
    fs::create_directories(folder);
    const auto named = [](std::uint8_t pick, const Bytes& file, std::size_t length) {
        Bytes bytes{pick};
        bytes.insert(bytes.end(), file.begin(),
                     file.begin() + std::ptrdiff_t(std::min(length, file.size())));
        return bytes;
    };
    const Bytes dc20 = sample_files::make_dc20_raw(sample_files::Dc20Layout::half_width, 1);
    write(folder / "dc20_half_width", named(0, dc20, dc20.size()));
    const Bytes plain = sample_files::make_kdc_uncompressed(1);
    write(folder / "dc120_cut_short", named(1, plain, sample_files::kdc_header_length + 4096));
    const Bytes compressed = sample_files::make_kdc_compressed(1);
    write(folder / "dc120_compressed", named(1, compressed, compressed.size()));
    const Bytes dc50 = sample_files::make_dc50(1);
    write(folder / "dc50", named(1, dc50, dc50.size()));
    const Bytes dc40 = sample_files::make_dc40(1);
    write(folder / "dc40_cut_short", named(1, dc40, sample_files::dc40_data_offset + 3000));
}

// The DC40 and DC50 decoder: the first byte's low bit picks 6-bit literals, the rest is the coded
// picture. The samples' coded pictures (each literal width), cut short in the first band and in
// the last, and with a first gain of 0.
void radc_decode_seeds(const fs::path& folder) {
    fs::create_directories(folder);
    const auto coded = [](std::uint8_t pick, const Bytes& file, std::size_t from, std::size_t cut) {
        Bytes bytes{pick};
        bytes.insert(bytes.end(), file.begin() + std::ptrdiff_t(from), file.end() - std::ptrdiff_t(cut));
        return bytes;
    };
    const Bytes dc50 = sample_files::make_dc50(1), dc40 = sample_files::make_dc40(2);
    write(folder / "dc50", coded(1, dc50, sample_files::dc50_data_offset, 0));
    write(folder / "dc40", coded(0, dc40, sample_files::dc40_data_offset, 0));
    write(folder / "dc50_last_band_short", coded(1, dc50, sample_files::dc50_data_offset, 1));
    write(folder / "dc40_first_band",
          coded(0, dc40, sample_files::dc40_data_offset, dc40.size() - sample_files::dc40_data_offset - 300));
    Bytes zero_gain = coded(1, dc50, sample_files::dc50_data_offset, 0);
    zero_gain[1] &= 0x03;  // green's gain: the first six bits
    write(folder / "dc50_zero_gain", zero_gain);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    dc20_seeds(root / "dc20");
    kdc_header_seeds(root / "kdc_header");
    kdc_decode_seeds(root / "kdc_decode");
    jpeg_extract_seeds(root / "jpeg_extract");
    rescue_inputs_seeds(root / "rescue_inputs");
    compressed_picture_seeds(root / "compressed_picture");
    camera_data_seeds(root / "camera_data");
    conversion_seeds(root / "conversion");
    radc_decode_seeds(root / "radc_decode");
    return 0;
}
