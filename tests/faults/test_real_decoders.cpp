// Every kind of output, read back by widely used independent decoders: Targa and BMP by
// stb_image, JPEG by libjpeg. The decoded pixels must be exactly what the program meant to
// write: the Targa pixels are the finished colour planes, the BMP pixels the rebuilt planes
// widened and toned, and the JPEG decodes to the same pixels as the stream the camera stored.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bmp.hpp"
#include "dc20_raw.hpp"
#include "fault_support.hpp"
#include "jpeg_codec.hpp"
#include "kdc_decode.hpp"
#include "options.hpp"
#include "pipeline.hpp"
#include "sample_files.hpp"

namespace {

using faults::Bytes;
using test_support::TempDir;

using jpeg_codec::Decoded;

// Each test runs one converter program on a camera file built in memory, decodes the picture it
// leaves in a temporary directory, and compares that picture with a reference. For Targa and BMP
// the reference comes from calling the conversion functions in-process on the same bytes; for JPEG
// it is the original stream, decoded by the same decoder. Both decoders return a Decoded whose
// error text is empty on success, so the tests check error first, then size, and only then touch
// pixels.
Decoded decode_with_stb(const Bytes& file) {
    Decoded d;
    // Receives the channel count stored in the file. The final argument 3 still forces RGB output,
    // which is why components is set to 3 and not to this value.
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &d.width,
                                            &d.height, &channels, 3);
    if (pixels == nullptr) {
        d.error = stbi_failure_reason();
        return d;
    }
    d.components = 3;
    // The pixels are copied because stb's buffer is freed on the next line. Widening to size_t
    // before multiplying keeps the product out of int arithmetic.
    d.pixels.assign(pixels, pixels + std::size_t(d.width) * std::size_t(d.height) * 3);
    stbi_image_free(pixels);
    return d;
}

Decoded decode_with_libjpeg(const Bytes& file) { return jpeg_codec::decode(file, false); }

// A JPEG of a colour or grey test pattern, as libjpeg writes it without a JFIF segment.
Bytes encode_with_libjpeg(int width, int height, int components, bool progressive) {
    Bytes pixels(std::size_t(width) * std::size_t(height) * std::size_t(components));
    // The i / 97 term breaks the regular step of 7: index 96 gives 672 % 256 = 160, and index 97
    // gives (679 + 13) % 256 = 180, a step of 20.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 97 * 13) % 256);
    return jpeg_codec::encode(pixels.data(), width, height, components,
                              {.quality = 85, .jfif_header = false, .progressive = progressive});
}

