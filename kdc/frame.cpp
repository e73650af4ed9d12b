#include "frame.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "arena.hpp"
#include "atomic_output.hpp"
#include "platform.hpp"
#include "kdc_header.hpp"

namespace kdc {
namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// Closes the stream and reports the close as the C library does: 0, or EOF (-1) on failure.
int close_file(File& file) { return std::fclose(file.release()) == 0 ? 0 : -1; }

// Prints a message and returns its length, the status of a failure: the length of what was
// meant to be said, whether or not the console took it (a closed or full stream).
int say(std::FILE* stream, const char* message) {
    std::fputs(message, stream);
    return static_cast<int>(std::min<std::size_t>(std::strlen(message), INT_MAX));
}
int say(std::FILE* stream, const std::string& message) { return say(stream, message.c_str()); }

// Progress lines are flushed at once so that they precede any error message even when both
// streams go to the same file.
void progress(const char* format, const std::string& name) {
    std::printf(format, name.c_str());
    std::fflush(stdout);
}

// True when `output` names the very file `input` names (the same name, a link, or another path
// to it): opening it for writing would empty the camera file before it is read.
bool same_file(const std::string& input, const std::string& output) {
    std::error_code ignored;
    return std::filesystem::equivalent(rescue::file_path(input), rescue::file_path(output),
                                       ignored);
}

int run_frame(const KdcProgram& program, std::span<char*> args) {
    std::fputs(program.title_line, stdout);
    std::fputs(program.credit_lines, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);

    if (args.size() != 2) {
        std::FILE* stream =
            program.usage_stream == UsageStream::standard_error ? stderr : stdout;
        return say(stream, program.usage_text);
    }
    const std::string argument = args[1];

    const std::string input_name = find_kdc_input(kdc_file_name(argument, ".kdc"));
    progress("...reading %s...\n", input_name);
    // Only a regular file, opened without waiting: a FIFO or device named like a camera file
    // would block the run.
    File input(rescue::open_regular_input(input_name));
    if (!input) return say(stderr, "Error: can't open " + input_name + "\n");
    // The header and both conversions read and write in blocks of their own; a stream buffer
    // would only add a copy and a system call per block.
    std::setvbuf(input.get(), nullptr, _IONBF, 0);

    KdcHeader header;
    read_kdc_header(input.get(), header);
    switch (check_kdc_header(header, program.accepted_type)) {
    case KdcHeaderStatus::kdc_not_dc120:
        return say(stderr, "Error: not a DC120 .kdc file\n");
    case KdcHeaderStatus::kdc_wrong_compression:
        return say(stderr, program.wrong_compression_message);
    case KdcHeaderStatus::kdc_header_ok:
        break;
    }

    const std::size_t work_size = program.work_bytes ? program.work_bytes(input.get()) : 0;
    // Work space and output buffer in one block, on as few pages as the system allows.
    const rescue::Arena memory(work_size + program.output_buffer_bytes);
    const auto work = reinterpret_cast<std::uint8_t*>(memory.data());

    const std::string output_name = kdc_file_name(argument, program.output_extension);
    progress("...writing %s...\n", output_name);
    // The output is written under a temporary name and appears under its own only when it is
    // complete; a failure, an exception or a signal on the way removes the temporary file and
    // leaves an existing file of the output's name as it was.
    rescue::AtomicOutput output;
    if (same_file(input_name, output_name) ||
        output.open(output_name) != rescue::AtomicOutput::Status::ok)
        return say(stderr, "Error: can't create " + output_name + "\n");
    if (program.output_buffer_bytes == 0)
        std::setvbuf(output.file(), nullptr, _IONBF, 0);
    else
        std::setvbuf(output.file(), reinterpret_cast<char*>(work + work_size), _IOFBF,
                     program.output_buffer_bytes);

    const bool written = program.convert(input.get(), output.file(), std::span(work, work_size));
    if (!written || output.commit() != rescue::AtomicOutput::Status::ok) {
        output.abandon();
        return say(stderr, "Error: can't write " + output_name + "\n");
    }
    // A close failure of a file only read changes nothing, unless the program says otherwise.
    const int input_closed = close_file(input);
    return program.status_from_input_close ? input_closed : 0;
}

}  // namespace

int run_kdc_frame(const KdcProgram& program, std::span<char*> args) {
    int status;
    try {
        status = run_frame(program, args);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        status = say(stderr, "Error: out of memory\n");
    }
    // A failure's status is the length of its message, which holds the file name. An exit
    // status keeps only its low 8 bits, so a long name could turn a failure into 0, "success":
    // a length beyond 255 is reported as 255.
    return status > 255 ? 255 : status;
}

}  // namespace kdc
