// PNG encoding of camera-rescue's real pictures (a DC20 full-width picture and an uncompressed
// DC120 picture, converted from generated sample files by the library code as camera-rescue
// converts them) with candidate settings, side by side: libspng with zlib at several compression
// levels, strategies and filter choices, and libdeflate behind a small PNG writer with one fixed
// filter or an adaptive choice. Each candidate reports the bytes it writes (counter "bytes") and
// their ratio to the reference (counter "ratio"): libspng's defaults, that is zlib level 6 with
// every filter tried per row. The Targa and BMP encodings of the same pictures and camera-rescue's
// own write_png are timed too.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include "bmp.hpp"
#include "bmp_stream.hpp"
#include "dc20_raw.hpp"
#include "kdc_decode.hpp"
#include "pipeline.hpp"
#include "planes.hpp"
#include "rescue_png.hpp"
#include "sample_files.hpp"
#include "settings.hpp"
#include "targa.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t seed = 1;

struct Picture {
    int width = 0, height = 0;
    Bytes rgb;
};

// pelgrane's buffers after the stages, as camera-rescue has them before it encodes.
const pelgrane::PelgraneBuffers& dc20_buffers() {
    static const auto buffers = [] {
        auto b = std::make_unique<pelgrane::PelgraneBuffers>();
        pelgrane::unpack_dc20_raw(
            sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, seed), b->raw);
        if (!pelgrane::process_picture(*b, pelgrane::ConversionSettings{}, nullptr)) std::abort();
        return b;
    }();
    return *buffers;
}

const Bytes& dc120_data() {
    static const Bytes data = [] {
        const Bytes file = sample_files::make_kdc_uncompressed(seed);
        return Bytes(file.begin() + sample_files::kdc_header_length, file.end());
    }();
    return data;
}

const Picture& dc20_picture() {
    static const Picture p = [] {
        Picture p;
        const auto& b = dc20_buffers();
        const Bytes targa = pelgrane::encode_targa(b.red_plane, b.green_plane, b.blue_plane);
        camera_rescue::targa_to_rgb(targa, p.rgb, p.width, p.height);
        return p;
    }();
    return p;
}

const Picture& dc120_picture() {
    static const Picture p = [] {
        Picture p;
        Bytes bmp(tallory::bmp_file_bytes);
        Bytes work(tallory::band_work_bytes);
        tallory::convert_to_bmp(dc120_data(), bmp.data(), work);
        camera_rescue::bmp_to_rgb(bmp, p.rgb, p.width, p.height);
        return p;
    }();
    return p;
}

const Picture& picture(int which) { return which == 0 ? dc20_picture() : dc120_picture(); }

// ---- libspng ---------------------------------------------------------------------------------

struct SpngSettings {
    int level;     // -1: libspng's default
    int strategy;  // -1: libspng's default
    int filters;   // -1: libspng's default
    int mem_level = -1;
    int window_bits = -1;
};

Bytes spng_encode(const Picture& p, const SpngSettings& s) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (s.level >= 0) spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, s.level);
    if (s.strategy >= 0) spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, s.strategy);
    if (s.filters >= 0) spng_set_option(ctx, SPNG_FILTER_CHOICE, s.filters);
    if (s.mem_level >= 0) spng_set_option(ctx, SPNG_IMG_MEM_LEVEL, s.mem_level);
    if (s.window_bits >= 0) spng_set_option(ctx, SPNG_IMG_WINDOW_BITS, s.window_bits);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(p.width);
    ihdr.height = static_cast<std::uint32_t>(p.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    Bytes out;
    if (spng_encode_image(ctx, p.rgb.data(), p.rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) ==
        0) {
        std::size_t length = 0;
        int error = 0;
        void* buffer = spng_get_png_buffer(ctx, &length, &error);
        if (buffer != nullptr) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            out.assign(bytes, bytes + length);
            std::free(buffer);
        }
    }
    spng_ctx_free(ctx);
    if (out.empty()) std::abort();
    return out;
}

