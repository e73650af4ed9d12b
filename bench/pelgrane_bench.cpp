// Timings of pelgrane's stages and of the whole conversion of one DC20 file in memory, on the
// generated sample files. Every in-place stage starts each iteration from the same planes (the
// copy is not timed), so each figure is one stage over one real picture.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "colour_balance.hpp"
#include "colour_reconstruction.hpp"
#include "dc20_raw.hpp"
#include "levels.hpp"
#include "pipeline.hpp"
#include "planes.hpp"
#include "sample_files.hpp"
#include "settings.hpp"
#include "sharpen.hpp"
#include "simd/kernels.hpp"
#include "targa.hpp"
#include "tone_curve.hpp"

namespace {

using pelgrane::PelgraneBuffers;
using sample_files::Dc20Layout;

// Shared by every file generated here, so the snapshots, the single stages and the whole
// conversions work on the same pictures and their figures can be set side by side.
constexpr std::uint32_t seed = 1;

// The name becomes the part of a benchmark's name behind the slash, as in convert_dc20/half_width,
// so changing one also changes what a filter on the command line matches.
const char* layout_name(Dc20Layout layout) {
    switch (layout) {
    case Dc20Layout::full_width_512: return "full_width_512";
    case Dc20Layout::full_width_640: return "full_width_640";
    case Dc20Layout::full_width_5632: return "full_width_5632";
    case Dc20Layout::half_width: return "half_width";
    }
    // Reached only by a value outside the four enumerators. The switch has no default label, so a
    // compiler that warns about unhandled enumerators points here when a layout is added.
    return "?";
}

// The first call generates the files of all layouts and keeps them until the program ends, so the
// returned reference stays valid. The benchmarks call this before their loops, which keeps the
// generation out of the timings.
const std::vector<std::uint8_t>& raw_file(Dc20Layout layout) {
    static const auto files = [] {
        std::vector<std::vector<std::uint8_t>> all;
        for (auto l : sample_files::all_dc20_layouts) all.push_back(sample_files::make_dc20_raw(l, seed));
        return all;
    }();
    // The files were pushed in the order of all_dc20_layouts, so a layout's index there is also
    // the index of its file.
    for (std::size_t i = 0; i < sample_files::all_dc20_layouts.size(); ++i)
        if (sample_files::all_dc20_layouts[i] == layout) return files[i];
    // A layout missing from the list gets the first file instead of an index past the end.
    return files.front();
}

// The buffers as each stage finds them in a run over the typical full-width file: snapshot k
// holds the state after stage k.
struct Snapshots {
    // Each snapshot is a full set of buffers, not just the planes its stage wrote, because later
    // stages also read what earlier ones left, such as raw and work_plane.
    PelgraneBuffers unpacked, interpolated, refined, separated, balanced, mapped;
    // Found on the balanced planes and passed to the tone mapping as arguments. They are kept
    // beside the planes so that a timed mapping uses the levels belonging to its picture.
    int black_level = -1, white_level = -1;
};

const Snapshots& snapshots() {
    // Runs once, at the first call. Each step copies the state before it and lets the next stage
    // change the copy in place, so earlier snapshots stay as they were. The order is that of the
    // conversion: a stage moved elsewhere would work on planes that are not ready for it.
    static const Snapshots s = [] {
        const pelgrane::ConversionSettings settings;
        Snapshots s;
        pelgrane::unpack_dc20_raw(raw_file(Dc20Layout::full_width_512), s.unpacked.raw);
        s.interpolated = s.unpacked;
        pelgrane::interpolate_horizontal(s.interpolated.raw, s.interpolated.work_plane);
        s.refined = s.interpolated;
        pelgrane::refine_interpolation(s.refined.raw, s.refined.work_plane);
        s.separated = s.refined;
        auto& b = s.separated;
        pelgrane::separate_colours(b.raw, b.work_plane, b.red_plane, b.green_plane, b.blue_plane);
        s.balanced = s.separated;
        auto& c = s.balanced;
        pelgrane::balance_colours(c.red_plane, c.green_plane, c.blue_plane, settings);
        // Must come after the balancing, whose planes it measures, and before the mapping, which
        // needs both levels.
        pelgrane::find_levels(c.red_plane, c.green_plane, c.blue_plane, settings, s.black_level,
                              s.white_level);
        s.mapped = s.balanced;
        auto& d = s.mapped;
        pelgrane::map_tones_and_stretch(d.red_plane, d.green_plane, d.blue_plane, s.black_level,
                                        s.white_level, d.raw, settings);
        return s;
    }();
    return s;
}

// Runs `stage` on a fresh copy of `start` in every iteration; only the stage is timed.
template <typename Stage>
void time_stage(benchmark::State& state, const PelgraneBuffers& start, Stage stage) {
    // Allocated once outside the loop; the assignment inside only refills it. Without that refill
    // a second iteration would process planes the stage had already changed.
    PelgraneBuffers buffers = start;
    for (auto _ : state) {
        // Pausing and resuming cost a little time themselves in each iteration, which weighs most
        // on the shortest stages.
        state.PauseTiming();
        buffers = start;
        state.ResumeTiming();
        stage(buffers);
        // Makes the compiler assume that all memory may be read here, so the stage's writes to the
        // planes cannot be dropped as unused.
        benchmark::ClobberMemory();
    }
}

// Does without time_stage because unpacking reads the constant file and writes to raw, so each
// iteration has the same input without a restored copy.
void BM_unpack_dc20_raw(benchmark::State& state, Dc20Layout layout) {
    const auto& file = raw_file(layout);
    PelgraneBuffers buffers;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pelgrane::unpack_dc20_raw(file, buffers.raw));
        benchmark::ClobberMemory();
    }
    // Counts the bytes of the raw file, not of the unpacked plane, so the rate of each layout is
    // per byte of its own input.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_interpolate_horizontal(benchmark::State& state) {
    time_stage(state, snapshots().unpacked, [](PelgraneBuffers& b) {
        pelgrane::interpolate_horizontal(b.raw, b.work_plane);
    });
}

