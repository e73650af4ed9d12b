// pelgrane run as a user would, against hostile files and folders: every boundary length, inputs
// that are folders or unreadable, batch series that go wrong half-way, outputs that cannot be
// created or whose disk fills up, odd names, garbage typed at the prompt and settings far out of
// range. In every case: a truthful status, the message, the right bytes in every output that
// looks complete, and every input exactly as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dc20_raw.hpp"
#include "fault_support.hpp"
#include "options.hpp"
#include "pipeline.hpp"
#include "planes.hpp"
#include "targa.hpp"

namespace {

using faults::Bytes;
using test_support::TempDir;
namespace fs = std::filesystem;

test_support::ProgramRun pelgrane(const TempDir& dir, const std::vector<std::string>& args,
                                  const std::string& typed = {}) {
    return test_support::run_program(PELGRANE_BIN, args, dir.str(), typed, 60);
}

pelgrane::ConversionSettings settings_for(const std::vector<std::string>& options) {
    std::vector<std::string> words{"pelgrane"};
    words.insert(words.end(), options.begin(), options.end());
    pelgrane::ConversionSettings settings;
    pelgrane::parse_options(words, settings, pelgrane::OptionSource::command_line);
    return settings;
}

// The Targa file the program is meant to write for a raw file, or nothing when the file's
// length is refused or its levels leave no room for a gamma curve.
Bytes expected_targa(const Bytes& raw_file, const pelgrane::ConversionSettings& settings = {}) {
    auto buffers = std::make_unique<pelgrane::PelgraneBuffers>();
    if (pelgrane::unpack_dc20_raw(raw_file, buffers->raw) != 0) return {};
    if (!pelgrane::process_picture(*buffers, settings, nullptr)) return {};
    return pelgrane::encode_targa(buffers->red_plane, buffers->green_plane, buffers->blue_plane);
}

std::string converted(const std::string& output_name) {
    return "Output-File: " + output_name + " .......\n";
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---- Every boundary length of the four layouts -------------------------------------------------

struct LengthCase {
    const char* name;
    std::size_t length;
    bool accepted;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class PelgraneLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(PelgraneLengthTest, ConvertsOrAbortsAndKeepsTheInput) {
    const LengthCase& c = GetParam();
    TempDir dir;
    const Bytes raw = faults::pattern(c.length, static_cast<unsigned>(c.length));
    test_support::write_file(dir / "pic.dc2", raw);
    const auto before = faults::snapshot(dir.path());

    const auto run = pelgrane(dir, {"pic.dc2"});

    EXPECT_EQ(faults::changed_entries(before, faults::snapshot(dir.path())), std::vector<std::string>{});
    if (c.accepted) {
        const Bytes want = expected_targa(raw);
        ASSERT_EQ(want.size(), pelgrane::targa_file_size);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ends_with(run.out, converted("pic.tga"))) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(test_support::read_file(dir / "pic.tga") == want);
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(ends_with(run.out, "Output-File: pic.tga \n\nAborted!")) << run.out;
        // No output, and no temporary file left of it.
        EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())),
                  std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllLayouts, PelgraneLengthTest,
    testing::Values(LengthCase{"empty", 0, true}, LengthCase{"one_byte", 1, true},
                    LengthCase{"header_only", 256, true},
                    LengthCase{"half_width_one_short", 62463, true},
                    LengthCase{"half_width", 62464, true},
                    LengthCase{"half_width_longest", 124927, true},
                    LengthCase{"full_width_512", 124928, true},
                    LengthCase{"after_512", 124929, false},
                    LengthCase{"before_640", 125055, false},
                    LengthCase{"full_width_640", 125056, true},
                    LengthCase{"after_640", 125057, false},
                    LengthCase{"before_5632", 130047, false},
                    LengthCase{"full_width_5632", 130048, true},
                    LengthCase{"after_5632", 130049, false},
                    LengthCase{"four_megabytes", std::size_t{4} << 20, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Inputs that are no readable files ---------------------------------------------------------

TEST(PelgraneInput, AFolderIsNotAFile) {
    for (const char* typed : {"pic.dc2", "pic"}) {
        SCOPED_TRACE(typed);
        TempDir dir;
        fs::create_directory(dir / "pic.dc2");
        test_support::write_file(dir / "pic.dc2" / "inside", {1, 2, 3});
        const auto before = faults::snapshot(dir.path());

        const auto run = pelgrane(dir, {typed});

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Can't open: pic.dc2\n");
        EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())), std::vector<std::string>{});  // nothing created, nothing changed
    }
}

TEST(PelgraneInput, AnUnreadableFileIsNotOpened) {
    TempDir dir;
    test_support::write_file(dir / "pic.dc2", faults::pattern(124928));
    fs::permissions(dir / "pic.dc2", fs::perms::none, fs::perm_options::replace);
    const auto before = faults::snapshot(dir.path());

    bool available = false;
    const auto run = faults::run_unprivileged(PELGRANE_BIN, {"pic.dc2"}, dir, available);
    if (!available) GTEST_SKIP() << "no way to run without the rights of root";

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Can't open: pic.dc2\n");
    EXPECT_EQ(faults::changed_entries(before, faults::snapshot(dir.path())), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "pic.tga"));
}

