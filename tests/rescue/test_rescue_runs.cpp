// camera-rescue runs over hostile archives: reruns, --force, names claimed twice, files that are
// no camera files or cut short, unreadable files and folders, links, FIFOs, the report, dry
// runs and exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>

#include "../faults/fault_support.hpp"
#include "conversion.hpp"
#include "rescue_fixtures.hpp"
#include "png.hpp"
#include "radc_file.hpp"

namespace {

using namespace rescue_tests;
using rescue_tests::rescue;
using sample_files::Dc20Layout;

// The same seed and layout must give the same bytes at each call: tests write dc20(1) to disk and
// later build it again to work out the expected picture, or to check that the source file is
// unchanged. The default layout is the 124928-byte one whose size several tests expect word for
// word.
Bytes dc20(std::uint32_t seed, Dc20Layout layout = Dc20Layout::full_width_512) {
    return camera_file(Camera::dc20, seed, layout);
}

// The report rows keyed by path (the header row checked and left out): the six columns of the
// run, or with `camera` the seven camera columns after them.
std::map<std::string, std::vector<std::string>> report_rows(const fs::path& report,
                                                            bool camera = false) {
    // The file is parsed as CSV instead of being split at line ends and commas, because quoted
    // cells may hold commas, quotes and even a carriage return.
    const auto rows = parse_csv(text_of(test_support::read_file(report)));
    std::map<std::string, std::vector<std::string>> by_path;
    EXPECT_FALSE(rows.empty());
    // A function that returns a value can't use the ASSERT macros, and EXPECT_FALSE goes on after
    // a failure. Without this return the header check below would read rows[0] of an empty vector.
    if (rows.empty()) return by_path;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"path", "kind", "output", "result", "reason",
                                                 "milliseconds", "camera", "taken", "exposure",
                                                 "aperture", "focal length", "flash",
                                                 "frame number", "missing"}));
    // Starts at 1 to pass over the header. Rows land in a map, so their order is lost, and a path
    // reported twice would keep its last row only; a test that cares about order or repeats has to
    // parse the file itself.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].size(), 14u);
        // A row of the wrong length has already failed the test, but the iterator steps below
        // would run past its end, so it is left out. A later at() for its path then throws, and
        // the test fails there too.
        if (rows[i].size() != 14u) continue;
        // Of the 14 columns, 0 to 5 belong to the run and 6 to 12 to the camera. Column 13,
        // "missing", is in neither half, so a test that wants it can't get it from here. In the
        // run half, index 2 is the output, 3 the result, 4 the reason and 5 the milliseconds.
        const auto split = rows[i].begin() + 6;
        by_path[rows[i][0]] = camera ? std::vector<std::string>(split, split + 7)
                                     : std::vector<std::string>(rows[i].begin(), split);
    }
    return by_path;
}