void BM_refine_interpolation(benchmark::State& state) {
    time_stage(state, snapshots().interpolated, [](PelgraneBuffers& b) {
        // Takes the kernel straight from the chosen table, with the scratch space of the buffers,
        // while the snapshot was made through the free function, which is given the two planes
        // alone.
        pelgrane::chosen_kernels().refine_interpolation(b.raw, b.work_plane, b.scratch);
    });
}

void BM_separate_colours(benchmark::State& state) {
    time_stage(state, snapshots().refined, [](PelgraneBuffers& b) {
        pelgrane::chosen_kernels().separate_colours(b.raw, b.work_plane, b.red_plane, b.green_plane,
                                                    b.blue_plane);
    });
}

void BM_balance_colours(benchmark::State& state, float saturation) {
    pelgrane::ConversionSettings settings;
    settings.saturation = saturation;
    // Capturing settings by reference is fine because time_stage runs the lambda only before it
    // returns.
    time_stage(state, snapshots().separated, [&](PelgraneBuffers& b) {
        pelgrane::chosen_kernels().balance_colours(b.red_plane, b.green_plane, b.blue_plane,
                                                   settings);
    });
}

void BM_find_levels(benchmark::State& state) {
    const pelgrane::ConversionSettings settings;
    // The planes are read through a const reference, so no iteration can alter them and no copy
    // has to be restored.
    const auto& b = snapshots().balanced;
    const auto scratch = std::make_unique<pelgrane::KernelScratch>();
    pelgrane::SamplePlane spare;
    for (auto _ : state) {
        // Reset in each iteration, to the values the snapshot also starts from, so no levels carry
        // over from the previous one.
        int black = -1, white = -1;
        pelgrane::chosen_kernels().find_levels(b.red_plane, b.green_plane, b.blue_plane, settings,
                                               black, white, *scratch, spare);
        // The two levels are the only result; marking them as used keeps the search from being
        // optimised away.
        benchmark::DoNotOptimize(black);
        benchmark::DoNotOptimize(white);
    }
}

void BM_map_tones_and_stretch(benchmark::State& state) {
    const pelgrane::ConversionSettings settings;
    const auto& s = snapshots();
    time_stage(state, s.balanced, [&](PelgraneBuffers& b) {
        const pelgrane::StageKernels& k = pelgrane::chosen_kernels();
        // Built inside the timed part, so its cost counts towards this figure. The table depends
        // on the levels and so on the picture.
        const auto table =
            pelgrane::gamma_table_between(s.black_level, s.white_level, settings.gamma_value);
        k.map_tones(b.red_plane, b.green_plane, b.blue_plane, s.black_level, s.white_level, table,
                    b.raw, settings.highlight_threshold, b.scratch);
        // Stretching follows the mapping and takes one plane per call, so the kernel runs three
        // times per iteration.
        for (pelgrane::SamplePlane* p : {&b.red_plane, &b.green_plane, &b.blue_plane})
            k.stretch_rows(*p);
    });
}

void BM_sharpen_planes(benchmark::State& state) {
    pelgrane::ConversionSettings settings;
    // The registered arguments 2 and 12 arrive here, giving one run for each.
    settings.opt_lev = static_cast<std::int32_t>(state.range(0));
    time_stage(state, snapshots().mapped, [&](PelgraneBuffers& b) {
        pelgrane::chosen_kernels().sharpen_planes(b.red_plane, b.green_plane, b.blue_plane,
                                                  settings, b.scratch);
    });
}

void BM_encode_targa(benchmark::State& state) {
    const auto& b = snapshots().mapped;
    for (auto _ : state) {
        auto file = pelgrane::encode_targa(b.red_plane, b.green_plane, b.blue_plane);
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pelgrane::targa_file_size));
}

