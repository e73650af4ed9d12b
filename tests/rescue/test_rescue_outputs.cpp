// camera-rescue's pictures: the bytes the single programs write, for every kind and DC20 layout
// and any letter case of the names (for a compressed DC120 file tallory's bytes for the same
// mosaic, or with --camera-jpeg morvane's); PNG pixels equal to the Targa and BMP pixels as an
// independent decoder reads them; damaged compressed pictures; the same files for any number of
// workers; --out; the input's modification time on every output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <stb/stb_image.h>

#include <map>
#include <sstream>

#include "conversion.hpp"
#include "jpeg_codec.hpp"
#include "rescue_fixtures.hpp"
#include "png.hpp"

namespace {

using namespace rescue_tests;
using rescue_tests::rescue;
using sample_files::Dc20Layout;

// One picture of the test archive: the name it is stored under, the name its native output must
// get, and the arguments that make camera_file build its bytes. The seed differs from row to row,
// so an output written under another row's name would not match.
struct Case {
    std::string input;   // relative to the archive
    std::string output;  // relative to the archive (or to --out)
    Camera camera;
    Dc20Layout layout;
    std::uint32_t seed;
};

// One file of every kind and layout, with upper- and lower-case names, in nested folders.
const std::vector<Case>& archive_cases() {
    // Built once and shared by the tests. The output column states the naming rule: only what
    // follows the last dot is replaced, so two.dots.kdc gives two.dots.bmp, and the case of the
    // stem stays, so PIC_640.DC2 gives PIC_640.tga. Tests count on four DC20 rows and one of each
    // DC120 kind, and on no two rows sharing an output.
    static const std::vector<Case> cases{
        {"pic_full.dc2", "pic_full.tga", Camera::dc20, Dc20Layout::full_width_512, 1},
        {"card/PIC_640.DC2", "card/PIC_640.tga", Camera::dc20, Dc20Layout::full_width_640, 2},
        {"card/deep/er/Pic_5632.Img", "card/deep/er/Pic_5632.tga", Camera::dc20,
         Dc20Layout::full_width_5632, 3},
        {"card/deep/pic_half.CMT", "card/deep/pic_half.tga", Camera::dc20, Dc20Layout::half_width, 4},
        {"card/DC120_1.KDC", "card/DC120_1.bmp", Camera::dc120_plain, Dc20Layout::half_width, 5},
        {"disk/two.dots.kdc", "disk/two.dots.bmp", Camera::dc120_jpeg, Dc20Layout::half_width, 6},
    };
    return cases;
}

// Creating each file's parent also creates the root, since pic_full.dc2 lies directly in it.
// Kinds, seeds and layouts are fixed per row, so callers can compare with archive_cases() without
// keeping the inputs.
void write_archive(const fs::path& root) {
    for (const Case& c : archive_cases()) {
        fs::create_directories((root / c.input).parent_path());
        test_support::write_file(root / c.input, camera_file(c.camera, c.seed, c.layout));
    }
}

TEST(RescueOutputs, EveryKindAndLayoutGivesTheSingleProgramsBytes) {
    TempDir dir;
    write_archive(dir / "archive");
    // The tree is read before the run, as the pictures are written next to their inputs and the
    // inputs must afterwards still hold these bytes.
    const auto before = tree_files(dir / "archive");
    const ProgramRun run = rescue({"-j2", "--format", "native", "archive"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(summary_count(run.out, "Converted:"), 6) << run.out;
    EXPECT_NE(run.out.find("(DC20 4, DC120 uncompressed 1, DC120 compressed 1)"), std::string::npos)
        << run.out;

    const auto after = tree_files(dir / "archive");
    // Six inputs plus six pictures make twelve files; a leftover temporary file or a second output
    // for one input would raise the count.
    EXPECT_EQ(after.size(), before.size() + archive_cases().size());  // nothing else written
    for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << name << " changed";
    for (const Case& c : archive_cases()) {
        SCOPED_TRACE(c.input);
        ASSERT_TRUE(after.contains(c.output));
        // A compressed file needs its own reference: single_program_output gives the camera's JPEG
        // for it, as CameraJpegKeepsMorvanesBytes uses it, not a picture in BMP form.
        const Bytes expected = c.camera == Camera::dc120_jpeg
                                   ? full_picture_of_compressed(before.at(c.input))
                                   : single_program_output(c.camera, before.at(c.input));
        // Without this, a reference that could not be made would equal an output that is empty
        // too, and the test would pass on nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(after.at(c.output) == expected);
    }
    // The compressed file's picture at its full size, as an independent decoder reads it.
    const Bytes& full = after.at("disk/two.dots.bmp");
    int width = 0, height = 0, channels = 0;
    // This reads only the header, which is enough for the size; the pixel bytes were compared in
    // the loop.
    ASSERT_EQ(stbi_info_from_memory(full.data(), static_cast<int>(full.size()), &width, &height, &channels), 1);
    EXPECT_EQ(width, 1272);
    EXPECT_EQ(height, 976);
}

// A picture as 8-bit RGB, three bytes per pixel with no padding between rows, top row first. An
// empty rgb means the file could not be decoded.
struct Pixels {
    int width = 0, height = 0;
    Bytes rgb;
};

// Reads a file with stb_image, which shares no code with the writers under test. Asking for 3
// channels makes BMP, Targa, PNG and JPEG comparable byte by byte, and stb_image hands out the top
// row first even where the file stores the bottom row first.
Pixels decode(const Bytes& file) {
    Pixels p;
    int channels = 0;
    stbi_uc* data = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &p.width,
                                          &p.height, &channels, 3);
    if (data == nullptr) return p;
    // The width is widened before the multiplications, so the byte count is not computed in int.
    // The pixels are copied because stb_image owns its buffer until stbi_image_free.
    p.rgb.assign(data, data + static_cast<std::size_t>(p.width) * p.height * 3);
    stbi_image_free(data);
    return p;
}

// A stream cut short or with a marker in its data keeps the rows decoded before the damage, the
// rest plain grey, and says so in the summary and the report; a stream of the wrong shape gives
// no picture.
TEST(RescueOutputs, DamagedCompressedPicturesKeepTheRowsBeforeTheDamage) {
    TempDir dir;
    fs::create_directory(dir / "card");
    const Bytes good = camera_file(Camera::dc120_jpeg, 7);
    test_support::write_file(dir / "card/good.kdc", good);
    // Keeps the first 15680 bytes and half of what follows: a file of 115680 bytes would be cut to
    // 15680 + 50000 = 65680. The stream therefore starts normally and ends in the middle.
    test_support::write_file(dir / "card/cut.kdc",
                             Bytes(good.begin(), good.begin() + std::ptrdiff_t(15680 + (good.size() - 15680) / 2)));
    // This JPEG is complete and undamaged, with every sample 90; only its size of 848 x 487 is
    // wrong. It shows that the shape is checked apart from damage in the stream.
    const Bytes pixels(848 * 487 * 3, 90);
    test_support::write_file(dir / "card/short.kdc", sample_files::kdc_compressed_file(
                                                         jpeg_codec::encode(pixels.data(), 848, 487, 3)));
    Bytes jpeg = sample_files::make_scene_jpeg(7);
    // The search starts after the two bytes of the start-of-image marker and looks for FF DA, the
    // start of the scan. If there is none, scan stops at the last byte and the assertion below
    // fails instead of the test writing past the end.
    std::size_t scan = 2;
    while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA)) ++scan;
    ASSERT_LT(scan + 2001, jpeg.size());
    // In coded picture data an FF byte must be followed by 00 or a restart marker. FF DB announces
    // a quantization table, so the decoder meets a marker where it expects more data, 2000 bytes
    // after the start of the scan marker.
    jpeg[scan + 2000] = 0xFF;  // a marker in the middle of the picture data
    jpeg[scan + 2001] = 0xDB;
    test_support::write_file(dir / "card/marker.kdc", sample_files::kdc_compressed_file(jpeg));
    // This file lies beside the card folder, not in it, and has the extension of an output; the
    // run must leave it as it is.
    test_support::write_file(dir / "old.bmp", Bytes{'o', 'l', 'd'});

