// pelgrane as a user runs it: console texts, the prompt, and the exit status of every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pelgrane_cli.hpp"

namespace {

using namespace pelgrane_cli;
namespace fs = std::filesystem;

const std::string banner_start =
    "\npelgrane converts Kodak DC20 raw data files to Targa24 image files \n\nAuthor: ";
const std::string banner_end =
    "\n\ncommand line parameters: [filename] [-options]\n\noptions: -h : help (shows all options)\n";

// The file name comes first and no such file exists, so status 0 and an empty error stream show
// that help wins before a missing input is reported.
TEST(PelgraneConsole, HelpOnTheCommandLineEndsTheRun) {
    test_support::TempDir dir;
    for (const char* word : {"-h", "-H", "-?"}) {
        const auto run = pelgrane(dir, {"pic", word});
        EXPECT_EQ(run.status, 0) << word;
        EXPECT_TRUE(run.out.starts_with(banner_start)) << word;
        EXPECT_NE(run.out.find(banner_end + "         -a : convert all dc_xxx.dc2 files"),
                  std::string::npos);
        EXPECT_NE(run.out.find("         -x<val> : start with file dc_<val>.dc2\n\n"),
                  std::string::npos);
        EXPECT_EQ(run.out.find("red factor="), std::string::npos) << "no settings after help";
        EXPECT_EQ(run.err, "");
    }
}

TEST(PelgraneConsole, ConvertsOneFileWithBannerSettingsAndDots) {
    test_support::TempDir dir;
    test_support::write_file(dir / "pic.dc2", raw_file());
    // The capital S is read like -s, and the settings line shows 1.5 as 1.50.
    const auto run = pelgrane(dir, {"pic", "-S1.5", "-o0"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with(banner_start));
    EXPECT_TRUE(run.out.ends_with(banner_end + settings_lines("1.50", "0") + "\n" +
                                  converted("pic.tga")))
        << run.out;
    const auto tga = test_support::read_file(dir / "pic.tga");
    // An 18-byte header and 496 x 375 pixels of three bytes: 18 + 558000 = 558018. The header is
    // sliced next, so a wrong size must end the test here.
    ASSERT_EQ(tga.size(), targa_length);
    // Type 2 is uncompressed true colour. Width and height are stored low byte first: 0xF0 + 1 x
    // 256 = 496 and 0x77 + 1 x 256 = 375. Then come 24 bits a pixel and 0x20, which puts the first
    // row at the top.
    EXPECT_EQ(std::vector<std::uint8_t>(tga.begin(), tga.begin() + 18),
              (std::vector<std::uint8_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 1, 0x77, 1,
                                         24, 0x20}));
}

TEST(PelgraneConsole, EveryLayoutGivesAFullTargaFile) {
    test_support::TempDir dir;
    // Against the full width's 124928 bytes, 124927 is one short and 62464 is half; 125056 and
    // 130048 are longer by 128 and 5120. However short the input, the picture has the same size.
    for (std::size_t length : {std::size_t{1000}, std::size_t{62464}, std::size_t{124927},
                               std::size_t{125056}, std::size_t{130048}}) {
        test_support::write_file(dir / "pic.dc2", raw_file(length));
        const auto run = pelgrane(dir, {"pic.dc2"});
        EXPECT_EQ(run.status, 0) << length;
        EXPECT_TRUE(run.out.ends_with(converted("pic.tga"))) << length;
        EXPECT_EQ(fs::file_size(dir / "pic.tga"), targa_length) << length;
    }
}

// The member prepare is a plain function pointer, so the lambdas in the table can't capture; they
// get the folder as their argument. Only the tail of the output is compared, and it shows how far
// the run came.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    void (*prepare)(const test_support::TempDir&);
    const char* out_ends_with;
    const char* err;
    int status;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PelgraneFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(PelgraneFailureTest, SaysWhatWentWrongAndEndsWithStatus) {
    const FailureCase& c = GetParam();
    test_support::TempDir dir;
    c.prepare(dir);
    const auto run = pelgrane(dir, c.args);
    EXPECT_TRUE(run.out.ends_with(c.out_ends_with)) << run.out;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PelgraneFailureTest,
    testing::Values(
        FailureCase{"missing_input", {"nothere"}, [](const test_support::TempDir&) {},
                    "opt_lev= 2\n", "Can't open: nothere.dc2\n", 1},
        FailureCase{"unrecognised_length", {"bad"},
                    [](const test_support::TempDir& d) {
                        // One byte over the full-width length matches no layout. The abort text
                        // goes to standard output, so the error stream stays empty.
                        test_support::write_file(d / "bad.dc2", raw_file(124929));
                    },
                    "\nOutput-File: bad.tga \n\nAborted!", "", 1},
        FailureCase{"output_cannot_be_created", {"pic"},
                    [](const test_support::TempDir& d) {
                        test_support::write_file(d / "pic.dc2", raw_file());
                        // A folder in the output's place can't be opened for writing by any user,
                        // so the case doesn't depend on permissions.
                        fs::create_directory(d / "pic.tga");
                    },
                    "\nOutput-File: pic.tga", "Can't open: pic.tga\n", 1},
        FailureCase{"no_gamma_table_for_a_uniform_picture", {"flat"},
                    [](const test_support::TempDir& d) {
                        // The length is valid, so the run gets past the layout check; with every
                        // byte 255 it stops after five of the seven dots a finished conversion
                        // prints.
                        test_support::write_file(d / "flat.dc2",
                                                 std::vector<std::uint8_t>(full_width_length, 255));
                    },
                    "\nOutput-File: flat.tga .....", "Can't allocate memory for gamma table\n", 1},
        // A device is no place for a picture: refused before anything is converted.
        FailureCase{"output_is_a_device", {"pic"},
                    [](const test_support::TempDir& d) {
                        test_support::write_file(d / "pic.dc2", raw_file());
                        // Opening /dev/full for writing normally succeeds and only the writes
                        // fail, so this message, with no dot before it, means the target itself
                        // was refused.
                        fs::create_symlink("/dev/full", d / "pic.tga");
                    },
                    "\nOutput-File: pic.tga", "Can't open: pic.tga\n", 1},
        FailureCase{"batch_without_files", {"-a"}, [](const test_support::TempDir&) {},
                    "opt_lev= 2\n\n", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PelgraneConsole, AFailedConversionCreatesNoOutputAndKeepsAnExistingOne) {
    test_support::TempDir dir;
    test_support::write_file(dir / "bad.dc2", raw_file(125055));
    EXPECT_EQ(pelgrane(dir, {"bad"}).status, 1);
    EXPECT_FALSE(fs::exists(dir / "bad.tga"));
    test_support::write_file(dir / "bad.tga", {1, 2, 3});
    EXPECT_EQ(pelgrane(dir, {"bad"}).status, 1);
    EXPECT_EQ(test_support::read_file(dir / "bad.tga"), (std::vector<std::uint8_t>{1, 2, 3}));

    test_support::write_file(dir / "pic.dc2", raw_file());
    fs::create_symlink("/dev/full", dir / "pic.tga");
    EXPECT_EQ(pelgrane(dir, {"pic"}).status, 1);
    EXPECT_TRUE(fs::is_symlink(dir / "pic.tga"));  // the link is left as it was
    EXPECT_EQ(fs::read_symlink(dir / "pic.tga"), "/dev/full");
    // The exact listing also catches a temporary file left behind by a failed run. Folder
    // iteration has no fixed order, hence the sort.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bad.dc2", "bad.tga", "pic.dc2", "pic.tga"}));
}

TEST(PelgranePrompt, AsksUntilANameComesWithHelpAndSettingsBetween) {
    test_support::TempDir dir;
    test_support::write_file(dir / "pic.dc2", raw_file());
    // Four lines, four prompts: the option, the empty line and -h each lead to a new question,
    // while -h on the command line ends the run. Settings add up: saturation from the first line
    // and opt_lev from the last both appear.
    const auto run = pelgrane(dir, {}, "-s1.5\n\n-h\n-o0 pic -a\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count(run.out, "\ncommand line: "), 4u);
    EXPECT_EQ(count(run.out, "-x<val> : start with file"), 1u);  // help, and the run goes on
    // The last typed line set both a name and batch mode; batch mode finds no series file.
    EXPECT_TRUE(run.out.ends_with("\ncommand line: " + settings_lines("1.50", "0") + "\n"))
        << run.out;
    // The input pic.dc2 exists, so a missing output shows that -a overrides the typed name.
    EXPECT_FALSE(fs::exists(dir / "pic.tga"));
}

TEST(PelgranePrompt, TypedNameConverts) {
    test_support::TempDir dir;
    test_support::write_file(dir / "pic.dc2", raw_file());
    // Extra spaces are skipped, and the saturation from the command line still holds after the
    // typed line.
    const auto run = pelgrane(dir, {"-s1.5"}, "  pic  -o1\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with("\ncommand line: " + settings_lines("1.50", "1") + "\n" +
                                  converted("pic.tga")))
        << run.out;
}

TEST(PelgranePrompt, LongLineIsTakenAsTwoLines) {
    test_support::TempDir dir;
    test_support::write_file(dir / "pic.dc2", raw_file());
    std::string line = "-s1.5";
    // The whole line has 130 characters. Its first 127 hold no name, so a second prompt appears
    // and the remaining "pic" answers it; read whole, the line would give one prompt.
    line.resize(127, ' ');  // the first 127 characters: an option and spaces
    line += "pic";          // the rest: the name
    const auto run = pelgrane(dir, {}, line + "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count(run.out, "\ncommand line: "), 2u);
    EXPECT_TRUE(run.out.ends_with(converted("pic.tga")));
}

TEST(PelgranePrompt, EndOfInputEndsTheRunWithoutSpinning) {
    test_support::TempDir dir;
    for (const char* input : {"", "-s1.5\n", "-s1.5"}) {
        // Called directly to get a limit of 10 seconds instead of the helper's 60, so a prompt
        // that repeats forever is killed early.
        const auto run = test_support::run_program(PELGRANE_BIN, {}, dir.str(), input, 10);
        EXPECT_EQ(run.status, 1) << input;
        EXPECT_TRUE(run.out.ends_with("\ncommand line: \n")) << input;
        EXPECT_EQ(run.err, "No file name given before the end of input; nothing converted\n");
    }
}

}  // namespace
