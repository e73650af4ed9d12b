// What a viewer sees in the converted samples: the three programs (and camera-rescue on the
// compressed file) run on generated camera files of the test scene, and their pictures must
// show it: grey steps near neutral and rising from
// left to right, each colour patch in its own colour and in its place, highlights white.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <stb/stb_image.h>  // Targa, BMP and JPEG decoding, from Debian's libstb

#include "run_program.hpp"
#include "sample_files.hpp"
#include "temp_dir.hpp"

namespace {

using sample_files::Dc20Layout;
using sample_files::ScenePatch;

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

Picture load_picture(const std::filesystem::path& file) {
    const auto bytes = test_support::read_file(file);
    Picture p;
    int channels = 0;
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &p.width,
                                                  &p.height, &channels, 3);
    if (pixels == nullptr) {
        ADD_FAILURE() << file << ": " << stbi_failure_reason();
        return {};
    }
    p.rgb.assign(pixels, pixels + std::size_t(p.width) * std::size_t(p.height) * 3);
    stbi_image_free(pixels);
    return p;
}

struct Colour {
    double r, g, b;
    double brightness() const { return (r + g + b) / 3; }
    double spread() const { return std::max({r, g, b}) - std::min({r, g, b}); }
};

std::ostream& operator<<(std::ostream& os, const Colour& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The mean colour of the middle half (in each direction) of a scene rectangle.
Colour mean_colour(const Picture& p, double u0, double v0, double u1, double v1) {
    const double du = (u1 - u0) / 4, dv = (v1 - v0) / 4;
    const int x0 = static_cast<int>((u0 + du) * p.width), x1 = static_cast<int>((u1 - du) * p.width);
    const int y0 = static_cast<int>((v0 + dv) * p.height), y1 = static_cast<int>((v1 - dv) * p.height);
    double sum[3] = {0, 0, 0};
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < 3; ++c) sum[c] += p.rgb[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 3 + std::size_t(c)];
        }
    }
    const double n = double(x1 - x0) * double(y1 - y0);
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

Colour mean_colour(const Picture& p, const ScenePatch& patch) {
    return mean_colour(p, patch.u0, patch.v0, patch.u1, patch.v1);
}

// How far the channels of a converted grey may differ, and how much brighter each grey step
// must be than the one to its left, in 8-bit levels.
constexpr double grey_spread = 8;
constexpr double grey_rise = 12;
// How far a patch's own channels must stand above its other ones. The DC120 pictures of these
// programs leave the file's colour matrix out: they show the camera's own weaker colours (the
// samples record the scene through the inverse of the DC120's matrix), by a smaller margin.
constexpr double colour_margin = 80;
constexpr double camera_colour_margin = 60;

void expect_scene(const Picture& p, int width, int height, double margin = colour_margin) {
    ASSERT_EQ(p.width, width);
    ASSERT_EQ(p.height, height);

    double last = -1;
    for (const auto& patch : sample_files::grey_steps()) {
        const Colour c = mean_colour(p, patch);
        EXPECT_LE(c.spread(), grey_spread) << patch.name << " is not neutral: " << c;
        EXPECT_GE(c.brightness(), last + grey_rise) << patch.name << " is not brighter than the step before: " << c;
        last = c.brightness();
    }

    // Each colour patch: which channels are strong (1) and which weak (0), left to right.
    const struct {
        std::string_view name;
        int r, g, b;
    } strong[] = {{"red", 1, 0, 0},    {"green", 0, 1, 0}, {"blue", 0, 0, 1},
                  {"yellow", 1, 1, 0}, {"cyan", 0, 1, 1},  {"magenta", 1, 0, 1}};
    const auto patches = sample_files::colour_patches();
    ASSERT_EQ(patches.size(), std::size(strong));
    for (std::size_t i = 0; i < patches.size(); ++i) {
        ASSERT_EQ(patches[i].name, strong[i].name);
        const Colour c = mean_colour(p, patches[i]);
        const double channel[3] = {c.r, c.g, c.b};
        const int want[3] = {strong[i].r, strong[i].g, strong[i].b};
        double weakest_strong = 255, strongest_weak = 0;
        for (int k = 0; k < 3; ++k) {
            if (want[k]) weakest_strong = std::min(weakest_strong, channel[k]);
            else strongest_weak = std::max(strongest_weak, channel[k]);
        }
        EXPECT_GE(weakest_strong, strongest_weak + margin) << patches[i].name << " patch reads " << c;
    }

    for (const auto& h : sample_files::highlights()) {
        // A square inside the round highlight.
        const double r = h.radius * 0.6, rv = r * 4 / 3;
        const Colour c = mean_colour(p, h.u - r, h.v - rv, h.u + r, h.v + rv);
        EXPECT_GE(std::min({c.r, c.g, c.b}), 245) << "highlight at u = " << h.u << " is not white: " << c;
    }

    const Colour background = mean_colour(p, 0.3, 0.005, 0.7, 0.045);
    EXPECT_LT(background.brightness(), mean_colour(p, sample_files::grey_steps()[0]).brightness());
}

