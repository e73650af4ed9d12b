// camera-rescue's full picture of a compressed DC120 file: any bytes as the image data behind the
// header, through morvane's extraction and the libjpeg decode into the image data of the
// equivalent uncompressed file. Beyond "no crash, no undefined behaviour, no exit from inside
// libjpeg": a decode that succeeds gives the same bytes again over work space and image data
// full of other bytes, and every sample follows the packing rule written out here, from a second
// libjpeg decode of the same stream (default settings, RGB) that must see a whole, clean
// 848 x 488 picture too.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check.hpp"
#include "compressed_picture.hpp"
#include "jpeg_codec.hpp"
#include "jpeg_extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> jpeg = morvane::kdc_to_jpeg(std::span<const std::uint8_t>(data, size));
    std::vector<std::uint8_t> image_data(tallory::kdc_image_bytes, 0x11);
    std::vector<std::uint8_t> work(tallory::compressed_work_bytes, 0x22);
    const tallory::CompressedDecode decoded = tallory::decode_compressed(jpeg, image_data, work);
    if (!decoded.ok()) return 0;

    std::vector<std::uint8_t> again(tallory::kdc_image_bytes, 0xEE);
    std::vector<std::uint8_t> other_work(tallory::compressed_work_bytes, 0x77);
    FUZZ_CHECK(tallory::decode_compressed(jpeg, again, other_work).ok(), "a second decode fails");
    FUZZ_CHECK(again == image_data, "the result depends on leftovers");

    const jpeg_codec::Decoded rgb = jpeg_codec::decode(jpeg, true);
    FUZZ_CHECK(rgb.error.empty() && rgb.warnings == 0, "libjpeg finds damage the decode let pass");
    FUZZ_CHECK(rgb.width == 848 && rgb.height == 488 && rgb.components == 3, "picture shape");
    // Decoded row r, pair (R0 G0 B0) (R1 G1 B1) at columns 2c, 2c + 1: sensor row 2r holds G0 and
    // (R0 + R1) / 2, row 2r + 1 holds (B0 + B1) / 2 and G1. Stored byte i of sensor row y is the
    // sample of column (i + k y) mod 848, k = 50, 20, 25, 120 by y mod 4.
    constexpr int step[4] = {50, 20, 25, 120};
    for (int y = 0; y < 976; ++y) {
        const std::uint8_t* row = &rgb.pixels[std::size_t(y / 2) * 848 * 3];
        for (int i = 0; i < 848; ++i) {
            const int x = (i + step[y % 4] * y) % 848;
            const std::uint8_t* p = row + std::size_t(x / 2) * 6;
            const int want = y % 2 == 0 ? (x % 2 == 0 ? p[1] : (p[0] + p[3]) / 2)
                                        : (x % 2 == 0 ? (p[2] + p[5]) / 2 : p[4]);
            FUZZ_CHECK(image_data[std::size_t(y) * 848 + std::size_t(i)] == want, "sample placement");
        }
    }
    return 0;
}
