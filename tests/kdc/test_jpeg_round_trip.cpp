// A real JPEG, stored the way the camera stores it behind a DC120 header, comes out of morvane
// and decodes to the same pixels as the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <utility>
#include <vector>

#include "kdc_fixtures.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

using kdc_fixtures::Bytes;

namespace {

struct Picture {
    int width = 0, height = 0;
    Bytes rgb;
};

Bytes encode(const Picture& picture) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.rgb.data()) +
                       static_cast<std::size_t>(cinfo.next_scanline) * static_cast<std::size_t>(picture.width) * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

Picture decode(const Bytes& jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    Picture picture{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), {}};
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = picture.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) *
                                                static_cast<std::size_t>(picture.width) * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return picture;
}

}  // namespace

TEST(JpegRoundTrip, MorvaneRestoresTheStoredStream) {
    Picture original{40, 24, {}};
    for (int y = 0; y < original.height; ++y)
        for (int x = 0; x < original.width; ++x) {
            original.rgb.push_back(static_cast<std::uint8_t>(x * 6));
            original.rgb.push_back(static_cast<std::uint8_t>(y * 10));
            original.rgb.push_back(static_cast<std::uint8_t>((x ^ y) * 8));
        }
    const Bytes jpeg = encode(original);
    // The encoder's own start: SOI and a 16-byte APP0 segment, replaced by morvane's header.
    ASSERT_GT(jpeg.size(), 20u);
    ASSERT_EQ(Bytes(jpeg.begin(), jpeg.begin() + 6), (Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}));

    // As the camera stores it: two bytes of its own, the stream after SOI+APP0 padded to an
    // even length, every pair exchanged.
    Bytes stored{0x5A, 0xA5};
    stored.insert(stored.end(), jpeg.begin() + 20, jpeg.end());
    if (stored.size() % 2 != 0) stored.push_back(0);
    for (std::size_t i = 0; i + 1 < stored.size(); i += 2) std::swap(stored[i], stored[i + 1]);

    test_support::TempDir dir;
    test_support::write_file(dir / "card.kdc", kdc_fixtures::kdc_file(7, stored));
    const auto run = test_support::run_program(MORVANE_BIN, {"card"}, dir.str());
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes extracted = test_support::read_file(dir / "card.jpg");
    ASSERT_GE(extracted.size(), jpeg.size());
    EXPECT_TRUE(std::equal(jpeg.begin() + 20, jpeg.end(), extracted.begin() + 20));

    const Picture from_original = decode(jpeg);
    const Picture from_extracted = decode(extracted);
    EXPECT_EQ(from_extracted.width, original.width);
    EXPECT_EQ(from_extracted.height, original.height);
    EXPECT_TRUE(from_extracted.rgb == from_original.rgb);
}
