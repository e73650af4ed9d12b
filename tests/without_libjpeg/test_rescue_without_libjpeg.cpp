// camera-rescue's command line as built without libjpeg: compressed DC120 files keep the camera's
// JPEG (--camera-jpeg is always on), --version says so, and the decode refuses every stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compressed_picture.hpp"
#include "rescue_options.hpp"
#include "rescue_plan.hpp"

namespace {

// Takes the words as a user would type them after the program's name. The name is put in front
// because the parser gets the list in argv's layout, with the program as its first word.
camera_rescue::ParsedCommandLine parse(std::vector<std::string> words) {
    words.insert(words.begin(), "camera-rescue");
    return camera_rescue::parse_command_line(words, true);
}

TEST(RescueWithoutLibjpeg, CompressedFilesKeepTheCameraJpeg) {
    EXPECT_FALSE(tallory::compressed_decoding_available());
    // No option, --png and --camera-jpeg itself must all end the same way: camera_jpeg set and
    // ".jpg" for a compressed file, so --png does not turn it into a PNG.
    for (const auto& words : {std::vector<std::string>{"card"}, std::vector<std::string>{"--png", "card"},
                              std::vector<std::string>{"--camera-jpeg", "card"}}) {
        const auto parsed = parse(words);
        ASSERT_TRUE(parsed.options.has_value()) << parsed.err;
        EXPECT_TRUE(parsed.options->camera_jpeg);
        EXPECT_EQ(camera_rescue::output_extension(camera_rescue::Kind::dc120_jpeg, parsed.options->png,
                                                  parsed.options->camera_jpeg),
                  ".jpg");
    }
    EXPECT_NE(camera_rescue::version_text(true).find("compressed DC120 files: the camera's JPEG only, "
                                                     "built without libjpeg"),
              std::string::npos);

    // Start-of-image followed at once by end-of-image, with both buffers at full size, so that the
    // refusal checked below is the one about the library and not about short buffers.
    std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xD9}, data(tallory::kdc_image_bytes),
        work(tallory::compressed_work_bytes);
    const auto decoded = tallory::decode_compressed(jpeg, data, work);
    EXPECT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.problem, "built without libjpeg");
}

}  // namespace