// The stream as the camera stores it behind a compressed DC120 header: two bytes of its own,
// then the stream after its start-of-image marker, in 16-bit units with their bytes exchanged.
Bytes compressed_kdc(const Bytes& jpeg) {
    Bytes data{0x12, 0x34};
    // Skipping two bytes drops the FF D8 marker, so jpeg must hold at least two bytes. The two
    // bytes above take its place, leaving the length unchanged.
    data.insert(data.end(), jpeg.begin() + 2, jpeg.end());
    // The swap below works on whole pairs; with an odd length its last step would read past the
    // end.
    if (data.size() % 2 != 0) data.push_back(0);  // after the end-of-image marker: ignored
    for (std::size_t i = 0; i < data.size(); i += 2) std::swap(data[i], data[i + 1]);
    // The header is zero except for the fields set below, and the stream starts at offset 15680.
    Bytes file(15680, 0);
    const std::string camera = "Kodak DC120 ZOOM Digital Camera";
    std::copy(camera.begin(), camera.end(), file.begin() + 470);
    file[707] = 7;
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// ---- Targa -------------------------------------------------------------------------------------

TEST(RealDecoders, TargaDecodesToTheColourPlanes) {
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-o0", "-s1"}, {"-v1", "-c200", "-o12"}};
    for (auto layout : sample_files::all_dc20_layouts) {
        for (const auto& options : option_sets) {
            SCOPED_TRACE(std::to_string(static_cast<int>(layout)) + " " +
                         (options.empty() ? "" : options[0]));
            // A fresh directory for each combination means the scene.tga read below can only come
            // from this run.
            TempDir dir;
            const Bytes raw = sample_files::make_dc20_raw(layout, 3);
            test_support::write_file(dir / "scene.dc2", raw);
            std::vector<std::string> args = options;
            args.push_back("scene.dc2");
            const auto run = test_support::run_program(PELGRANE_BIN, args, dir.str(), {}, 60);
            ASSERT_EQ(run.status, 0) << run.err;

            // The parser gets the same words as the program, with the program name first as in
            // argv, so both work from identical settings.
            std::vector<std::string> words{"pelgrane"};
            words.insert(words.end(), args.begin(), args.end());
            pelgrane::ConversionSettings settings;
            pelgrane::parse_options(words, settings, pelgrane::OptionSource::command_line);
            auto b = std::make_unique<pelgrane::PelgraneBuffers>();
            // Unpacking comes first because it fills the raw buffer inside the same object that
            // process_picture is then given.
            ASSERT_EQ(pelgrane::unpack_dc20_raw(raw, b->raw), 0);
            ASSERT_TRUE(pelgrane::process_picture(*b, settings, nullptr));

            const Decoded d = decode_with_stb(test_support::read_file(dir / "scene.tga"));
            ASSERT_EQ(d.error, "");
            // These fatal size checks also guard the indexing below, which assumes 496 * 375 * 3
            // bytes.
            ASSERT_EQ(d.width, 496);
            ASSERT_EQ(d.height, 375);
            // Counting gives one failure with a total instead of up to 186000 separate messages.
            int mismatches = 0;
            for (int y = 0; y < 375; ++y) {
                for (int x = 0; x < 496; ++x) {
                    const std::uint8_t* px = &d.pixels[(std::size_t(y) * 496 + std::size_t(x)) * 3];
                    const int c = x + 4;  // plane columns 4 to 499 are written
                    if (px[0] != b->red_plane[y][c] || px[1] != b->green_plane[y][c] ||
                        px[2] != b->blue_plane[y][c])
                        ++mismatches;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// ---- BMP ---------------------------------------------------------------------------------------

TEST(RealDecoders, BitmapDecodesToTheWidenedTonedPlanes) {
    const Bytes complete = sample_files::make_kdc_uncompressed(4);
    // The second length cuts the file to 270097 bytes: the header, 300 runs of 848 bytes and 17
    // bytes more. The program must still succeed and write a picture of full height.
    for (std::size_t length : {complete.size(), std::size_t{15680 + 848 * 300 + 17}}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const Bytes file(complete.begin(), complete.begin() + std::ptrdiff_t(length));
        test_support::write_file(dir / "scene.kdc", file);
        const auto run = test_support::run_program(TALLORY_BIN, {"scene"}, dir.str(), {}, 60);
        ASSERT_EQ(run.status, 0) << run.err;

        auto planes = std::make_unique<tallory::KdcPlanes>();
        // The reference reads the same possibly shortened bytes as the program, so rows missing
        // from the file have to come out alike in both.
        tallory::read_sensor_rows(std::span(file).subspan(15680), planes->mosaic);
        tallory::reconstruct_colours(planes->mosaic, planes->red, planes->green, planes->blue);
        const auto& tone = tallory::bmp_tone_table();

        const Decoded d = decode_with_stb(test_support::read_file(dir / "scene.bmp"));
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.width, 1272);
        ASSERT_EQ(d.height, 976);
        int mismatches = 0;
        for (int y = 0; y < 976; ++y) {
            // Two plane columns become three output pixels, so 848 columns give 1272. The last
            // pair, p = 423, reads columns 846 and 847 and covers output pixels 1269 to 1271.
            for (int p = 0; p < 424; ++p) {
                const int x = 2 * p;
                const tallory::KdcPlane* planes_rgb[3] = {&planes->red, &planes->green, &planes->blue};
                // The planes are listed red, green, blue to match the order stb returns, although
                // BMP stores blue first.
                for (int ch = 0; ch < 3; ++ch) {
                    const auto row = (*planes_rgb[ch])[y];
                    const int left = row[x], right = row[x + 1];
                    // The middle pixel is averaged before toning, and the division rounds down: 10
                    // and 13 give tone[11], not the mean of tone[10] and tone[13].
                    const std::uint8_t want[3] = {tone[left], tone[(left + right) / 2], tone[right]};
                    for (int k = 0; k < 3; ++k) {
                        // For y = 1, p = 2, k = 1 and ch = 2 this is (1272 + 7) * 3 + 2 = 3839.
                        const std::size_t at = (std::size_t(y) * 1272 + std::size_t(3 * p + k)) * 3 + ch;
                        if (d.pixels[at] != want[k]) ++mismatches;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// ---- JPEG --------------------------------------------------------------------------------------

TEST(RealDecoders, JpegDecodesLikeTheStoredStream) {
    struct JpegCase {
        const char* name;
        Bytes original;  // the stream the camera stored, as an encoder wrote it
        Bytes kdc;
    };
    std::vector<JpegCase> cases;
    // Both calls take the same argument, because original must be the very stream that kdc
    // carries.
    cases.push_back({"scene", sample_files::make_scene_jpeg(6), sample_files::make_kdc_compressed(6)});
    // These cover odd dimensions, a single grey component, a progressive stream and a picture of
    // one pixel.
    for (auto [w, h, comp, progressive] : {std::tuple{333, 217, 3, false}, std::tuple{64, 48, 1, false},
                                           std::tuple{201, 99, 3, true}, std::tuple{1, 1, 3, false}}) {
        const Bytes jpeg = encode_with_libjpeg(w, h, comp, progressive);
        cases.push_back({"libjpeg", jpeg, compressed_kdc(jpeg)});
    }
    for (const auto& c : cases) {
        // Four cases share the name "libjpeg", so the stream size tells them apart in a failure
        // message.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.original.size()));
        TempDir dir;
        test_support::write_file(dir / "shot.kdc", c.kdc);
        const auto run = test_support::run_program(MORVANE_BIN, {"shot"}, dir.str(), {}, 60);
        ASSERT_EQ(run.status, 0) << run.err;

        const Decoded want = decode_with_libjpeg(c.original);
        const Decoded got = decode_with_libjpeg(test_support::read_file(dir / "shot.jpg"));
        // The reference is checked too; if both decodes failed, their empty results could
        // otherwise compare as equal.
        ASSERT_EQ(want.error, "");
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.components, want.components);
        // Comparing inside EXPECT_TRUE keeps pixel data out of the failure message. The size
        // checks are still needed, since 64 by 48 and 48 by 64 hold equally many pixels.
        EXPECT_TRUE(got.pixels == want.pixels);
    }
}

}  // namespace
