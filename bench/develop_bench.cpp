// The development of a DC120 picture stage by stage, as camera-rescue runs it: the 848 x 976
// mosaic of a generated file (levels / 255) mended, demosaiced, measured for its exposure, and
// rendered (colour matrix, transfer curve and resampling to 1280 x 960); and all of it at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "develop.hpp"
#include "sample_files.hpp"

namespace {

constexpr int cols = sample_files::kdc_cols, rows = sample_files::kdc_rows;
constexpr int width = 1280, height = 960;

const std::vector<float>& mosaic_sites() {
    static const std::vector<float> sites = [] {
        const sample_files::Bytes mosaic = sample_files::make_kdc_mosaic(1);
        std::vector<float> levels(mosaic.size());
        for (std::size_t i = 0; i < mosaic.size(); ++i) levels[i] = float(mosaic[i]) / 255.0f;
        return levels;
    }();
    return sites;
}

conversion::Development dc120_development() {
    return {conversion::dc120_matrix, 0, 0, cols, rows, width, height};
}

// The buffers of a development of the mosaic up to its demosaiced planes.
conversion::DevelopBuffers demosaiced() {
    conversion::DevelopBuffers buffers;
    const std::vector<float>& sites = mosaic_sites();
    buffers.sites.resize(sites.size());
    buffers.red.resize(sites.size());
    buffers.green.resize(sites.size());
    buffers.blue.resize(sites.size());
    conversion::mend_defects({cols, rows, sites}, buffers.sites);
    conversion::demosaic({cols, rows, buffers.sites}, buffers.red, buffers.green, buffers.blue,
                         buffers.scratch);
    return buffers;
}

void BM_mend_defects(benchmark::State& state) {
    const std::vector<float>& sites = mosaic_sites();
    std::vector<float> out(sites.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(conversion::mend_defects({cols, rows, sites}, out));
        benchmark::ClobberMemory();
    }
}

void BM_demosaic(benchmark::State& state) {
    conversion::DevelopBuffers buffers = demosaiced();
    for (auto _ : state) {
        conversion::demosaic({cols, rows, buffers.sites}, buffers.red, buffers.green, buffers.blue,
                             buffers.scratch);
        benchmark::ClobberMemory();
    }
}

void BM_exposure(benchmark::State& state) {
    const conversion::DevelopBuffers buffers = demosaiced();
    const conversion::Development d = dc120_development();
    for (auto _ : state)
        benchmark::DoNotOptimize(conversion::exposure_gain(d, cols, buffers.red, buffers.green, buffers.blue));
}

// The matrix, the curve and the resampling, from the demosaiced planes (put back untimed each
// time: render may use them as work space).
void BM_render(benchmark::State& state) {
    const conversion::DevelopBuffers planes = demosaiced();
    conversion::DevelopBuffers buffers = planes;
    const conversion::Development d = dc120_development();
    const float gain = conversion::exposure_gain(d, cols, planes.red, planes.green, planes.blue);
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(planes.red.begin(), planes.red.end(), buffers.red.begin());
        std::copy(planes.green.begin(), planes.green.end(), buffers.green.begin());
        std::copy(planes.blue.begin(), planes.blue.end(), buffers.blue.begin());
        state.ResumeTiming();
        conversion::render(d, cols, gain, buffers, rgb);
        benchmark::ClobberMemory();
    }
}

void BM_develop(benchmark::State& state) {
    const std::vector<float>& sites = mosaic_sites();
    const conversion::Development d = dc120_development();
    conversion::DevelopBuffers buffers;
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    for (auto _ : state) {
        conversion::develop({cols, rows, sites}, d, buffers, rgb);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_mend_defects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_demosaic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exposure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_develop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
