// tallory's conversion of the image data behind the header (any length) into the bitmap file.
// Checks the placement of every stored byte by the rotation rule written out here, the missing
// value 255, the size and header of the bitmap, that the band-by-band conversion the program runs
// gives the bytes of the plane-by-plane one, and that work space left over from another picture
// does not change the result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bmp.hpp"
#include "bmp_stream.hpp"
#include "check.hpp"
#include "kdc_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image_data(data, size);

    auto planes = std::make_unique<tallory::KdcPlanes>();
    std::vector<std::uint8_t> bmp;
    tallory::kdc_to_bmp(image_data, *planes, bmp);

    // Stored byte i of row r belongs in column (i + k x r) mod 848, k = 50, 20, 25, 120 by r mod 4.
    constexpr int step[4] = {50, 20, 25, 120};
    for (int r = 0; r < tallory::kdc_rows; ++r) {
        const auto row = planes->mosaic[r];
        for (int i = 0; i < tallory::kdc_cols; ++i) {
            const std::size_t at = std::size_t(r) * tallory::kdc_cols + std::size_t(i);
            const std::uint8_t want = at < size ? data[at] : 255;
            FUZZ_CHECK(row[(i + step[r % 4] * r) % tallory::kdc_cols] == want, "sample placement");
        }
    }

    FUZZ_CHECK(bmp.size() == tallory::bmp_file_bytes, "bitmap size");
    FUZZ_CHECK(std::equal(tallory::bmp_header.begin(), tallory::bmp_header.end(), bmp.begin()),
               "bitmap header");

    // What the program writes: the band-by-band conversion, with work space full of other bytes.
    std::vector<std::uint8_t> work(tallory::band_work_bytes, 0x5A);
    std::vector<std::uint8_t> banded(tallory::bmp_file_bytes);
    tallory::convert_to_bmp(image_data, banded.data(), work);
    FUZZ_CHECK(banded == bmp, "band-by-band bitmap equals plane-by-plane bitmap");

    // Reused work space and output buffer, full of another picture. A whole conversion costs
    // tenths of a second under the sanitizers and the work space is the same for every input,
    // so a quarter of the inputs serve for this.
    if (size % 4 != 0) return 0;
    auto reused = std::make_unique<tallory::KdcPlanes>();
    for (auto* plane : {&reused->mosaic, &reused->red, &reused->green, &reused->blue})
        std::fill(plane->bytes().begin(), plane->bytes().end(), std::uint8_t{0x5A});
    std::vector<std::uint8_t> again(123, 0xEE);
    tallory::kdc_to_bmp(image_data, *reused, again);
    FUZZ_CHECK(again == bmp, "bitmap independent of earlier pictures");
    return 0;
}
