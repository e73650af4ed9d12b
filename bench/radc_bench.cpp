// The DC50's picture against the DC120's development, side by side in one run: decoding a DC50
// file's coded picture, developing its mosaic, and both together as camera-rescue converts the
// file, beside the conversion of an uncompressed DC120 file (its 848 x 976 mosaic developed to
// its 1280 x 960 picture by the same develop()). The DC50 file should cost no more.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "conversion.hpp"
#include "develop.hpp"
#include "radc.hpp"
#include "radc_file.hpp"
#include "sample_files.hpp"

namespace {

namespace radc = conversion::radc;

const std::vector<std::uint8_t>& dc50_file() {
    static const std::vector<std::uint8_t> file = sample_files::make_dc50(1);
    return file;
}

void BM_dc50_decode(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = dc50_file();
    const auto coded = std::span(file).subspan(radc::dc50_data_offset);
    std::vector<std::uint16_t> values(radc::site_count);
    for (auto _ : state) {
        benchmark::DoNotOptimize(radc::decode(coded, 6, values).whole_bands);
        benchmark::ClobberMemory();
    }
}

void BM_dc50_develop(benchmark::State& state) {
    std::vector<float> sites(radc::site_count, 0.25f);
    conversion::Development d;
    d.matrix = radc::coding_of(dc50_file()).matrix;
    d.crop_x = 6, d.crop_y = 4, d.crop_width = d.width = 756, d.crop_height = d.height = 504;
    conversion::DevelopBuffers buffers;
    std::vector<std::uint8_t> rgb(756 * 504 * 3);
    for (auto _ : state) {
        conversion::develop({radc::width, radc::height, sites}, d, buffers, rgb);
        benchmark::ClobberMemory();
    }
}

void BM_dc50_decode_and_develop(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = dc50_file();
    conversion::Workspace space;
    for (auto _ : state) {
        const conversion::Converted done = conversion::convert(conversion::CameraKind::dc50, file, {}, space);
        benchmark::DoNotOptimize(done.picture.rgb.data());
    }
}

void BM_dc120_develop(benchmark::State& state) {
    const sample_files::Bytes file = sample_files::make_kdc_uncompressed(1);
    conversion::Workspace space;
    for (auto _ : state) {
        const conversion::Converted done =
            conversion::convert(conversion::CameraKind::dc120_uncompressed, file, {}, space);
        benchmark::DoNotOptimize(done.picture.rgb.data());
    }
}

}  // namespace

BENCHMARK(BM_dc50_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dc50_develop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dc50_decode_and_develop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dc120_develop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
