// The full picture of a compressed DC120 file: the unpacking of the camera's 848 x 488 packing
// against its rule written out here, the sample sites and orientation through a real JPEG, the
// round trip of a mosaic against tallory's picture of the uncompressed file, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bmp.hpp"
#include "bmp_stream.hpp"
#include "compressed_picture.hpp"
#include "jpeg_codec.hpp"
#include "kdc_decode.hpp"
#include "kdc_fixtures.hpp"
#include "sample_files.hpp"

namespace {

using kdc_fixtures::Bytes;

constexpr int rows = 976, cols = 848;

std::size_t at(int y, int x) { return std::size_t(y) * cols + std::size_t(x); }

// Stored byte i of sensor row y belongs in column (i + k y) mod 848, k = 50, 20, 25, 120 by
// y mod 4: the sample of column x is stored at byte (x - k y) mod 848.
std::size_t stored_at(int y, int x) {
    const int k[] = {50, 20, 25, 120};
    return at(y, ((x - k[y % 4] * y) % cols + cols) % cols);
}

// The camera's packing of `mosaic` encoded by libjpeg, as the camera's JPEG is: 4:2:2.
Bytes packed_jpeg(const Bytes& mosaic, int quality) {
    const Bytes packed = sample_files::pack_mosaic(mosaic);
    return jpeg_codec::encode(packed.data(), 848, 488, 3, {.quality = quality, .chroma_422 = true});
}

struct Decode {
    tallory::CompressedDecode result;
    Bytes image_data;
};

Decode decode(const Bytes& jpeg) {
    // Work space and image data full of other bytes: nothing may depend on them.
    Decode d{{}, Bytes(tallory::kdc_image_bytes, 0xA5)};
    Bytes work(tallory::compressed_work_bytes, 0x5A);
    d.result = tallory::decode_compressed(jpeg, d.image_data, work);
    return d;
}

// tallory's bitmap of uncompressed image data.
Bytes bitmap(const Bytes& image_data) {
    Bytes bmp(tallory::bmp_file_bytes), work(tallory::band_work_bytes);
    tallory::convert_to_bmp(image_data, bmp.data(), work);
    return bmp;
}

TEST(CompressedPicture, EveryDecodedRowGivesFourSamplesAPairInTheStoredPlaces) {
    // Any decoded values, so that every sum and every rounding shows.
    const Bytes rgb = kdc_fixtures::noise(tallory::packed_row_bytes * 488, 7);
    Bytes image_data(tallory::kdc_image_bytes, 0xA5);
    for (int r = 0; r < 488; ++r) {
        tallory::unpack_packed_row(
            std::span<const std::uint8_t, tallory::packed_row_bytes>(
                rgb.data() + std::size_t(r) * tallory::packed_row_bytes, tallory::packed_row_bytes),
            r, image_data);
    }
    int wrong = 0;
    for (int r = 0; r < 488; ++r) {
        for (int c = 0; c < 424; ++c) {
            const std::uint8_t* p = &rgb[(std::size_t(r) * 848 + std::size_t(2 * c)) * 3];
            const int r0 = p[0], g0 = p[1], b0 = p[2], r1 = p[3], g1 = p[4], b1 = p[5];
            // The 9-bit values 2 G0, R0 + R1, B0 + B1, 2 G1, halved and rounded down.
            const int want[4] = {2 * g0 / 2, (r0 + r1) / 2, (b0 + b1) / 2, 2 * g1 / 2};
            const int got[4] = {image_data[stored_at(2 * r, 2 * c)], image_data[stored_at(2 * r, 2 * c + 1)],
                                image_data[stored_at(2 * r + 1, 2 * c)],
                                image_data[stored_at(2 * r + 1, 2 * c + 1)]};
            for (int k = 0; k < 4; ++k) {
                if (got[k] != want[k] && ++wrong <= 5)
                    ADD_FAILURE() << "row " << r << " pair " << c << " sample " << k << ": " << got[k]
                                  << ", not " << want[k];
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(CompressedPicture, PackingAndUnpackingGiveTheMosaicBack) {
    // Without the JPEG in between: the simulated camera's packing and the unpacking are inverses.
    const Bytes mosaic = sample_files::make_kdc_mosaic(3);
    const Bytes packed = sample_files::pack_mosaic(mosaic);
    Bytes image_data(tallory::kdc_image_bytes);
    for (int r = 0; r < 488; ++r) {
        tallory::unpack_packed_row(
            std::span<const std::uint8_t, tallory::packed_row_bytes>(
                packed.data() + std::size_t(r) * tallory::packed_row_bytes, tallory::packed_row_bytes),
            r, image_data);
    }
    const Bytes file = sample_files::kdc_uncompressed_file(mosaic);
    EXPECT_TRUE(std::equal(image_data.begin(), image_data.end(), file.begin() + 15680));
}

TEST(CompressedPicture, OneBrightSiteLandsAtItsRowAndColumn) {
    // One site of each kind (green of an even row, red, blue, green of an odd row), away from
    // the edges and at them, in a dark mosaic; through a real JPEG of the best quality.
    const struct {
        int y, x;
    } sites[] = {{100, 200}, {100, 201}, {101, 200}, {101, 201}, {2, 3}, {973, 844},
                 {500, 846}, {501, 846}, {0, 0}, {975, 847}};
    for (const auto& site : sites) {
        SCOPED_TRACE("row " + std::to_string(site.y) + " column " + std::to_string(site.x));
        Bytes mosaic(std::size_t(rows) * cols, 16);
        mosaic[at(site.y, site.x)] = 240;
        const Decode d = decode(packed_jpeg(mosaic, 100));
        ASSERT_TRUE(d.result.ok()) << d.result.problem;
        tallory::KdcPlane placed;
        tallory::read_sensor_rows(d.image_data, placed);
        const auto bytes = placed.bytes();
        const auto brightest = std::max_element(bytes.begin(), bytes.end()) - bytes.begin();
        EXPECT_EQ(brightest / cols, site.y);
        EXPECT_EQ(brightest % cols, site.x);
        // A red or blue site keeps its level (the pair's two pixels carry it as a sum, which the
        // shared chroma leaves alone); a green site lends about a fifth of its height to the
        // pair's other green.
        EXPECT_GE(bytes[at(site.y, site.x)], 170);
        EXPECT_LE(bytes[at(site.y, site.x)], 250);
    }
}

// The round trip: a mosaic packed, encoded at quality 100, decoded and rebuilt, against tallory's
// picture of the uncompressed file of the same mosaic. What remains is mostly the 4:2:2 chroma
// sampling, which the camera's JPEG has too: libjpeg shares Cb and Cr between the two pixels of
// a pair, whose greens are sites of different rows. Where the scene has an edge they differ, and
// each green takes about a fifth of the difference; the red and blue sums cancel theirs unless a
// pixel clips at 0 or 255 (a dark colour beside a bright edge). The tone curve (gamma 1/1.7)
// then stretches small differences in dark tones. Measured over the test scene (seeds 1, 5 and 9):
// mean difference 1.99 levels a byte; 99 % of the bytes within 25 and 99.9 % within 76 (the
// largest, 128, at the fine lines); inside every colour patch and grey step a mean of at most
// 1.54. The bounds below leave a little room above these and fail on any misplaced sample.
TEST(CompressedPicture, QualityHundredRebuildsTalloryPictureOfTheSameMosaic) {
    for (std::uint32_t seed : {1u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Bytes mosaic = sample_files::make_kdc_mosaic(seed);
        const Decode d = decode(packed_jpeg(mosaic, 100));
        ASSERT_TRUE(d.result.ok()) << d.result.problem;
        const Bytes got = bitmap(d.image_data);
        const Bytes file = sample_files::kdc_uncompressed_file(mosaic);
        const Bytes want = bitmap(Bytes(file.begin() + 15680, file.end()));
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + 54, got.begin()));
        const auto diff = [&](std::size_t i) { return std::abs(int(got[i]) - int(want[i])); };

        double total = 0;
        std::vector<std::size_t> counts(256);
        for (std::size_t i = 54; i < want.size(); ++i) {
            total += diff(i);
            ++counts[std::size_t(diff(i))];
        }
        const double bytes = double(want.size() - 54);
        EXPECT_LT(total / bytes, 2.5);
        std::size_t within = 0;
        for (int d = 0; d <= 96; ++d) {
            within += counts[std::size_t(d)];
            if (d == 32) {
                EXPECT_GE(double(within) / bytes, 0.99);
            }
        }
        EXPECT_GE(double(within) / bytes, 0.999);

        // Flat areas: the middle 40 x 40 pixels of every patch and grey step.
        std::vector<sample_files::ScenePatch> patches(sample_files::colour_patches().begin(),
                                                      sample_files::colour_patches().end());
        patches.insert(patches.end(), sample_files::grey_steps().begin(), sample_files::grey_steps().end());
        for (const auto& patch : patches) {
            const int cx = int(patch.centre_u() * 1272), cy = int(patch.centre_v() * 976);
            double sum = 0;
            for (int y = cy - 20; y < cy + 20; ++y)
                for (int x = cx - 20; x < cx + 20; ++x)
                    for (std::size_t c = 0; c < 3; ++c)  // bottom row first
                        sum += diff(54 + std::size_t(975 - y) * tallory::bmp_row_bytes + std::size_t(x) * 3 + c);
            EXPECT_LT(sum / (40 * 40 * 3), 2.0) << patch.name;
        }
    }
}

// A whole JPEG of the given shape, the test scene's grey ramp or noise.
Bytes jpeg_of_shape(int width, int height, int components, bool progressive = false) {
    const Bytes pixels = kdc_fixtures::noise(std::size_t(width) * std::size_t(height) * std::size_t(components), 3);
    return jpeg_codec::encode(pixels.data(), width, height, components,
                              {.quality = 90, .progressive = progressive, .chroma_422 = true});
}

// Where a marker (0xFF, code) first stands in a JPEG.
std::size_t marker(const Bytes& jpeg, std::uint8_t code) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    return jpeg.size();
}

TEST(CompressedPicture, DamagedStreamsFailCleanlyAndQuietly) {
    const Bytes good = packed_jpeg(sample_files::make_kdc_mosaic(2), 90);
    ASSERT_TRUE(decode(good).result.ok());
    const std::size_t scan = marker(good, 0xDA);
    ASSERT_LT(scan + 2000, good.size());

    struct Damage {
        std::string name;
        Bytes jpeg;
        std::string says;  // part of the problem text
    };
    std::vector<Damage> cases;
    for (std::size_t length : {std::size_t{0}, std::size_t{2}, std::size_t{300}, scan + 1000,
                               good.size() / 2, good.size() - 2}) {
        cases.push_back({"cut to " + std::to_string(length),
                         Bytes(good.begin(), good.begin() + std::ptrdiff_t(length)), ""});
    }
    Bytes bad = good;
    bad[scan + 1000] = 0xFF;  // a table marker in the middle of the picture data
    bad[scan + 1001] = 0xC4;
    cases.push_back({"marker inside the picture data", bad, "Corrupt JPEG data"});
    bad = good;
    bad[marker(good, 0xC0) + 1] = 0x01;  // the start-of-frame marker made into another
    cases.push_back({"start-of-frame marker corrupt", bad, ""});
    cases.push_back({"848 x 487", jpeg_of_shape(848, 487, 3), "848 x 487 pixels"});
    cases.push_back({"849 x 488", jpeg_of_shape(849, 488, 3), "849 x 488 pixels"});
    cases.push_back({"1280 x 960", jpeg_of_shape(1280, 960, 3), "1280 x 960 pixels"});
    cases.push_back({"grey", jpeg_of_shape(848, 488, 1), "with 1 components"});
    cases.push_back({"progressive", jpeg_of_shape(848, 488, 3, true), "progressive"});
    cases.push_back({"no JPEG", kdc_fixtures::noise(50000, 4), ""});

    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const Decode d = decode(c.jpeg);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(d.result.ok());
        EXPECT_NE(d.result.problem.find(c.says), std::string::npos) << d.result.problem;
        EXPECT_EQ(err, "");
        EXPECT_EQ(out, "");
    }
    // The decoder holds nothing from a failure: the good stream decodes as before.
    EXPECT_TRUE(decode(good).result.ok());
}

TEST(CompressedPicture, MetadataWarningsAreNoDamage) {
    // An unknown JFIF revision (2.05) says nothing about the picture.
    Bytes jpeg = packed_jpeg(sample_files::make_kdc_mosaic(2), 90);
    ASSERT_EQ(jpeg[2], 0xFF);
    ASSERT_EQ(jpeg[3], 0xE0);
    const Decode before = decode(jpeg);
    jpeg[11] = 2;
    jpeg[12] = 5;
    const Decode after = decode(jpeg);
    ASSERT_TRUE(after.result.ok()) << after.result.problem;
    EXPECT_TRUE(after.image_data == before.image_data);
}

}  // namespace
