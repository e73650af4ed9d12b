// What camera-rescue says and how it reads its command line, from values: names with control
// characters, the summary's groups, the progress line, the options as words, and which existing
// pictures are whole.
#include <gtest/gtest.h>

#include "rescue_options.hpp"
#include "rescue_plan.hpp"
#include "rescue_texts.hpp"

namespace {

using namespace camera_rescue;

// shown_name quotes a whole name as soon as one byte needs an escape: plain runs go in '...' and
// escaped runs in $'...', joined without a blank so that a shell reads one word. In the expected
// strings "\\n" is a backslash and an n, not a line break.
TEST(RescueTexts, NamesWithControlCharactersAreQuotedAsAShellReadsThem) {
    // The hardest case is x, 0x01, 0x7F, ', y. It becomes 'x', then $'\001\177', then the run 'y
    // written as '' \' 'y' without the blanks, because a single quote can't stand inside '...'. A
    // quote or blank alone, as in "it's here.dc2", does not start the quoting.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"card/pic.dc2", "card/pic.dc2"},
        {"it's here.dc2", "it's here.dc2"},  // nothing to escape: as it is
        {"a\nb.dc2", "'a'$'\\n''b.dc2'"},
        {"\tlead", "$'\\t''lead'"},
        {"end\r", "'end'$'\\r'"},
        {"x\x01\x7f'y", "'x'$'\\001\\177'''\\''y'"},
        // C1 controls (U+009B is a terminal's CSI) and bytes that are no valid UTF-8, as GNU ls
        // --quoting-style=shell-escape shows them; other characters as they are.
        {"a\xc2\x9b" "2J.dc2", "'a'$'\\302\\233''2J.dc2'"},
        {"\xc2\x80\xc2\x9f", "$'\\302\\200\\302\\237'"},
        {"caf\xc3\xa9 \xe5\x86\x99 \xf0\x9f\x93\xb7.dc2", "caf\xc3\xa9 \xe5\x86\x99 \xf0\x9f\x93\xb7.dc2"},
        {"\xc2\xa0\xc2\xa9\xef\xbf\xbd", "\xc2\xa0\xc2\xa9\xef\xbf\xbd"},  // U+00A0 U+00A9 U+FFFD
        {"x\xffy", "'x'$'\\377''y'"},
        {"cut\xc3", "'cut'$'\\303'"},                      // a character cut short
        {"\xc3(", "$'\\303''('"},                           // a lead byte without its partner
        {"o\xc0\xafv", "'o'$'\\300\\257''v'"},                // an overlong "/"
        {"s\xed\xa0\x80s", "'s'$'\\355\\240\\200''s'"},        // a surrogate
        {"q\xf4\x90\x80\x80", "'q'$'\\364\\220\\200\\200'"},    // beyond U+10FFFF
        {"\x80stray", "$'\\200''stray'"},                    // a continuation byte alone
        {"l\xe2\x80\xa8p", "'l'$'\\342\\200\\250''p'"},        // U+2028, a line separator
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(shown_name(name), shown) << name;
    // Other text keeps its words unquoted, and only what must be escaped in $'...'.
    EXPECT_EQ(shown_text("output name taken by it's.dc2"), "output name taken by it's.dc2");
    // Neighbouring escapes share one $'...': the two bytes of U+009B and the line break come out
    // as a single group.
    EXPECT_EQ(shown_text("output name taken by a\xc2\x9b\n.dc2"),
              "output name taken by a$'\\302\\233\\n'.dc2");
}

// Builds a finished entry as a DC20 file; tests of other kinds overwrite kind afterwards. The
// summary groups by result, so a not_camera entry that keeps the dc20 kind does not raise the DC20
// count.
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
    // Two failures with the same unwritable folder share one line ending in "2 files" and stay out
    // of the list of failed files. They still count, so "Failed" is 2 + 2 = 4.
    tally.add(entry("ro/a.dc2", Result::failed, "can't write in the folder (Read-only file system)", "ro"));
    tally.add(entry("ro/b.dc2", Result::failed, "can't write in the folder (Read-only file system)", "ro"));
    tally.add(entry("x\ny.dc2", Result::failed, "unreadable (Permission denied)"));
    // The name and the reason are escaped differently: the name gets quotes around its plain part
    // too, while the reason keeps its words bare and escapes just the control character.
    tally.add(entry("\xc2\x9b.dc2", Result::failed, "output name taken by \xc2\x9b.img"));
    PlanEntry replaced = entry("c/p.dc2", Result::converted);
    // The list of replaced pictures shows this output path, not the path of the camera file.
    replaced.output = "c/p.png";
    replaced.replaces_incomplete = true;
    tally.add(replaced);
    EXPECT_EQ(tally.done_counted, 5u);
    EXPECT_EQ(tally.written, 1u);
    // The whole text is compared, so column widths, blank lines and the order of the groups are
    // fixed here. Groups without entries, such as incomplete pictures or other Kodak cameras, must
    // leave no line behind.
    EXPECT_EQ(summary_text(tally, false),
              "Converted:           1 (DC20 1, DC120 uncompressed 0, DC120 compressed 0)\n"
              "Already converted:   0\n"
              "Not camera files:    0\n"
              "No picture data:     0\n"
              "Failed:              4\n"
              "\nFailed files:\n"
              "  'x'$'\\n''y.dc2': unreadable (Permission denied)\n"
              "  $'\\302\\233''.dc2': output name taken by $'\\302\\233'.img\n"
              "\nFolders where no picture can be written (give --out DIR to write the pictures "
              "elsewhere):\n"
              "  ro: can't write in the folder (Read-only file system), 2 files\n"
              "\nIncomplete pictures replaced:\n"
              "  c/p.png\n");
}

