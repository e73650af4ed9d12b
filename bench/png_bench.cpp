// PNG encoding of camera-rescue's real pictures (a DC20 full-width picture and an uncompressed
// DC120 picture, converted from generated sample files by the library code as camera-rescue
// converts them) with candidate settings, side by side: libspng with zlib at several compression
// levels, strategies and filter choices, and libdeflate behind a small PNG writer with one fixed
// filter or an adaptive choice. Each candidate reports the bytes it writes (counter "bytes") and
// their ratio to the reference (counter "ratio"): libspng's defaults, that is zlib level 6 with
// every filter tried per row. The Targa and BMP encodings of the same pictures and the conversion
// library's encode_png (camera-rescue's PNG output) are timed too.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "conversion.hpp"
#include "develop.hpp"
#include "planes.hpp"
#include "targa.hpp"
#include "sample_files.hpp"
#include "settings.hpp"
#include "targa.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The seed of the timed pair. The extra pictures 5 to 7 pass their own seeds instead.
constexpr std::uint32_t seed = 1;

// Pixels as red, green and blue bytes, row after row without padding, which is what 8-bit
// truecolour encoding takes. The width and height must match the length of rgb exactly.
struct Picture {
    int width = 0, height = 0;
    Bytes rgb;
};

// pelgrane's buffers after the stages, as camera-rescue has them before it encodes.
std::unique_ptr<pelgrane::PelgraneBuffers> dc20_buffers_of(sample_files::Dc20Layout layout,
                                                           std::uint32_t seed_of) {
    // Held on the heap and handed on by pointer, so the planes are not copied on the way out.
    auto b = std::make_unique<pelgrane::PelgraneBuffers>();
    pelgrane::unpack_dc20_raw(sample_files::make_dc20_raw(layout, seed_of), b->raw);
    // Stops the whole program: an unfinished picture would make every size and ratio derived from
    // it meaningless.
    if (!pelgrane::process_picture(*b, pelgrane::ConversionSettings{}, nullptr)) std::abort();
    return b;
}

// Converted at the first call and then kept. The Targa benchmark makes that call before its loop,
// so the conversion is not part of its figure.
const pelgrane::PelgraneBuffers& dc20_buffers() {
    static const auto buffers = dc20_buffers_of(sample_files::Dc20Layout::full_width_512, seed);
    return *buffers;
}

Bytes dc120_data_of(std::uint32_t seed_of) {
    const Bytes file = sample_files::make_kdc_uncompressed(seed_of);
    // Copies everything behind the header, because the file itself is gone when this function
    // returns.
    return Bytes(file.begin() + sample_files::kdc_header_length, file.end());
}

const Bytes& dc120_data() {
    static const Bytes data = dc120_data_of(seed);
    return data;
}

Picture dc20_picture_of(sample_files::Dc20Layout layout, std::uint32_t seed_of) {
    Picture p;
    const auto b = dc20_buffers_of(layout, seed_of);
    p.width = pelgrane::targa_cols;
    p.height = pelgrane::targa_rows;
    // Must be sized before picture_rows, which gets a bare pointer and no length. Starting from
    // size_t makes the product a size_t as well.
    p.rgb.resize(std::size_t{pelgrane::targa_rows} * pelgrane::targa_row_bytes);
    pelgrane::picture_rows(b->red_plane, b->green_plane, b->blue_plane, p.rgb.data());
    return p;
}

Picture dc120_picture_of(std::uint32_t seed_of) {
    Picture p;
    Bytes work(tallory::band_work_bytes);
    p.width = tallory::bmp_width;
    p.height = tallory::bmp_height;
    p.rgb.resize(tallory::bmp_pixel_bytes);
    // The image data is a temporary that lives until the end of this statement, so it outlasts the
    // conversion. The output was sized above, as only a pointer to it is passed.
    tallory::convert_to_rows(dc120_data_of(seed_of), p.rgb.data(), work);
    return p;
}