// The reference: libspng as camera-rescue called it before, every option left alone.
std::size_t reference_bytes(int which) {
    static const std::array<std::size_t, 2> sizes{
        spng_encode(dc20_picture(), {-1, -1, -1}).size(),
        spng_encode(dc120_picture(), {-1, -1, -1}).size()};
    return sizes[static_cast<std::size_t>(which)];
}

void report(benchmark::State& state, int which, std::size_t bytes) {
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["ratio"] =
        static_cast<double>(bytes) / static_cast<double>(reference_bytes(which));
}

void BM_spng(benchmark::State& state, SpngSettings settings) {
    const int which = static_cast<int>(state.range(0));
    const Picture& p = picture(which);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const Bytes png = spng_encode(p, settings);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    report(state, which, bytes);
}

// ---- libdeflate behind a small PNG writer ----------------------------------------------------

enum class Filter { none, sub, up, paeth, adaptive };

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// One row filtered by `type` (0 none .. 4 Paeth) into out (row bytes); prior is the row above
// (zeros for the first row).
void filter_row(int type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n,
                std::uint8_t* out) {
    constexpr std::size_t bpp = 3;
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prior[i];
        const int c = i >= bpp ? prior[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        default: break;
        }
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
}

// The filtered scan lines: a filter byte, then the row.
void filter_picture(const Picture& p, Filter filter, Bytes& out, Bytes& trial) {
    const std::size_t n = static_cast<std::size_t>(p.width) * 3;
    out.resize((n + 1) * static_cast<std::size_t>(p.height));
    trial.resize(n);
    const Bytes zeros(n, 0);
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* row = p.rgb.data() + n * static_cast<std::size_t>(y);
        const std::uint8_t* prior = y > 0 ? row - n : zeros.data();
        std::uint8_t* line = out.data() + (n + 1) * static_cast<std::size_t>(y);
        int type = 0;
        switch (filter) {
        case Filter::none: type = 0; break;
        case Filter::sub: type = 1; break;
        case Filter::up: type = 2; break;
        case Filter::paeth: type = 4; break;
        case Filter::adaptive: {
            // The usual heuristic: the filter whose bytes, taken as signed, sum smallest.
            std::uint64_t best = ~std::uint64_t{0};
            for (int t = 0; t <= 4; ++t) {
                filter_row(t, row, prior, n, trial.data());
                std::uint64_t sum = 0;
                for (std::size_t i = 0; i < n; ++i)
                    sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(trial[i])));
                if (sum < best) {
                    best = sum;
                    type = t;
                }
            }
            break;
        }
        }
        line[0] = static_cast<std::uint8_t>(type);
        filter_row(type, row, prior, n, line + 1);
    }
}

void put32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void chunk(Bytes& out, const char* type, std::span<const std::uint8_t> data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

Bytes deflate_encode(const Picture& p, int level, Filter filter) {
    Bytes filtered, trial;
    filter_picture(p, filter, filtered, trial);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes idat(libdeflate_zlib_compress_bound(compressor, filtered.size()));
    idat.resize(libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), idat.data(),
                                         idat.size()));
    libdeflate_free_compressor(compressor);
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, static_cast<std::uint32_t>(p.width));
    put32(ihdr, static_cast<std::uint32_t>(p.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", idat);
    chunk(out, "IEND", {});
    return out;
}

void BM_deflate(benchmark::State& state, Filter filter) {
    const int which = static_cast<int>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    const Picture& p = picture(which);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const Bytes png = deflate_encode(p, level, filter);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    report(state, which, bytes);
}

// ---- The floor and camera-rescue's own encoder -----------------------------------------------

// What the Targa path spends on the picture after pelgrane's stages.
void BM_targa_encode(benchmark::State& state) {
    const auto& b = dc20_buffers();
    Bytes file(pelgrane::targa_file_size);
    for (auto _ : state) {
        pelgrane::encode_targa(b.red_plane, b.green_plane, b.blue_plane,
                               std::span<std::uint8_t, pelgrane::targa_file_size>(file));
        benchmark::DoNotOptimize(file.data());
    }
}

// tallory's whole conversion of the image data to a BMP file in memory (the DC120 path without
// PNG does no more than this before it writes).
void BM_bmp_convert(benchmark::State& state) {
    Bytes bmp(tallory::bmp_file_bytes);
    Bytes work(tallory::band_work_bytes);
    for (auto _ : state) {
        tallory::convert_to_bmp(dc120_data(), bmp.data(), work);
        benchmark::DoNotOptimize(bmp.data());
    }
}

// camera-rescue's write_png to /dev/null, the Targa/BMP-to-RGB step before it included.
void BM_rescue_write_png(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Picture& p = picture(which);
    std::FILE* sink = std::fopen("/dev/null", "wb");
    for (auto _ : state) {
        if (!camera_rescue::write_png(sink, p.width, p.height, p.rgb)) state.SkipWithError("failed");
    }
    std::fclose(sink);
    // The size it writes, through a buffer of its own.
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&data, &size);
    camera_rescue::write_png(memory, p.width, p.height, p.rgb);
    std::fclose(memory);
    std::free(data);
    report(state, which, size);
}