// What a rescuer reads at the end: the counts in one column, the incomplete pictures with what
// they lack, the pictures whose camera's clock was not set, named files that are no camera files
// and why; what was looked for when no camera file was met; where the pictures are; a stop.
TEST(RescueTexts, TheSummaryTellsWhatIsMissingAndWhatWasLookedFor) {
    Tally tally;
    PlanEntry cut = entry("card/cut.kdc", Result::converted);
    cut.kind = Kind::dc120_plain;
    // An incomplete picture is still a converted one: it counts in both "Converted" and
    // "Incomplete pictures", and this text is repeated behind its name.
    cut.incomplete = "rows 639 to 975 missing";
    cut.camera = kdc::CameraData{};
    // A year before 1997 marks the clock as not set. With the next entry dated at the very first
    // second of 1997, the expected count of 1 pins the limit from both sides.
    cut.camera->taken = "1994:01:03 14:33:35";
    tally.add(cut);
    PlanEntry later = entry("card/b.kdc", Result::converted);
    later.kind = Kind::dc120_jpeg;
    later.camera = kdc::CameraData{};
    later.camera->taken = "1997:01:01 00:00:00";  // the camera's first year: set
    tally.add(later);
    PlanEntry photo = entry("photo.jpg", Result::not_camera, "not a camera file: its name ends in none of .dc2");
    // Being named on the command line is what gets the file listed with its reason. Both
    // not_camera entries count, giving 2, but one line is printed.
    photo.named = true;
    photo.kind = Kind::none;
    tally.add(photo);
    tally.add(entry("card/other.txt", Result::not_camera));  // in a folder: only counted
    PlanEntry other = entry("o.kdc", Result::other_camera, "Kodak DC50 Zoom Camera");
    other.kind = Kind::other_kodak;
    tally.add(other);
    EXPECT_EQ(summary_text(tally, false),
              "Converted:           2 (DC20 0, DC120 uncompressed 1, DC120 compressed 1)\n"
              "Incomplete pictures: 1\n"
              "Already converted:   0\n"
              "Not camera files:    2\n"
              "No picture data:     0\n"
              "Failed:              0\n"
              "Other Kodak cameras: 1\n"
              "\nIncomplete pictures (the missing part is plain grey):\n"
              "  card/cut.kdc: rows 639 to 975 missing\n"
              "\n1 picture: the camera's clock was not set; their date taken is left out, the file "
              "dates are kept\n"
              "\nNamed on the command line, not camera files:\n"
              "  photo.jpg: not a camera file: its name ends in none of .dc2\n"
              "\nOther Kodak cameras (not converted):\n"
              "  o.kdc: Kodak DC50 Zoom Camera\n");
    // With the third argument set, the note on the unset clock must mention the option that keeps
    // the date.
    EXPECT_NE(summary_text(tally, false, true).find("(--camera-date keep)"), std::string::npos);

    // The hint on what was looked for depends on no camera file having been met; the tally above
    // also holds files that are no camera files, yet its summary has no hint.
    Tally nothing;
    nothing.add(entry("notes.txt", Result::not_camera));
    EXPECT_TRUE(summary_text(nothing, false).ends_with(
        "Failed:              0\n"
        "\nNo camera files found. Looked for DC20 files (.dc2 .img .cmt) and DC120, DC50 and DC40 files (.kdc), "
        "in any letter case.\n"))
        << summary_text(nothing, false);
    EXPECT_EQ(pictures_line("rescued"), "Pictures are in rescued\n");
    EXPECT_EQ(pictures_line(""), "Pictures are beside their camera files\n");
    // The first argument is the signal number: 2 is SIGINT, 15 is SIGTERM. The second chooses
    // between "picture" and "pictures".
    EXPECT_EQ(stopped_text(2, 12), "stopped (Ctrl-C) after 12 pictures; run the same command again to continue");
    EXPECT_EQ(stopped_text(15, 1), "stopped (asked to end) after 1 picture; run the same command again to continue");
}

