#pragma once
// One raw file to one Targa file: the stages in their fixed order, with the progress dots.

#include <cstdio>

#include "planes.hpp"
#include "settings.hpp"

namespace pelgrane {

enum ConvertResult : int {
    convert_ok = 0,
    convert_unrecognised = 2,    // the raw reader did not know the file's length
    convert_no_gamma_table = 3,  // white level not above black level: the run must end
    convert_write_failed = 4,    // the output stream reported an error
};

// Prints "." on standard output and flushes it.
void report_progress();

// Colour reconstruction to sharpening over buffers whose raw rows are filled. Calls progress
// (when not null) after each of the seven steps. Returns false when the gamma table can't be
// built; the planes are then as the level step left them.
bool process_picture(PelgraneBuffers& buffers, const ConversionSettings& settings,
                     void (*progress)());
// The same with the given kernels instead of the ones this process chose.
struct StageKernels;
bool process_picture(PelgraneBuffers& buffers, const ConversionSettings& settings,
                     void (*progress)(), const StageKernels& kernels);

// Prints one space, reads the raw file, runs the stages and writes the Targa file.
ConvertResult convert_file(std::FILE* input, std::FILE* output, PelgraneBuffers& buffers,
                           const ConversionSettings& settings);

}  // namespace pelgrane
