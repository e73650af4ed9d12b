// What camera-rescue says and how it reads its command line, from values: names with control
// characters, the summary's groups, the progress line, and the options as words.
#include <gtest/gtest.h>

#include "rescue_options.hpp"
#include "rescue_texts.hpp"

namespace {

using namespace camera_rescue;

TEST(RescueTexts, NamesWithControlCharactersAreQuotedAsAShellReadsThem) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"card/pic.dc2", "card/pic.dc2"},
        {"it's here.dc2", "it's here.dc2"},  // nothing to escape: as it is
        {"a\nb.dc2", "'a'$'\\n''b.dc2'"},
        {"\tlead", "$'\\t''lead'"},
        {"end\r", "'end'$'\\r'"},
        {"x\x01\x7f'y", "'x'$'\\001\\177'''\\''y'"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(shown_name(name), shown) << name;
}

PlanEntry entry(std::string path, Result result, std::string reason = {}, std::string folder = {}) {
    PlanEntry e;
    e.path = std::move(path);
    e.kind = Kind::dc20;
    e.result = result;
    e.reason = std::move(reason);
    e.unwritable_folder = std::move(folder);
    e.counted = true;
    return e;
}

TEST(RescueTexts, TheSummaryNamesAnUnwritableFolderOnceAndQuotesNames) {
    Tally tally;
    tally.add(entry("ro/a.dc2", Result::failed, "can't write in the folder (Read-only file system)", "ro"));
    tally.add(entry("ro/b.dc2", Result::failed, "can't write in the folder (Read-only file system)", "ro"));
    tally.add(entry("x\ny.dc2", Result::failed, "unreadable (Permission denied)"));
    PlanEntry replaced = entry("c/p.dc2", Result::converted);
    replaced.output = "c/p.png";
    replaced.replaces_incomplete = true;
    tally.add(replaced);
    EXPECT_EQ(tally.done_counted, 4u);
    EXPECT_EQ(tally.written, 1u);
    EXPECT_EQ(summary_text(tally, false),
              "Converted:          1 (DC20 1, DC120 uncompressed 0, DC120 compressed 0)\n"
              "Already converted:  0\n"
              "Not camera files:   0\n"
              "Unknown length:     0\n"
              "Failed:             3\n"
              "\nFailed files:\n"
              "  'x'$'\\n''y.dc2': unreadable (Permission denied)\n"
              "\nFolders where no picture can be written (give --out DIR to write the pictures "
              "elsewhere):\n"
              "  ro: can't write in the folder (Read-only file system), 2 files\n"
              "\nIncomplete pictures replaced:\n"
              "  c/p.png\n");
}

TEST(RescueTexts, ProgressLine) {
    using namespace std::chrono_literals;
    EXPECT_EQ(progress_text(0, 10, 0s), "0/10 files, 0.0 files/s, 0:00 elapsed, --:-- left");
    EXPECT_EQ(progress_text(50, 100, 10s), "50/100 files, 5.0 files/s, 0:10 elapsed, 0:10 left");
    EXPECT_EQ(progress_text(12, 10, 4000s), "12/12 files, 0.0 files/s, 1:06:40 elapsed, 0:00 left");
}

// ---- The command line --------------------------------------------------------------------------

ParsedCommandLine parse(std::vector<std::string> words, bool png = true) {
    words.insert(words.begin(), "camera-rescue");
    return parse_command_line(words, png);
}

TEST(RescueOptions, WordsInAnyOrderShortGroupsLongPrefixesAndValues) {
    const ParsedCommandLine parsed =
        parse({"card", "-qj3", "--out=o", "--rep", "-", "--dry", "--", "-odd name"});
    ASSERT_TRUE(parsed.options) << parsed.err;
    const Options& o = *parsed.options;
    EXPECT_EQ(o.paths, (std::vector<std::string>{"card", "-odd name"}));
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.out_folder, "o");
    EXPECT_EQ(o.report_file, "-");
    EXPECT_TRUE(o.dry_run);
    EXPECT_TRUE(o.png) << "PNG is the default where the build has it";
    EXPECT_FALSE(parse({"--format", "native", "c"}).options->png);
    EXPECT_TRUE(parse({"--format", "native", "--png", "c"}).options->png);  // the last one counts
    EXPECT_FALSE(parse({"c"}, false).options->png);
    const auto d = parse({"--dc20", "-v0.45", "--dc20=-o1", "c"});
    ASSERT_TRUE(d.options);
    EXPECT_EQ(d.options->dc20.gamma_value, 0.45f);
    EXPECT_EQ(d.options->dc20.opt_lev, 1);
}

TEST(RescueOptions, HelpAndVersionEndTheParse) {
    for (const auto& words : {std::vector<std::string>{"-h"}, {"--he"}, {"-qh"}, {"c", "--help", "--bogus"}}) {
        const ParsedCommandLine parsed = parse(words);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_status, 0);
        EXPECT_EQ(parsed.out, help_text());
    }
    EXPECT_EQ(parse({"-V"}).out, version_text(true));
}

TEST(RescueOptions, UsageErrorsNameTheOptionAsTyped) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"c", "--out"}, "option --out needs a value"},
        {{"c", "--ou"}, "option --ou needs a value"},
        {{"c", "-qo"}, "option -o needs a value"},
        {{"--jobs", "x", "c"}, "--jobs: 'x' is not a number of workers from 1 to 256"},
        {{"-j257", "c"}, "-j: '257' is not a number of workers from 1 to 256"},
        {{"--d", "c"}, "option --d is ambiguous"},
        {{"--png=yes", "c"}, "option --png takes no value"},
        {{"-z", "c"}, "unknown option -z"},
        {{"--zap", "c"}, "unknown option --zap"},
        {{"--report=", "c"}, "--report: the file name is empty"},
        {{"--format", "jpg", "c"}, "--format: 'jpg' is not a picture format (png or native)"},
        {{"-q"}, "no file or folder given"},
    };
    for (const auto& [words, message] : cases) {
        const ParsedCommandLine parsed = parse(words);
        EXPECT_FALSE(parsed.options) << message;
        EXPECT_EQ(parsed.exit_status, 2);
        EXPECT_EQ(parsed.err, "camera-rescue: " + message +
                                  "\nTry 'camera-rescue --help' for more information.\n");
    }
    const ParsedCommandLine no_png = parse({"--png", "c"}, false);
    EXPECT_EQ(no_png.exit_status, 2);
    EXPECT_NE(no_png.err.find("--png: this build has no PNG output"), std::string::npos);
}

}  // namespace
