// The sample generator as built without libjpeg: the stored scene JPEG stands in for the encoder
// for seed 1, and every other seed is refused instead of giving a picture of the wrong noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "sample_files.hpp"

namespace {

using sample_files::Bytes;

TEST(WithoutLibjpeg, SeedOneIsTheStoredJpegAndOtherSeedsAreRefused) {
    EXPECT_FALSE(sample_files::can_encode_jpeg());
    EXPECT_TRUE(sample_files::can_make_scene_jpeg(1));
    EXPECT_EQ(sample_files::make_scene_jpeg(1), sample_files::stored_scene_jpeg());
    for (std::uint32_t seed : {0u, 2u, 4294967295u}) {
        EXPECT_FALSE(sample_files::can_make_scene_jpeg(seed)) << seed;
        EXPECT_THROW(sample_files::make_scene_jpeg(seed), std::runtime_error) << seed;
        EXPECT_THROW(sample_files::make_kdc_compressed(seed), std::runtime_error) << seed;
    }
}

TEST(WithoutLibjpeg, TheCompressedFileStoresTheJpegAfterItsJfifSegmentPairsSwapped) {
    const Bytes jpeg = sample_files::stored_scene_jpeg();
    // A whole JPEG: start-of-image, a 16-byte JFIF segment (the 20 bytes the converter replaces),
    // end-of-image.
    ASSERT_GT(jpeg.size(), 1000u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[2], 0xFF);
    EXPECT_EQ(jpeg[3], 0xE0);
    EXPECT_EQ(jpeg[5], 0x10);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

    const Bytes file = sample_files::make_kdc_compressed(1);
    ASSERT_GT(file.size(), sample_files::kdc_header_length);
    EXPECT_EQ(file[sample_files::kdc_compression_type_offset], 7);
    Bytes stored(file.begin() + std::ptrdiff_t(sample_files::kdc_header_length), file.end());
    ASSERT_EQ(stored.size() % 2, 0u);
    for (std::size_t i = 0; i < stored.size(); i += 2) std::swap(stored[i], stored[i + 1]);
    // Swapped back: a bare start-of-image marker, the JPEG after its first 20 bytes, and at most
    // one zero byte of padding.
    ASSERT_EQ(stored.size() - (jpeg.size() - 18), (jpeg.size() - 18) % 2);
    EXPECT_EQ(stored[0], 0xFF);
    EXPECT_EQ(stored[1], 0xD8);
    EXPECT_TRUE(std::equal(jpeg.begin() + 20, jpeg.end(), stored.begin() + 2));
}

}  // namespace