// A DC120 picture developed to 1280 x 960 from its mosaic (identity matrix, the whole sensor):
// sharper than tallory's, as camera-rescue's developed DC120 pictures are.
Picture developed_dc120_of(std::uint32_t seed_of) {
    tallory::KdcPlane mosaic;
    tallory::read_sensor_rows(dc120_data_of(seed_of), mosaic);
    std::vector<float> sites;
    for (int y = 0; y < tallory::kdc_rows; ++y)
        for (const std::uint8_t v : mosaic[y]) sites.push_back(static_cast<float>(v) / 255.0f);
    conversion::Development development;
    development.crop_width = tallory::kdc_cols;
    development.crop_height = tallory::kdc_rows;
    development.width = 1280;
    development.height = 960;
    conversion::DevelopBuffers buffers;
    Picture p;
    p.width = development.width;
    p.height = development.height;
    p.rgb.resize(std::size_t{1280} * 960 * 3);
    conversion::develop({tallory::kdc_cols, tallory::kdc_rows, sites}, development, buffers, p.rgb);
    return p;
}

// Binary PPM (P6, maximum 255) pictures from the folder PNG_BENCH_PHOTOS, in name order: real
// photographs at the cameras' sizes (bench/make-photo-samples writes them).
std::vector<Picture> photos() {
    std::vector<Picture> v;
    const char* folder = std::getenv("PNG_BENCH_PHOTOS");
    if (folder == nullptr) return v;
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".ppm") names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::ifstream in(name, std::ios::binary);
        std::string magic;
        int maximum = 0;
        Picture p;
        in >> magic >> p.width >> p.height >> maximum;
        in.get();
        if (magic != "P6" || maximum != 255 || p.width <= 0 || p.height <= 0) continue;
        p.rgb.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
        in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
        if (in) v.push_back(std::move(p));
    }
    return v;
}

// The pictures by number: 0 the full-width DC20 picture and 1 the DC120 picture of seed 1 (the
// timed pair); then, for the sizes across layouts and noise, 2 to 4 the other DC20 layouts of
// seed 1, 5 and 6 the full-width DC20 pictures of seeds 2 and 3, 7 the DC120 picture of seed 2;
// 8 the developed DC120 picture of seed 1; from 9 on the photographs of PNG_BENCH_PHOTOS.
const std::vector<Picture>& pictures() {
    using sample_files::Dc20Layout;
    static const std::vector<Picture> all = [] {
        std::vector<Picture> v;
        v.push_back(dc20_picture_of(Dc20Layout::full_width_512, seed));
        v.push_back(dc120_picture_of(seed));
        v.push_back(dc20_picture_of(Dc20Layout::full_width_640, seed));
        v.push_back(dc20_picture_of(Dc20Layout::full_width_5632, seed));
        v.push_back(dc20_picture_of(Dc20Layout::half_width, seed));
        v.push_back(dc20_picture_of(Dc20Layout::full_width_512, 2));
        v.push_back(dc20_picture_of(Dc20Layout::full_width_512, 3));
        v.push_back(dc120_picture_of(2));
        v.push_back(developed_dc120_of(seed));
        for (Picture& p : photos()) v.push_back(std::move(p));
        return v;
    }();
    return all;
}

// The number is not checked against the list. The registered arguments run from 0 to 7, which are
// the indices of the eight pictures.
const Picture& picture(int which) { return pictures()[static_cast<std::size_t>(which)]; }

// ---- libspng ---------------------------------------------------------------------------------

struct SpngSettings {
    // The mark for an untouched option is -1 and not 0, because 0 is a value of its own: level 0
    // stores without compressing, and Z_DEFAULT_STRATEGY is 0.
    int level;     // -1: libspng's default
    int strategy;  // -1: libspng's default
    int filters;   // -1: libspng's default
    // The last two have defaults, so a candidate that does not vary them lists just three values.
    int mem_level = -1;
    int window_bits = -1;
};