TEST(PelgraneOutput, AReadOnlyFolderTakesNoOutput) {
    TempDir dir;
    fs::create_directory(dir / "card");
    test_support::write_file(dir / "card" / "pic.dc2", faults::pattern(124928));
    fs::permissions(dir / "card", fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    const auto before = faults::snapshot(dir.path());
    bool available = false;
    const auto run = faults::run_unprivileged(PELGRANE_BIN, {"card/pic.dc2"}, dir, available);
    if (!available) GTEST_SKIP() << "no way to run without the rights of root";

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Can't open: card/pic.tga\n");
    EXPECT_EQ(faults::changed_entries(before, faults::snapshot(dir.path())), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "card" / "pic.tga"));
}

// ---- Batch series that go wrong half-way -------------------------------------------------------

// What stands in the folder for one number of the series.
enum class Entry {
    good,             // a raw file of the default layout
    good_img,         // a half-width raw file named .img
    missing,          // nothing
    wrong_length,     // a file of no known length
    flat_white,       // a picture of one level: its levels leave no room for a gamma curve
    folder,           // a folder named like a raw file
    unreadable,       // a good raw file without read rights
    output_folder,    // a good raw file, and a folder where its Targa file would go
    output_device     // a good raw file, and its Targa name a link to /dev/full
};

struct SeriesCase {
    const char* name;
    std::vector<Entry> entries;        // numbers 1, 2, 3, ...
    std::vector<int> converted;        // numbers whose Targa file must be complete and right
    int status;
    std::string out_end;               // the end of standard output
    std::string err;
};
void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

std::string number_name(int n, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "dc_%03d%s", n, extension);
    return name;
}

class PelgraneSeriesTest : public testing::TestWithParam<SeriesCase> {};

