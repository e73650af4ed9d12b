/*
 * Takes one picture from raw file to Targa file, with all stages working in place on a single
 * PelgraneBuffers. The raw rows feed the interpolation and are read again by the tone mapping,
 * while the work plane is free for reuse after the colour separation. The Targa file is built over
 * both, so writing has to come last.
 */
#include "pipeline.hpp"

#include "colour_balance.hpp"
#include "colour_reconstruction.hpp"
#include "dc20_raw.hpp"
#include "levels.hpp"
#include "sharpen.hpp"
#include "simd/kernels.hpp"
#include "targa.hpp"
#include "tone_curve.hpp"

namespace pelgrane {

// A dot without a newline could otherwise sit in the stdout buffer until much later, hence the
// flush.
void report_progress() {
    std::fputs(".", stdout);
    std::fflush(stdout);
}

bool process_picture(PelgraneBuffers& buffers, const ConversionSettings& settings,
                     void (*progress)()) {
    return process_picture(buffers, settings, progress, chosen_kernels());
}

bool process_picture(PelgraneBuffers& buffers, const ConversionSettings& settings,
                     void (*progress)(), const StageKernels& kernels) {
    const auto step_done = [progress] {
        if (progress != nullptr) progress();
    };
    const RawRows& raw = buffers.raw;
    SamplePlane& work = buffers.work_plane;
    SamplePlane& red = buffers.red_plane;
    SamplePlane& green = buffers.green_plane;
    SamplePlane& blue = buffers.blue_plane;
    interpolate_horizontal(raw, work);
    step_done();
    kernels.refine_interpolation(raw, work, buffers.scratch);
    step_done();
    kernels.separate_colours(raw, work, red, green, blue);
    step_done();
    kernels.balance_colours(red, green, blue, settings);
    step_done();
    // -1: the level has still to be found, afresh for every file.
    int white_level = -1;
    // find_levels computes only levels that hold -1, so both must be reset here for each picture.
    int black_level = -1;
    // The work plane is done with once the colours are separated.
    kernels.find_levels(red, green, blue, settings, black_level, white_level, buffers.scratch,
                        work);
    step_done();
    const std::vector<std::uint8_t> gamma_table =
        gamma_table_between(black_level, white_level, settings.gamma_value);
    // Leaving before map_tones means no sample is looked up in an empty table; only five of the
    // seven steps have then been reported.
    if (gamma_table.empty()) return false;
    // The raw rows are still needed here, along with the highlight threshold, so nothing may fill
    // buffers.targa_file before this call.
    kernels.map_tones(red, green, blue, black_level, white_level, gamma_table, raw,
                      settings.highlight_threshold, buffers.scratch);
    kernels.stretch_rows(red);
    kernels.stretch_rows(green);
    kernels.stretch_rows(blue);
    step_done();
    if (settings.opt_lev >= 1) kernels.sharpen_planes(red, green, blue, settings, buffers.scratch);
    step_done();  // the seventh dot comes whether or not the filter ran
    return true;
}

// The output stream is first used by write_targa, so an unrecognised input or a missing gamma
// table leaves it untouched. Neither stream is closed here.
ConvertResult convert_file(std::FILE* input, std::FILE* output, PelgraneBuffers& buffers,
                           const ConversionSettings& settings) {
    std::fputs(" ", stdout);
    if (read_dc20_raw(input, buffers.raw) != 0) return convert_unrecognised;
    if (!process_picture(buffers, settings, report_progress)) return convert_no_gamma_table;
    // The raw rows and the work plane are done with: the Targa file is put together there.
    if (!write_targa(buffers.red_plane, buffers.green_plane, buffers.blue_plane, output,
                     buffers.targa_file))
        return convert_write_failed;
    return convert_ok;
}

}  // namespace pelgrane