const std::vector<std::int64_t> both_pictures{0, 1};  // 0: DC20, 1: DC120 uncompressed

void register_all() {
    struct Spng {
        const char* name;
        SpngSettings settings;
    };
    const Spng spng_candidates[] = {
        {"spng_default", {-1, -1, -1}},
        {"spng_l6_all_filtered", {6, Z_FILTERED, SPNG_FILTER_CHOICE_ALL}},
        {"spng_l6_all_default_strategy", {6, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_ALL}},
        {"spng_l1_all", {1, -1, SPNG_FILTER_CHOICE_ALL}},
        {"spng_l2_all", {2, -1, SPNG_FILTER_CHOICE_ALL}},
        {"spng_l3_all", {3, -1, SPNG_FILTER_CHOICE_ALL}},
        {"spng_l4_all", {4, -1, SPNG_FILTER_CHOICE_ALL}},
        {"spng_l1_none", {1, -1, SPNG_FILTER_CHOICE_NONE}},
        {"spng_l1_sub", {1, -1, SPNG_FILTER_CHOICE_SUB}},
        {"spng_l1_up", {1, -1, SPNG_FILTER_CHOICE_UP}},
        {"spng_l1_paeth", {1, -1, SPNG_FILTER_CHOICE_PAETH}},
        {"spng_l1_up_default_strategy", {1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_UP}},
        {"spng_l1_up_rle", {1, Z_RLE, SPNG_FILTER_CHOICE_UP}},
        {"spng_l1_paeth_rle", {1, Z_RLE, SPNG_FILTER_CHOICE_PAETH}},
        {"spng_l1_all_rle", {1, Z_RLE, SPNG_FILTER_CHOICE_ALL}},
        {"spng_l1_paeth_huffman", {1, Z_HUFFMAN_ONLY, SPNG_FILTER_CHOICE_PAETH}},
        {"spng_l1_up_mem9", {1, -1, SPNG_FILTER_CHOICE_UP, 9}},
        {"spng_l1_up_window12", {1, -1, SPNG_FILTER_CHOICE_UP, -1, 12}},
        {"spng_l3_up", {3, -1, SPNG_FILTER_CHOICE_UP}},
        {"spng_l3_paeth", {3, -1, SPNG_FILTER_CHOICE_PAETH}},
    };
    for (const Spng& c : spng_candidates)
        benchmark::RegisterBenchmark(c.name, BM_spng, c.settings)
            ->ArgsProduct({both_pictures})
            ->Unit(benchmark::kMillisecond);

    struct Deflate {
        const char* name;
        Filter filter;
    };
    const Deflate deflate_candidates[] = {{"deflate_none", Filter::none},
                                          {"deflate_sub", Filter::sub},
                                          {"deflate_up", Filter::up},
                                          {"deflate_paeth", Filter::paeth},
                                          {"deflate_adaptive", Filter::adaptive}};
    for (const Deflate& c : deflate_candidates)
        benchmark::RegisterBenchmark(c.name, BM_deflate, c.filter)
            ->ArgsProduct({both_pictures, {1, 2, 3, 4, 5, 6}})
            ->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark("targa_encode_dc20", BM_targa_encode)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bmp_convert_dc120", BM_bmp_convert)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rescue_write_png", BM_rescue_write_png)
        ->ArgsProduct({both_pictures})
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