// Encodes one picture from a new context to a complete PNG file. The options and the header are
// set before the encoding starts, since libspng applies them when it writes the first chunks.
Bytes spng_encode(const Picture& p, const SpngSettings& s) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Lets libspng collect the file in a buffer of its own, which is fetched after the encoding;
    // no stream or file is involved.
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
    // The finalize flag also writes the closing IEND chunk, without which the buffer would not
    // hold a whole file.
    if (spng_encode_image(ctx, p.rgb.data(), p.rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) ==
        0) {
        std::size_t length = 0;
        int error = 0;
        // The buffer now belongs to the caller and is not released with the context, so it is
        // freed here once its bytes have been copied.
        void* buffer = spng_get_png_buffer(ctx, &length, &error);
        if (buffer != nullptr) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            out.assign(bytes, bytes + length);
            std::free(buffer);
        }
    }
    spng_ctx_free(ctx);
    // A failed encoding and a missing buffer both leave out empty and end here, so no candidate
    // can report a size of zero.
    if (out.empty()) std::abort();
    return out;
}

// The reference: libspng as camera-rescue called it before, every option left alone.
std::size_t reference_bytes(int which) {
    // Encodes all the pictures with the defaults at the first call and keeps only the sizes.
    static const std::vector<std::size_t> sizes = [] {
        std::vector<std::size_t> v;
        for (const Picture& p : pictures()) v.push_back(spng_encode(p, {-1, -1, -1}).size());
        return v;
    }();
    return sizes[static_cast<std::size_t>(which)];
}

void report(benchmark::State& state, int which, std::size_t bytes) {
    // A ratio of 1.10 means a file a tenth larger than the reference; below 1 it is smaller. The
    // candidate spng_default uses the reference's own settings.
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
        // Each iteration encodes the same picture with the same settings, so the size from the
        // last one stands for all.
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    // Placed behind the loop because the first report encodes all eight reference files, which
    // must not be timed.
    report(state, which, bytes);
}

// ---- camera-rescue's row filters with libdeflate or zlib behind them -------------------------

using conversion::PngFilter;

// A fixed filter for every row, or (adaptive) per row the one whose bytes sum smallest.
struct FilterChoice {
    // When this is set, filter is ignored, so the adaptive entries can name any filter there; they
    // name none.
    bool adaptive;
    PngFilter filter;
};

void filter_picture(const Picture& p, FilterChoice choice, Bytes& out) {
    // A PNG row carries a byte naming its filter in front of its pixels, so the result is longer
    // than rgb. Across iterations the size stays the same and the memory is reused.
    out.resize(conversion::filtered_bytes(p.width, p.height));
    conversion::filter_rows(p.width, p.height, p.rgb,
                               choice.adaptive ? PngFilter::adaptive : choice.filter, out);
}

// Appends a number with its highest byte first, as PNG stores them: 640 is 0x280 and becomes 00 00
// 02 80.
void put32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Appends one chunk: length, four-letter type, data, checksum. The length counts the data alone,
// while the checksum covers type and data, which is why start is taken after the length has been
// written. Empty data, as for IEND, still gives 12 bytes.
void chunk(Bytes& out, const char* type, std::span<const std::uint8_t> data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum is worked out before put32 appends to out, so the pointer into out is still
    // valid while it is read.
    put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// Wraps compressed data into a file with a single IDAT chunk. The frame has a fixed size: 8 bytes
// of signature, 25 for IHDR, 12 around IDAT and 12 for IEND, so the file is 57 bytes longer than
// the data.
Bytes png_file(const Picture& p, std::span<const std::uint8_t> idat) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, static_cast<std::uint32_t>(p.width));
    put32(ihdr, static_cast<std::uint32_t>(p.height));
    // Eight bits per sample, colour type 2 (truecolour), then zeros for the standard compression
    // and filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", idat);
    chunk(out, "IEND", {});
    return out;
}

