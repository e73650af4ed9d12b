#include "frame.hpp"

#include <algorithm>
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

// Everything behind the header, up to `limit` bytes, in as few block reads as possible. The
// data ends at the end of the file or at the first read error, as a byte-wise reader would see.
std::vector<std::uint8_t> read_image_data_growing(std::FILE* input, std::size_t limit) {
    constexpr std::size_t block = std::size_t{1} << 20;
    std::vector<std::uint8_t> data;
    while (data.size() < limit) {
        const std::size_t have = data.size();
        const std::size_t want = std::min(block, limit - have);
        data.resize(have + want);
        const std::size_t got = std::fread(data.data() + have, 1, want, input);
        data.resize(have + got);
        if (got < want) break;
    }
    return data;
}

// The same into a buffer sized from the file's length and never cleared, so the data costs one
// read. A stream that can't tell its length (not a regular file) is read block by block.
OutputFile read_image_data(std::FILE* input, std::size_t limit) {
    OutputFile data;
    const long here = std::ftell(input);
    if (here >= 0 && std::fseek(input, 0, SEEK_END) == 0) {
        const long end = std::ftell(input);
        if (end >= 0 && std::fseek(input, here, SEEK_SET) == 0) {
            const std::size_t rest = end > here ? static_cast<std::size_t>(end - here) : 0;
            // One byte more than the length says, so a file grown meanwhile still ends the read
            // at the limit or the true end.
            const std::size_t want = std::min(limit, rest + 1);
            data.bytes.reset(new std::uint8_t[want]);
            data.size = std::fread(data.bytes.get(), 1, want, input);
            return data;
        }
    }
    std::clearerr(input);
    const std::vector<std::uint8_t> grown = read_image_data_growing(input, limit);
    data.bytes.reset(new std::uint8_t[grown.size() + 1]);
    std::copy(grown.begin(), grown.end(), data.bytes.get());
    data.size = grown.size();
    return data;
}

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

    OutputFile output_bytes;
    if (program.convert_file) {
        const OutputFile image_data = read_image_data(input.get(), program.image_data_limit);
        output_bytes = program.convert_file(
            std::span<const std::uint8_t>(image_data.bytes.get(), image_data.size));
        close_file(input);  // a close failure on a file only read changes nothing
    }

    const std::string output_name = kdc_file_name(argument, program.output_extension);
    progress("...writing %s...\n", output_name);
    File output(same_file(input_name, output_name) ? nullptr
                                                   : std::fopen(output_name.c_str(), "wb"));
    if (!output) return std::fprintf(stderr, "Error: can't create %s\n", output_name.c_str());

    const bool written =
        program.convert_stream
            ? program.convert_stream(input.get(), output.get())
            : std::fwrite(output_bytes.bytes.get(), 1, output_bytes.size, output.get()) ==
                  output_bytes.size;
    const int output_closed = close_file(output);
    if (!written || output_closed != 0) {
        // A partial picture must not pass for a converted one.
        std::remove(output_name.c_str());
        return std::fprintf(stderr, "Error: can't write %s\n", output_name.c_str());
    }
    return input ? close_file(input) : output_closed;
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
