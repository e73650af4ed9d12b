#include "tallory.hpp"

#include "bmp_stream.hpp"
#include "kdc_header.hpp"

namespace tallory {

const kdc::KdcProgram tallory_program{
    .title_line = "\nTALLORY - convert Kodak's DC120 .KDC file format to .BMP\n",
    .credit_lines = "Part of the camera rescue tools.\n"
                    "Rebuilds the full-colour picture of an uncompressed DC120 file.\n",
    .usage_text = "Usage: tallory.exe filename\n\n"
                  "Note that you must not specify the file extension,\n"
                  "and that only uncompressed .KDC files are supported.\n",
    .usage_stream = kdc::UsageStream::standard_error,
    .accepted_type = kdc::kdc_uncompressed,
    .wrong_compression_message = "Error: not an uncompressed .kdc file\n",
    .output_extension = ".bmp",
    .work_bytes = stream_work_bytes,
    // Bands go out a megabyte at a time: the system stores few large writes for much less than
    // many of one band.
    .output_buffer_bytes = std::size_t{1} << 20,
    .convert = write_bmp_stream,
};

int tallory_main(std::span<char*> args) { return kdc::run_kdc_frame(tallory_program, args); }

}  // namespace tallory
