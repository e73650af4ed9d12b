// Command lines and typed lines: the settings and name they give, word splitting, the line reader
// and the console texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "options.hpp"

namespace pelgrane {
namespace {

// Tests how option words become ConversionSettings and an input name, how typed text is cut into
// lines and words, and what the console texts say. In the option table each row parses into one
// default settings object and edits a second one by hand, and the two are then compared field by
// field. parse_options ignores entry 0 of its word list, so this helper puts a program name there,
// while split_typed_line already returns a list of that shape and goes to the parser directly. The
// line reader and the number conversions are tested on their own.
std::vector<std::string> command(std::vector<std::string> args) {
    args.insert(args.begin(), "pelgrane");
    return args;
}

// One row of the option table. expect is a plain function pointer, so the lambdas in the rows must
// capture nothing.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;  // without the program name
    OptionSource source;
    // Expected settings: every field not named keeps its default.
    void (*expect)(ConversionSettings&);
    NameSource name_source;
    int help_requests;
};
// googletest finds this by argument-dependent lookup and then shows the row's name in messages
// instead of a dump of its bytes; it has to stay in the namespace of OptionCase.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ParseOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(ParseOptionsTest, GivesSettingsAndName) {
    const OptionCase& c = GetParam();
    ConversionSettings got;
    const ParseOutcome outcome = parse_options(command(c.args), got, c.source);
    // Starts from the same defaults as got, so a word that changes a field its row does not
    // mention fails the row.
    ConversionSettings want;
    c.expect(want);
    // Exact comparison without tolerance: "-v0.7" has to give the very value that 0.7f gives.
    EXPECT_EQ(got.gamma_value, want.gamma_value);
    EXPECT_EQ(got.saturation, want.saturation);
    EXPECT_EQ(got.red_factor, want.red_factor);
    EXPECT_EQ(got.green_factor, want.green_factor);
    EXPECT_EQ(got.blue_factor, want.blue_factor);
    EXPECT_EQ(got.norm_percent, want.norm_percent);
    EXPECT_EQ(got.start_number, want.start_number);
    EXPECT_EQ(got.opt_lev, want.opt_lev);
    EXPECT_EQ(got.highlight_threshold, want.highlight_threshold);
    EXPECT_EQ(got.input_name, want.input_name);
    EXPECT_EQ(got.batch_mode, want.batch_mode);
    EXPECT_EQ(outcome.name, c.name_source);
    EXPECT_EQ(outcome.help_requests, c.help_requests);
}

constexpr auto cl = OptionSource::command_line;
constexpr auto typed = OptionSource::typed_line;
constexpr auto none = NameSource::none;
constexpr auto given = NameSource::given;
constexpr auto built = NameSource::built;