TEST_P(PelgraneSeriesTest, StopsAtTheFaultAndKeepsEverythingElse) {
    const SeriesCase& c = GetParam();
    TempDir dir;
    std::vector<Bytes> raw(c.entries.size() + 1);
    bool needs_user = false;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        raw[n] = faults::pattern(124928, static_cast<unsigned>(n));
        switch (c.entries[i]) {
        case Entry::good: test_support::write_file(dir / number_name(n, ".dc2"), raw[n]); break;
        case Entry::good_img:
            raw[n] = faults::pattern(62464, static_cast<unsigned>(n));
            test_support::write_file(dir / number_name(n, ".img"), raw[n]);
            break;
        case Entry::missing: break;
        case Entry::wrong_length:
            test_support::write_file(dir / number_name(n, ".cmt"), faults::pattern(124929));
            break;
        case Entry::flat_white:
            test_support::write_file(dir / number_name(n, ".dc2"), Bytes(124928, 255));
            break;
        case Entry::folder: fs::create_directory(dir / number_name(n, ".dc2")); break;
        case Entry::unreadable:
            test_support::write_file(dir / number_name(n, ".dc2"), raw[n]);
            fs::permissions(dir / number_name(n, ".dc2"), fs::perms::none,
                            fs::perm_options::replace);
            needs_user = true;
            break;
        case Entry::output_folder:
            test_support::write_file(dir / number_name(n, ".dc2"), raw[n]);
            fs::create_directory(dir / number_name(n, ".tga"));
            test_support::write_file(dir / number_name(n, ".tga") / "keep", {42});
            break;
        case Entry::output_device:
            test_support::write_file(dir / number_name(n, ".dc2"), raw[n]);
            fs::create_symlink("/dev/full", dir / number_name(n, ".tga"));
            break;
        }
    }
    const auto before = faults::snapshot(dir.path());

    test_support::ProgramRun run;
    if (needs_user) {
        bool available = false;
        run = faults::run_unprivileged(PELGRANE_BIN, {"-a"}, dir, available);
        if (!available) GTEST_SKIP() << "no way to run without the rights of root";
    } else {
        run = pelgrane(dir, {"-a"});
    }

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(ends_with(run.out, c.out_end)) << run.out;
    EXPECT_EQ(run.err, c.err);

    for (int n : c.converted) {
        const std::string tga = number_name(n, ".tga");
        EXPECT_TRUE(test_support::read_file(dir / tga) == expected_targa(raw[n])) << tga;
    }
    // Inputs, the folder and the link in the way of an output: all as they were. Nothing else
    // is new: no output of a number that was not converted, no temporary file.
    const auto after = faults::snapshot(dir.path());
    std::vector<std::string> converted_outputs;
    for (int n : c.converted) converted_outputs.push_back(number_name(n, ".tga"));
    for (const auto& name : faults::changed_entries(before, after, converted_outputs))
        ADD_FAILURE() << name;
    for (const auto& [name, state] : after)
        if (!before.count(name) && std::find(converted_outputs.begin(), converted_outputs.end(),
                                             name) == converted_outputs.end())
            ADD_FAILURE() << "new: " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PelgraneSeriesTest,
    testing::Values(
        SeriesCase{"good_missing_bad",
                   {Entry::good, Entry::missing, Entry::good_img, Entry::wrong_length, Entry::good},
                   {1, 3}, 1,
                   converted("dc_003.tga") + "Output-File: dc_004.tga \n\nAborted!", ""},
        SeriesCase{"no_gamma_curve_half_way",
                   {Entry::good, Entry::flat_white, Entry::good}, {1}, 1,
                   converted("dc_001.tga") + "Output-File: dc_002.tga .....",
                   "Can't allocate memory for gamma table\n"},
        SeriesCase{"output_folder_half_way",
                   {Entry::good, Entry::output_folder, Entry::good}, {1}, 1,
                   converted("dc_001.tga") + "Output-File: dc_002.tga", "Can't open: dc_002.tga\n"},
        // A device is no place for a picture (a full disk half-way is tested below).
        SeriesCase{"output_device_half_way",
                   {Entry::good, Entry::output_device, Entry::good}, {1}, 1,
                   converted("dc_001.tga") + "Output-File: dc_002.tga", "Can't open: dc_002.tga\n"},
        // A folder is no file of the series: the search passes over it.
        SeriesCase{"folder_in_the_series",
                   {Entry::good, Entry::folder, Entry::good}, {1, 3}, 0,
                   converted("dc_001.tga") + converted("dc_003.tga"), ""},
        // As the series search opens each name to see whether it is there, a file that can't
        // be read is passed over like a missing one.
        SeriesCase{"unreadable_in_the_series",
                   {Entry::good, Entry::unreadable, Entry::good}, {1, 3}, 0,
                   converted("dc_001.tga") + converted("dc_003.tga"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder whose files can be opened by name but that can't be listed: the series search can't
// see which numbers exist and tries the names one by one.
TEST(PelgraneSeries, AFolderThatCannotBeListedIsSearchedNameByName) {
    TempDir dir;
    const Bytes first = faults::pattern(124928, 1), third = faults::pattern(62464, 3);
    test_support::write_file(dir / "dc_001.dc2", first);
    test_support::write_file(dir / "dc_003.img", third);
    test_support::write_file(dir / "DC_004.DC2", faults::pattern(124928, 4));  // needs a listing
    const auto before = faults::snapshot(dir.path());

    bool available = false;
    const fs::perms write_and_search = fs::perms::owner_write | fs::perms::owner_exec |
                                       fs::perms::group_write | fs::perms::group_exec |
                                       fs::perms::others_write | fs::perms::others_exec;
    const auto run =
        faults::run_unprivileged(PELGRANE_BIN, {"-a"}, dir, available, write_and_search);
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    if (!available) GTEST_SKIP() << "no way to run without the rights of root";

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ends_with(run.out, converted("dc_001.tga") + converted("dc_003.tga"))) << run.out;
    EXPECT_TRUE(test_support::read_file(dir / "dc_001.tga") == expected_targa(first));
    EXPECT_TRUE(test_support::read_file(dir / "dc_003.tga") == expected_targa(third));
    EXPECT_FALSE(fs::exists(dir / "DC_004.tga"));
    EXPECT_EQ(faults::changed_entries(before, faults::snapshot(dir.path())),
              std::vector<std::string>{});
}

// ---- The disk fills up in the middle of the Targa file -----------------------------------------

TEST(PelgraneOutput, DiskFullInTheMiddleLeavesNoPartialPicture) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pic.dc2"}, std::vector<std::string>{"-a"}}) {
        SCOPED_TRACE(args[0]);
        TempDir dir;
        const std::string input = args[0] == "-a" ? "dc_001.dc2" : "pic.dc2";
        const std::string output = args[0] == "-a" ? "dc_001.tga" : "pic.tga";
        test_support::write_file(dir / input, faults::pattern(124928));
        if (args[0] == "-a") test_support::write_file(dir / "dc_002.dc2", faults::pattern(62464));
        const auto before = faults::snapshot(dir.path());

        // Room for a third of the Targa file.
        const auto run = faults::run_with_file_limit(PELGRANE_BIN, args, dir, 200 * 1024);

        ASSERT_NE(run.status, 125) << "the shell can't limit the file size";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Can't write: " + output + "\n");
        EXPECT_FALSE(fs::exists(dir / output));
        EXPECT_FALSE(fs::exists(dir / "dc_002.tga"));  // the run ends at the first failure
        EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())), std::vector<std::string>{});
    }
}