TEST(RescueTexts, CameraDataAsPeopleReadIt) {
    kdc::CameraData d;
    d.make = "Eastman Kodak Company";
    d.taken = "1994:01:03 14:33:35";
    // 100000 / 449 = 222.7, rounded to 223 for the "1/223 s" below.
    d.exposure = kdc::Rational{449, 100000};
    d.aperture = kdc::Rational{25, 10};
    d.focal_length = kdc::Rational{37, 1};
    // The flash values are sums of bits: 1 means fired, and the bits worth 8 and 16 give the mode,
    // 8 for on, 16 for off, both for auto. So 31 is fired (auto), 9 is fired (on), 24 is auto
    // without firing; 0x20 means there is no flash.
    d.flash = 31;
    d.frame_number = 1;
    CameraTexts t = camera_texts(d);
    EXPECT_EQ(t.camera, "Eastman Kodak Company");  // no model: the maker
    EXPECT_EQ(t.taken, "1994-01-03 14:33:35");      // the unset clock's year is kept
    EXPECT_EQ(t.exposure, "1/223 s");
    EXPECT_EQ(t.aperture, "f/2.5");
    EXPECT_EQ(t.focal_length, "37 mm");
    EXPECT_EQ(t.flash, "fired (auto)");
    EXPECT_EQ(t.frame_number, "1");
    struct Case {
        std::uint32_t exposure[2];
        std::uint16_t flash;
        const char *exposure_text, *flash_text;
    } cases[] = {{{2, 1}, 16, "2 s", "did not fire (off)"},
                 {{3, 2}, 9, "1.5 s", "fired (on)"},
                 {{1, 1}, 0, "1 s", "did not fire"},
                 {{1, 3}, 0x20, "1/3 s", "no flash"},
                 {{0, 1}, 24, "", "did not fire (auto)"}};
    // Each pass changes d itself, and camera_fields below reads what the last case leaves:
    // exposure 0/1, shown as an empty field, and flash 24. Adding or reordering cases changes that
    // expected line.
    for (const Case& c : cases) {
        d.exposure = kdc::Rational{c.exposure[0], c.exposure[1]};
        d.flash = c.flash;
        t = camera_texts(d);
        EXPECT_EQ(t.exposure, c.exposure_text);
        EXPECT_EQ(t.flash, c.flash_text);
    }
    // Once a model is known it replaces the maker. The comma and the quotes in it make the field
    // need CSV quoting.
    d.model = "Kodak DC120, \"ZOOM\"";
    EXPECT_EQ(camera_fields(d),
              "\"Kodak DC120, \"\"ZOOM\"\"\",1994-01-03 14:33:35,,f/2.5,37 mm,did not fire (auto),1");
    // Missing data still gives seven empty fields, hence six commas, so the columns after them
    // stay in place.
    EXPECT_EQ(camera_fields(std::nullopt), ",,,,,,");
    EXPECT_EQ(camera_fields(kdc::CameraData{}), ",,,,,,");
}