    const ProgramRun run = rescue({"--report", "report.csv", "--format", "native", "card"}, dir.path());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // An incomplete picture still counts as converted: good, cut and marker make 3, of which cut
    // and marker are the 2 incomplete ones, and short is the 1 failure.
    EXPECT_EQ(summary_count(run.out, "Converted:"), 3) << run.out;
    EXPECT_EQ(summary_count(run.out, "Incomplete pictures:"), 2) << run.out;
    EXPECT_EQ(summary_count(run.out, "Failed:"), 1) << run.out;
    const std::string report = text_of(test_support::read_file(dir / "report.csv"));
    for (const char* name : {"cut", "marker"}) {
        SCOPED_TRACE(name);
        const std::string line = "\n  card/" + std::string(name) + ".kdc: picture data damaged from row ";
        const std::size_t at = run.out.find(line);
        ASSERT_NE(at, std::string::npos) << run.out;
        // std::stoi stops at the first character that is not a digit, so it takes just the row
        // number out of the rest of the output.
        const int row = std::stoi(run.out.substr(at + line.size()));
        // The damage must leave at least one good row above it, which also makes row - 1 a valid
        // index below, and must begin before the last row, 975.
        EXPECT_GT(row, 0);
        EXPECT_LT(row, 975);
        // The comma before and the line break after the text pin it as the whole last field of the
        // report's line, with the same row as on the screen.
        EXPECT_NE(report.find(",picture data damaged from row " + std::to_string(row) + "\n"),
                  std::string::npos) << report;
        // Bottom row first: the grey rows are the BMP's first, the row before the damage is not.
        const Pixels picture = decode(test_support::read_file(dir / "card" / (std::string(name) + ".bmp")));
        ASSERT_EQ(picture.height, 976);
        // True when all samples of row y are 128. A row takes 1272 * 3 = 3816 bytes, so row 975
        // starts at byte 3720600. Rows count from the top here, as decode returns them, which is
        // how the reported row number counts too.
        const auto grey = [&](int y) {
            const auto first = picture.rgb.begin() + std::ptrdiff_t(y) * 1272 * 3;
            return std::all_of(first, first + 1272 * 3, [](std::uint8_t v) { return v == 128; });
        };
        // The reported row must be the exact border: it is grey itself, as is the last row of the
        // picture, while the row just above it still holds decoded data.
        EXPECT_TRUE(grey(row));
        EXPECT_TRUE(grey(975));
        EXPECT_FALSE(grey(row - 1));
    }
    EXPECT_NE(run.out.find("short.kdc: damaged compressed picture (848 x 487 pixels"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "card/short.bmp"));
    EXPECT_EQ(run.err, "");  // nothing from libjpeg
    EXPECT_TRUE(fs::exists(dir / "card/good.bmp"));
    // No name with .part may remain, neither from the pictures that were written nor from the one
    // that failed.
    EXPECT_TRUE(names_containing(dir.path(), ".part").empty());
    EXPECT_EQ(test_support::read_file(dir / "old.bmp"), (Bytes{'o', 'l', 'd'}));

