// A real JPEG, stored the way the camera stores it behind a DC120 header, comes out of morvane
// and decodes to the same pixels as the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "jpeg_codec.hpp"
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
    return jpeg_codec::encode(picture.rgb.data(), picture.width, picture.height, 3);
}

Picture decode(const Bytes& jpeg) {
    jpeg_codec::Decoded d = jpeg_codec::decode(jpeg, true);
    return {d.width, d.height, std::move(d.pixels)};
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