// A field is quoted where CSV needs it; one that a spreadsheet would take for a formula gets a
// single quote inside the quotes.
TEST(RescueTexts, CsvFieldsQuoteAndNeutraliseFormulas) {
    // What matters is the first character: =, +, -, @, tab and carriage return get the single
    // quote, while the same signs inside "a=b+c-d@e" need nothing. A leading line feed or blank is
    // quoted but gets no single quote.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"card/pic.dc2", "card/pic.dc2"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {" lead", "\" lead\""},
        {"a=b+c-d@e", "a=b+c-d@e"},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "\"'+1\""},
        {"-1.dc2", "\"'-1.dc2\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"\nx", "\"\nx\""},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(csv_field(text), field) << text;
}

TEST(RescueTexts, ProgressLine) {
    using namespace std::chrono_literals;
    // With nothing done there is no rate to reckon with, so the time left is shown as unknown.
    EXPECT_EQ(progress_text(0, 10, 0s), "0/10 files, 0.0 files/s, 0:00 elapsed, --:-- left");
    // 50 files in 10 s are 5.0 a second; the 50 still to do take another 10 s.
    EXPECT_EQ(progress_text(50, 100, 10s), "50/100 files, 5.0 files/s, 0:10 elapsed, 0:10 left");
    // More files done than planned raise the total to 12 instead of showing 12/10, and the time
    // left stops at zero. 4000 s are 1 h 6 min 40 s.
    EXPECT_EQ(progress_text(12, 10, 4000s), "12/12 files, 0.0 files/s, 1:06:40 elapsed, 0:00 left");
}

// ---- The command line --------------------------------------------------------------------------

ParsedCommandLine parse(std::vector<std::string> words, bool png = true) {
    // parse_command_line expects the program's name as its first word, as in argv. The list was
    // passed by value, so the caller's words stay unchanged.
    words.insert(words.begin(), "camera-rescue");
    return parse_command_line(words, png);
}

TEST(RescueOptions, WordsInAnyOrderShortGroupsLongPrefixesAndValues) {
    // -qj3 is -q and then -j with the value 3; --rep is completed to --report and takes "-" as its
    // value. After "--" the word "-odd name" is a path; before it, it would read as -o with a
    // value.
    const ParsedCommandLine parsed =
        parse({"card", "-qj3", "--out=o", "--rep", "-", "--dry", "--", "-odd name"});
    // An assertion that ends the test, because the next line dereferences the optional.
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
    // --dc20 takes the following word as its value even though it begins with a dash. Repeated
    // uses add up: the gamma from the first is still there after the second sets opt_lev.
    const auto d = parse({"--dc20", "-v0.45", "--dc20=-o1", "c"});
    ASSERT_TRUE(d.options);
    EXPECT_EQ(d.options->dc20.gamma_value, 0.45f);
    EXPECT_EQ(d.options->dc20.opt_lev, 1);
}

TEST(RescueOptions, HelpAndVersionEndTheParse) {
    // Help needs no path, works as a prefix and inside a group, and ends the reading at once:
    // --bogus after it is never reported.
    for (const auto& words : {std::vector<std::string>{"-h"}, {"--he"}, {"-qh"}, {"c", "--help", "--bogus"}}) {
        const ParsedCommandLine parsed = parse(words);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_status, 0);
        EXPECT_EQ(parsed.out, help_text());
    }
    EXPECT_EQ(parse({"-V"}).out, version_text(true));
}

