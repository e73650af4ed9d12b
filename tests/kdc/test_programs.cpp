// tallory and morvane run as a user runs them: console output, streams, exit statuses and the
// files they leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bmp.hpp"
#include "jpeg_extract.hpp"
#include "kdc_fixtures.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

using kdc_fixtures::Bytes;
using kdc_fixtures::kdc_file;
namespace fs = std::filesystem;

namespace {

enum class Program { tallory, morvane };

// Both programs print their banner on standard output before anything else, in refused and
// successful runs alike.
const std::string tallory_banner =
    "\nTALLORY - convert Kodak's DC120 .KDC file format to .BMP\n"
    "Part of the camera rescue tools.\n"
    "Rebuilds the full-colour picture of an uncompressed DC120 file.\n"
    "\n";
const std::string morvane_banner =
    "\nMORVANE - convert Kodak's DC120 .KDC file format to .JPG\n"
    "Part of the camera rescue tools.\n"
    "Copies the JPEG picture out of a compressed DC120 file.\n"
    "\n";
// Its 133 characters are also the exit status of a run without exactly one argument, so a change
// of wording changes that status. tallory sends this text to standard error.
const std::string tallory_usage =
    "Usage: tallory.exe filename\n\nNote that you must not specify the file extension,\n"
    "and that only uncompressed .KDC files are supported.\n";
// Two characters shorter than tallory's, hence status 131, and printed on standard output after
// the banner.
const std::string morvane_usage =
    "Usage: morvane.exe filename\n\nNote that you must not specify the file extension,\n"
    "and that only compressed .KDC files are supported.\n";

std::string binary(Program p) { return p == Program::tallory ? TALLORY_BIN : MORVANE_BIN; }
std::string banner(Program p) { return p == Program::tallory ? tallory_banner : morvane_banner; }

// Makes inputs that end inside the camera text (500), right after it (501) or just before the type
// byte (707).
Bytes first(std::size_t count, std::uint8_t type) {
    Bytes bytes = kdc_fixtures::header_bytes(type);
    bytes.resize(count);
    return bytes;
}

}  // namespace

struct RunCase {
    const char* name;
    Program program;
    std::vector<std::string> args;
    std::map<std::string, Bytes> files;
    // A folder that bears the output's name, such as x.bmp, makes creating the output fail.
    std::vector<std::string> folders;
    std::string want_out;  // after the banner
    std::string want_err;
    int want_status;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RefusedRun : public testing::TestWithParam<RunCase> {};

TEST_P(RefusedRun, PrintsItsMessageAndReturnsItsLength) {
    const RunCase& c = GetParam();
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.files) names.push_back(name);
    // Where case is ignored, photo.kdc opens directly and the message would not show the
    // upper-case name.
    if (test_support::names_ignore_case() && test_support::any_upper_case(names))
        GTEST_SKIP() << "file names ignore letter case here";
    test_support::TempDir dir;
    for (const auto& folder : c.folders) fs::create_directory(dir / folder);
    for (const auto& [name, bytes] : c.files) test_support::write_file(dir / name, bytes);

    // The program runs inside the temporary folder, so plain names such as x are looked up there
    // and any output would appear there.
    const auto run = test_support::run_program(binary(c.program), c.args, dir.str());
    EXPECT_EQ(run.out, banner(c.program) + c.want_out);
    EXPECT_EQ(run.err, c.want_err);
    EXPECT_EQ(run.status, c.want_status);
    // The status is the length of the one message: on standard error, or the usage text that
    // morvane prints after its banner.
    const std::string message = run.err.empty() ? c.want_out : run.err;
    // For example, "Error: can't open x.kdc" and its newline make 24 characters. POSIX passes on
    // only the low 8 bits of an exit status, so a case needs a message shorter than 256 characters
    // for this to hold.
    EXPECT_EQ(c.want_status, static_cast<int>(message.size()));
    // Only the folders made by the test remain as non-input entries: nothing was created.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(c.files.count(name) == 1 ||
                    std::find(c.folders.begin(), c.folders.end(), name) != c.folders.end())
            << "unexpected " << name;
    }
}

// Type 1 is the one tallory converts and type 7 the one morvane converts; each serves as a refused
// input for the other program.
const Bytes dc120_uncompressed = kdc_file(1);
const Bytes dc120_compressed = kdc_file(7);