    // The camera's JPEG is copied whatever it holds, as morvane copies it.
    const ProgramRun copied = rescue({"--camera-jpeg", "card"}, dir.path());
    EXPECT_EQ(copied.status, 0) << copied.out << copied.err;
    for (const char* name : {"good", "cut", "short", "marker"})
        EXPECT_TRUE(fs::exists(dir / "card" / (std::string(name) + ".jpg"))) << name;
}

// With --camera-jpeg the JPEG is morvane's with one APP1 segment of EXIF and a comment naming the
// camera file right after its JFIF segment: taking them out gives morvane's bytes exactly.
TEST(RescueOutputs, CameraJpegKeepsMorvanesBytes) {
    for (const bool png : {false, true}) {
        if (png && !conversion::png_available()) continue;
        SCOPED_TRACE(png ? "--png" : "BMP");
        TempDir dir;
        write_archive(dir / "archive");
        std::vector<std::string> args{"--camera-jpeg", "--format", png ? "png" : "native", "archive"};
        const ProgramRun run = rescue(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const Bytes kdc = test_support::read_file(dir / "archive/disk/two.dots.kdc");
        Bytes jpeg = test_support::read_file(dir / "archive/disk/two.dots.jpg");
        ASSERT_GT(jpeg.size(), 30u);
        // The start-of-image marker takes 2 bytes and the JFIF segment 18, so the APP1 segment
        // begins at byte 20. Its two length bytes are compared with themselves because their value
        // depends on the EXIF data; the marker and the Exif signature around them are fixed.
        EXPECT_EQ(Bytes(jpeg.begin() + 20, jpeg.begin() + 30),
                  (Bytes{0xFF, 0xE1, jpeg[22], jpeg[23], 'E', 'x', 'i', 'f', 0, 0}));
        // The stored length counts its own two bytes but not the two of the marker, hence the 2
        // added. Length bytes 01 2C mean 300, so the segment takes 302 bytes and the comment
        // starts at 20 + 302 = 322.
        const std::size_t app1 = 2 + (std::size_t{jpeg[22]} << 8 | jpeg[23]);
        // Then a comment with the camera file it was made from.
        const std::size_t com = 20 + app1;
        ASSERT_GT(jpeg.size(), com + 4);
        EXPECT_EQ(jpeg[com + 1], 0xFE);
        // This has to come before the erase below, which removes the comment that recorded_source
        // reads.
        EXPECT_EQ(conversion::recorded_source(jpeg),
                  conversion::source_text(conversion::CameraKind::dc120_compressed, kdc));
        const std::size_t com_bytes = 2 + (std::size_t{jpeg[com + 2]} << 8 | jpeg[com + 3]);
        // The two segments touch, so one erase from byte 20 to the end of the comment takes out
        // both and joins the JFIF segment to what followed them.
        jpeg.erase(jpeg.begin() + 20, jpeg.begin() + static_cast<std::ptrdiff_t>(com + com_bytes));
        EXPECT_TRUE(jpeg == single_program_output(Camera::dc120_jpeg, kdc));
        // The camera's JPEG replaces the converted picture of a compressed file; it does not come
        // in addition to it.
        EXPECT_FALSE(fs::exists(dir / "archive/disk/two.dots.bmp"));
        EXPECT_FALSE(fs::exists(dir / "archive/disk/two.dots.png"));
        // The other kinds are converted as without it.
        EXPECT_TRUE(fs::exists(dir / (png ? "archive/card/DC120_1.png" : "archive/card/DC120_1.bmp")));
    }
    const ProgramRun version = rescue({"--version"}, fs::current_path());
    EXPECT_NE(version.out.find("compressed DC120 files: full picture, or the camera's JPEG with "
                               "--camera-jpeg"),
              std::string::npos)
        << version.out;
}

// The chunk types of a PNG file in order.
std::vector<std::string> png_chunks(const Bytes& png) {
    // Walks the file from chunk to chunk, starting after the 8-byte signature. A chunk is a 4-byte
    // big-endian length, a 4-byte type, the data and a 4-byte checksum, so the next one is 12 +
    // length further on: IHDR at 8 holds 13 bytes, which puts the second chunk at 33. Checksums
    // are not looked at, and a length reaching past the end simply ends the walk.
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        types.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        at += 12 + length;
    }
    return types;
}