// Words are taken from right to left, so of two words that set the name the left one remains: "-x5
// x.dc2" ends as dc_005.dc2, "x.dc2 -x5" as x.dc2 with start number 5. Built names pad the number
// to three characters, the sign included, hence dc_-05.dc2. The highlight threshold keeps only the
// low 8 bits: 300 - 256 = 44, and -1 becomes 255.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOptionsTest,
    testing::Values(
        OptionCase{"nothing", {}, cl, [](ConversionSettings&) {}, none, 0},
        OptionCase{"every_float",
                   {"-v0.7", "-s1.5", "-r0.5", "-g0.25", "-b2", "-n1.5"}, cl,
                   [](ConversionSettings& s) {
                       s.gamma_value = 0.7f, s.saturation = 1.5f, s.red_factor = 0.5f;
                       s.green_factor = 0.25f, s.blue_factor = 2.0f, s.norm_percent = 1.5f;
                   },
                   none, 0},
        OptionCase{"letters_fold_to_upper_case", {"-S1.5", "-V.25", "-A"}, cl,
                   [](ConversionSettings& s) {
                       s.saturation = 1.5f, s.gamma_value = 0.25f, s.batch_mode = true;
                   },
                   none, 0},
        OptionCase{"value_prefix_only", {"-vabc", "-o2.7", "-s 1.5x", "-g1e1x", "-b1e", "-r-.5"},
                   cl,
                   [](ConversionSettings& s) {
                       // A value is read as far as it looks like a decimal number. "abc" has no
                       // digits and gives 0, not the default; the space before 1.5 is skipped; 1e1
                       // is 10; the bare e in "1e" is dropped; 2.7 is cut to 2 for the integer
                       // option.
                       s.gamma_value = 0, s.opt_lev = 2, s.saturation = 1.5f;
                       s.green_factor = 10, s.blue_factor = 1, s.red_factor = -0.5f;
                   },
                   none, 0},
        OptionCase{"decimal_only_no_hex_or_inf", {"-v0x10", "-sinf", "-rnan", "-o-2.9"}, cl,
                   [](ConversionSettings& s) {
                       // Reading "0x10" stops at the x and leaves 0, and the words inf and nan
                       // count as text without digits. -2.9 is cut toward zero, to -2 and not -3.
                       s.gamma_value = 0, s.saturation = 0, s.red_factor = 0, s.opt_lev = -2;
                   },
                   none, 0},
        OptionCase{"threshold_low_8_bits", {"-c300"}, cl,
                   [](ConversionSettings& s) { s.highlight_threshold = 44; }, none, 0},
        OptionCase{"threshold_minus_one", {"-c-1"}, cl,
                   [](ConversionSettings& s) { s.highlight_threshold = 255; }, none, 0},
        OptionCase{"unknown_letters_and_lone_minus", {"-k3", "-", "-z"}, cl,
                   [](ConversionSettings&) {}, none, 0},
        OptionCase{"leftmost_name_wins", {"b.dc2", "a.dc2"}, cl,
                   [](ConversionSettings& s) { s.input_name = "b.dc2"; }, given, 0},
        OptionCase{"name_left_of_x_wins", {"x.dc2", "-x5"}, cl,
                   [](ConversionSettings& s) { s.input_name = "x.dc2", s.start_number = 5; },
                   given, 0},
        OptionCase{"x_left_of_name_wins", {"-x5", "x.dc2"}, cl,
                   [](ConversionSettings& s) { s.input_name = "dc_005.dc2", s.start_number = 5; },
                   built, 0},
        OptionCase{"bare_number_has_no_extension", {"-12"}, cl,
                   [](ConversionSettings& s) { s.input_name = "dc_012", s.start_number = 12; },
                   built, 0},
        OptionCase{"negative_x", {"-x-5"}, cl,
                   [](ConversionSettings& s) { s.input_name = "dc_-05.dc2", s.start_number = -5; },
                   built, 0},
        OptionCase{"values_beyond_32_bits_clamp",
                   {"-x99999999999", "-o-1e30"}, cl,
                   [](ConversionSettings& s) {
                       // The name is built from the number after clamping, so both show
                       // 2147483647.
                       s.start_number = 2147483647, s.input_name = "dc_2147483647.dc2";
                       // Written as a difference because 2147483648 does not fit a 32-bit int
                       // literal.
                       s.opt_lev = -2147483647 - 1;
                   },
                   built, 0},
        OptionCase{"bare_number_beyond_32_bits_clamps", {"-1e12"}, cl,
                   [](ConversionSettings& s) {
                       // The bare number accepts an exponent too: 1e12 is clamped like a long row
                       // of digits, and the name still gets no extension.
                       s.start_number = 2147483647, s.input_name = "dc_2147483647";
                   },
                   built, 0},
        OptionCase{"command_line_name_used_whole", {"my pic.dc2"}, cl,
                   [](ConversionSettings& s) { s.input_name = "my pic.dc2"; }, given, 0},
        OptionCase{"typed_name_ends_at_white_space", {" my\tpic.dc2  "}, typed,
                   [](ConversionSettings& s) { s.input_name = "my"; }, given, 0},
        OptionCase{"white_space_word_keeps_name", {"   ", "pic"}, typed,
                   [](ConversionSettings& s) { s.input_name = "pic"; }, given, 0},
        OptionCase{"long_name_kept_whole", {std::string(300, 'n') + ".dc2"}, cl,
                   [](ConversionSettings& s) { s.input_name = std::string(300, 'n') + ".dc2"; },
                   given, 0},
        // A command line stops at the help word (processed right to left) and asks to end.
        OptionCase{"help_on_command_line_stops", {"-s2", "-h", "-v0.7"}, cl,
                   [](ConversionSettings& s) { s.gamma_value = 0.7f; }, none, 1},
        OptionCase{"help_typed_goes_on", {"-s2", "-?", "-h", "-v0.7"}, typed,
                   [](ConversionSettings& s) { s.saturation = 2, s.gamma_value = 0.7f; }, none,
                   2}),
    [](const auto& info) { return std::string(info.param.name); });

