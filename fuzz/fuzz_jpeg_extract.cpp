// morvane's extraction of the JPEG stream from the image data behind the header (any length).
// Checks the output against the rule written out here: the JFIF header, then the stored pairs
// after the first two bytes with their bytes exchanged, a last odd byte dropped; and the copy
// from stream to stream in blocks, which the program runs, against it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "check.hpp"
#include "jpeg_extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image_data(data, size);
    std::vector<std::uint8_t> jpeg(size % 97, 0xEE);  // an output buffer holding something else
    morvane::extract_jpeg(image_data, jpeg);

    const std::size_t pairs = size >= 2 ? (size - 2) / 2 : 0;
    FUZZ_CHECK(jpeg.size() == 20 + 2 * pairs, "output length");
    FUZZ_CHECK(std::equal(morvane::jfif_header.begin(), morvane::jfif_header.end(), jpeg.begin()),
               "JFIF header");
    for (std::size_t k = 0; k < pairs; ++k) {
        FUZZ_CHECK(jpeg[20 + 2 * k] == data[3 + 2 * k] && jpeg[21 + 2 * k] == data[2 + 2 * k],
                   "pairs exchanged");
    }
    FUZZ_CHECK(morvane::kdc_to_jpeg(image_data) == jpeg, "both entries agree");

    // What the program runs: the copy from stream to stream in blocks.
    std::FILE* input = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb")
                                : std::tmpfile();
    FUZZ_CHECK(input != nullptr, "input stream");
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* output = open_memstream(&text, &length);
    FUZZ_CHECK(output != nullptr, "output stream");
    const bool copied = morvane::copy_jpeg_stream(input, output);
    std::fclose(input);
    std::fclose(output);
    const std::vector<std::uint8_t> streamed(text, text + length);
    std::free(text);
    FUZZ_CHECK(copied, "copy to a memory stream reported a failure");
    FUZZ_CHECK(streamed == jpeg, "stream copy equals extraction");
    return 0;
}