// The compressor: libdeflate at a level, or zlib at a level with a strategy.
struct Backend {
    // Chooses the library and with it the meaning of level: the two number their levels on
    // separate scales, so deflate1 and zlib1 are not equal settings. The strategy and mem_level
    // are read for zlib only.
    bool zlib;
    int level;
    int strategy = Z_DEFAULT_STRATEGY;
    int mem_level = 8;
};

// Replaces idat with a zlib stream, the form PNG requires. Both branches first size it to the
// library's upper bound, so the compression fits in one call, and then cut it to the length
// written. Compressor state is created and released in each call and is therefore part of the
// timing.
void compress(const Bytes& filtered, Backend backend, Bytes& idat) {
    if (!backend.zlib) {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(backend.level);
        idat.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
        idat.resize(libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(),
                                             idat.data(), idat.size()));
        libdeflate_free_compressor(compressor);
        return;
    }
    // Zeroing the structure leaves the allocator fields null, which makes zlib use its default
    // allocation.
    z_stream stream{};
    // A positive window size of 15 gives the 32 KB window and the zlib header and trailer; a
    // negative one would write a raw stream without them.
    deflateInit2(&stream, backend.level, Z_DEFLATED, 15, backend.mem_level, backend.strategy);
    // Asked for after the initialisation because the bound depends on the window and memory
    // settings of the stream.
    idat.resize(deflateBound(&stream, filtered.size()));
    // The cast is needed where zlib declares its input pointer without const; the data is only
    // read.
    stream.next_in = const_cast<Bytef*>(filtered.data());
    stream.avail_in = static_cast<uInt>(filtered.size());
    stream.next_out = idat.data();
    stream.avail_out = static_cast<uInt>(idat.size());
    // With all the input present and room for the bound, one call finishes the stream; any other
    // result means that the output is incomplete.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    idat.resize(stream.total_out);
    deflateEnd(&stream);
}