// The cases follow the order of the steps: argument count, opening the input, camera text,
// compression type, creating the output. The reading line comes before the open, so it is printed
// even for a file that isn't there. The writing line appears only once the header has passed. An
// argument of x.kdc leads to x.kdc.kdc, even though x.kdc exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRun,
    testing::Values(
        RunCase{"tallory_no_argument", Program::tallory, {}, {}, {}, "", tallory_usage, 133},
        RunCase{"tallory_two_arguments", Program::tallory, {"a", "b"}, {{"a.kdc", dc120_uncompressed}},
                {}, "", tallory_usage, 133},
        RunCase{"morvane_no_argument", Program::morvane, {}, {}, {}, morvane_usage, "", 131},
        RunCase{"morvane_two_arguments", Program::morvane, {"a", "b"}, {{"a.kdc", dc120_compressed}},
                {}, morvane_usage, "", 131},
        RunCase{"tallory_no_file", Program::tallory, {"x"}, {}, {}, "...reading x.kdc...\n",
                "Error: can't open x.kdc\n", 24},
        RunCase{"morvane_no_file_extension_kept", Program::morvane, {"x.kdc"}, {{"x.kdc", dc120_compressed}},
                {}, "...reading x.kdc.kdc...\n", "Error: can't open x.kdc.kdc\n", 28},
        RunCase{"tallory_empty_file", Program::tallory, {"x"}, {{"x.kdc", {}}}, {},
                "...reading x.kdc...\n", "Error: not a DC120 .kdc file\n", 29},
        RunCase{"morvane_500_bytes", Program::morvane, {"x"}, {{"x.kdc", first(500, 7)}}, {},
                "...reading x.kdc...\n", "Error: not a DC120 .kdc file\n", 29},
        RunCase{"tallory_501_bytes", Program::tallory, {"x"}, {{"x.kdc", first(501, 1)}}, {},
                "...reading x.kdc...\n", "Error: not an uncompressed .kdc file\n", 37},
        RunCase{"morvane_707_bytes", Program::morvane, {"x"}, {{"x.kdc", first(707, 7)}}, {},
                "...reading x.kdc...\n", "Error: not a compressed .kdc file\n", 34},
        RunCase{"tallory_given_compressed", Program::tallory, {"x"}, {{"x.kdc", dc120_compressed}}, {},
                "...reading x.kdc...\n", "Error: not an uncompressed .kdc file\n", 37},
        RunCase{"morvane_given_uncompressed", Program::morvane, {"x"}, {{"x.kdc", dc120_uncompressed}},
                {}, "...reading x.kdc...\n", "Error: not a compressed .kdc file\n", 34},
        RunCase{"tallory_cannot_create", Program::tallory, {"x"}, {{"x.kdc", dc120_uncompressed}},
                {"x.bmp"}, "...reading x.kdc...\n...writing x.bmp...\n",
                "Error: can't create x.bmp\n", 26},
        RunCase{"morvane_cannot_create", Program::morvane, {"x"}, {{"x.kdc", dc120_compressed}},
                {"x.jpg"}, "...reading x.kdc...\n...writing x.jpg...\n",
                "Error: can't create x.jpg\n", 26},
        // The message names the file actually opened, found by its upper-case name.
        RunCase{"upper_case_name_not_dc120", Program::tallory, {"photo"}, {{"PHOTO.KDC", {1, 2, 3}}},
                {}, "...reading PHOTO.KDC...\n", "Error: not a DC120 .kdc file\n", 29}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails (here: beyond a file size limit of 1 KB): the failure is reported and no
// partial file is left.
TEST(WriteFailure, IsReportedAndTheOutputRemoved) {
#ifdef _WIN32
    // The skip returns from the test, so the shell command below is compiled on Windows but not
    // run.
    GTEST_SKIP() << "a file size limit (ulimit -f) is POSIX only";
#endif
    for (Program p : {Program::tallory, Program::morvane}) {
        test_support::TempDir dir;
        const std::string output = p == Program::tallory ? "x.bmp" : "x.jpg";
        // With 5000 bytes of image data morvane's output is 20 + 4998 = 5018 bytes and tallory's
        // is a full bitmap, so both go past the limit. The input is written by the test itself,
        // outside the limited shell.
        test_support::write_file(dir / "x.kdc",
                                 kdc_file(p == Program::tallory ? 1 : 7, kdc_fixtures::noise(5000)));

        // The shell takes the argument after the script as $0, so the program's path needs no
        // quoting of its own. exec replaces the shell, and the status seen is the program's; 125
        // is kept for a failing ulimit. Passing the limit also raises SIGXFSZ, which ends a
        // process by default, so the message below appears only if the program survives that
        // signal.
        const auto run = test_support::run_program(
            "/bin/sh", {"-c", "ulimit -f 2 || exit 125; exec \"$0\" x", binary(p)}, dir.str());
        ASSERT_NE(run.status, 125) << "the shell can't limit the file size";
        EXPECT_EQ(run.out, banner(p) + "...reading x.kdc...\n...writing " + output + "...\n");
        EXPECT_EQ(run.err, "Error: can't write " + output + "\n");
        // The length of the message with its newline, the same for both programs because x.bmp and
        // x.jpg are equally long.
        EXPECT_EQ(run.status, 25);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // Only the input is left: the output that was begun is gone.
        EXPECT_EQ(names, std::vector<std::string>{"x.kdc"});
    }
}

// Successful runs: the file is exactly what the conversion functions make of the image data.
struct ConvertCase {
    const char* name;
    Program program;
    // Count of image bytes behind the header, before the conversion drops, ignores or fills in
    // any.
    std::size_t data_bytes;
};
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertingRun : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertingRun, WritesTheConvertedFileAndReturnsZero) {
    const ConvertCase& c = GetParam();
    const bool bmp = c.program == Program::tallory;
    const Bytes data = kdc_fixtures::noise(c.data_bytes, 7);
    test_support::TempDir dir;
    test_support::write_file(dir / "shot.kdc", kdc_file(bmp ? 1 : 7, data));
    // The old file is longer than each expected output, so a program that wrote over it without
    // cutting it would leave a tail and fail the size check.
    test_support::write_file(dir / (bmp ? "shot.bmp" : "shot.jpg"), Bytes(5000000, 1));  // replaced

    const auto run = test_support::run_program(binary(c.program), {"shot"}, dir.str());
    const std::string output = bmp ? "shot.bmp" : "shot.jpg";
    EXPECT_EQ(run.out, banner(c.program) + "...reading shot.kdc...\n...writing " + output + "...\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    const Bytes written = test_support::read_file(dir / output);
    // tallory's size doesn't depend on the input. For morvane, 300001 bytes give 20 + 299998 =
    // 300018. The test for less than 2 comes first because the unsigned subtraction would wrap for
    // 0 or 1.
    EXPECT_EQ(written.size(), bmp ? tallory::bmp_file_bytes
                                  : 20 + (c.data_bytes < 2 ? 0 : (c.data_bytes - 2) / 2 * 2));
    // The file a program leaves must match the in-memory conversion byte for byte.
    EXPECT_TRUE(written == (bmp ? tallory::kdc_to_bmp(data) : morvane::kdc_to_jpeg(data)));
}

// 827648 is 976 rows of 848 bytes, a whole picture. tallory still writes a full bitmap for less
// data and for none. morvane's three bytes leave one without a partner, so only its header is
// written.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertingRun,
    testing::Values(ConvertCase{"tallory_complete", Program::tallory, 827648},
                    ConvertCase{"tallory_short", Program::tallory, 1000},
                    ConvertCase{"tallory_no_data", Program::tallory, 0},
                    ConvertCase{"tallory_overlong", Program::tallory, 900000},
                    ConvertCase{"morvane_even", Program::morvane, 300000},
                    ConvertCase{"morvane_odd", Program::morvane, 300001},
                    ConvertCase{"morvane_no_data", Program::morvane, 0},
                    ConvertCase{"morvane_three_bytes", Program::morvane, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// An argument longer than any fixed name buffer, naming an upper-case file in a deep folder.
TEST(LongArgument, IsUsedWhole) {
    if (test_support::names_ignore_case()) GTEST_SKIP() << "file names ignore letter case here";
    test_support::TempDir dir;
    std::string folder;
    // Six folder names of 100 letters and a slash make 606 characters; with dc120_1 the argument
    // has 613.
    for (int level = 0; level < 6; ++level) folder += std::string(100, static_cast<char>('a' + level)) + "/";
    fs::create_directories(dir / folder);
    // Two bytes to drop and one stored pair: D8 FF comes out as FF D8, giving 22 bytes in all.
    test_support::write_file(dir / (folder + "DC120_1.KDC"), kdc_file(7, {0, 0, 0xD8, 0xFF}));

    const std::string argument = folder + "dc120_1";
    ASSERT_GT(argument.size(), 507u);
    const auto run = test_support::run_program(MORVANE_BIN, {argument}, dir.str());
    // The reading line shows the name found on disk, while the output name is built from the
    // argument as typed and so stays in small letters.
    EXPECT_EQ(run.out, morvane_banner + "...reading " + folder + "DC120_1.KDC...\n...writing " +
                           argument + ".jpg...\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    const Bytes jpeg = test_support::read_file(dir / (argument + ".jpg"));
    ASSERT_EQ(jpeg.size(), 22u);
    EXPECT_EQ(jpeg[20], 0xFF);
    EXPECT_EQ(jpeg[21], 0xD8);
}
