/*
 * Describes the converter as one constant record of texts, settings and a copy callback, and hands
 * it with the arguments to the frame that kdc programs run in. The callback streams in blocks, so
 * the picture is never held whole in memory.
 */
#include "morvane.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "jpeg_extract.hpp"
#include "kdc_header.hpp"

namespace morvane {

const kdc::KdcProgram morvane_program{
    .title_line = "\nMORVANE - convert Kodak's DC120 .KDC file format to .JPG\n",
    .credit_lines = "Part of the camera rescue tools.\n"
                    "Copies the JPEG picture out of a compressed DC120 file.\n",
    .usage_text = "Usage: morvane.exe filename\n\n"
                  "Note that you must not specify the file extension,\n"
                  "and that only compressed .KDC files are supported.\n",
    .usage_stream = kdc::UsageStream::standard_output,
    .accepted_type = kdc::kdc_compressed,
    .wrong_compression_message = "Error: not a compressed .kdc file\n",
    .output_extension = ".jpg",
    // The copy allocates its own block once the output is open.
    .convert = [](std::FILE* input, std::FILE* output, std::span<std::uint8_t>) {
        // The input must already stand at the image data, as two bytes are dropped from there.
        // False means a failed write; a short input still gives true: 7 bytes yield the 20-byte
        // header and 4 exchanged bytes.
        return copy_jpeg_stream(input, output);
    },
    .status_from_input_close = true,
};

int morvane_main(std::span<char*> args) { return kdc::run_kdc_frame(morvane_program, args); }

}  // namespace morvane
