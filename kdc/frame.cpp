#include "frame.hpp"

#include <cstdio>
#include <filesystem>
#include <new>
#include <memory>
#include <string>

#include "kdc_header.hpp"

namespace kdc {
namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// Closes the stream and reports the close as the C library does: 0, or EOF (-1) on failure.
int close_file(File& file) { return std::fclose(file.release()) == 0 ? 0 : -1; }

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
    return std::filesystem::equivalent(input, output, ignored);
}

int run_frame(const KdcProgram& program, std::span<char*> args) {
    std::fputs(program.title_line, stdout);
    std::fputs(program.credit_lines, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);

    if (args.size() != 2) {
        std::FILE* stream =
            program.usage_stream == UsageStream::standard_error ? stderr : stdout;
        return std::fprintf(stream, "%s", program.usage_text);
    }
    const std::string argument = args[1];

    const std::string input_name = find_kdc_input(kdc_file_name(argument, ".kdc"));
    progress("...reading %s...\n", input_name);
    File input(std::fopen(input_name.c_str(), "rb"));
    if (!input) return std::fprintf(stderr, "Error: can't open %s\n", input_name.c_str());
    // The header and both conversions read and write in blocks of their own; a stream buffer
    // would only add a copy and a system call per block.
    std::setvbuf(input.get(), nullptr, _IONBF, 0);

    KdcHeader header;
    read_kdc_header(input.get(), header);
    switch (check_kdc_header(header, program.accepted_type)) {
    case KdcHeaderStatus::kdc_not_dc120:
        return std::fprintf(stderr, "Error: not a DC120 .kdc file\n");
    case KdcHeaderStatus::kdc_wrong_compression:
        return std::fprintf(stderr, "%s", program.wrong_compression_message);
    case KdcHeaderStatus::kdc_header_ok:
        break;
    }

    const std::size_t work_size = program.work_bytes ? program.work_bytes(input.get()) : 0;
    const auto work = std::make_unique_for_overwrite<std::uint8_t[]>(work_size);

    const std::string output_name = kdc_file_name(argument, program.output_extension);
    progress("...writing %s...\n", output_name);
    File output(same_file(input_name, output_name) ? nullptr
                                                   : std::fopen(output_name.c_str(), "wb"));
    if (!output) return std::fprintf(stderr, "Error: can't create %s\n", output_name.c_str());
    std::setvbuf(output.get(), nullptr, _IONBF, 0);

    const bool written =
        program.convert(input.get(), output.get(), std::span(work.get(), work_size));
    const int output_closed = close_file(output);
    if (!written || output_closed != 0) {
        // A partial picture must not pass for a converted one.
        std::remove(output_name.c_str());
        return std::fprintf(stderr, "Error: can't write %s\n", output_name.c_str());
    }
    // A close failure of a file only read changes nothing, unless the program says otherwise.
    const int input_closed = close_file(input);
    return program.status_from_input_close ? input_closed : output_closed;
}

}  // namespace

int run_kdc_frame(const KdcProgram& program, std::span<char*> args) {
    int status;
    try {
        status = run_frame(program, args);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        status = std::fprintf(stderr, "Error: out of memory\n");
    }
    // A failure's status is the length of its message, which holds the file name. An exit
    // status keeps only its low 8 bits, so a long name could turn a failure into 0, "success":
    // a length beyond 255 is reported as 255.
    return status > 255 ? 255 : status;
}

}  // namespace kdc
