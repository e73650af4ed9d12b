#pragma once
// The run both DC120 programs share: banner, command line, input name, header checks, output
// name, conversion, closing. The programs differ only in the values of their KdcProgram.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

namespace kdc {

// The bytes of a whole output file in a buffer that is not cleared before the conversion fills
// it: clearing megabytes that are written over at once would cost as much as converting them.
struct OutputFile {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

// Turns the image data (everything behind the header, possibly nothing) into the bytes of the
// output file. Pure: no I/O.
using KdcFileConversion = OutputFile (*)(std::span<const std::uint8_t> image_data);

// Converts straight from the input stream (standing behind the header) to the output stream in
// constant memory; returns false when a write fails.
using KdcStreamConversion = bool (*)(std::FILE* input, std::FILE* output);

enum class UsageStream { standard_output, standard_error };

struct KdcProgram {
    const char* title_line;        // first line of the banner, with its newlines
    const char* credit_lines;      // two lines, each ended by "\n"
    const char* usage_text;
    UsageStream usage_stream;
    std::uint8_t accepted_type;    // compression_type this program converts
    const char* wrong_compression_message;
    const char* output_extension;  // ".bmp" or ".jpg"
    // Exactly one of the two conversions is set.
    // convert_file: read at most image_data_limit bytes of image data, close the input and
    // convert before the output is named (the output name appears only after all reading work).
    KdcFileConversion convert_file = nullptr;
    std::size_t image_data_limit = 0;
    // convert_stream: open the output straight after the header checks, then copy from the
    // input; the input is closed last and the result of that close is the exit status.
    KdcStreamConversion convert_stream = nullptr;
};

// Runs one conversion for the command line `args` (program name first). The result is the
// exit status: the character count of the message meant for the console on a failure path, whether
// or not the console took it (255 when it is longer, so that it never reads as 0 in 8 bits),
// otherwise the result of closing the input, 0 or -1. The output appears whole or not at all.
int run_kdc_frame(const KdcProgram& program, std::span<char*> args);

}  // namespace kdc