// The whole conversion of one file in memory: unpack, the seven picture steps, Targa bytes.
void BM_convert_dc20(benchmark::State& state, Dc20Layout layout) {
    // Fetched before the loop, so the figure starts at the unpacking and leaves out the making of
    // the file.
    const auto& file = raw_file(layout);
    const pelgrane::ConversionSettings settings;
    PelgraneBuffers buffers;  // reused for every file, as the program does
    for (auto _ : state) {
        pelgrane::unpack_dc20_raw(file, buffers.raw);
        const bool done = pelgrane::process_picture(buffers, settings, nullptr);
        auto targa = pelgrane::encode_targa(buffers.red_plane, buffers.green_plane,
                                            buffers.blue_plane);
        benchmark::DoNotOptimize(done);
        benchmark::DoNotOptimize(targa.data());
    }
}

// Unpacking and the seven picture steps with the vector kernels, except for one stage that runs
// its plain code ("none": no exception): what each kernel saves of a conversion. A kernel is kept
// only where that is at least a tenth of a whole run.
void BM_convert_with_one_stage_plain(benchmark::State& state, const char* stage) {
    // Null where there are no vector kernels for this processor. All eight variants then report
    // the message, rather than plain timings under a name that promises vector code.
    const pelgrane::StageKernels* vector = pelgrane::vector_kernels();
    if (vector == nullptr) {
        state.SkipWithError("no vector kernels on this processor");
        return;
    }
    const pelgrane::StageKernels& plain = pelgrane::plain_kernels();
    // A copy, so replacing an entry affects this benchmark alone and not the shared table.
    pelgrane::StageKernels mixed = *vector;
    // A string, so that the comparisons below look at the characters and not at pointers. "none"
    // matches no test and leaves every vector kernel in place; the time of "stretch_rows" less
    // that of "none" is what the vector form of that one stage saves.
    const std::string name = stage;
    if (name == "refine_interpolation") mixed.refine_interpolation = plain.refine_interpolation;
    if (name == "separate_colours") mixed.separate_colours = plain.separate_colours;
    if (name == "balance_colours") mixed.balance_colours = plain.balance_colours;
    if (name == "find_levels") mixed.find_levels = plain.find_levels;
    if (name == "map_tones") mixed.map_tones = plain.map_tones;
    if (name == "stretch_rows") mixed.stretch_rows = plain.stretch_rows;
    if (name == "sharpen_planes") mixed.sharpen_planes = plain.sharpen_planes;
    const auto& file = raw_file(Dc20Layout::full_width_512);
    const pelgrane::ConversionSettings settings;
    PelgraneBuffers buffers;
    for (auto _ : state) {
        pelgrane::unpack_dc20_raw(file, buffers.raw);
        const bool done = pelgrane::process_picture(buffers, settings, nullptr, mixed);
        benchmark::DoNotOptimize(done);
        benchmark::ClobberMemory();
    }
}

void register_all() {
    // The name is put together in a temporary string, which is enough because the library keeps
    // its own copy.
    for (auto layout : sample_files::all_dc20_layouts)
        benchmark::RegisterBenchmark((std::string("unpack_dc20_raw/") + layout_name(layout)).c_str(),
                                     BM_unpack_dc20_raw, layout);
    benchmark::RegisterBenchmark("interpolate_horizontal", BM_interpolate_horizontal);
    benchmark::RegisterBenchmark("refine_interpolation", BM_refine_interpolation);
    benchmark::RegisterBenchmark("separate_colours", BM_separate_colours);
    benchmark::RegisterBenchmark("balance_colours/saturation_1.2", BM_balance_colours, 1.2f);
    benchmark::RegisterBenchmark("balance_colours/saturation_1", BM_balance_colours, 1.0f);
    benchmark::RegisterBenchmark("find_levels", BM_find_levels);
    benchmark::RegisterBenchmark("map_tones_and_stretch", BM_map_tones_and_stretch);
    benchmark::RegisterBenchmark("sharpen_planes/opt_lev", BM_sharpen_planes)->Arg(2)->Arg(12);
    benchmark::RegisterBenchmark("encode_targa", BM_encode_targa);
    for (auto layout : sample_files::all_dc20_layouts)
        benchmark::RegisterBenchmark((std::string("convert_dc20/") + layout_name(layout)).c_str(),
                                     BM_convert_dc20, layout);
    // The stage pointers are kept until the benchmarks run, after this function has returned; they
    // stay valid because they point to string literals.
    for (const char* stage : {"none", "refine_interpolation", "separate_colours", "balance_colours",
                              "find_levels", "map_tones", "stretch_rows", "sharpen_planes"})
        benchmark::RegisterBenchmark((std::string("convert_with_plain/") + stage).c_str(),
                                     BM_convert_with_one_stage_plain, stage);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the run, since only benchmarks registered by then can be selected.
    // Initialize removes the options it knows from argv, and whatever is left over ends the
    // program with 1.
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
