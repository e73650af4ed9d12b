// The DC20 path of pelgrane from raw bytes to Targa bytes, with settings taken from the input
// (see dc20_fuzz_input.hpp). Beyond "no crash and no undefined behaviour" it checks what every
// conversion promises: the layout is chosen by length alone, the stream reader agrees with the
// memory reader, rows a file does not fill read as zero, nothing left in the buffers by an
// earlier file shows in the result, the plain code (its colour reconstruction in the x87 type
// where it exists) gives the bytes of the vector kernels, every output sample is a level 0 to
// 255, and the Targa bytes written to a stream equal the encoded ones.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "check.hpp"
#include "dc20_fuzz_input.hpp"
#include "colour_reconstruction.hpp"
#include "dc20_raw.hpp"
#include "pipeline.hpp"
#include "planes.hpp"
#include "simd/kernels.hpp"
#include "targa.hpp"

namespace {

using pelgrane::PelgraneBuffers;

bool known_length(std::size_t length) {
    return length < 124928 || length == 124928 || length == 125056 || length == 130048;
}

// Stale contents such as an earlier file could leave: no plane or raw value is off limits.
void fill_with_leftovers(PelgraneBuffers& b) {
    b.raw.fill(0xA7);
    b.work_plane.fill(0);
    b.red_plane.fill(-1);
    b.green_plane.fill(32767);
    b.blue_plane.fill(-32768);
}

bool raw_rows_zero(const pelgrane::RawRows& raw, int first_row, int last_row) {
    for (int r = first_row; r <= last_row; ++r) {
        auto row = raw[r];
        if (std::any_of(row.begin(), row.end(), [](std::uint8_t v) { return v != 0; }))
            return false;
    }
    return true;
}

bool output_levels_in_range(const PelgraneBuffers& b) {
    for (const auto* plane : {&b.red_plane, &b.green_plane, &b.blue_plane})
        for (int r = 0; r < pelgrane::plane_rows; ++r)
            for (int c = 2; c <= 501; ++c)
                if ((*plane)[r][c] < 0 || (*plane)[r][c] > 255) return false;
    return true;
}

std::vector<std::uint8_t> targa_through_stream(const PelgraneBuffers& b) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* stream = open_memstream(&text, &length);
    FUZZ_CHECK(stream != nullptr, "open_memstream");
    const bool written = pelgrane::write_targa(b.red_plane, b.green_plane, b.blue_plane, stream);
    std::fclose(stream);
    std::vector<std::uint8_t> bytes(text, text + length);
    std::free(text);
    FUZZ_CHECK(written, "write_targa reported a failure on a memory stream");
    return bytes;
}

// Reads and converts; returns the Targa bytes, or nothing when the file or its levels are refused.
std::vector<std::uint8_t> convert(std::span<const std::uint8_t> raw_file,
                                  const pelgrane::ConversionSettings& settings,
                                  const pelgrane::StageKernels& kernels, PelgraneBuffers& b,
                                  int& read_status, bool& processed) {
    read_status = pelgrane::unpack_dc20_raw(raw_file, b.raw);
    processed = false;
    if (read_status != 0) return {};
    processed = pelgrane::process_picture(b, settings, nullptr, kernels);
    if (!processed) return {};
    return pelgrane::encode_targa(b.red_plane, b.green_plane, b.blue_plane);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const pelgrane::ConversionSettings settings = fuzz_input::dc20_settings(input);
    const std::span<const std::uint8_t> raw_file = fuzz_input::dc20_raw_file(input);

    // Fresh buffers, as for the first file of a run.
    auto fresh = std::make_unique<PelgraneBuffers>();
    int status = -1;
    bool processed = false;
    // The vector kernels where this processor has them.
    const pelgrane::StageKernels* vector = pelgrane::vector_kernels();
    const std::vector<std::uint8_t> targa =
        convert(raw_file, settings, vector != nullptr ? *vector : pelgrane::plain_kernels(), *fresh,
                status, processed);

    FUZZ_CHECK((status == 0) == known_length(raw_file.size()), "layout chosen by length");
    FUZZ_CHECK(status == 0 || status == 1, "reader status");
    // Rows 243 on are never filled; a refused file leaves every row untouched.
    FUZZ_CHECK(raw_rows_zero(fresh->raw, status == 0 ? 243 : 0, pelgrane::plane_rows - 1),
               "raw rows outside the file");

    // The stream reader must agree with the memory reader, byte for byte.
    if (!raw_file.empty()) {
        pelgrane::RawRows from_stream;
        std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(raw_file.data()), raw_file.size(), "rb");
        FUZZ_CHECK(stream != nullptr, "fmemopen");
        const int stream_status = pelgrane::read_dc20_raw(stream, from_stream);
        std::fclose(stream);
        FUZZ_CHECK(stream_status == status, "stream reader status");
        // The stages only read the raw rows, so they still hold what the reader put there.
        FUZZ_CHECK(from_stream == fresh->raw, "stream reader rows");
    }
    if (status != 0) return 0;

    if (processed) {
        FUZZ_CHECK(output_levels_in_range(*fresh), "output samples are levels 0 to 255");
        FUZZ_CHECK(targa.size() == pelgrane::targa_file_size, "Targa size");
        FUZZ_CHECK(std::equal(pelgrane::targa_header.begin(), pelgrane::targa_header.end(),
                              targa.begin()),
                   "Targa header");
        FUZZ_CHECK(targa_through_stream(*fresh) == targa, "written Targa equals encoded Targa");
    }

    // The same file again, after another one and with the plain code, its colour reconstruction
    // in the x87 type where the compiler has it (the reference of SoftExtended): neither the
    // leftovers in the buffers nor the vector kernels nor the form of the extended arithmetic
    // may change a byte.
    pelgrane::StageKernels plain = pelgrane::plain_kernels();
#if PELGRANE_NATIVE_EXTENDED
    using pelgrane::NativeExtended;
    plain.refine_interpolation = [](const pelgrane::RawRows& raw, pelgrane::SamplePlane& work,
                                    pelgrane::KernelScratch&) {
        pelgrane::reconstruction::refine_interpolation<NativeExtended>(raw, work);
    };
    plain.separate_colours = pelgrane::reconstruction::separate_colours<NativeExtended>;
#endif
    auto reused = std::make_unique<PelgraneBuffers>();
    fill_with_leftovers(*reused);
    int reused_status = -1;
    bool reused_processed = false;
    const std::vector<std::uint8_t> again =
        convert(raw_file, settings, plain, *reused, reused_status, reused_processed);
    FUZZ_CHECK(reused_status == status && reused_processed == processed,
               "result independent of earlier files and vector kernels");
    FUZZ_CHECK(again == targa, "picture independent of earlier files and vector kernels");
    return 0;
}