TEST(RescueOptions, UsageErrorsNameTheOptionAsTyped) {
    // Messages repeat the option as the user wrote it, so --ou is not completed to --out, while in
    // the group -qo just the letter at fault is named. --d is ambiguous because both --dc20 and
    // --dry begin with it.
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
        {{"--format", "jpg", "c"}, "--format: 'jpg' is not a picture format (png, jpeg or native)"},
        {{"-q"}, "no file or folder given"},
    };
    for (const auto& [words, message] : cases) {
        const ParsedCommandLine parsed = parse(words);
        EXPECT_FALSE(parsed.options) << message;
        EXPECT_EQ(parsed.exit_status, 2);
        EXPECT_EQ(parsed.err, "camera-rescue: " + message +
                                  "\nTry 'camera-rescue --help' for more information.\n");
    }
    // Asking for PNG in a build without it is an error, whereas the mere default quietly becomes
    // another format.
    const ParsedCommandLine no_png = parse({"--png", "c"}, false);
    EXPECT_EQ(no_png.exit_status, 2);
    EXPECT_NE(no_png.err.find("--png: this build has no PNG output"), std::string::npos);
}

// ---- Whole pictures -----------------------------------------------------------------------------

bool whole(std::string_view name, const std::vector<std::uint8_t>& file) {
    // At most 54 bytes, the length of the BMP headers (14 + 40), are passed as the head. The
    // minimum is needed because first() must not ask for more than the span holds, as with the
    // empty file below.
    const std::size_t head = std::min<std::size_t>(file.size(), 54);
    return is_whole_picture(name, std::span(file).first(head), file.size(), file);
}

TEST(RescuePictures, OnlyAWholePictureCounts) {
    // 18 header bytes and 3 x 2 pixels of 3 bytes make 36. Header bytes that are not set below
    // keep the filler 7, which must not matter to the check.
    std::vector<std::uint8_t> targa(18 + 3 * 2 * 3, 7);
    targa[0] = 0, targa[1] = 0, targa[2] = 2, targa[12] = 3, targa[13] = 0, targa[14] = 2;
    targa[15] = 0, targa[16] = 24;
    std::vector<std::uint8_t> bmp(54 + 2 * 12, 9);  // 3 x 2 pixels, rows of 9 + 3 bytes
    // The fields agree with the vector: file size 78, pixel data at 54, width 3, 24 bits. The
    // height 0xFFFFFFFE is -2 as a signed number, so the row count has to be taken from its
    // absolute value.
    const std::uint8_t bmp_head[] = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                     3,   0,   0,  0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 24, 0, 0, 0, 0, 0};
    std::copy(std::begin(bmp_head), std::end(bmp_head), bmp.begin());  // top-down: height -2
    // Just the signature and the closing IEND chunk, with no picture data between: the check looks
    // at how the file begins and ends and does not decode it.
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0,
                                        'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xDA, 1, 2, 0xFF, 0xD9};
    for (const auto& [name, file] : {std::pair{"p.tga", targa}, std::pair{"p.bmp", bmp},
                                     std::pair{"p.png", png}, std::pair{"p.jpg", jpeg}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(whole(name, file));
        EXPECT_FALSE(whole(name, std::vector<std::uint8_t>(file.begin(), file.end() - 1)));
        EXPECT_FALSE(whole(name, {}));
        std::vector<std::uint8_t> longer = file;
        longer.push_back(1);
        EXPECT_FALSE(whole(name, longer)) << "a stray byte at the end";
        // The format is chosen by the name's ending, so the same good bytes under an unknown
        // ending do not count.
        EXPECT_FALSE(whole("p.txt", file));
    }
    // Padding after a JPEG file's EOI marker: zero and 0xFF bytes only.
    std::vector<std::uint8_t> padded = jpeg;
    padded.insert(padded.end(), {0x00, 0xFF, 0x00});
    EXPECT_TRUE(whole("p.jpg", padded));
    // The file still contains its EOI marker, but a byte other than 0 or 0xFF now follows it, so
    // the padding rule no longer covers the end.
    padded.push_back(1);
    EXPECT_FALSE(whole("p.jpg", padded));
}

}  // namespace
