// mosaic_to_kdc: writes an uncompressed DC120 .kdc file around a sensor mosaic of your own, for
// measuring pictures made from scenes whose truth is known.
//
//   mosaic_to_kdc <mosaic.pgm> <out.kdc> [--matrix camera|identity|"a b c d e f g h i"]
//
// <mosaic.pgm> is a binary PGM (P5) of 848 x 976 samples, maximum value 255: the sensor's sites
// as they lie, G R on even rows (row 0 first), B G on odd rows. The file holds them rotated
// row by row as the camera stores them, behind the DC120's 15680-byte header with the picture
// of the sample scene as its thumbnail. --matrix sets the colour matrix in the SubIFD's tag
// 0x9218 (camera's linear red, green, blue to linear sRGB): `camera` (the default) the matrix
// of every real DC120, `identity` no mixing, or nine coefficients row by row (each stored as
// n/10000, offsets 0). The file appears whole or not at all; an existing one is replaced.
//
// Example: mosaic_to_kdc scene.pgm scene.kdc --matrix identity
//          dcraw -D -4 -T scene.kdc  (gives back the mosaic's values in place)

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "sample_files.hpp"

namespace {

using sample_files::Bytes;

constexpr const char* usage =
    "Usage: mosaic_to_kdc <mosaic.pgm> <out.kdc> [--matrix camera|identity|\"a b c d e f g h i\"]\n"
    "\n"
    "Writes an uncompressed DC120 file holding the mosaic of a binary PGM of 848 x 976 samples\n"
    "(G R on even rows, B G on odd rows, 8 bits).\n"
    "--matrix  the colour matrix written in the file: camera (default, the DC120's own),\n"
    "          identity, or nine coefficients row by row (camera RGB to linear sRGB)\n"
    "\n"
    "Example: mosaic_to_kdc scene.pgm scene.kdc --matrix identity\n";

// Skips white space and '#' comments between the fields of a PGM header.
void skip_space(const Bytes& b, std::size_t& at) {
    while (at < b.size()) {
        if (b[at] == '#') {
            while (at < b.size() && b[at] != '\n') ++at;
        } else if (b[at] == ' ' || b[at] == '\t' || b[at] == '\r' || b[at] == '\n') {
            ++at;
        } else {
            return;
        }
    }
}

bool read_number(const Bytes& b, std::size_t& at, long& value) {
    skip_space(b, at);
    const std::size_t start = at;
    value = 0;
    while (at < b.size() && b[at] >= '0' && b[at] <= '9' && at - start < 9) value = value * 10 + (b[at++] - '0');
    return at > start;
}

// The mosaic of a binary PGM, or an empty vector with a reason.
Bytes read_mosaic(const Bytes& file, std::string& reason) {
    std::size_t at = 2;
    long width = 0, height = 0, max = 0;
    if (file.size() < 2 || file[0] != 'P' || file[1] != '5' || !read_number(file, at, width) ||
        !read_number(file, at, height) || !read_number(file, at, max) || at >= file.size()) {
        reason = "not a binary PGM (P5) file";
        return {};
    }
    ++at;  // the single white space character after the maximum value
    if (width != sample_files::kdc_cols || height != sample_files::kdc_rows) {
        reason = "the mosaic is " + std::to_string(width) + " x " + std::to_string(height) +
                 ", a DC120 mosaic is 848 x 976";
        return {};
    }
    if (max != 255) {
        reason = "the mosaic's maximum value is " + std::to_string(max) + ", not 255 (8 bits)";
        return {};
    }
    const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (file.size() - at < samples) {
        reason = "the PGM file is cut short";
        return {};
    }
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + samples));
}

// Nine coefficients, each rounded to n/10000, behind offsets 0.
bool parse_matrix(std::string_view text, sample_files::KdcColourMatrix& matrix) {
    if (text == "camera") {
        matrix = sample_files::dc120_colour_matrix;
        return true;
    }
    if (text == "identity") {
        matrix = sample_files::identity_colour_matrix;
        return true;
    }
    const std::string owned(text);
    const char* p = owned.c_str();
    for (int i = 0; i < 9; ++i) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || !std::isfinite(v) || std::fabs(v) > 100) return false;
        p = end;
        matrix[static_cast<std::size_t>(i / 3 * 4)] = {0, 10000};
        matrix[static_cast<std::size_t>(i / 3 * 4 + 1 + i % 3)] = {static_cast<std::int32_t>(std::lround(v * 10000)), 10000};
    }
    while (*p == ' ' || *p == ',') ++p;
    return *p == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::string in, out;
    sample_files::KdcColourMatrix matrix = sample_files::dc120_colour_matrix;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--matrix" && i + 1 < argc) {
            if (!parse_matrix(argv[++i], matrix)) {
                std::fprintf(stderr, "mosaic_to_kdc: bad matrix: %s\n\n%s", argv[i], usage);
                return 2;
            }
        } else if (word == "-h" || word == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (!word.starts_with("-") && in.empty()) {
            in = word;
        } else if (!word.starts_with("-") && out.empty()) {
            out = word;
        } else {
            std::fprintf(stderr, "mosaic_to_kdc: unexpected argument: %s\n\n%s", argv[i], usage);
            return 2;
        }
    }
    if (out.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    std::ifstream source(in, std::ios::binary);
    const Bytes pgm((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    if (!source.good() && !source.eof()) {
        std::fprintf(stderr, "mosaic_to_kdc: can't read %s\n", in.c_str());
        return 1;
    }
    std::string reason;
    const Bytes mosaic = read_mosaic(pgm, reason);
    if (mosaic.empty()) {
        std::fprintf(stderr, "mosaic_to_kdc: %s: %s\n", in.c_str(), reason.c_str());
        return 1;
    }
    sample_files::KdcCamera camera = sample_files::kdc_camera(1);
    camera.colour_matrix = matrix;
    const Bytes file = sample_files::kdc_uncompressed_file(mosaic, camera);

    // Written beside the target, then renamed over it: whole or not at all.
    const std::filesystem::path target(out);
    std::filesystem::path partial = target;
    partial += ".partial";
    {
        std::ofstream sink(partial, std::ios::binary | std::ios::trunc);
        sink.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        sink.close();
        if (!sink) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            std::fprintf(stderr, "mosaic_to_kdc: can't write %s\n", out.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, target, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        std::fprintf(stderr, "mosaic_to_kdc: can't write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