// ---- An output name that leads to the input itself ---------------------------------------------

// Opening the Targa file for writing empties it; when that file is the raw file, the only copy of
// the picture would be gone. The output is refused as one that cannot be created; so is a link to
// another camera file.
TEST(PelgraneOutput, NeverWritesOverItsOwnInput) {
    struct SameFileCase {
        const char* name;
        std::string input;  // the raw file, and the name given
        void (*link)(const fs::path& dir);
        std::string output;
    };
    const SameFileCase cases[] = {
        // ".dc2" inside the name makes it a raw name; its own extension ".tga" is replaced by ".tga".
        {"raw_name_ending_in_tga", "pic.dc2.tga", nullptr, "pic.dc2.tga"},
        {"output_is_a_link_to_the_input", "pic.dc2",
         [](const fs::path& dir) { fs::create_symlink("pic.dc2", dir / "pic.tga"); }, "pic.tga"},
        {"output_is_a_hard_link_to_the_input", "pic.dc2",
         [](const fs::path& dir) { fs::create_hard_link(dir / "pic.dc2", dir / "pic.tga"); },
         "pic.tga"},
        // A link to another camera file would replace that file with the Targa picture.
        {"output_is_a_link_to_another_raw_file", "pic.dc2",
         [](const fs::path& dir) {
             test_support::write_file(dir / "other.IMG", faults::pattern(62464));
             fs::create_symlink("other.IMG", dir / "pic.tga");
         },
         "pic.tga"},
        {"output_is_a_chain_of_links_to_a_dc120_file", "pic.dc2",
         [](const fs::path& dir) {
             test_support::write_file(dir / "q.kdc", faults::pattern(4096));
             fs::create_symlink("q.kdc", dir / "hop");
             fs::create_symlink("hop", dir / "pic.tga");
         },
         "pic.tga"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test_support::write_file(dir / c.input, faults::pattern(124928));
        if (c.link != nullptr) c.link(dir.path());
        const auto before = faults::snapshot(dir.path());

        const auto run = pelgrane(dir, {c.input});

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Can't open: " + c.output + "\n");
        EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())),
                  std::vector<std::string>{});
    }
}

// ---- Names with spaces, non-ASCII bytes, dashes, and long paths --------------------------------