// What an independent reader (exiftool) finds in the pictures equals what the camera file's
// header holds: EXIF in the PNG (eXIf before IDAT) and in the camera's JPEG, the date taken as
// the PNG's creation time. A DC20 picture carries none.
TEST(RescueOutputs, PicturesCarryTheCamerasDataAsExiftoolReadsIt) {
    if (!conversion::png_available()) GTEST_SKIP() << "built without PNG output";
    const std::string exiftool = "/usr/bin/exiftool";
    if (!fs::exists(exiftool)) GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    TempDir dir;
    fs::create_directory(dir / "card");
    // The seeds 12 and 1 come back in the table of cases below, where kdc_camera turns them into
    // the expected values; change them in both places.
    test_support::write_file(dir / "card/plain.kdc", camera_file(Camera::dc120_plain, 12));
    test_support::write_file(dir / "card/jpeg.kdc", camera_file(Camera::dc120_jpeg, 1));
    test_support::write_file(dir / "card/pic.dc2", camera_file(Camera::dc20, 1));
    ASSERT_EQ(rescue({"card"}, dir.path()).status, 0);
    ASSERT_EQ(rescue({"--camera-jpeg", "card/jpeg.kdc"}, dir.path()).status, 0);
    ASSERT_EQ(rescue({"--format", "jpeg", "-o", "jp", "card"}, dir.path()).status, 0);

    const std::vector<std::string> tags{"-Make", "-Model", "-DateTimeOriginal", "-ExposureTime",
                                        "-FNumber", "-FocalLength", "-Flash", "-ImageNumber",
                                        "-Orientation", "-PNG:CreationTime"};
    // Runs exiftool on one picture and returns the tags it found by name. -n asks for plain
    // numbers instead of texts such as 1/60, and -S for one "Name: value" line per tag. Tags the
    // picture lacks are absent from the map.
    const auto read_back = [&](const std::string& file) {
        std::vector<std::string> args{"-n", "-S", "-m"};
        args.insert(args.end(), tags.begin(), tags.end());
        args.push_back(file);
        const ProgramRun run = test_support::run_program(exiftool, args, dir.str());
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> values;
        std::istringstream lines(run.out);
        // The split is at the first colon followed by a space, so the colons inside a date such as
        // 1998:06:14 10:21:07 stay in the value.
        for (std::string line; std::getline(lines, line);)
            if (const auto colon = line.find(": "); colon != std::string::npos)
                values[line.substr(0, colon)] = line.substr(colon + 2);
        return values;
    };
    // A missing tag arrives as an empty string, on which std::stod would throw; -1 makes the
    // comparison fail with a readable message instead.
    const auto number = [](const std::string& text) { return text.empty() ? -1.0 : std::stod(text); };
    // Hides the Case of the archive inside this test. The png flag picks the files that must also
    // have a creation time and the chunk order.
    struct Case {
        std::string file;
        std::uint32_t seed;
        bool png;
    };
    for (const Case& c : {Case{"card/plain.png", 12, true}, Case{"card/jpeg.png", 1, true},
                          Case{"card/jpeg.jpg", 1, false}, Case{"jp/card/plain.jpg", 12, false},
                          Case{"jp/card/jpeg.jpg", 1, false}}) {
        SCOPED_TRACE(c.file);
        const sample_files::KdcCamera camera = sample_files::kdc_camera(c.seed);
        auto values = read_back(c.file);
        EXPECT_EQ(values["Make"], camera.make);
        EXPECT_EQ(values["Model"], camera.model);
        EXPECT_EQ(values["DateTimeOriginal"], camera.date);
        // The camera data holds these values as numerator and denominator; the quotient is what
        // exiftool prints with -n.
        EXPECT_DOUBLE_EQ(number(values["ExposureTime"]), double(camera.exposure[0]) / camera.exposure[1]);
        EXPECT_DOUBLE_EQ(number(values["FNumber"]), double(camera.f_number[0]) / camera.f_number[1]);
        EXPECT_DOUBLE_EQ(number(values["FocalLength"]),
                         double(camera.focal_length[0]) / camera.focal_length[1]);
        EXPECT_EQ(values["Flash"], std::to_string(camera.flash));
        EXPECT_EQ(values["ImageNumber"], std::to_string(camera.frame_number));
        EXPECT_EQ(values["Orientation"], "1");
        if (c.png) {
            // exiftool gives the PNG date (RFC 1123 form) in the EXIF form.
            EXPECT_EQ(values["CreationTime"], camera.date);
            const auto chunks = png_chunks(test_support::read_file(dir / c.file));
            EXPECT_EQ(std::vector<std::string>(chunks.begin(), chunks.begin() + 3),
                      (std::vector<std::string>{"IHDR", "eXIf", "tEXt"}));
            EXPECT_EQ(chunks.back(), "IEND");
        }
    }
    // Not one of the requested tags may be there, orientation included, so a DC20 picture has no
    // EXIF block with default values either.
    EXPECT_TRUE(read_back("card/pic.png").empty());
    EXPECT_TRUE(read_back("jp/card/pic.jpg").empty());
    // --format jpeg: the PNG's picture as libjpeg reads it back, within what quality 92 loses.
    for (const char* name : {"plain", "jpeg", "pic"}) {
        SCOPED_TRACE(name);
        const Pixels png = decode(test_support::read_file(dir / "card" / (std::string(name) + ".png")));
        const jpeg_codec::Decoded jpeg =
            jpeg_codec::decode(test_support::read_file(dir / "jp/card" / (std::string(name) + ".jpg")), true);
        ASSERT_EQ(jpeg.error, "");
        EXPECT_EQ(jpeg.warnings, 0);
        // Equal sizes are asserted first, because the loop below uses one index for both pixel
        // arrays.
        ASSERT_EQ(jpeg.width, png.width);
        ASSERT_EQ(jpeg.height, png.height);
        // The mean absolute difference per sample. Deviations of +5 and -5 count as 5 and do not
        // cancel out, and the bound of 3.0 is for the average, so single samples at sharp edges
        // may be further off.
        double difference = 0;
        for (std::size_t i = 0; i < png.rgb.size(); ++i)
            difference += std::abs(int(png.rgb[i]) - int(jpeg.pixels[i]));
        EXPECT_LT(difference / double(png.rgb.size()), 3.0);
    }
    // A DC20 file records no camera data: only the camera file the picture was made from.
    const Bytes dc20_png = test_support::read_file(dir / "card/pic.png");
    // Compared as a whole list: there is no eXIf chunk, and the single tEXt chunk is the one
    // naming the camera file.
    EXPECT_EQ(png_chunks(dc20_png), (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
    EXPECT_EQ(conversion::recorded_source(dc20_png),
              conversion::source_text(conversion::CameraKind::dc20,
                                      test_support::read_file(dir / "card/pic.dc2")));
}

// --quality sets the JPEG pictures' quality: a lower one gives a smaller file, farther from the
// PNG's pixels, each read back whole by libjpeg and by stb_image; without it, quality 92.
TEST(RescueOutputs, JpegQualityChangesThePictures) {
    if (!conversion::png_available() || !conversion::jpeg_available())
        GTEST_SKIP() << "built without PNG or JPEG output";
    TempDir dir;
    fs::create_directory(dir / "card");
    test_support::write_file(dir / "card/plain.kdc", camera_file(Camera::dc120_plain, 3));
    ASSERT_EQ(rescue({"card"}, dir.path()).status, 0);
    ASSERT_EQ(rescue({"--format", "jpeg", "-o", "default", "card"}, dir.path()).status, 0);
    const Pixels png = decode(test_support::read_file(dir / "card/plain.png"));
    ASSERT_EQ(png.width, 1280);
    // For each quality, the file size in bytes and the mean absolute difference from the PNG's
    // samples.
    std::map<int, std::pair<std::size_t, double>> size_and_difference;
    for (const int quality : {40, 92}) {
        SCOPED_TRACE(quality);
        const std::string out = "q" + std::to_string(quality);
        const std::vector<std::string> args{"--format", "jpeg", "--quality", std::to_string(quality),
                                            "-o", out, "card"};
        ASSERT_EQ(rescue(args, dir.path()).status, 0);
        const Bytes file = test_support::read_file(dir / out / "card/plain.jpg");
        const jpeg_codec::Decoded jpeg = jpeg_codec::decode(file, true);
        ASSERT_EQ(jpeg.error, "");
        EXPECT_EQ(jpeg.warnings, 0);
        const Pixels stb = decode(file);
        ASSERT_EQ(stb.width, png.width);
        ASSERT_EQ(stb.height, png.height);
        ASSERT_EQ(jpeg.pixels.size(), png.rgb.size());
        double difference = 0;
        for (std::size_t i = 0; i < png.rgb.size(); ++i)
            difference += std::abs(int(png.rgb[i]) - int(jpeg.pixels[i]));
        size_and_difference[quality] = {file.size(), difference / double(png.rgb.size())};
        if (quality == 92) {
            // The run without --quality must give the same bytes as --quality 92, which fixes the
            // default.
            EXPECT_TRUE(file == test_support::read_file(dir / "default/card/plain.jpg"));
        }
    }
    // Quality 40 has to give less than half the bytes of quality 92, and the next check makes sure
    // the saving really comes from a coarser picture.
    EXPECT_LT(size_and_difference[40].first * 2, size_and_difference[92].first);
    EXPECT_GT(size_and_difference[40].second, size_and_difference[92].second);
}

// A date taken before the DC120 came out (1997) is a clock never set: no date in the pictures'
// EXIF or PNG creation time unless --camera-date keep, marked in --info, counted in the summary.
TEST(RescueOutputs, DatesBeforeTheCameraExistedAreLeftOut) {
    if (!conversion::png_available()) GTEST_SKIP() << "built without PNG output";
    const std::string exiftool = "/usr/bin/exiftool";
    if (!fs::exists(exiftool)) GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    struct Case {
        const char* name;
        const char* date;
        bool set;  // the clock was set
    };
    // b and c are one second apart and fix the limit: the last second of 1996 counts as a clock
    // not set, the first of 1997 as set.
    const Case cases[] = {{"a", "1994:01:03 14:33:35", false},
                          {"b", "1996:12:31 23:59:59", false},
                          {"c", "1997:01:01 00:00:00", true},
                          {"d", "1998:06:14 10:21:07", true}};
    TempDir dir;
    fs::create_directory(dir / "card");
    for (const Case& c : cases) {
        // All four files share the camera data and mosaic of seed 3 and differ only in the date,
        // so the date alone can cause a different result.
        sample_files::KdcCamera camera = sample_files::kdc_camera(3);
        camera.date = c.date;
        test_support::write_file(dir / "card" / (std::string(c.name) + ".kdc"),
                                 sample_files::kdc_uncompressed_file(sample_files::make_kdc_mosaic(3), camera));
    }
    // The output folders png, jpeg and kept are named again in the loops below, which build the
    // picture paths from them.
    const ProgramRun png = rescue({"-o", "png", "card"}, dir.path());
    const ProgramRun jpeg = rescue({"--format", "jpeg", "-o", "jpeg", "card"}, dir.path());
    const ProgramRun kept = rescue({"--camera-date", "keep", "-o", "kept", "card"}, dir.path());
    // The 2 are a and b. The kept run is not in this loop: it has its own check for the text that
    // names the option.
    for (const ProgramRun* run : {&png, &jpeg})
        EXPECT_NE(run->out.find("\n2 pictures: the camera's clock was not set; their date taken is "
                                "left out, the file dates are kept\n"), std::string::npos) << run->out;
    EXPECT_NE(kept.out.find("(--camera-date keep)"), std::string::npos) << kept.out;
    // --info still shows the recorded date and only marks it. For c the line break directly after
    // the time proves that there is no mark.
    const ProgramRun info = rescue({"--info", "card/a.kdc", "card/c.kdc"}, dir.path());
    EXPECT_NE(info.out.find("  Taken:        1994-01-03 14:33:35 (clock not set)\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  Taken:        1997-01-01 00:00:00\n"), std::string::npos) << info.out;
    // One exiftool run for all pictures: each file's tags follow its "======== name" line.
    std::vector<std::string> args{"-S", "-m", "-DateTimeOriginal", "-PNG:CreationTime", "-Model"};
    for (const Case& c : cases)
        for (const char* folder : {"png", "jpeg", "kept"})
            args.push_back(std::string(folder) + "/card/" + c.name + (folder == std::string("jpeg") ? ".jpg" : ".png"));
    const ProgramRun read = test_support::run_program(exiftool, args, dir.str());
    ASSERT_EQ(read.status, 0) << read.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        for (const char* folder : {"png", "jpeg", "kept"}) {
            // Must be put together exactly as in the argument list above, as exiftool repeats the
            // path it was given in its heading line.
            const std::string file = std::string(folder) + "/card/" + c.name +
                                     (folder == std::string("jpeg") ? ".jpg" : ".png");
            const std::size_t at = read.out.find("======== " + file + "\n");
            ASSERT_NE(at, std::string::npos) << read.out;
            // Cuts out one file's tags, up to the next heading; at + 8 steps over the eight equals
            // signs of its own. For the last file find returns npos, and the huge count that
            // results is clipped to the end of the text by substr.
            const std::string tags = read.out.substr(at, read.out.find("========", at + 8) - at);
            // The date is expected if the clock was set or the run kept all dates: a has none in
            // png and jpeg but has it in kept, while c has it in all three.
            const bool dated = c.set || folder == std::string("kept");
            EXPECT_EQ(tags.find("DateTimeOriginal: " + std::string(c.date)) != std::string::npos, dated)
                << tags;
            if (file.ends_with(".png")) {
                EXPECT_EQ(tags.find("CreationTime: ") != std::string::npos, dated) << tags;
            }
            EXPECT_NE(tags.find("Model: Kodak DC120"), std::string::npos) << tags;  // the rest is kept
        }
    }
}

// Every output carries its input's modification time, to the nanosecond, in every format.
TEST(RescueOutputs, OutputsKeepTheInputsModificationTime) {
    // The second word is the format and a third one, if present, is --camera-jpeg; the code below
    // reads them by these positions.
    const std::vector<std::vector<std::string>> formats{
        {"--format", "native"}, {"--format", "png"}, {"--format", "native", "--camera-jpeg"}};
    for (const auto& words : formats) {
        if (words[1] == "png" && !conversion::png_available()) continue;
        SCOPED_TRACE(words[1] + (words.size() > 2 ? " " + words[2] : ""));
        TempDir dir;
        write_archive(dir / "archive");
        std::map<std::string, timespec> times;
        long second = 896'000'000;  // May 1998
        for (const Case& c : archive_cases()) {
            // Each file gets its own day, the first 896086400, so a time taken from another input
            // shows. The nanoseconds have nine different digits, so rounding to micro- or
            // milliseconds is noticed as well.
            const timespec when{second += 86'400, 123'456'789};
            const timespec both[2] = {when, when};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / "archive" / c.input).c_str(), both, 0), 0);
            times[c.input] = when;
        }
        std::vector<std::string> args = words;
        args.push_back("archive");
        const ProgramRun run = rescue(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        for (const Case& c : archive_cases()) {
            // The table lists native names, so the extension is adapted to the run: .png for all
            // pictures in the PNG run, .jpg for the compressed file alone with --camera-jpeg.
            fs::path output = dir / "archive" / c.output;
            if (words[1] == "png") output.replace_extension(".png");
            if (words.size() > 2 && c.camera == Camera::dc120_jpeg) output.replace_extension(".jpg");
            struct stat info {};
            ASSERT_EQ(stat(output.c_str(), &info), 0) << output;
            EXPECT_EQ(info.st_mtim.tv_sec, times[c.input].tv_sec) << output;
            EXPECT_EQ(info.st_mtim.tv_nsec, times[c.input].tv_nsec) << output;
        }
    }
}

