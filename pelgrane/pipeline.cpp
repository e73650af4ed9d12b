#include "pipeline.hpp"

#include "colour_balance.hpp"
#include "colour_reconstruction.hpp"
#include "dc20_raw.hpp"
#include "levels.hpp"
#include "sharpen.hpp"
#include "targa.hpp"
#include "tone_curve.hpp"

namespace pelgrane {

void report_progress() {
    std::fputs(".", stdout);
    std::fflush(stdout);
}

bool process_picture(PelgraneBuffers& buffers, const ConversionSettings& settings,
                     void (*progress)()) {
    const auto step_done = [progress] {
        if (progress != nullptr) progress();
    };
    auto& [raw, work, red, green, blue] = buffers;
    interpolate_horizontal(raw, work);
    step_done();
    refine_interpolation(raw, work);
    step_done();
    separate_colours(raw, work, red, green, blue);
    step_done();
    balance_colours(red, green, blue, settings);
    step_done();
    // -1: the level has still to be found, afresh for every file.
    int white_level = -1;
    int black_level = -1;
    find_levels(red, green, blue, settings, black_level, white_level);
    step_done();
    if (!map_tones_and_stretch(red, green, blue, black_level, white_level, raw, settings))
        return false;
    step_done();
    if (settings.opt_lev >= 1) sharpen_planes(red, green, blue, settings);
    step_done();  // the seventh dot comes whether or not the filter ran
    return true;
}

ConvertResult convert_file(std::FILE* input, std::FILE* output, PelgraneBuffers& buffers,
                           const ConversionSettings& settings) {
    std::fputs(" ", stdout);
    if (read_dc20_raw(input, buffers.raw) != 0) return convert_unrecognised;
    if (!process_picture(buffers, settings, report_progress)) return convert_no_gamma_table;
    if (!write_targa(buffers.red_plane, buffers.green_plane, buffers.blue_plane, output))
        return convert_write_failed;
    return convert_ok;
}

}  // namespace pelgrane
