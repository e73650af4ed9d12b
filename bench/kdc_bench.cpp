// Timings of the DC120 conversions in memory on generated sample files: the colour rebuild of
// tallory, the whole conversions of both programs from the image data behind the header to the
// bytes of the output file, and camera-rescue's full picture of a compressed file (JPEG decode,
// unpacking, tallory's conversion) beside tallory's conversion of an uncompressed one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "bmp.hpp"
#include "bmp_stream.hpp"
#include "compressed_picture.hpp"
#include "jpeg_extract.hpp"
#include "kdc_decode.hpp"
#include "sample_files.hpp"

namespace {

constexpr std::uint32_t seed = 1;

// The bytes behind the 15680-byte header of a generated file.
std::span<const std::uint8_t> image_data(const std::vector<std::uint8_t>& file) {
    return std::span<const std::uint8_t>(file).subspan(sample_files::kdc_header_length);
}

const std::vector<std::uint8_t>& uncompressed_file() {
    static const auto file = sample_files::make_kdc_uncompressed(seed);
    return file;
}

const std::vector<std::uint8_t>& compressed_file() {
    static const auto file = sample_files::make_kdc_compressed(seed);
    return file;
}

void BM_read_sensor_rows(benchmark::State& state) {
    tallory::KdcPlanes planes;
    const auto data = image_data(uncompressed_file());
    for (auto _ : state) {
        tallory::read_sensor_rows(data, planes.mosaic);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_reconstruct_colours(benchmark::State& state) {
    tallory::KdcPlanes planes;
    tallory::read_sensor_rows(image_data(uncompressed_file()), planes.mosaic);
    for (auto _ : state) {
        tallory::reconstruct_colours(planes.mosaic, planes.red, planes.green, planes.blue);
        benchmark::ClobberMemory();
    }
}

void BM_write_bmp(benchmark::State& state) {
    tallory::KdcPlanes planes;
    tallory::read_sensor_rows(image_data(uncompressed_file()), planes.mosaic);
    tallory::reconstruct_colours(planes.mosaic, planes.red, planes.green, planes.blue);
    std::vector<std::uint8_t> bmp;
    for (auto _ : state) {
        tallory::write_bmp(planes.red, planes.green, planes.blue, bmp);
        benchmark::DoNotOptimize(bmp.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tallory::bmp_file_bytes));
}

// tallory's whole conversion with work space reused, and as the program runs it once (fresh
// work space and output each time).
void BM_kdc_to_bmp(benchmark::State& state) {
    const auto data = image_data(uncompressed_file());
    tallory::KdcPlanes planes;
    std::vector<std::uint8_t> bmp;
    for (auto _ : state) {
        tallory::kdc_to_bmp(data, planes, bmp);
        benchmark::DoNotOptimize(bmp.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tallory::bmp_file_bytes));
}

void BM_kdc_to_bmp_fresh(benchmark::State& state) {
    const auto data = image_data(uncompressed_file());
    for (auto _ : state) {
        auto bmp = tallory::kdc_to_bmp(data);
        benchmark::DoNotOptimize(bmp.data());
    }
}

// What the program runs, band by band, here from memory into memory.
void BM_convert_to_bmp(benchmark::State& state) {
    const auto data = image_data(uncompressed_file());
    std::vector<std::uint8_t> bmp(tallory::bmp_file_bytes), work(tallory::band_work_bytes);
    for (auto _ : state) {
        tallory::convert_to_bmp(data, bmp.data(), work);
        benchmark::DoNotOptimize(bmp.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * tallory::bmp_file_bytes));
}

void BM_kdc_to_jpeg(benchmark::State& state) {
    const auto data = image_data(compressed_file());
    for (auto _ : state) {
        auto jpeg = morvane::kdc_to_jpeg(data);
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The compressed file's JPEG decoded and unpacked into the image data of the equivalent
// uncompressed file.
void BM_decode_compressed(benchmark::State& state) {
    const auto jpeg = morvane::kdc_to_jpeg(image_data(compressed_file()));
    std::vector<std::uint8_t> data(tallory::kdc_image_bytes), work(tallory::compressed_work_bytes);
    for (auto _ : state) {
        const auto decoded = tallory::decode_compressed(jpeg, data, work);
        if (!decoded.ok()) state.SkipWithError(decoded.problem.c_str());
        benchmark::ClobberMemory();
    }
}

// camera-rescue's whole conversion of a compressed file to its bitmap, from the image data behind
// the header (morvane's extraction, the decode, tallory's conversion), against
// BM_convert_to_bmp for an uncompressed file: the same bitmap from the other kind of file.
void BM_compressed_to_bmp(benchmark::State& state) {
    const auto stored = image_data(compressed_file());
    std::vector<std::uint8_t> jpeg, data(tallory::kdc_image_bytes), bmp(tallory::bmp_file_bytes);
    std::vector<std::uint8_t> work(std::max(tallory::compressed_work_bytes, tallory::band_work_bytes));
    for (auto _ : state) {
        morvane::extract_jpeg(stored, jpeg);
        const auto decoded = tallory::decode_compressed(jpeg, data, work);
        if (!decoded.ok()) state.SkipWithError(decoded.problem.c_str());
        tallory::convert_to_bmp(data, bmp.data(), work);
        benchmark::DoNotOptimize(bmp.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * tallory::bmp_file_bytes));
}

}  // namespace

BENCHMARK(BM_read_sensor_rows);
BENCHMARK(BM_reconstruct_colours);
BENCHMARK(BM_write_bmp);
BENCHMARK(BM_kdc_to_bmp);
BENCHMARK(BM_kdc_to_bmp_fresh);
BENCHMARK(BM_convert_to_bmp);
BENCHMARK(BM_kdc_to_jpeg);
BENCHMARK(BM_decode_compressed);
BENCHMARK(BM_compressed_to_bmp);

BENCHMARK_MAIN();