// Entry 0 is skipped for typed lines as well, where it is no program name. This is the reason
// split_typed_line gives the first word twice.
TEST(ParseOptions, WordZeroIsNeverUsed) {
    ConversionSettings s;
    // Passed without command(), so that "-a" itself is entry 0.
    parse_options(std::vector<std::string>{"-a"}, s, OptionSource::typed_line);
    EXPECT_FALSE(s.batch_mode);
}

// Both calls share one settings object: a call changes only what its words name, so the second
// line must leave saturation and batch mode as the first one set them.
TEST(ParseOptions, SettingsCarryOverBetweenTypedLines) {
    ConversionSettings s;
    parse_options(split_typed_line("-s1.5 -a"), s, OptionSource::typed_line);
    parse_options(split_typed_line("-o0"), s, OptionSource::typed_line);
    EXPECT_EQ(s.saturation, 1.5f);
    EXPECT_EQ(s.opt_lev, 0);
    EXPECT_TRUE(s.batch_mode);  // nothing clears it
}

struct SplitCase {
    const char* name;
    const char* line;
    std::vector<std::string> words;  // entry 0 included
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTypedLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTypedLineTest, SplitsAtSpacesOnly) {
    EXPECT_EQ(split_typed_line(GetParam().line), GetParam().words);
}

// Entry 0 repeats the first word, except after leading spaces, where it holds those spaces but the
// last: two spaces before pic give " " and "pic". In "a   b" the third space splits and the other
// two stay with a. An empty line still gives two entries, both empty.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTypedLineTest,
    testing::Values(
        SplitCase{"empty", "", {"", ""}},
        SplitCase{"one_word", "pic", {"pic", "pic"}},
        SplitCase{"two_words", "pic -s1.5", {"pic", "pic", "-s1.5"}},
        SplitCase{"leading_spaces", "  pic", {" ", "pic"}},
        // Spaces of a run other than its last stay at the end of the word before.
        SplitCase{"space_run", "a   b", {"a  ", "a  ", "b"}},
        SplitCase{"trailing_spaces", "a  ", {"a  ", "a  "}},
        SplitCase{"tab_does_not_split", "a\tb c", {"a\tb", "a\tb", "c"}},
        SplitCase{"many_words", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22",
                  {"1", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
                   "14", "15", "16", "17", "18", "19", "20", "21", "22"}}),
    [](const auto& info) { return std::string(info.param.name); });

// 24 ignored words stand before the one that counts. A splitter with a fixed word limit would lose
// "-o7" and leave the level at its default of 2.
TEST(TypedLine, AllWordsOfALongLineAreUsed) {
    ConversionSettings s;
    std::string line;
    for (int i = 0; i < 24; ++i) line += "-k ";
    line += "-o7";
    parse_options(split_typed_line(line), s, OptionSource::typed_line);
    EXPECT_EQ(s.opt_lev, 7);
}

// Feeds text to read_typed_line and collects the lines until it reports the end.
std::vector<std::string> typed_lines(const std::string& text) {
    std::FILE* in = std::tmpfile();
    // Written by length, not as a C string, so that a zero byte inside the text reaches the file.
    std::fwrite(text.data(), 1, text.size(), in);
    // Needed between writing and reading the same stream, and it takes the reader back to the
    // first byte.
    std::rewind(in);
    std::vector<std::string> lines;
    while (auto line = read_typed_line(in)) lines.push_back(*line);
    std::fclose(in);
    return lines;
}