TEST(PelgraneNames, OddNamesAreUsedAsTheyAre) {
    const std::string long_folder = std::string(200, 'f') + "/" + std::string(200, 'g') + "/" +
                                    std::string(200, 'h');
    struct NameCase {
        std::string folder, input, typed, output;
    };
    const NameCase cases[] = {
        {"", "my picture.dc2", "my picture.dc2", "my picture.tga"},
        {"", " leading space.dc2", " leading space.dc2", " leading space.tga"},
        {"", "\xc3\xa4 \xc3\xb6 \xc3\xbc.dc2", "\xc3\xa4 \xc3\xb6 \xc3\xbc", "\xc3\xa4 \xc3\xb6 \xc3\xbc.tga"},
        {"", "bytes \xff\xfe\x01.dc2", "bytes \xff\xfe\x01.dc2", "bytes \xff\xfe\x01.tga"},
        {"", "tab\there.img", "tab\there.img", "tab\there.tga"},
        {"", "-dash.dc2", "./-dash.dc2", "./-dash.tga"},
        {"my photos", "pic.cmt", "my photos/pic.cmt", "my photos/pic.tga"},
        {long_folder, std::string(200, 'p') + ".dc2", long_folder + "/" + std::string(200, 'p'),
         long_folder + "/" + std::string(200, 'p') + ".tga"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TempDir dir;
        const fs::path folder = c.folder.empty() ? dir.path() : dir.path() / c.folder;
        fs::create_directories(folder);
        const Bytes raw = faults::pattern(124928);
        test_support::write_file(folder / c.input, raw);
        const auto before = faults::snapshot(dir.path());

        const auto run = pelgrane(dir, {c.typed});

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ends_with(run.out, converted(c.output))) << run.out;
        ASSERT_TRUE(fs::exists(dir.path() / c.output));
        EXPECT_TRUE(test_support::read_file(dir.path() / c.output) == expected_targa(raw));
        EXPECT_EQ(faults::changed_entries(before, faults::snapshot(dir.path())), std::vector<std::string>{});
    }
}

// ---- Garbage at the prompt ---------------------------------------------------------------------

TEST(PelgranePrompt, GarbageTypedAtThePromptEndsCleanly) {
    Bytes noise(64 * 1024);
    test_support::Noise numbers(7);
    for (auto& b : noise) b = static_cast<std::uint8_t>(numbers.next() >> 23);
    const std::string typed_cases[] = {
        std::string(noise.begin(), noise.end()),       // binary noise, NULs, no final newline
        std::string(100000, ' '),                      // one very long line of spaces
        std::string(5000, '\n'),                       // thousands of empty lines
        std::string("-") + std::string(3000, '9') + "\n",  // a number far beyond 32 bits
    };
    for (const auto& typed : typed_cases) {
        TempDir dir;
        test_support::write_file(dir / "keep.dc2", faults::pattern(1000));
        const auto before = faults::snapshot(dir.path());
        const auto run = pelgrane(dir, {}, typed);
        // It ends by itself (a kill by the time limit or a signal would show as 128 or more),
        // and without a name nothing is converted.
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
        EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())), std::vector<std::string>{});
    }
}

// ---- Settings far outside their sensible ranges ------------------------------------------------

TEST(PelgraneSettings, ExtremeValuesConvertOrFailCleanly) {
    const std::vector<std::vector<std::string>> option_sets = {
        {"-v0"}, {"-v-1"}, {"-v1e-40"}, {"-v1e40"}, {"-vnan"}, {"-s-3"}, {"-s0"}, {"-s1e39"},
        {"-r1e30", "-g-1", "-b0"}, {"-r-1e-45", "-g3.4e38", "-b1e-38"}, {"-n0"}, {"-n-1"},
        {"-n1e30"}, {"-n178"}, {"-n179"}, {"-o99999999999"}, {"-o-99999999999"}, {"-o17"},
        {"-c-1"}, {"-c300"}, {"-c0"},
    };
    TempDir dir;
    const Bytes raw = faults::pattern(124928, 3);
    test_support::write_file(dir / "pic.dc2", raw);
    const Bytes earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    for (const auto& options : option_sets) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> args = options;
        args.push_back("pic.dc2");
        const Bytes want = expected_targa(raw, settings_for(args));
        test_support::write_file(dir / "pic.tga", earlier);

        const auto run = pelgrane(dir, args);

        if (want.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "Can't allocate memory for gamma table\n");
            // A failed conversion leaves an existing output as it was.
            EXPECT_TRUE(test_support::read_file(dir / "pic.tga") == earlier);
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(ends_with(run.out, converted("pic.tga"))) << run.out;
            EXPECT_TRUE(test_support::read_file(dir / "pic.tga") == want);
        }
        EXPECT_TRUE(test_support::read_file(dir / "pic.dc2") == raw);
    }
}

}  // namespace