// The six words go to --dc20 as one argument separated by spaces, while the reference gets them as
// separate arguments; both must lead to the same Targa bytes.
TEST(RescueOutputs, Dc20WordsGiveWhatPelgraneGivesWithThem) {
    const std::vector<std::string> words{"-v0.45", "-s1", "-o0", "-r0.7", "-c200", "-n2"};
    std::string joined;
    for (const auto& w : words) joined += w + " ";
    for (Dc20Layout layout : {Dc20Layout::full_width_640, Dc20Layout::half_width}) {
        TempDir dir;
        const Bytes raw = camera_file(Camera::dc20, 9, layout);
        test_support::write_file(dir / "x.dc2", raw);
        const ProgramRun run = rescue({"--dc20", joined, "--format=native", "x.dc2"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const Bytes expected = single_program_output(Camera::dc20, raw, words);
        EXPECT_TRUE(test_support::read_file(dir / "x.tga") == expected);
        // If the words changed nothing, the comparison above would pass even when they were
        // dropped on the way.
        EXPECT_FALSE(expected == single_program_output(Camera::dc20, raw));  // the words count
    }
}

// PNG holds the Targa pixels of DC20 files, and with --classic the BMP pixels of DC120 files;
// without it a DC120 file's PNG is its developed 1280 x 960 picture.
TEST(RescueOutputs, PngHoldsTheTargaAndBmpPixels) {
    if (!conversion::png_available()) GTEST_SKIP() << "built without PNG output";
    TempDir dir;
    write_archive(dir / "archive");
    // Each run has an output folder of its own outside the archive, so all four convert the same
    // inputs and the native pictures remain as the reference.
    const ProgramRun plain = rescue({"--format", "native", "--out", "plain", "archive"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    // PNG is the default; --png says the same.
    const ProgramRun png = rescue({"--out", "png", "archive"}, dir.path());
    ASSERT_EQ(png.status, 0) << png.out << png.err;
    const ProgramRun alias = rescue({"--png", "--out", "alias", "archive"}, dir.path());
    ASSERT_EQ(alias.status, 0) << alias.out << alias.err;
    EXPECT_TRUE(tree_files(dir / "png") == tree_files(dir / "alias"));
    const ProgramRun classic = rescue({"--classic", "--out", "classic", "archive"}, dir.path());
    ASSERT_EQ(classic.status, 0) << classic.out << classic.err;
    conversion::Workspace space;
    for (const Case& c : archive_cases()) {
        SCOPED_TRACE(c.input);
        const fs::path reference = dir / "plain" / "archive" / c.output;
        const Pixels want = decode(test_support::read_file(reference));
        ASSERT_FALSE(want.rgb.empty());
        for (const char* folder : {"png", "classic"}) {
            SCOPED_TRACE(folder);
            const fs::path png_name = (dir / folder / "archive" / c.output).replace_extension(".png");
            ASSERT_TRUE(fs::exists(png_name));
            const Bytes file = test_support::read_file(png_name);
            // Bit depth and colour type are bytes 24 and 25: 8 of signature, 4 of length, 4 of
            // type, then 4 each for width and height. Checking them in the file matters because
            // decode turns other PNG types into RGB as well.
            ASSERT_GT(file.size(), 26u);
            EXPECT_EQ(file[24], 8) << "bit depth";
            EXPECT_EQ(file[25], 2) << "colour type: RGB";
            const Pixels got = decode(file);
            // Two expectations meet here. DC20 files in both runs and DC120 files with --classic
            // must equal the native picture; a DC120 file in the plain PNG run goes on to the
            // comparison with the developed picture below.
            if (c.camera == Camera::dc20 || folder == std::string("classic")) {
                EXPECT_EQ(got.width, want.width);
                EXPECT_EQ(got.height, want.height);
                EXPECT_TRUE(got.rgb == want.rgb);
                if (c.camera != Camera::dc20) {  // both DC120 kinds: the full classic picture
                    EXPECT_EQ(got.width, 1272);
                    EXPECT_EQ(got.height, 976);
                }
                continue;
            }
            const Bytes input = test_support::read_file(dir / "archive" / c.input);
            // The reference is made in this process with default options, and the workspace is
            // reused from one file to the next.
            const conversion::Converted developed = conversion::convert(
                c.camera == Camera::dc120_jpeg ? conversion::CameraKind::dc120_compressed
                                               : conversion::CameraKind::dc120_uncompressed,
                input, {}, space);
            ASSERT_TRUE(developed.ok()) << developed.reason;
            EXPECT_EQ(got.width, 1280);
            EXPECT_EQ(got.height, 960);
            EXPECT_TRUE(got.rgb == Bytes(developed.picture.rgb.begin(), developed.picture.rgb.end()));
        }
    }
}

TEST(RescueOutputs, OneWorkerAndTwoWorkersWriteTheSameFiles) {
    TempDir dir;
    // Enough files that two workers interleave: every kind, in several folders.
    for (int i = 0; i < 24; ++i) {
        // The layouts take turns, and the files spread over six folders: f0 to f2, each with and
        // without a subfolder a. Every sixth round adds a DC120 file: compressed for 0 and 12,
        // uncompressed for 6 and 18.
        const auto layout = sample_files::all_dc20_layouts[static_cast<std::size_t>(i) % 4];
        const fs::path folder = dir / "archive" / ("f" + std::to_string(i % 3)) / (i % 2 ? "a" : "");
        fs::create_directories(folder);
        const auto seed = static_cast<std::uint32_t>(100 + i);
        test_support::write_file(folder / ("dc_" + std::to_string(i) + ".dc2"),
                                 camera_file(Camera::dc20, seed, layout));
        if (i % 6 == 0)
            test_support::write_file(folder / ("k" + std::to_string(i) + ".kdc"),
                                     camera_file(i % 12 ? Camera::dc120_plain : Camera::dc120_jpeg, seed));
    }
    const ProgramRun one = rescue({"-j1", "-o", "one", "--report", "one.csv", "archive"}, dir.path());
    const ProgramRun two = rescue({"-j", "2", "-o", "two", "--report", "two.csv", "archive"}, dir.path());
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    ASSERT_EQ(two.status, 0) << two.out << two.err;
    EXPECT_TRUE(one.out.ends_with("\nPictures are in one\n")) << one.out;
    // Everything before the folder name at the end must match, so the summary may contain neither
    // a duration nor the number of workers.
    EXPECT_EQ(one.out.substr(0, one.out.rfind("one")), two.out.substr(0, two.out.rfind("two")));
    const auto first = tree_files(dir / "one");
    // 24 DC20 pictures and 4 from DC120 files.
    EXPECT_EQ(first.size(), 28u);
    EXPECT_TRUE(first == tree_files(dir / "two"));
    // The same rows in the same order; only the times differ.
    auto rows_without_times = [](const fs::path& report, const std::string& out) {
        auto rows = parse_csv(text_of(test_support::read_file(report)));
        for (auto& row : rows) {
            if (row.size() > 5) row.erase(row.begin() + 5);  // milliseconds
            if (!row.empty() && row[2].rfind(out, 0) == 0) row[2] = row[2].substr(out.size());
        }
        return rows;
    };
    EXPECT_EQ(rows_without_times(dir / "one.csv", "one/"), rows_without_times(dir / "two.csv", "two/"));
}

TEST(RescueOutputs, OutFolderKeepsTheRelativeFoldersAndLeavesTheArchiveAlone) {
    TempDir dir;
    write_archive(dir / "archive");
    const auto before = tree_files(dir / "archive");
    // A file argument lands directly in the output folder.
    test_support::write_file(dir / "loose.cmt", camera_file(Camera::dc20, 7, Dc20Layout::half_width));
    // out/put does not exist yet, so both levels must be created, and -qj2 joins two short options
    // in one word.
    const ProgramRun run = rescue({"--out", "out/put", "-qj2", "--format", "native", "archive", "loose.cmt"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(tree_files(dir / "archive") == before);
    const auto written = tree_files(dir / "out/put");
    std::vector<std::string> names;
    // The names are compared in the order in which tree_files gives them, which is why the
    // expected list is sorted below.
    for (const auto& entry : written) names.push_back(entry.first);
    // The folder argument keeps its own name below the output folder.
    std::vector<std::string> expected{"loose.tga"};
    for (const Case& c : archive_cases()) expected.push_back("archive/" + c.output);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

}  // namespace