// Four runs over one folder, each relying on the state the one before left: a first conversion, a
// rerun that must touch nothing, a rerun after two pictures were damaged, and a forced one. The
// snapshot taken after the first run is what the third and fourth must restore byte for byte.
TEST(RescueRuns, ASecondRunConvertsNothingAndForceConvertsAgain) {
    for (const std::string format : {"native", "png"}) {
        // Passes over the PNG round only, where GTEST_SKIP would end the test and mark it skipped;
        // the native round counts in a build without PNG output too.
        if (format == "png" && !conversion::png_available()) continue;
        SCOPED_TRACE(format);
        TempDir dir;
        fs::create_directories(dir / "a/b");
        test_support::write_file(dir / "a/one.dc2", dc20(1));
        test_support::write_file(dir / "a/b/two.kdc", camera_file(Camera::dc120_plain, 2));
        test_support::write_file(dir / "a/b/three.kdc", camera_file(Camera::dc120_jpeg, 3));
        const std::vector<std::string> args{"--format", format, "a"};
        ASSERT_EQ(rescue(args, dir.path()).status, 0);
        const auto first = tree_files(dir / "a");
        // With native output the extension depends on the camera: a DC20 file gives Targa, a DC120
        // file BMP. With PNG both give .png.
        const fs::path one = dir / (format == "png" ? "a/one.png" : "a/one.tga");
        const fs::path two = dir / (format == "png" ? "a/b/two.png" : "a/b/two.bmp");

        // The pictures of the first run are neither converted again nor counted as other files.
        struct stat before {};
        // The inode number is kept because equal bytes prove little here: a picture converted
        // again and renamed into place would have the same content but another inode.
        ASSERT_EQ(stat(one.c_str(), &before), 0);
        const ProgramRun again = rescue(args, dir.path());
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(summary_count(again.out, "Converted:"), 0) << again.out;
        EXPECT_EQ(summary_count(again.out, "Already converted:"), 3) << again.out;
        EXPECT_EQ(summary_count(again.out, "Not camera files:"), 0) << again.out;
        struct stat after {};
        ASSERT_EQ(stat(one.c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino) << "an existing output was replaced";

        // A picture cut short or empty is replaced, and said so; a whole one is kept.
        Bytes cut = test_support::read_file(one);
        // One byte less is the smallest possible cut, so a check that only looked at the start of
        // the picture, or at whether it is empty, would miss it. The empty file below is the other
        // extreme.
        cut.resize(cut.size() - 1);
        test_support::write_file(one, cut);
        test_support::write_file(two, Bytes{});
        const ProgramRun mended = rescue(args, dir.path());
        EXPECT_EQ(mended.status, 0) << mended.out;
        EXPECT_EQ(summary_count(mended.out, "Converted:"), 2) << mended.out;
        // The order of the two lines is part of the check. The walk goes in byte order, so folder
        // a/b comes before a/one.dc2, and two is listed ahead of one. The paths are made relative
        // to the run's folder, as the program was given the relative argument "a".
        const std::string replaced = "Incomplete pictures replaced:\n  " +
                                     fs::relative(two, dir.path()).string() + "\n  " +
                                     fs::relative(one, dir.path()).string() + "\n";
        EXPECT_NE(mended.out.find(replaced), std::string::npos) << mended.out;
        // Equality of the whole tree shows two things at once: both damaged pictures have their
        // first content again, and no extra file was left beside them.
        EXPECT_TRUE(tree_files(dir / "a") == first);

        // All three sources are converted although their pictures are whole. That the tree still
        // equals the first one also shows that converting the same file twice gives the same
        // bytes.
        const ProgramRun forced = rescue({"--force", "--format", format, "a"}, dir.path());
        EXPECT_EQ(forced.status, 0);
        EXPECT_EQ(summary_count(forced.out, "Converted:"), 3) << forced.out;
        EXPECT_TRUE(tree_files(dir / "a") == first);
    }
}

// Three ways a wanted name can be taken: by another camera file of the same folder, which leads to
// the whole name plus extension; by a folder, which is a failure; and by files of the same name
// from other folders under --out, where the third has no name left to fall back on.
TEST(RescueRuns, AnOutputNameClaimedTwiceGetsTheWholeNameOrFails) {
    TempDir dir;
    // Names compare ignoring letter case, as most disks of cards and of the laptops they are
    // read on compare them: PIC.cmt comes first in byte order and takes PIC.tga, so pic.dc2 and
    // pic.img keep their whole names.
    test_support::write_file(dir / "pic.dc2", dc20(1));                              // pic.dc2.tga
    test_support::write_file(dir / "pic.img", dc20(2, Dc20Layout::full_width_640));  // pic.img.tga
    test_support::write_file(dir / "PIC.cmt", dc20(3, Dc20Layout::half_width));      // PIC.tga
    test_support::write_file(dir / "shot.dc2", dc20(4));
    // The folder holds a file, so that the checks at the end can tell a folder left alone from one
    // emptied or replaced by a picture.
    fs::create_directory(dir / "shot.tga");
    test_support::write_file(dir / "shot.tga/keep", Bytes{1});
    // Three file arguments of one name, from three folders, into one --out folder: the third
    // finds both names taken.
    for (const char* folder : {"x", "y", "z"}) {
        fs::create_directory(dir / folder);
        test_support::write_file(dir / folder / "same.dc2", dc20(5));
    }
    // The dry run has to come first. It must predict the names and counts that the real run then
    // produces from the same starting state; after a real run the pictures would exist and the
    // counts would be those of a rerun.
    for (const bool dry_run : {true, false}) {
        SCOPED_TRACE(dry_run ? "dry run" : "run");
        std::vector<std::string> args{"--format", "native", "--report", "r.csv", "."};
        if (dry_run) args.insert(args.begin(), "--dry-run");
        const ProgramRun run = rescue(args, dir.path());
        // shot.dc2 alone makes the status 1; the files that could be given a name are still
        // converted.
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("./shot.dc2: output name taken by a folder\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(summary_count(run.out, "Failed:"), 1);
        // Six are PIC.cmt, pic.dc2, pic.img and the three same.dc2 files. Those three don't clash
        // here, since each picture goes beside its source in x, y or z. With shot.dc2 as the one
        // failure, that accounts for the seven camera files.
        EXPECT_EQ(summary_count(run.out, dry_run ? "Would convert:" : "Converted:"), 6);
        const auto rows = report_rows(dir / "r.csv");
        EXPECT_EQ(rows.at("./pic.img")[2], "./pic.img.tga");
        EXPECT_EQ(rows.at("./pic.img")[3], dry_run ? "would convert" : "converted");
        EXPECT_EQ(rows.at("./pic.dc2")[2], "./pic.dc2.tga");
        EXPECT_EQ(rows.at("./PIC.cmt")[2], "./PIC.tga");
        EXPECT_EQ(fs::exists(dir / "pic.img.tga"), !dry_run);
    }
    EXPECT_FALSE(fs::exists(dir / "pic.tga"));
    EXPECT_TRUE(test_support::read_file(dir / "pic.dc2.tga") ==
                single_program_output(Camera::dc20, dc20(1)));
    EXPECT_TRUE(test_support::read_file(dir / "pic.img.tga") ==
                single_program_output(Camera::dc20, dc20(2, Dc20Layout::full_width_640)));
    EXPECT_TRUE(test_support::read_file(dir / "PIC.tga") ==
                single_program_output(Camera::dc20, dc20(3, Dc20Layout::half_width)));
    EXPECT_TRUE(fs::is_directory(dir / "shot.tga"));
    EXPECT_EQ(test_support::read_file(dir / "shot.tga/keep"), Bytes{1});

    // File arguments go straight into the --out folder without their own folder's name. x/same.dc2
    // takes the short name, y/same.dc2 the whole name plus extension, and z/same.dc2 fails with a
    // message naming the holder of the short name. The three files hold equal bytes, yet count as
    // three camera files because they are separate files.
    const ProgramRun args = rescue({"-o", "out", "x/same.dc2", "y/same.dc2", "z/same.dc2"}, dir.path());
    EXPECT_EQ(args.status, 1) << args.out << args.err;
    EXPECT_NE(args.out.find("z/same.dc2: output name taken by x/same.dc2\n"), std::string::npos)
        << args.out;
    EXPECT_EQ(summary_count(args.out, "Converted:"), 2);
}

// Several cards into one output folder, and names that differ only in letter case: every camera
// file gets its own picture, a rerun finds each of them "already converted" (and no other), and
// a rerun of one card alone finds its own pictures, never another card's of the same name.
TEST(RescueRuns, EveryCardKeepsItsPicturesInOneOutputFolder) {
    // The first three are the photos of the three cards, picked by seed - 1 below. The fourth,
    // from seed 9, stays aside until the end, when it takes the place of the first card's photo.
    const Bytes card_files[] = {camera_file(Camera::dc120_plain, 1), camera_file(Camera::dc120_plain, 2),
                                camera_file(Camera::dc120_plain, 3), camera_file(Camera::dc120_plain, 9)};
    for (const std::string format : {"native", "png"}) {
        if (format == "png" && !conversion::png_available()) continue;
        SCOPED_TRACE(format);
        const std::string ext = format == "png" ? ".png" : ".bmp";
        TempDir dir;
        // Two cards of the same layout, different photos; a third card of the same name.
        const std::pair<const char*, std::uint32_t> cards[] = {
            {"card", 1}, {"card2", 2}, {"old/card", 3}};
        // Targa and BMP files record nothing: for them the picture's modification time, which is
        // its camera file's, tells (the cards' pictures were taken on different days).
        for (const auto& [card, seed] : cards) {
            fs::create_directories(dir / card / "DCIM/100KODAK");
            const fs::path file = dir / card / "DCIM/100KODAK/DC120_1.KDC";
            test_support::write_file(file, card_files[seed - 1]);
            // The seed sets how many days the time is moved back: one for card, two for card2 and
            // three for old/card. Written one right after another, the files would otherwise have
            // nearly the same time, and native pictures could not be told apart by it.
            fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24 * seed));
        }
        // Names that differ only in case: PIC.IMG comes first in byte order.
        test_support::write_file(dir / "card/pic.dc2", dc20(4));
        test_support::write_file(dir / "card/PIC.IMG", dc20(5, Dc20Layout::full_width_640));
        // Taken after the times are set and before any run. Later it shows that the sources
        // themselves were never changed.
        const auto inputs = tree_files(dir.path());
        const std::vector<std::string> all{"--format", format, "-o", "R", "card", "card2", "old/card"};

        const ProgramRun run = rescue(all, dir.path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // Three DC120 files, one per card, and the two DC20 files in the first card.
        EXPECT_EQ(summary_count(run.out, "Converted:"), 5) << run.out;
        // Each picture is its own camera file's.
        const std::pair<std::string, std::string> made[] = {
            {"R/card/DCIM/100KODAK/DC120_1" + ext, "card/DCIM/100KODAK/DC120_1.KDC"},
            {"R/card2/DCIM/100KODAK/DC120_1" + ext, "card2/DCIM/100KODAK/DC120_1.KDC"},
            {"R/card/DCIM/100KODAK/DC120_1.KDC" + ext, "old/card/DCIM/100KODAK/DC120_1.KDC"},
            {"R/card/PIC" + std::string(format == "png" ? ".png" : ".tga"), "card/PIC.IMG"},
            {"R/card/pic.dc2" + std::string(format == "png" ? ".png" : ".tga"), "card/pic.dc2"}};
        for (const auto& [picture, camera] : made) {
            SCOPED_TRACE(picture);
            ASSERT_TRUE(fs::exists(dir / picture));
            const Bytes source = test_support::read_file(dir / camera);
            const Camera kind = camera.ends_with(".KDC") ? Camera::dc120_plain : Camera::dc20;
            // Native output must equal what the single program writes for the same file, byte for
            // byte. For PNG the check is the source recorded inside the picture, compared with the
            // text worked out from the camera file's kind and bytes, which is enough to show whose
            // picture it is.
            if (format == "native") {
                EXPECT_TRUE(test_support::read_file(dir / picture) == single_program_output(kind, source));
            } else {
                EXPECT_EQ(conversion::recorded_source(test_support::read_file(dir / picture)),
                          conversion::source_text(kind == Camera::dc20 ? conversion::CameraKind::dc20
                                                  : conversion::CameraKind::dc120_uncompressed,
                                                  source));
            }
        }
        EXPECT_EQ(tree_files(dir / "R").size(), 5u);

        const ProgramRun again = rescue(all, dir.path());
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(summary_count(again.out, "Already converted:"), 5) << again.out;
        EXPECT_EQ(summary_count(again.out, "Converted:"), 0) << again.out;
        // The third card alone finds its picture behind the first card's of the same name.
        const ProgramRun alone = rescue({"--format", format, "-o", "R", "old/card"}, dir.path());
        EXPECT_EQ(alone.status, 0) << alone.out << alone.err;
        EXPECT_EQ(summary_count(alone.out, "Already converted:"), 1) << alone.out;
        EXPECT_EQ(tree_files(dir / "R").size(), 5u);
        // A picture of another camera file at the name is no picture of this one: a new card at
        // the first card's place gets its own.
        test_support::write_file(dir / "card/DCIM/100KODAK/DC120_1.KDC", card_files[3]);
        const ProgramRun changed = rescue({"--format", format, "-o", "R", "card"}, dir.path());
        EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
        EXPECT_NE(changed.out.find("card/DCIM/100KODAK/DC120_1.KDC: output names taken by other "
                                   "camera files' pictures\n"),
                  std::string::npos)
            << changed.out;
        auto now = tree_files(dir.path());
        // The one file the test replaced itself is left out of the comparison.
        for (const auto& [name, bytes] : inputs)
            if (name != "card/DCIM/100KODAK/DC120_1.KDC") {
                EXPECT_TRUE(now.at(name) == bytes) << name;
            }
    }
}

// One camera file is one file: named twice, reached through overlapping arguments or a link,
// it gives one picture, and the rerun counts it once.
TEST(RescueRuns, AFileReachedTwiceGivesOnePicture) {
    TempDir dir;
    fs::create_directories(dir / "card/DCIM");
    for (int i = 0; i < 3; ++i)
        test_support::write_file(dir / "card/DCIM" / ("pic" + std::to_string(i) + ".dc2"), dc20(i + 1));
    test_support::write_file(dir / "card/a.dc2", dc20(7));
    // The snapshot holds the four camera files before any picture lies beside them. It serves in
    // both rounds, as the source of expected pictures and as proof that the sources are unchanged.
    const auto inputs = tree_files(dir / "card");
    // The second round starts with the first round's pictures still in card. They must not count
    // as input there, nor keep the files from being converted into the empty folder R.
    for (const bool out : {false, true}) {
        SCOPED_TRACE(out ? "--out" : "beside");
        // Each file is reached several times: a.dc2 through the folder twice and by name twice,
        // the files in DCIM through card twice and through card/DCIM. Four files must still give
        // four pictures.
        std::vector<std::string> args{"--format", "native", "card", "card/DCIM", "card/a.dc2",
                                      "card/a.dc2", "card"};
        if (out) args.insert(args.begin(), {"-o", "R"});
        const ProgramRun run = rescue(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(summary_count(run.out, "Converted:"), 4) << run.out;
        EXPECT_EQ(summary_count(run.out, "Failed:"), 0) << run.out;
        const ProgramRun again = rescue(args, dir.path());
        EXPECT_EQ(summary_count(again.out, "Already converted:"), 4) << again.out;
        const auto pictures = names_containing(dir / (out ? "R" : "card"), ".tga");
        EXPECT_EQ(pictures.size(), 4u) << ::testing::PrintToString(pictures);
        // Looks through card in both rounds, since the pictures written beside the sources stay
        // there. The source's name comes from the picture's: DCIM/pic0.tga loses its last four
        // characters and becomes DCIM/pic0.dc2.
        for (const auto& [name, bytes] : tree_files(dir / "card")) {
            if (name.ends_with(".tga")) {
                const std::string camera = name.substr(0, name.size() - 4) + ".dc2";
                EXPECT_TRUE(bytes == single_program_output(Camera::dc20, inputs.at(camera))) << name;
            } else {
                EXPECT_TRUE(inputs.at(name) == bytes) << name;
            }
        }
    }
    // This is the name a.dc2 would get if its second mention were taken for another file that
    // finds a.tga claimed.
    EXPECT_FALSE(fs::exists(dir / "card/a.dc2.tga"));
}

// The camera columns: what a DC120 header holds, as people read it, the same in a dry run and a
// run; empty for a DC20 file and for a DC120 file whose TIFF header is damaged (it is still
// converted).
TEST(RescueRuns, TheReportCarriesWhatTheCameraRecorded) {
    TempDir dir;
    fs::create_directory(dir / "card");
    test_support::write_file(dir / "card/plain.kdc", camera_file(Camera::dc120_plain, 9));
    Bytes damaged = camera_file(Camera::dc120_plain, 4);
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, through which the
    // other entries are found. The picture data is untouched, so only what the camera recorded is
    // lost.
    damaged[4] = 0xFF;  // IFD0 far beyond the file
    test_support::write_file(dir / "card/damaged.kdc", damaged);
    test_support::write_file(dir / "card/pic.dc2", dc20(1));
    for (const bool dry_run : {true, false}) {
        SCOPED_TRACE(dry_run ? "dry run" : "run");
        std::vector<std::string> args{"--format", "native", "--report", "r.csv", "card"};
        if (dry_run) args.insert(args.begin(), "--dry-run");
        const ProgramRun run = rescue(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const auto rows = report_rows(dir / "r.csv", true);
        EXPECT_EQ(rows.at("card/plain.kdc"),
                  (std::vector<std::string>{"Kodak DC120 ZOOM Digital Camera", "1998-06-10 10:21:07",
                                            "1/223 s", "f/2.5", "37 mm", "did not fire (auto)",
                                            "10"}));
        // Seven empty strings: the cells are there but blank, both for a camera that records
        // nothing and for a header that can't be read.
        EXPECT_EQ(rows.at("card/damaged.kdc"), std::vector<std::string>(7));
        EXPECT_EQ(rows.at("card/pic.dc2"), std::vector<std::string>(7));
        // The same report read again for its run half, as one call gives either half but not both.
        // Index 3 is the result, which shows that the damaged header did not stop the conversion.
        EXPECT_EQ(report_rows(dir / "r.csv").at("card/damaged.kdc")[3],
                  dry_run ? "would convert" : "converted");
    }
}

// --info describes the camera files and writes nothing else; with --report the same as CSV.
TEST(RescueRuns, InfoDescribesTheCameraFilesAndConvertsNothing) {
    TempDir dir;
    fs::create_directory(dir / "card");
    test_support::write_file(dir / "card/plain.kdc", camera_file(Camera::dc120_plain, 9));
    Bytes damaged = camera_file(Camera::dc120_plain, 4);
    damaged[4] = 0xFF;  // IFD0 far beyond the file
    test_support::write_file(dir / "card/damaged.kdc", damaged);
    test_support::write_file(dir / "card/pic.dc2", dc20(1));
    // No camera file, and it doesn't appear in the expected text below: files found in a folder
    // that no camera made are passed over in silence.
    test_support::write_file(dir / "card/notes.txt", Bytes{'h', 'i'});
    const auto before = tree_files(dir / "card");

    const ProgramRun run = rescue({"--info", "card"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output is compared, so order, column alignment and the empty line after each entry
    // count as well. The files come in byte order of their names. The damaged file has no Picture
    // line, while the DC20 file has one although it records no camera data.
    EXPECT_EQ(run.out,
              "card/damaged.kdc\n"
              "  Kind:         DC120 uncompressed\n"
              "  Size:         843328 bytes\n"
              "  Camera data:  none (the header is damaged)\n"
              "\n"
              "card/pic.dc2\n"
              "  Kind:         DC20\n"
              "  Size:         124928 bytes\n"
              "  Picture:      496 x 375\n"
              "  Camera data:  none (DC20 files record none)\n"
              "\n"
              "card/plain.kdc\n"
              "  Kind:         DC120 uncompressed\n"
              "  Size:         843328 bytes\n"
              "  Picture:      1280 x 960\n"
              "  Camera:       Kodak DC120 ZOOM Digital Camera\n"
              "  Taken:        1998-06-10 10:21:07\n"
              "  Exposure:     1/223 s\n"
              "  Aperture:     f/2.5\n"
              "  Focal length: 37 mm\n"
              "  Flash:        did not fire (auto)\n"
              "  Frame number: 10\n"
              "\n");
    EXPECT_TRUE(tree_files(dir / "card") == before);

    // A report named "-" goes to standard output in place of the readable text. The rows follow
    // the order of the arguments, so plain.kdc comes before pic.dc2 here, the reverse of the
    // folder walk above. The DC20 row fills the first five of twelve columns and leaves the seven
    // camera columns empty.
    const ProgramRun csv = rescue({"--info", "--report", "-", "card/plain.kdc", "card/pic.dc2"},
                                  dir.path());
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "path,kind,size,picture width,picture height,camera,taken,exposure,aperture,"
              "focal length,flash,frame number\n"
              "card/plain.kdc,DC120 uncompressed,843328,1280,960,Kodak DC120 ZOOM Digital Camera,"
              "1998-06-10 10:21:07,1/223 s,f/2.5,37 mm,did not fire (auto),10\n"
              "card/pic.dc2,DC20,124928,496,375,,,,,,,\n");
    const ProgramRun to_file = rescue({"--info", "--report", "info.csv", "card/plain.kdc", "card/pic.dc2"},
                                      dir.path());
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(text_of(test_support::read_file(dir / "info.csv")), csv.out);
    EXPECT_TRUE(tree_files(dir / "card") == before);
}

// Names and camera texts that begin like a spreadsheet formula get a single quote in the report
// and in --info's CSV; numbers (lengths, milliseconds, sizes) are left as they are.
TEST(RescueRuns, ReportCellsThatLookLikeFormulasAreNeutralised) {
    TempDir dir;
    // One name for each first character that matters: equals, plus, minus, at, tab and carriage
    // return.
    const std::vector<std::string> names{"=1+1.dc2", "+1.dc2", "-1.dc2", "@SUM(A1).dc2",
                                         "\tt.dc2", "\rr.dc2"};
    for (const std::string& name : names) test_support::write_file(dir / name, dc20(1));
    sample_files::KdcCamera other = sample_files::kdc_camera(2);
    other.model = "=2+2";  // an other Kodak camera by its make
    Bytes file = sample_files::kdc_tiff_header(other, 32867, 4000);
    file.resize(file.size() + 4000, 0x5A);
    fs::create_directory(dir / "cam");  // in a folder: named on the command line it would fail
    test_support::write_file(dir / "cam/other.kdc", file);
    // The "--" ends the options; without it "-1.dc2" would be read as an option. The report's name
    // sits at index 3, and the --info run below relies on that position.
    std::vector<std::string> args{"--format", "native", "--report", "r.csv", "--"};
    args.insert(args.end(), names.begin(), names.end());
    args.push_back("cam");

    const ProgramRun run = rescue(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string report = text_of(test_support::read_file(dir / "r.csv"));
    // Checked on the raw text because parsing takes the outer quotes away: such a cell gets the
    // single quote and is also enclosed in double quotes.
    EXPECT_NE(report.find("\n\"'=1+1.dc2\",DC20,\"'=1+1.tga\",converted,,"), std::string::npos)
        << report;
    const auto rows = parse_csv(report);
    // The header, one row per name, and the other Kodak camera's file in cam. Rows for arguments
    // come in the order given, so rows[i + 1] belongs to names[i].
    ASSERT_EQ(rows.size(), names.size() + 2) << report;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::vector<std::string>& row = rows[i + 1];
        ASSERT_EQ(row.size(), 14u);
        EXPECT_EQ(row[0], "'" + names[i]);
        EXPECT_EQ(row[2], "'" + names[i].substr(0, names[i].size() - 4) + ".tga");
        // The single quote belongs to the report only. On disk the picture has the plain name:
        // "=1+1.dc2" gives "=1+1.tga".
        EXPECT_TRUE(fs::exists(dir / (names[i].substr(0, names[i].size() - 4) + ".tga")));
        // milliseconds: digits, a point and three decimals
        EXPECT_EQ(row[5].find_first_not_of("0123456789."), std::string::npos) << row[5];
        // The distance from the point to the end counts the point itself: in "12.345" the size is
        // 6 and the point is at 2, which leaves 4, the point and three decimals.
        EXPECT_EQ(row[5].size() - row[5].find('.'), 4u) << row[5];
    }
    EXPECT_EQ(rows.back()[0], "cam/other.kdc");
    EXPECT_EQ(rows.back()[4], "'=2+2");  // the reason names the camera
    EXPECT_EQ(rows.back()[5], "0.000");
    EXPECT_EQ(rows.back()[6], "'=2+2");

    // Has to happen before --info is put in front, since that moves each argument up by one and
    // index 3 would then be the word --report.
    args[3] = "-";
    args.insert(args.begin(), "--info");
    const ProgramRun info = rescue(args, dir.path());
    EXPECT_EQ(info.status, 0) << info.err;
    const auto info_rows = parse_csv(info.out);
    ASSERT_EQ(info_rows.size(), names.size() + 2) << info.out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(info_rows[i + 1][0], "'" + names[i]);
        // Takes columns 1 to 4, kind, size, width and height. The size and the picture's measures
        // must come out as bare numbers, with no quote put before them.
        EXPECT_EQ(std::vector<std::string>(info_rows[i + 1].begin() + 1, info_rows[i + 1].begin() + 5),
                  (std::vector<std::string>{"DC20", "124928", "496", "375"}));
    }
    EXPECT_EQ(info_rows.back()[5], "'=2+2");
}

// Another Kodak camera's .kdc file is named with its model in the summary and the report, not
// converted; named on the command line it is a clear message and status 1. --info shows it.
TEST(RescueRuns, OtherKodakCamerasAreNamedNotConverted) {
    TempDir dir;
    fs::create_directory(dir / "card");
    sample_files::KdcCamera dc210 = sample_files::kdc_camera(2);
    dc210.model = "KODAK DC210 ZOOM DIGITAL CAMERA";
    Bytes file = sample_files::kdc_tiff_header(dc210, 32867, 4000);
    // The header is followed by 4000 filler bytes, the same length it was given above, so the file
    // is as long as its header says. The picture data is never decoded; the model in the header
    // decides.
    file.resize(file.size() + 4000, 0x5A);
    test_support::write_file(dir / "card/DC210_1.KDC", file);
    test_support::write_file(dir / "card/pic.dc2", dc20(1));

    const ProgramRun run = rescue({"--format", "native", "--report", "r.csv", "card"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(summary_count(run.out, "Converted:"), 1) << run.out;
    EXPECT_EQ(summary_count(run.out, "Not camera files:"), 0) << run.out;
    EXPECT_EQ(summary_count(run.out, "Other Kodak cameras:"), 1) << run.out;
    EXPECT_NE(run.out.find("\nOther Kodak cameras (not converted):\n"
                           "  card/DC210_1.KDC: KODAK DC210 ZOOM DIGITAL CAMERA\n"),
              std::string::npos)
        << run.out;
    // The model stands in the reason column, the output is empty and the time is zero, as no
    // conversion was tried. The camera half of the same row names the model again.
    EXPECT_EQ(report_rows(dir / "r.csv").at("card/DC210_1.KDC"),
              (std::vector<std::string>{"card/DC210_1.KDC", "other Kodak camera", "", "not converted",
                                        "KODAK DC210 ZOOM DIGITAL CAMERA", "0.000"}));
    EXPECT_EQ(report_rows(dir / "r.csv", true).at("card/DC210_1.KDC")[0],
              "KODAK DC210 ZOOM DIGITAL CAMERA");
    EXPECT_EQ(names_containing(dir / "card", "DC210_1.").size(), 1u);  // nothing written for it

    // The same file that left the status at 0 when found in a folder makes it 1 when named: it was
    // asked for and can't be delivered.
    const ProgramRun named = rescue({"card/DC210_1.KDC", "card/pic.dc2"}, dir.path());
    EXPECT_EQ(named.status, 1) << named.out << named.err;
    EXPECT_NE(named.out.find("  card/DC210_1.KDC: KODAK DC210 ZOOM DIGITAL CAMERA (named on "
                             "the command line: only DC20, DC120, DC50 and DC40 files can be converted)\n"),
              std::string::npos)
        << named.out;

    // Describing the file is all --info is asked for, so here even a named file of another camera
    // ends with status 0.
    const ProgramRun info = rescue({"--info", "card/DC210_1.KDC"}, dir.path());
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  Kind:         other Kodak camera\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  Camera:       KODAK DC210 ZOOM DIGITAL CAMERA\n"),
              std::string::npos)
        << info.out;
}

// DC50 and DC40 files are converted like the others: their kind in the summary, the report and
// --info, their 756 x 504 picture as PNG (BMP with --format native); a damaged one fails with
// its reason and gets no picture.
TEST(RescueRuns, Dc50AndDc40FilesAreConverted) {
    TempDir dir;
    fs::create_directory(dir / "card");
    const Bytes dc50 = sample_files::make_dc50(1);
    test_support::write_file(dir / "card/DC50_1.KDC", dc50);
    test_support::write_file(dir / "card/dc40.kdc", sample_files::make_dc40(2));
    // Cut short in its last band: converted, flagged; cut in its first band: no picture.
    test_support::write_file(dir / "card/cut.kdc", Bytes(dc50.begin(), dc50.end() - 1));
    // 100 bytes past the start of the picture data: the header is whole and the file is known as a
    // DC50 file, but not even the first band can be decoded.
    const auto first_band = std::ptrdiff_t(conversion::radc::dc50_data_offset + 100);
    test_support::write_file(dir / "card/stub.kdc", Bytes(dc50.begin(), dc50.begin() + first_band));
    test_support::write_file(dir / "card/pic.dc2", dc20(1));

    const ProgramRun run = rescue({"--report", "r.csv", "card"}, dir.path());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The file cut short is counted twice over: among the four converted, as one of the two DC50
    // files, and again as the one incomplete picture. Only stub.kdc is a failure, and it alone
    // makes the status 1.
    EXPECT_NE(run.out.find("Converted:           4 (DC20 1, DC120 uncompressed 0, DC120 compressed 0, "
                           "DC50 2, DC40 1)\nIncomplete pictures: 1\n"),
              std::string::npos)
        << run.out;
    // One lost byte costs the whole last band: rows 492 to 503, the last 12 of the 504.
    EXPECT_NE(run.out.find("\nIncomplete pictures (the missing part is plain grey):\n"
                           "  card/cut.kdc: rows 492 to 503 missing\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  card/stub.kdc: damaged DC50 picture (the data ends in band 1 of 128)\n"),
              std::string::npos)
        << run.out;
    const auto rows = report_rows(dir / "r.csv");
    // The time differs from run to run, so the row's own value is put into the expected row; the
    // other five cells are what is really compared.
    EXPECT_EQ(rows.at("card/DC50_1.KDC"),
              (std::vector<std::string>{"card/DC50_1.KDC", "DC50", "card/DC50_1.png", "converted", "",
                                        rows.at("card/DC50_1.KDC")[5]}));
    EXPECT_EQ(rows.at("card/dc40.kdc")[1], "DC40");
    EXPECT_EQ(rows.at("card/dc40.kdc")[3], "converted");
    EXPECT_EQ(rows.at("card/cut.kdc")[3], "converted");
    EXPECT_EQ(rows.at("card/stub.kdc")[3], "failed");
    EXPECT_EQ(report_rows(dir / "r.csv", true).at("card/DC50_1.KDC")[0],
              "Kodak Digital Science DC50 Zoom Camera");
    EXPECT_TRUE(fs::exists(dir / "card/cut.png"));
    EXPECT_FALSE(fs::exists(dir / "card/stub.png"));
    // The PNG's size from its header chunk.
    const Bytes png = test_support::read_file(dir / "card/DC50_1.png");
    ASSERT_GT(png.size(), 24u);
    // A PNG begins with an 8-byte signature, then the header chunk's length and type of 4 bytes
    // each, so the width starts at byte 16 and the height at byte 20, most significant byte first.
    // 0x02F4 is 756 and 0x01F8 is 504.
    EXPECT_EQ((std::vector<std::uint8_t>(png.begin() + 16, png.begin() + 24)),
              (std::vector<std::uint8_t>{0, 0, 0x02, 0xF4, 0, 0, 0x01, 0xF8}));

    const ProgramRun native = rescue({"--format", "native", "--out", "n", "card/dc40.kdc"}, dir.path());
    EXPECT_EQ(native.status, 0) << native.out << native.err;
    // A 54-byte header and then three bytes per pixel. A row is 756 * 3 = 2268 bytes, a multiple
    // of 4, so the BMP needs no padding at the row ends and the file has 1143126 bytes.
    EXPECT_EQ(fs::file_size(dir / "n/dc40.bmp"), 54u + 756 * 3 * 504);

    const ProgramRun info = rescue({"--info", "card/DC50_1.KDC", "card/dc40.kdc"}, dir.path());
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("DC50_1.KDC\n  Kind:         DC50\n  Size:         " +
                            std::to_string(dc50.size()) + " bytes\n  Picture:      756 x 504\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("  Kind:         DC40\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  Camera:       Digital Camera 40\n"), std::string::npos) << info.out;
}

// Seven files that end in different ways: two are converted, one of them cut short, four are no
// camera files, and one has a camera file's name but no data. The summary counts, the report rows
// and the files on disk must agree on that. None of it is a failure, so the status is 0.
TEST(RescueRuns, EveryFileIsClassifiedAndReported) {
    TempDir dir;
    const fs::path a = dir / "a";
    fs::create_directories(a / "sub");
    Bytes other_kdc(20000, 0);  // no camera's .kdc
    Bytes type3 = camera_file(Camera::dc120_plain, 1);
    type3[sample_files::kdc_compression_type_offset] = 3;
    Bytes truncated = dc20(1);
    truncated.resize(100000);
    const std::vector<std::pair<std::string, Bytes>> files{
        {"notes, \"draft\".txt", Bytes{'h', 'i'}},
        {"floppy.img", Bytes(1474560, 0)},  // a disk image
        {"other.kdc", other_kdc},
        {"sub/type3.KDC", type3},
        {"sub/cut.dc2", truncated},
        {"sub/empty.CMT", Bytes{}},
        {"sub/good.dc2", dc20(5)},
    };
    for (const auto& [name, bytes] : files) test_support::write_file(a / name, bytes);
    const ProgramRun run = rescue({"--report", "report.csv", "--format", "native", "a"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;  // a file cut short is no failure
    EXPECT_EQ(summary_count(run.out, "Converted:"), 2) << run.out;
    // Not an eighth file: cut.dc2 is already among the two converted, so the counts 2, 4 and 1
    // make up the seven.
    EXPECT_EQ(summary_count(run.out, "Incomplete pictures:"), 1) << run.out;
    EXPECT_EQ(summary_count(run.out, "Not camera files:"), 4);
    EXPECT_EQ(summary_count(run.out, "No picture data:"), 1);
    EXPECT_EQ(summary_count(run.out, "Failed:"), 0);
    EXPECT_NE(run.out.find("\nIncomplete pictures (the missing part is plain grey):\n"
                           "  a/sub/cut.dc2: rows 297 to 374 missing\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  a/sub/empty.CMT: cut short (0 bytes), before the first row\n"),
              std::string::npos) << run.out;

    const auto rows = report_rows(dir / "report.csv");
    ASSERT_EQ(rows.size(), files.size());
    using Row = std::vector<std::string>;
    // The time can't be predicted, so it is only checked to be a number, which std::stod shows by
    // not throwing, and then dropped. It is the last cell because report_rows leaves the camera
    // columns out here.
    auto without_time = [&](const std::string& path) {
        Row row = rows.at(path);
        EXPECT_NO_THROW(static_cast<void>(std::stod(row.back()))) << path;
        row.pop_back();
        return row;
    };
    EXPECT_EQ(without_time("a/notes, \"draft\".txt"),
              (Row{"a/notes, \"draft\".txt", "", "", "not a camera file", ""}));
    EXPECT_EQ(without_time("a/floppy.img"),
              (Row{"a/floppy.img", "", "", "not a camera file",
                   "1474560 bytes, longer than any DC20 layout"}));
    EXPECT_EQ(without_time("a/other.kdc"),
              (Row{"a/other.kdc", "", "", "not a camera file", "not a DC120 file"}));
    EXPECT_EQ(without_time("a/sub/type3.KDC"),
              (Row{"a/sub/type3.KDC", "", "", "not a camera file", "DC120 file of compression type 3"}));
    EXPECT_EQ(without_time("a/sub/cut.dc2"),
              (Row{"a/sub/cut.dc2", "DC20", "a/sub/cut.tga", "converted",
                   "cut short (100000 bytes), read as the 124928-byte layout"}));
    EXPECT_EQ(without_time("a/sub/empty.CMT"),
              (Row{"a/sub/empty.CMT", "DC20", "", "cut short", "cut short (0 bytes), before the first row"}));
    EXPECT_EQ(without_time("a/sub/good.dc2"),
              (Row{"a/sub/good.dc2", "DC20", "a/sub/good.tga", "converted", ""}));
    // The quoting as written: a field with a comma or quote is quoted, inner quotes doubled.
    const std::string raw = text_of(test_support::read_file(dir / "report.csv"));
    // After the time come eight empty cells, the seven camera columns and "missing", so that a
    // file that is no camera file still has all 14 columns.
    EXPECT_NE(raw.find("\n\"a/notes, \"\"draft\"\".txt\",,,not a camera file,,0.000,,,,,,,,\n"),
              std::string::npos) << raw;
    // Rows in walk order: byte order of the names, folders where they sort.
    std::vector<std::string> order;
    // Parsed again from the raw text because the map from report_rows sorts by path itself and
    // could not show the order in which the rows were written.
    for (const auto& row : parse_csv(raw)) order.push_back(row[0]);
    EXPECT_EQ(order, (std::vector<std::string>{"path", "a/floppy.img", "a/notes, \"draft\".txt",
                                               "a/other.kdc", "a/sub/cut.dc2", "a/sub/empty.CMT",
                                               "a/sub/good.dc2", "a/sub/type3.KDC"}));
    // Nothing but the two pictures and the report was written.
    EXPECT_EQ(tree_files(dir.path()).size(), files.size() + 3);
}

// A file or folder that can't be opened is reported with the system's reason and the work goes on.
// Root may read files whatever their permissions, so the program is run without root's rights;
// where that isn't possible the test is skipped, since nothing would fail.
TEST(RescueRuns, UnreadableFilesAndFoldersFailAndTheRestIsConverted) {
    TempDir dir;
    test_support::write_file(dir / "good.dc2", dc20(1));
    test_support::write_file(dir / "locked.dc2", dc20(2));
    test_support::write_file(dir / "locked.kdc", camera_file(Camera::dc120_jpeg, 2));
    fs::create_directory(dir / "closed");
    test_support::write_file(dir / "closed/inside.dc2", dc20(3));
    // The permissions are taken away last, as nothing could be written into the closed folder
    // afterwards.
    fs::permissions(dir / "locked.dc2", fs::perms::none);
    fs::permissions(dir / "locked.kdc", fs::perms::none);
    fs::permissions(dir / "closed", fs::perms::none);
    bool available = true;
    const ProgramRun run =
        faults::run_unprivileged(rescue_bin, {"--format", "native", "."}, dir, available);
    if (!available) GTEST_SKIP() << "no way to run without root's rights";
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("  ./closed: can't read folder (Permission denied)\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  ./locked.dc2: unreadable (Permission denied)\n"), std::string::npos);
    EXPECT_NE(run.out.find("  ./locked.kdc: unreadable (Permission denied)\n"), std::string::npos);
    // The two locked files and the closed folder. inside.dc2 can't be counted, because the folder
    // that would give its name can't be listed.
    EXPECT_EQ(summary_count(run.out, "Failed:"), 3);
    EXPECT_TRUE(fs::exists(dir / "good.tga"));
    EXPECT_FALSE(fs::exists(dir / "locked.tga"));
    EXPECT_TRUE(names_containing(dir.path(), ".part").empty());
}

// When a folder takes no new files, the summary gives one line with a count in place of one line
// per picture, while the report still has a row with the reason for each file.
TEST(RescueRuns, AFolderThatCannotBeWrittenIsNamedOnce) {
    TempDir dir;
    fs::create_directory(dir / "ro");
    test_support::write_file(dir / "ro/pic.dc2", dc20(1));
    test_support::write_file(dir / "ro/two.dc2", dc20(2));
    test_support::write_file(dir / "ro/three.kdc", camera_file(Camera::dc120_plain, 2));
    // Read and search rights stay for everybody, so the camera files can be listed and read; only
    // creating a picture in the folder fails.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    bool available = true;
    const ProgramRun run =
        faults::run_unprivileged(rescue_bin, {"--report", "r.csv", "ro"}, dir, available);
    if (!available) GTEST_SKIP() << "no way to run without root's rights";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(summary_count(run.out, "Failed:"), 3) << run.out;
    EXPECT_NE(run.out.find("Folders where no picture can be written (give --out DIR to write the "
                           "pictures elsewhere):\n  ro: can't write in the folder (Permission "
                           "denied), 3 files\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("ro/pic.dc2"), std::string::npos) << "a line per file: " << run.out;
    EXPECT_EQ(report_rows(dir / "r.csv").at("ro/two.dc2")[4],
              "can't write in the folder (Permission denied)");
    // With --out the same files are rescued.
    const ProgramRun elsewhere =
        faults::run_unprivileged(rescue_bin, {"--out", "rescued", "ro"}, dir, available);
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.out << elsewhere.err;
    EXPECT_EQ(summary_count(elsewhere.out, "Converted:"), 3) << elsewhere.out;
}

// Links to folders are reported but not entered, which keeps the walk finite, while a link to a
// file is followed to the camera file it leads to. Links that lead to no file are failures if
// their names are those of camera files.
TEST(RescueRuns, LinksToFoldersAreNotFollowedAndLoopsEnd) {
    TempDir dir;
    fs::create_directories(dir / "a/b");
    test_support::write_file(dir / "a/b/pic.dc2", dc20(1));
    fs::create_directory_symlink("..", dir / "a/b/up");       // a loop
    fs::create_directory_symlink("../a", dir / "a/b/again");  // another way in
    fs::create_symlink("b/pic.dc2", dir / "a/linked.dc2");    // a link to a file is that file
    fs::create_symlink("../c/other.dc2", dir / "a/elsewhere.dc2");
    fs::create_directory(dir / "c");
    test_support::write_file(dir / "c/other.dc2", dc20(2));
    const ProgramRun run = rescue({"--format=native", "--report", "r.csv", "a"}, dir.path(), 30);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // a/b/pic.dc2 is one, and a/elsewhere.dc2 the other, though its target lies in c, outside the
    // folder given. a/linked.dc2 leads to a file already converted, so it adds neither a picture
    // nor a row.
    EXPECT_EQ(summary_count(run.out, "Converted:"), 2) << run.out;
    const auto rows = report_rows(dir / "r.csv");
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.at("a/b/up")[4], "link to a folder, not followed");
    // One camera file gives one picture, by whichever names it is reached: b/pic.dc2 comes first.
    EXPECT_EQ(rows.count("a/linked.dc2"), 0u);
    EXPECT_FALSE(fs::exists(dir / "a/linked.tga"));
    // The picture lies beside the link and has the link's name, but is made from the target's
    // bytes.
    EXPECT_TRUE(test_support::read_file(dir / "a/elsewhere.tga") ==
                single_program_output(Camera::dc20, dc20(2)));
    EXPECT_TRUE(fs::is_symlink(dir / "a/linked.dc2"));

    // A dangling link or a link loop with a camera file's name is a failure that says which.
    fs::create_symlink("nowhere.dc2", dir / "a/gone.dc2");
    fs::create_symlink("loop.dc2", dir / "a/loop.dc2");
    // The same two links, first found while walking the folder and then named. Unlike a file of
    // another camera, a broken link sets the status to 1 both ways, with the same message.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a"}, std::vector<std::string>{"a/gone.dc2", "a/loop.dc2"}}) {
        const ProgramRun broken = rescue(args, dir.path(), 30);
        EXPECT_EQ(broken.status, 1);
        EXPECT_NE(broken.out.find("  a/gone.dc2: can't read (dangling link)\n"), std::string::npos)
            << broken.out;
        EXPECT_NE(broken.out.find("  a/loop.dc2: can't read (link loop)\n"), std::string::npos)
            << broken.out;
    }
    // --info shows such a link as what it is: a kind by its name and no picture (it used to say
    // 0 bytes, a 496 x 375 picture).
    const ProgramRun info = rescue({"--info", "a/gone.dc2"}, dir.path());
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, "a/gone.dc2\n"
                        "  Kind:         DC20 (by its name)\n"
                        "  Note:         can't read (dangling link)\n"
                        "\n");
    // In the CSV the cells from size onwards are empty, not 0, so that a file that couldn't be
    // read isn't taken for an empty one.
    const ProgramRun csv = rescue({"--info", "--report", "-", "a/gone.dc2"}, dir.path());
    EXPECT_EQ(csv.status, 1);
    EXPECT_NE(csv.out.find("\na/gone.dc2,DC20 (by its name),,,,,,,,,,\n"), std::string::npos) << csv.out;
}

// Opening a FIFO for reading waits until something opens it for writing, and here nothing does.
// The program must therefore find out what the file is before it opens it in the usual way, or it
// would stand still for good.
TEST(RescueRuns, AFifoNamedLikeACameraFileIsSkippedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pic.dc2").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "pic2.kdc").c_str(), 0644), 0);
    test_support::write_file(dir / "real.dc2", dc20(1));
    // In a folder, and named as an argument.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"."}, std::vector<std::string>{"pic.dc2", "pic2.kdc"}}) {
        const ProgramRun run = rescue(args, dir.path(), 20);
        // 137 would mean it hung and was killed; named, they were asked for and can't be had.
        EXPECT_EQ(run.status, args.size() == 1 ? 0 : 1) << run.out << run.err;
        EXPECT_EQ(summary_count(run.out, "Not camera files:"), 2) << run.out;
    }
    EXPECT_FALSE(fs::exists(dir / "pic.tga"));
    EXPECT_FALSE(fs::exists(dir / "pic2.bmp"));
}

TEST(RescueRuns, DryRunWritesNothingButTheReport) {
    TempDir dir;
    fs::create_directories(dir / "a/b");
    test_support::write_file(dir / "a/one.dc2", dc20(1));
    test_support::write_file(dir / "a/b/two.kdc", camera_file(Camera::dc120_plain, 2));
    // Covers the whole temporary folder, not only a, so a stray file beside the sources would show
    // too.
    const auto before = tree_files(dir.path());
    const ProgramRun run =
        rescue({"--dry-run", "--format", "native", "--out", "out", "--report", "plan.csv", "a"},
               dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(summary_count(run.out, "Would convert:"), 2) << run.out;
    EXPECT_FALSE(fs::exists(dir / "out"));
    auto after = tree_files(dir.path());
    const auto rows = report_rows(dir / "plan.csv");
    EXPECT_EQ(rows.at("a/b/two.kdc")[2], "out/a/b/two.bmp");  // the argument keeps its name
    EXPECT_EQ(rows.at("a/b/two.kdc")[3], "would convert");
    // The report is the one file a dry run may write. With it taken out, the tree must equal the
    // one before, names and bytes.
    after.erase("plan.csv");
    EXPECT_TRUE(after == before);
}

// Writes to /dev/full fail as they do on a full disk. The conversion itself goes well, so the
// status of 1 comes from the lost summary alone, and the message about it has to go to standard
// error.
TEST(RescueRuns, ASummaryThatCannotBeWrittenIsAFailure) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    test_support::write_file(dir / "pic.dc2", dc20(1));
    // Standard output on a full device: every write of the summary fails.
    const ProgramRun run = faults::run_with_setup(rescue_bin, {"--report", "r.csv", "--png", "."},
                                                  dir.str(), [] {
                                                      // Puts the full device in place of standard output,
                                                      // descriptor 1, and closes the spare descriptor. If
                                                      // the device can't be opened, _exit ends the process
                                                      // at once with 125, a status the check below doesn't
                                                      // take for the expected 1.
                                                      const int full = open("/dev/full", O_WRONLY);
                                                      if (full < 0) _exit(125);
                                                      dup2(full, 1);
                                                      close(full);
                                                  });
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("camera-rescue: can't write the summary to standard output"),
              std::string::npos)
        << run.err;
    // The pictures and the report are whole all the same.
    EXPECT_TRUE(fs::exists(dir / "pic.png"));
    EXPECT_EQ(report_rows(dir / "r.csv").count("./pic.dc2"), 1u);
}

// The statuses are 0 for success, 1 when something asked for could not be done, and 2 for a
// command line that makes no sense. The table covers 0 and 2; the runs after it, whose order
// matters, cover 1 and the reruns.
TEST(RescueRuns, ExitStatusesAndUsageErrors) {
    TempDir dir;
    test_support::write_file(dir / "pic.dc2", dc20(1));
    struct Usage {
        std::vector<std::string> args;
        int status;
        std::string says;  // on standard output for 0, on standard error for 2
    };
    // Besides wrong values the table fixes how options are read: "-qj0" is -q and -j with its
    // value attached, options may follow the paths, "--vers" is enough for --version, and "--f" is
    // ambiguous because --force and --format both begin so. PIC.TGA shows that names are compared
    // ignoring letter case.
    const std::vector<Usage> cases{
        {{}, 2, "no file or folder given"},
        {{"--bogus", "."}, 2, "unknown option --bogus"},
        {{"-x", "."}, 2, "unknown option -x"},
        {{"-j", "0", "."}, 2, "-j: '0' is not a number of workers"},
        {{"--jobs=two", "."}, 2, "--jobs: 'two' is not a number of workers"},
        {{"-qj0", "."}, 2, "-j: '0' is not a number of workers"},
        {{".", "-j"}, 2, "option -j needs a value"},
        {{".", "--out"}, 2, "option --out needs a value"},
        {{".", "-o"}, 2, "option -o needs a value"},
        {{"--f", "."}, 2, "option --f is ambiguous"},
        {{"--force=yes", "."}, 2, "option --force takes no value"},
        {{"--format", "gif", "."}, 2, "--format: 'gif' is not a picture format (png, jpeg or native)"},
        {{"--quality", "101", "--format", "jpeg", "."}, 2, "--quality: '101' is not a JPEG quality from 1 to 100"},
        {{"--quality", "0", "--format", "jpeg", "."}, 2, "--quality: '0' is not a JPEG quality from 1 to 100"},
        {{"--format", "jpeg", "--quality=9x", "."}, 2, "--quality: '9x' is not a JPEG quality from 1 to 100"},
        {{"--format", "jpeg", "--quality", "", "."}, 2, "--quality: '' is not a JPEG quality from 1 to 100"},
        {{"--quality", "80", "."}, 2, "--quality is for JPEG pictures: give --format jpeg too"},
        {{"--camera-date", "yes", "."}, 2, "--camera-date: 'yes' is neither keep nor leave-out"},
        {{"--report", "pic.dc2", "."}, 2, "--report: 'pic.dc2' is the name of a camera file"},
        {{"--report=PIC.TGA", "."}, 2, "--report: 'PIC.TGA' is the name of a camera file"},
        {{"--dc20", "pic.dc2", "."}, 2, "--dc20: 'pic.dc2' is not one of pelgrane's picture options"},
        {{"--dc20", "-a", "."}, 2, "--dc20: '-a' is not one of pelgrane's picture options"},
        {{"--out", "", "."}, 2, "--out: the folder name is empty"},
        {{"--help"}, 0, "Usage: camera-rescue [options] PATH..."},
        {{"-h"}, 0, "Usage: camera-rescue [options] PATH..."},
        {{"--version"}, 0, "camera-rescue 1.0"},
        {{"-V"}, 0, "camera-rescue 1.0"},
        {{"--vers"}, 0, "camera-rescue 1.0"},
    };
    for (const Usage& u : cases) {
        // The arguments joined by spaces, so that a failure in the loop says which case it belongs
        // to.
        std::string shown;
        for (const auto& a : u.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const ProgramRun run = rescue(u.args, dir.path());
        EXPECT_EQ(run.status, u.status);
        EXPECT_NE((u.status == 0 ? run.out : run.err).find(u.says), std::string::npos)
            << run.out << run.err;
        if (u.status == 2) {
            EXPECT_NE(run.err.find("Try 'camera-rescue --help'"), std::string::npos);
        }
    }
    // Many of the rejected command lines named ".", where pic.dc2 lies. No picture of it may
    // exist, as a usage error has to be found before any conversion starts.
    EXPECT_FALSE(fs::exists(dir / "pic.tga"));
    EXPECT_FALSE(fs::exists(dir / "pic.png"));
    EXPECT_EQ(test_support::read_file(dir / "pic.dc2"), dc20(1));
    // A missing path is a failure (1); a report that can't be written too.
    EXPECT_EQ(rescue({"missing"}, dir.path()).status, 1);
    // The report fails but the pictures are still made: this run converts pic.dc2, and the runs
    // below find its picture there.
    const ProgramRun no_report = rescue({"--report", "no/such/folder/r.csv", "."}, dir.path());
    EXPECT_EQ(no_report.status, 1);
    EXPECT_NE(no_report.err.find("can't write the report no/such/folder/r.csv"), std::string::npos);
    EXPECT_EQ(rescue({"."}, dir.path()).status, 0);  // already converted by the run before

    // --png in a build without PNG output is a usage error, before anything is written.
    const ProgramRun png = rescue({"--png", "."}, dir.path());
    if (conversion::png_available()) {
        EXPECT_EQ(png.status, 0);
        // The earlier runs without --format have already made pic.png, as PNG is what they write
        // in a build that has it. Asking for it outright therefore finds it done and converts
        // nothing.
        EXPECT_EQ(summary_count(png.out, "Already converted:"), 1) << png.out;
        EXPECT_TRUE(fs::exists(dir / "pic.png"));
    } else {
        EXPECT_EQ(png.status, 2);
        EXPECT_NE(png.err.find("--png: this build has no PNG output"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "pic.png"));
    }
}

}  // namespace
