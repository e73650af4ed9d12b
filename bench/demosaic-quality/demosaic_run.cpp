// Demosaics mosaics of raw float32 sites (G R / B G) for the quality script: for each WIDTH
// HEIGHT IN OUT given, reads IN (width * height float32), writes OUT (height rows of width
// red, green, blue float32 triples) and prints the best of five timings in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "demosaic.hpp"

int main(int argc, char** argv) {
    if (argc < 5 || (argc - 1) % 4 != 0) {
        std::fprintf(stderr, "usage: demosaic_run WIDTH HEIGHT IN OUT [WIDTH HEIGHT IN OUT ...]\n");
        return 2;
    }
    std::vector<float> scratch;
    for (int a = 1; a + 3 < argc; a += 4) {
        const int w = std::atoi(argv[a]), h = std::atoi(argv[a + 1]);
        const std::size_t n = std::size_t(w) * std::size_t(h);
        std::vector<float> sites(n), red(n), green(n), blue(n);
        std::FILE* in = std::fopen(argv[a + 2], "rb");
        if (!in || std::fread(sites.data(), sizeof(float), n, in) != n) {
            std::fprintf(stderr, "cannot read %s\n", argv[a + 2]);
            return 1;
        }
        std::fclose(in);
        const conversion::Mosaic mosaic{w, h, sites};
        double best = 1e30;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            conversion::demosaic(mosaic, red, green, blue, scratch);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            if (took.count() < best) best = took.count();
        }
        std::vector<float> rgb(n * 3);
        for (std::size_t i = 0; i < n; ++i) {
            rgb[i * 3] = red[i];
            rgb[i * 3 + 1] = green[i];
            rgb[i * 3 + 2] = blue[i];
        }
        std::FILE* out = std::fopen(argv[a + 3], "wb");
        if (!out || std::fwrite(rgb.data(), sizeof(float), rgb.size(), out) != rgb.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "cannot write %s\n", argv[a + 3]);
            return 1;
        }
        std::printf("%s %.3f\n", argv[a + 2], best);
    }
    return 0;
}
