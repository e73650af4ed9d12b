#pragma once
// The run both DC120 programs share: banner, command line, input name, header checks, output
// name, conversion, closing. The programs differ only in the values of their KdcProgram.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace kdc {

// Converts from the input stream (standing behind the header) to the output stream, using `work`
// as work space; returns false when a write fails.
using KdcStreamConversion = bool (*)(std::FILE* input, std::FILE* output,
                                     std::span<std::uint8_t> work);

// The bytes of work space a conversion of `input` needs.
using KdcWorkSize = std::size_t (*)(std::FILE* input);

enum class UsageStream { standard_output, standard_error };

struct KdcProgram {
    const char* title_line;        // first line of the banner, with its newlines
    const char* credit_lines;      // two lines, each ended by "\n"
    const char* usage_text;
    UsageStream usage_stream;
    std::uint8_t accepted_type;    // compression_type this program converts
    const char* wrong_compression_message;
    const char* output_extension;  // ".bmp" or ".jpg"
    // Work space for the conversion, allocated after the header checks and before the output is
    // named, so that running out of memory is reported before any output exists (none: 0 bytes).
    KdcWorkSize work_bytes = nullptr;
    // A buffer of this size for the output stream, in the same block of memory as the work space
    // (0: the output is written unbuffered, as the conversion hands it over).
    std::size_t output_buffer_bytes = 0;
    KdcStreamConversion convert = nullptr;
    // Whose close gives the exit status after a conversion: the input's (true) or the output's.
    bool status_from_input_close = false;
};

// Runs one conversion for the command line `args` (program name first). The result is the
// exit status: the character count of the message meant for the console on a failure path, whether
// or not the console took it (255 when it is longer, so that it never reads as 0 in 8 bits),
// otherwise the result of the close that status_from_input_close names, 0 or -1. The output
// appears whole or not at all.
int run_kdc_frame(const KdcProgram& program, std::span<char*> args);

}  // namespace kdc