std::string layout_name(Dc20Layout layout) {
    switch (layout) {
        case Dc20Layout::full_width_512: return "full_width_512";
        case Dc20Layout::full_width_640: return "full_width_640";
        case Dc20Layout::full_width_5632: return "full_width_5632";
        case Dc20Layout::half_width: return "half_width";
    }
    return "?";
}

}  // namespace

namespace sample_files {
void PrintTo(Dc20Layout layout, std::ostream* os) { *os << layout_name(layout); }
}  // namespace sample_files

namespace {

class PelgraneScene : public testing::TestWithParam<Dc20Layout> {};

TEST_P(PelgraneScene, TheTargaShowsTheScene) {
    test_support::TempDir dir;
    test_support::write_file(dir / "scene.dc2", sample_files::make_dc20_raw(GetParam(), 11));
    const auto run = test_support::run_program(PELGRANE_BIN, {"scene.dc2"}, dir.str());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    expect_scene(load_picture(dir / "scene.tga"), 496, 375);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PelgraneScene, testing::ValuesIn(sample_files::all_dc20_layouts),
                         [](const auto& info) { return layout_name(info.param); });

TEST(TalloryScene, TheBitmapShowsTheScene) {
    if (std::string(TALLORY_BIN).empty()) GTEST_SKIP() << "tallory is not part of this build";
    test_support::TempDir dir;
    test_support::write_file(dir / "scene.kdc", sample_files::make_kdc_uncompressed(11));
    const auto run = test_support::run_program(TALLORY_BIN, {"scene"}, dir.str());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    expect_scene(load_picture(dir / "scene.bmp"), 1272, 976, camera_colour_margin);
}

// morvane's JPEG is the camera's own: the sensor mosaic packed into 848 x 488 pixels (each row
// pair of the sensor one row of pixels), at the sensor's linear levels. Through the tone curve
// that tallory gives every byte, T[v] = floor(255 (v / 255)^(1 / 1.7) + 0.5), it shows the scene.
TEST(MorvaneScene, TheJpegShowsTheSceneThroughTheToneCurve) {
    if (std::string(MORVANE_BIN).empty()) GTEST_SKIP() << "morvane is not part of this build";
    if (!sample_files::can_encode_jpeg()) GTEST_SKIP() << "built without libjpeg";
    test_support::TempDir dir;
    test_support::write_file(dir / "scene.kdc", sample_files::make_kdc_compressed(11));
    const auto run = test_support::run_program(MORVANE_BIN, {"scene"}, dir.str());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    Picture p = load_picture(dir / "scene.jpg");
    for (auto& v : p.rgb)
        v = static_cast<std::uint8_t>(std::floor(255 * std::pow(v / 255.0, 1 / 1.7) + 0.5));
    expect_scene(p, 848, 488, camera_colour_margin);
}

// camera-rescue's full picture of the same compressed file: the shape of tallory's picture.
TEST(CameraRescueScene, TheCompressedFilesFullPictureShowsTheScene) {
    if (std::string(CAMERA_RESCUE_BIN).empty()) GTEST_SKIP() << "camera-rescue is not part of this build";
    if (!sample_files::can_encode_jpeg()) GTEST_SKIP() << "built without libjpeg";
    test_support::TempDir dir;
    test_support::write_file(dir / "scene.kdc", sample_files::make_kdc_compressed(11));
    const auto run = test_support::run_program(CAMERA_RESCUE_BIN, {"--format", "native", "scene.kdc"},
                                              dir.str());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    expect_scene(load_picture(dir / "scene.bmp"), 1272, 976, camera_colour_margin);
}

}  // namespace
