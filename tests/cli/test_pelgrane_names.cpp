// pelgrane's input and output names: appended ".dc2", letter-case fallback, dotted folders, and
// the batch series over dc_%03d with its three extensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pelgrane_cli.hpp"

namespace {

using namespace pelgrane_cli;
namespace fs = std::filesystem;

// The files of the folder, sorted, that end in ".tga".
std::vector<std::string> targa_files(const test_support::TempDir& dir) {
    // The search goes into subfolders, and names come back relative to the folder with forward
    // slashes, such as old.dir/PIC.tga. Only a lower-case .tga counts.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.path().extension() == ".tga")
            names.push_back(fs::relative(entry.path(), dir.path()).generic_string());
    std::ranges::sort(names);
    return names;
}

struct NameCase {
    const char* name;
    std::vector<std::string> files;  // raw files to make ("dir/" makes the folder)
    std::vector<std::string> args;
    std::string output;  // the Targa file written, or "" when the input can't be opened
    std::string err;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class PelgraneNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(PelgraneNameTest, FindsInputAndNamesOutput) {
    const NameCase& c = GetParam();
    // PIC.DC2 and pic.dc2 would be one file on such a system, so the cases about the fallback
    // could not be set up.
    if (test_support::names_ignore_case() && test_support::any_upper_case(c.files))
        GTEST_SKIP() << "file names ignore letter case here";
    test_support::TempDir dir;
    for (const std::string& file : c.files) {
        // For a plain name the parent is the temporary folder itself and nothing is made; for
        // old.dir/PIC.DC2 this creates old.dir.
        fs::create_directories((dir / file).parent_path());
        test_support::write_file(dir / file, raw_file());
    }
    const auto run = pelgrane(dir, c.args);
    EXPECT_EQ(run.err, c.err);
    if (c.output.empty()) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(targa_files(dir), std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with(converted(c.output))) << run.out;
    // Comparing the whole list shows that exactly one picture was written, even where two inputs
    // could match.
    EXPECT_EQ(targa_files(dir), std::vector<std::string>{c.output});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PelgraneNameTest,
    testing::Values(
        NameCase{"appends_dc2", {"pic.dc2"}, {"pic"}, "pic.tga", ""},
        NameCase{"extension_anywhere_kept", {"pic.dc2.old"}, {"pic.dc2.old"}, "pic.dc2.tga", ""},
        NameCase{"img_and_cmt_kept", {"a.img"}, {"a.img"}, "a.tga", ""},
        NameCase{"appended_name_falls_back_to_upper_case", {"PIC.DC2"}, {"pic"}, "PIC.tga", ""},
        NameCase{"exact_name_preferred", {"PIC.DC2", "pic.dc2"}, {"pic"}, "pic.tga", ""},
        NameCase{"first_in_byte_order", {"Pic.Dc2", "PIC.DC2"}, {"pic"}, "PIC.tga", ""},
        NameCase{"full_upper_case_name_gets_dc2_appended", {"PIC.DC2"}, {"PIC.DC2"}, "",
                 "Can't open: PIC.DC2.dc2\n"},
        NameCase{"given_name_is_not_folded", {"PIC.IMG"}, {"pic.img"}, "",
                 "Can't open: pic.img\n"},
        NameCase{"bare_number", {"dc_012.dc2"}, {"-12"}, "dc_012.tga", ""},
        NameCase{"bare_number_upper_case", {"DC_012.DC2"}, {"-12"}, "DC_012.tga", ""},
        NameCase{"x_option_upper_case", {"DC_005.DC2"}, {"-x5"}, "DC_005.tga", ""},
        NameCase{"dotted_folder_keeps_its_dot", {"old.dc2.dir/pic"}, {"old.dc2.dir/pic"},
                 "old.dc2.dir/pic.tga", ""},
        NameCase{"dotted_folder_upper_case_file", {"old.dir/PIC.DC2"}, {"old.dir/pic"},
                 "old.dir/PIC.tga", ""},
        NameCase{"name_with_spaces", {"my pic.dc2"}, {"my pic.dc2"}, "my pic.tga", ""},
        NameCase{"long_name", {std::string(200, 'n') + ".dc2"}, {std::string(200, 'n')},
                 std::string(200, 'n') + ".tga", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct BatchCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> args;
    std::vector<std::string> converted;  // in order
};
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class PelgraneBatchTest : public testing::TestWithParam<BatchCase> {};

TEST_P(PelgraneBatchTest, ConvertsTheSeriesInOrder) {
    const BatchCase& c = GetParam();
    test_support::TempDir dir;
    for (const std::string& file : c.files) test_support::write_file(dir / file, raw_file());
    const auto run = pelgrane(dir, c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::string want = "\n";  // the line after the settings
    for (const std::string& output : c.converted) want += converted(output);
    EXPECT_TRUE(run.out.ends_with("opt_lev= 2\n" + want)) << run.out;
    // The console is checked in run order, but the folder listing is sorted, so a sorted copy is
    // needed: DC_006 is converted after dc_004 yet comes before it in byte order.
    std::vector<std::string> outputs = c.converted;
    std::ranges::sort(outputs);
    EXPECT_EQ(targa_files(dir), outputs);
}

// The numbers 003 and 004 exist with several extensions and must give one output each. The names
// dc_1000, dc_01 and other don't fit the three-digit series, so a run over it must pass them by.
const std::vector<std::string> series_files{
    "dc_001.dc2", "dc_003.img", "dc_003.cmt", "dc_004.cmt", "dc_004.dc2", "dc_004.img",
    "DC_006.CMT", "dc_999.img", "dc_1000.dc2", "dc_01.dc2",  "other.dc2"};

// The start number is included: -x4 begins with dc_004, while -5 finds DC_006 next. Above 999 one
// file is tried, dc_1000 or the given name in its place, and a missing one still ends with status
// 0 and no error. A negative number is padded to three characters with its sign, so -2 is dc_-02;
// a start at the lowest 32-bit integer must still finish within the helper's time limit.
INSTANTIATE_TEST_SUITE_P(
    Table, PelgraneBatchTest,
    testing::Values(
        BatchCase{"gaps_extensions_and_case",
                  series_files,
                  {"-a", "other"},
                  {"dc_001.tga", "dc_003.tga", "dc_004.tga", "DC_006.tga", "dc_999.tga"}},
        BatchCase{"start_number", series_files, {"-x4", "-a"},
                  {"dc_004.tga", "DC_006.tga", "dc_999.tga"}},
        BatchCase{"bare_number_starts_series", series_files, {"-a", "-5"},
                  {"DC_006.tga", "dc_999.tga"}},
        BatchCase{"beyond_999_tries_the_x_name_once", series_files, {"-x1000", "-a"},
                  {"dc_1000.tga"}},
        BatchCase{"beyond_999_given_name", series_files, {"other.dc2", "-x1000", "-a"},
                  {"other.tga"}},
        BatchCase{"beyond_999_missing_file", {"dc_001.dc2"}, {"-x1001", "-a"}, {}},
        BatchCase{"negative_start", {"dc_-02.dc2", "dc_000.img", "dc_002.dc2"}, {"-x-2147483648", "-a"},
                  {"dc_-02.tga", "dc_000.tga", "dc_002.tga"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PelgraneBatch, UnrecognisedFileStopsTheSeries) {
    test_support::TempDir dir;
    test_support::write_file(dir / "dc_001.dc2", raw_file());
    // One byte short of a known length, so no layout matches. The run has to stop here although a
    // convertible dc_003.dc2 follows, and the picture already written stays.
    test_support::write_file(dir / "dc_002.dc2", raw_file(130047));
    test_support::write_file(dir / "dc_003.dc2", raw_file());
    const auto run = pelgrane(dir, {"-a"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with(converted("dc_001.tga") + "Output-File: dc_002.tga \n\nAborted!"));
    EXPECT_EQ(targa_files(dir), (std::vector<std::string>{"dc_001.tga"}));
}

}  // namespace
