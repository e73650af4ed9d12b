// Demosaicing of one DC120-sized mosaic (848 x 976 sites) at one thread: a scene of fine stripes,
// edges and smooth shading (the method's time hardly depends on the scene). The stages compiled
// for AVX2 where the processor has it; CAMERA_RESCUE_SIMD=none times the plain code.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "demosaic.hpp"

namespace {

void BM_Demosaic(benchmark::State& state) {
    const int w = 848, h = 976;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    std::vector<float> sites(n), red(n), green(n), blue(n), scratch;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float shade = 0.1f + 0.6f * float(x) / float(w) * float(y) / float(h);
            const float stripes = ((x / 3 + y / 5) & 1) != 0 ? 0.2f : 0.0f;
            const float edge = x > 400 && y > 300 ? 0.15f : 0.0f;
            sites[std::size_t(y) * std::size_t(w) + std::size_t(x)] = shade + stripes + edge;
        }
    const conversion::Mosaic mosaic{w, h, sites};
    for (auto _ : state) {
        conversion::demosaic(mosaic, red, green, blue, scratch);
        benchmark::DoNotOptimize(red.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Demosaic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