// No input gives no line at all, a lone newline gives one empty line, and a last line without a
// newline still counts.
TEST(ReadTypedLine, SplitsInputIntoLinesAndChunks) {
    const std::string long_line(200, 'x');
    // 127 characters is the most one call returns, so this length sits right on the limit.
    const std::string exact(127, 'y');
    EXPECT_EQ(typed_lines(""), std::vector<std::string>{});
    EXPECT_EQ(typed_lines("\n"), std::vector<std::string>{""});
    EXPECT_EQ(typed_lines("a b\nc"), (std::vector<std::string>{"a b", "c"}));
    // A line of 200 characters is two lines: 127 characters, then the rest.
    EXPECT_EQ(typed_lines(long_line + "\n"),
              (std::vector<std::string>{long_line.substr(0, 127), long_line.substr(127)}));
    // Exactly 127 characters: the newline is left for the next (empty) line.
    EXPECT_EQ(typed_lines(exact + "\nz\n"), (std::vector<std::string>{exact, "", "z"}));
    // The explicit length 6 keeps the zero byte in the string. The line ends at that byte, and
    // "cd" is dropped with it instead of turning up as a line of its own.
    EXPECT_EQ(typed_lines(std::string("ab\0cd\n", 6)), std::vector<std::string>{"ab"});
}

// decimal_value may overflow to infinity; int32_value cuts the fraction off and clamps to the
// 32-bit range, infinity included. So 2147483647.9 fits after the cut, while 2147483648 has to be
// clamped.
TEST(OptionValues, ConvertDecimalPrefixAndClampIntegers) {
    EXPECT_EQ(decimal_value("  2.5e1xyz"), 25.0);
    EXPECT_EQ(decimal_value("."), 0.0);
    EXPECT_EQ(decimal_value("-"), 0.0);
    EXPECT_EQ(decimal_value("1e+"), 1.0);
    EXPECT_TRUE(std::isinf(decimal_value("1e999")));
    EXPECT_EQ(int32_value("2147483647.9"), 2147483647);
    EXPECT_EQ(int32_value("2147483648"), 2147483647);
    EXPECT_EQ(int32_value("-2147483648.5"), -2147483647 - 1);
    EXPECT_EQ(int32_value("-1e999"), -2147483647 - 1);
    EXPECT_EQ(int32_value("-7.9"), -7);
}

TEST(ConsoleTexts, BannerHelpAndSettings) {
    const std::string banner = banner_text();
    // The banner is checked at its start, at its version line and at its end; the text between
    // these pieces is not compared.
    EXPECT_TRUE(banner.starts_with(
        "\npelgrane converts Kodak DC20 raw data files to Targa24 image files \n\nAuthor: "));
    EXPECT_NE(banner.find("  (Version 1.40 [OS/2] / Mar 98)\n        "), std::string::npos);
    EXPECT_TRUE(banner.ends_with("\n\ncommand line parameters: [filename] [-options]\n"
                                 "\noptions: -h : help (shows all options)\n"));

    const std::string help = help_text();
    // An ASSERT, because substr below would throw if help were shorter than the banner.
    ASSERT_TRUE(help.starts_with(banner));
    const std::string options =
        "         -a : convert all dc_xxx.dc2 files in the current directory\n"
        "         -b<val> : set blue factor to <val>\n"
        "         -g<val> : set green factor to <val>\n"
        "         -n<val> : set norm_percentage to <val>\n"
        "         -o<lev> : optimize (level= 0..10)\n"
        "         -r<val> : set red factor to <val>\n"
        "         -s<val> : set saturation to <val>\n"
        "         -v<val> : set gamma value to <val>\n"
        "         -x<val> : start with file dc_<val>.dc2\n"
        "\n";
    // Compares only as many characters as the list has, so text after it is not checked.
    EXPECT_EQ(help.substr(banner.size(), options.size()), options);

    ConversionSettings s;
    EXPECT_EQ(settings_text(s),
              "\nred factor= 0.64, green factor= 0.58, blue factor = 1.00\n"
              "saturation= 1.20, gamma_value = 0.50, norm_percent= 0.50, opt_lev= 2\n");
    // Picked for rounding to two decimals: 12.345f lies slightly above 12.345 and prints as 12.35,
    // while 0.125 is an exact tie and goes to the even digit, 0.12.
    s.red_factor = 12.345f, s.norm_percent = 0.125f, s.opt_lev = -3;
    EXPECT_EQ(settings_text(s),
              "\nred factor= 12.35, green factor= 0.58, blue factor = 1.00\n"
              "saturation= 1.20, gamma_value = 0.50, norm_percent= 0.12, opt_lev= -3\n");
}

}  // namespace
}  // namespace pelgrane