void BM_filtered(benchmark::State& state, FilterChoice choice, Backend backend) {
    const int which = static_cast<int>(state.range(0));
    const Picture& p = picture(which);
    // Declared outside the loop so that their memory is reused, while the PNG file itself is built
    // anew in each iteration.
    Bytes filtered, idat;
    std::size_t bytes = 0;
    for (auto _ : state) {
        filter_picture(p, choice, filtered);
        compress(filtered, backend, idat);
        const Bytes png = png_file(p, idat);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    report(state, which, bytes);
}

// The filters alone.
void BM_filter_rows(benchmark::State& state, FilterChoice choice) {
    const Picture& p = picture(static_cast<int>(state.range(0)));
    Bytes filtered;
    for (auto _ : state) {
        filter_picture(p, choice, filtered);
        benchmark::DoNotOptimize(filtered.data());
    }
}

// ---- The floor and camera-rescue's own encoder -----------------------------------------------

// What the Targa path spends on the picture after pelgrane's stages.
void BM_targa_encode(benchmark::State& state) {
    const auto& b = dc20_buffers();
    // Allocated once and overwritten in each iteration, so no allocation is timed. It has to be
    // exactly targa_file_size long, as it is passed on as a span of that fixed length.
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

// The library's PNG encoder with its default settings, as camera-rescue uses it.
void BM_rescue_write_png(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Picture& p = picture(which);
    // Set up once before the loop, so the timed part is the encoding alone.
    conversion::Converted converted;
    converted.picture = {p.width, p.height, p.rgb};
    Bytes out;
    for (auto _ : state) {
        if (!conversion::encode_png(converted, out)) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Uses the same counters as the candidates, so the library's own encoder can be read off
    // against them directly.
    report(state, which, out.size());
}

// The encoder as it was (adaptive filtering, libdeflate level 1) and as camera-rescue uses it
// now, side by side on every picture: time, bytes and ratio to zlib level 6.
void BM_encode(benchmark::State& state, conversion::PngSettings settings) {
    const int which = static_cast<int>(state.range(0));
    const Picture& p = picture(which);
    Bytes work;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto png = conversion::encode_png(p.width, p.height, p.rgb, settings, work);
        if (png.empty()) state.SkipWithError("failed");
        bytes = png.size();
        benchmark::DoNotOptimize(work.data());
    }
    state.SetLabel(std::to_string(p.width) + "x" + std::to_string(p.height));
    report(state, which, bytes);
}

const std::vector<std::int64_t> both_pictures{0, 1};  // 0: DC20, 1: DC120 uncompressed
const std::vector<std::int64_t> more_pictures{2, 3, 4, 5, 6, 7};

void register_all() {
    std::vector<std::int64_t> every_picture;
    for (std::size_t i = 0; i < pictures().size(); ++i) every_picture.push_back(static_cast<std::int64_t>(i));
    for (const int which : every_picture) {
        benchmark::RegisterBenchmark("encode_old", BM_encode,
                                     conversion::PngSettings{PngFilter::adaptive,
                                                             conversion::PngCoder::library, 1})
            ->Arg(which)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("encode_new", BM_encode,
                                     conversion::PngSettings{})
            ->Arg(which)
            ->Unit(benchmark::kMillisecond);
    }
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

    struct Filter {
        const char* name;
        FilterChoice choice;
    };
    const Filter filters[] = {{"none", {false, PngFilter::none}},
                              {"sub", {false, PngFilter::sub}},
                              {"up", {false, PngFilter::up}},
                              {"average", {false, PngFilter::average}},
                              {"paeth", {false, PngFilter::paeth}},
                              {"adaptive", {true, PngFilter::none}}};
    struct Compressor {
        const char* name;
        Backend backend;
    };
    const Compressor compressors[] = {
        {"deflate1", {false, 1}},         {"deflate2", {false, 2}},
        {"deflate3", {false, 3}},         {"deflate4", {false, 4}},
        {"deflate6", {false, 6}},         {"zlib1", {true, 1}},
        {"zlib1_rle", {true, 1, Z_RLE}}, {"zlib1_huffman", {true, 1, Z_HUFFMAN_ONLY}},
        {"zlib1_huffman_mem9", {true, 1, Z_HUFFMAN_ONLY, 9}},
        {"zlib1_rle_mem9", {true, 1, Z_RLE, 9}},
    };
    for (const Filter& f : filters) {
        benchmark::RegisterBenchmark((std::string("filter_") + f.name).c_str(), BM_filter_rows,
                                     f.choice)
            ->ArgsProduct({both_pictures})
            ->Unit(benchmark::kMillisecond);
        for (const Compressor& c : compressors)
            benchmark::RegisterBenchmark((std::string(f.name) + "_" + c.name).c_str(),
                                         BM_filtered, f.choice, c.backend)
                ->ArgsProduct({both_pictures})
                ->Unit(benchmark::kMillisecond);
    }
    // The sizes of the likeliest candidates across layouts and noise (pictures 2 to 7).
    for (const char* name : {"paeth_deflate1", "paeth_deflate2", "adaptive_deflate1",
                             "paeth_zlib1_huffman", "paeth_zlib1_rle"}) {
        const std::string n(name);
        const FilterChoice choice = n.starts_with("adaptive") ? FilterChoice{true, PngFilter::none}
                                                              : FilterChoice{false, PngFilter::paeth};
        const Backend backend = n.ends_with("deflate1")  ? Backend{false, 1}
                                : n.ends_with("deflate2") ? Backend{false, 2}
                                : n.ends_with("huffman")  ? Backend{true, 1, Z_HUFFMAN_ONLY}
                                                          : Backend{true, 1, Z_RLE};
        benchmark::RegisterBenchmark((n + "_more").c_str(), BM_filtered, choice, backend)
            ->ArgsProduct({more_pictures})
            ->Unit(benchmark::kMillisecond);
    }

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
    // Only registers; the pictures are converted when a selected benchmark first asks for them, so
    // listing the names stays quick.
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
