// camera-rescue under attack and at its limits: a report named like a camera file or picture, links
// that appear at output names while the run goes on, every ending signal at random moments at any
// number of workers, names near the path limit, failed writes of --help and --version, an output
// folder inside the archive, names with control characters. After each: no input changed, no
// temporary file left, every picture whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "../faults/fault_support.hpp"
#include "noise.hpp"
#include "rescue_fixtures.hpp"

namespace {

using namespace rescue_tests;

std::string numbered(const char* stem, int i, const char* extension) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%03d%s", stem, i, extension);
    return name;
}

// `count` DC20 files in `folder`, copies of one (hard links would be one camera file).
void dc20_files(const fs::path& folder, int count, const Bytes& raw) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) test_support::write_file(folder / numbered("f", i, ".dc2"), raw);
}

// What every run must leave: each input as it was, no temporary file, each Targa whole.
void expect_intact(const fs::path& root, const Bytes& raw, const Bytes& picture) {
    for (const auto& [name, bytes] : tree_files(root)) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::path(name).filename().string().ends_with(".part")) << "temporary left";
        if (name.ends_with(".dc2")) {
            EXPECT_TRUE(bytes == raw) << "an input changed";
        }
        if (name.ends_with(".tga")) {
            EXPECT_TRUE(bytes == picture) << "a picture is not whole";
        }
    }
}

// ---- Names the report must never take ----------------------------------------------------------

TEST(RescueFaults, TheReportNeverReplacesACameraFileOrAPicture) {
    TempDir dir;
    const Bytes raw = camera_file(Camera::dc20, 1);
    fs::create_directory(dir / "c");
    test_support::write_file(dir / "c/pic_full.dc2", raw);
    ASSERT_EQ(rescue({"--format", "native", "c"}, dir.path()).status, 0);
    const auto before = tree_files(dir.path());
    fs::create_symlink("c/pic_full.dc2", dir / "r.csv");  // a link that leads to an input
    for (const std::string name : {"c/pic_full.dc2", "c/pic_full.tga", "c/pic_full.PNG", "r.csv"}) {
        SCOPED_TRACE(name);
        const ProgramRun run = rescue({"--force", "--report", name, "c"}, dir.path());
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find("is the name of a camera file or a picture"), std::string::npos)
            << run.err;
        EXPECT_TRUE(tree_files(dir.path()) == before);
    }
    fs::remove(dir / "r.csv");

    // A report inside the archive: neither its temporary file nor the report itself is a row.
    for (int run_number = 0; run_number < 2; ++run_number) {
        const ProgramRun run = rescue({"--report", "c/r.csv", "c"}, dir.path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(summary_count(run.out, "Not camera files:"), 0) << run.out;
        const auto rows = parse_csv(text_of(test_support::read_file(dir / "c/r.csv")));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1][0], "c/pic_full.dc2");
    }
}

// ---- --report - -------------------------------------------------------------------------------

TEST(RescueFaults, AReportOnStandardOutputPutsTheSummaryOnStandardError) {
    TempDir dir;
    test_support::write_file(dir / "pic.dc2", camera_file(Camera::dc20, 1));
    const ProgramRun run = rescue({"--report", "-", "pic.dc2"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const auto rows = parse_csv(run.out);
    ASSERT_EQ(rows.size(), 2u) << run.out;
    EXPECT_EQ(rows[0][0], "path");
    EXPECT_EQ(rows[1][0], "pic.dc2");
    EXPECT_EQ(summary_count(run.err, "Converted:"), 1) << run.err;
    EXPECT_FALSE(fs::exists(dir / "-"));
}

// A report that can't be written (a missing folder, a device, a folder without the right to
// write, a closed standard output) ends the run before anything is converted or made.
TEST(RescueFaults, AReportThatCannotBeWrittenStopsTheRunBeforeAnyConversion) {
    struct Case {
        const char* name;
        const char* report;
        const char* reason;
        bool unprivileged = false;
        std::function<void()> setup = [] {};
    };
    const std::vector<Case> cases{
        {"a missing folder", "missing/r.csv", "(No such file or directory)"},
        {"a device", "/dev/full", "(not a regular file)"},
        {"a folder without the right to write", "ro/r.csv", "(Permission denied)", true},
        {"a closed standard output", "-", "to standard output (it is closed)", false,
         [] { close(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dc20_files(dir / "card", 20, camera_file(Camera::dc20, 1));
        fs::create_directory(dir / "ro");
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        const auto before = faults::snapshot(dir.path());
        const std::vector<std::string> args{"-j2", "--report", c.report, "--out", "out", "card"};
        bool available = true;
        const ProgramRun run =
            c.unprivileged ? faults::run_unprivileged(rescue_bin, args, dir, available)
                           : faults::run_with_setup(rescue_bin, args, dir.str(), c.setup);
        if (!available) continue;  // no way to run without rights here
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("camera-rescue: can't write the report ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(std::string(c.reason) + "; nothing converted\n"), std::string::npos)
            << run.err;
        EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())),
                  std::vector<std::string>{});
    }
}

// ---- Links that appear at output names during the run ------------------------------------------

TEST(RescueFaults, ALinkThatAppearsAtAnOutputNameIsNeverWrittenThrough) {
    const Bytes raw = camera_file(Camera::dc20, 2);
    const Bytes picture = single_program_output(Camera::dc20, raw);
    for (const std::string force : {"", "--force"}) {
        SCOPED_TRACE(force.empty() ? "new pictures" : "--force over whole pictures");
        TempDir dir;
        constexpr int files = 200;
        dc20_files(dir / "card", files, raw);
        if (!force.empty()) {
            ASSERT_EQ(rescue({"--format", "native", "card"}, dir.path()).status, 0);
        }
        std::vector<std::string> args{"-j2", "--format", "native", "card"};
        if (!force.empty()) args.insert(args.begin(), force);
        const pid_t pid = faults::spawn(rescue_bin, args, dir.str());
        // From the end of the archive backwards, so that some links come before the walk and
        // some after it: fNNN.tga -> fNNN.dc2, each in place of whatever the run wrote there.
        for (int i = files - 1; i >= 0; --i) {
            const fs::path link = dir / "card" / numbered("f", i, ".tga");
            const std::string temporary = link.string() + ".link";
            if (symlink(numbered("f", i, ".dc2").c_str(), temporary.c_str()) == 0 &&
                std::rename(temporary.c_str(), link.c_str()) != 0)
                fs::remove(temporary);
        }
        const int status = faults::wait_status(pid);
        EXPECT_TRUE(status == 0 || status == 1) << status;
        expect_intact(dir / "card", raw, picture);
        for (int i = 0; i < files; ++i) {
            const fs::path input = dir / "card" / numbered("f", i, ".dc2");
            EXPECT_FALSE(fs::is_symlink(input));
        }
    }
}

// ---- Every ending signal, at random moments, at any number of workers --------------------------

struct SignalCase {
    const char* name;
    std::vector<int> signals;  // sent one after another
};

TEST(RescueFaults, EveryEndingSignalLeavesNoTemporaryAndOnlyWholePictures) {
    const Bytes raw = camera_file(Camera::dc20, 3);
    const Bytes picture = single_program_output(Camera::dc20, raw);
    const std::vector<SignalCase> cases{
        {"SIGINT", {SIGINT}},           {"SIGINT twice", {SIGINT, SIGINT}},
        {"SIGTERM twice", {SIGTERM, SIGTERM}}, {"SIGINT then SIGHUP", {SIGINT, SIGHUP}},
        {"SIGHUP", {SIGHUP}},           {"SIGQUIT", {SIGQUIT}},
        {"SIGUSR1", {SIGUSR1}},         {"SIGALRM", {SIGALRM}},
    };
    test_support::Noise noise(20261217u);
    for (const int jobs : {1, 2, 16}) {
        for (const SignalCase& c : cases) {
            for (int repeat = 0; repeat < 2; ++repeat) {
                const int delay_ms = noise.below(250);
                SCOPED_TRACE(std::string(c.name) + ", -j" + std::to_string(jobs) + ", after " +
                             std::to_string(delay_ms) + " ms");
                TempDir dir;
                dc20_files(dir / "card/a", 60, raw);
                dc20_files(dir / "card/b", 60, raw);
                const pid_t pid = faults::spawn(
                    rescue_bin,
                    {"-j" + std::to_string(jobs), "--format", "native", "--report", "card/r.csv",
                     "card"},
                    dir.str(), [] {
                        const rlimit no_core{0, 0};  // SIGQUIT would leave a core file
                        setrlimit(RLIMIT_CORE, &no_core);
                    });
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                for (const int s : c.signals) {
                    kill(pid, s);
                    std::this_thread::sleep_for(std::chrono::milliseconds(noise.below(3)));
                }
                const int status = faults::wait_status(pid);
                // Ended by one of the signals, or done before the first arrived.
                EXPECT_TRUE(status == 0 || std::any_of(c.signals.begin(), c.signals.end(),
                                                       [&](int s) { return status == 128 + s; }))
                    << status;
                expect_intact(dir / "card", raw, picture);
                EXPECT_TRUE(names_containing(dir.path(), ".part").empty());
                if (status != 0 && fs::exists(dir / "card/r.csv")) {
                    // A signal that comes after the run has written its report still ends the
                    // run with its status; the report is then that of the whole run (a header
                    // and a row for each of the 120 files), never one of a stopped run.
                    std::ifstream report(dir / "card/r.csv");
                    const auto lines = std::count(std::istreambuf_iterator<char>(report),
                                                  std::istreambuf_iterator<char>(), '\n');
                    EXPECT_EQ(lines, 121) << "a report of a stopped run";
                }
            }
        }
    }
}

// ---- Names near the path limit ------------------------------------------------------------------

// Makes folders below `root` (one name of up to 255 bytes each) so that `root_name` + the folders
// + "/" + `file` is exactly `length` bytes; returns that relative path's folder part.
std::string deep_folder(const fs::path& root, const std::string& root_name, std::size_t length,
                        const std::string& file) {
    std::string relative = root_name;
    const int top = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(top, 0);
    mkdirat(top, relative.c_str(), 0755);
    while (relative.size() + 1 + file.size() < length) {
        const std::size_t room = length - relative.size() - 1 - file.size() - 1;
        const std::size_t name = std::min<std::size_t>(room, 255);
        if (name == 0) break;
        relative += "/" + std::string(name, 'd');
        EXPECT_EQ(mkdirat(top, relative.c_str(), 0755), 0) << relative.size();
    }
    close(top);
    return relative;
}

void write_at(const fs::path& root, const std::string& relative, const Bytes& bytes) {
    const int top = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    const int fd = openat(top, relative.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << relative.size();
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    close(top);
}

TEST(RescueFaults, APictureWhoseNameFitsIsWrittenAndCleanedUpNearThePathLimit) {
    TempDir dir;
    const Bytes raw = camera_file(Camera::dc20, 4);
    // The output's path, as the run names it, is 4090 bytes: it fits; its temporary file's would
    // not, by its own name.
    const std::string folder = deep_folder(dir.path(), "deep", 4090, "p.tga");
    write_at(dir.path(), folder + "/p.dc2", raw);
    const ProgramRun run = rescue({"--format", "native", "deep"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(summary_count(run.out, "Converted:"), 1) << run.out;

    // A run inside that folder (its absolute name is longer than the system's limit), ended by a
    // signal in the middle: no temporary file stays.
    const int top = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    const int deep = openat(top, folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(deep, 0);
    for (int i = 0; i < 400; ++i) {
        const int fd = openat(deep, numbered("f", i, ".dc2").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(fd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
        close(fd);
    }
    const pid_t pid = faults::spawn(rescue_bin, {"-j2", "--format", "native", "."}, dir.str(),
                                    [&folder] {
                                        if (chdir(folder.c_str()) != 0) _exit(126);
                                    });
    // The signal comes once the first pictures are there, well before the last.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (faccessat(deep, "f002.tga", F_OK, 0) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGHUP);
    EXPECT_EQ(faults::wait_status(pid), 128 + SIGHUP);
    std::vector<std::string> left;
    DIR* listing = fdopendir(dup(deep));
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = readdir(listing))
        if (std::string_view(entry->d_name).ends_with(".part")) left.emplace_back(entry->d_name);
    closedir(listing);
    close(deep);
    close(top);
    EXPECT_TRUE(left.empty()) << left.size() << " temporary files left";
    // Longer than the limit from the test's own folder: removed the way it was made.
    test_support::run_program("/bin/rm", {"-rf", "deep"}, dir.str());
}

// ---- An address-space limit --------------------------------------------------------------------

// Under `ulimit -v` the run starts the workers that have room (at least one), says so once, and
// converts everything; a limit that leaves room for all of them says nothing.
TEST(RescueFaults, AnAddressSpaceLimitStartsTheWorkersThatFit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs far more address space than any limit here";
#elif CAMERA_RESCUE_EMULATED
    GTEST_SKIP() << "under the emulator the limit would bind qemu, which reserves more";
#else
    TempDir dir;
    fs::create_directory(dir / "card");
    for (int i = 0; i < 30; ++i)
        test_support::write_file(dir / "card" / numbered("d", i, ".dc2"),
                                 camera_file(Camera::dc20, static_cast<std::uint32_t>(i)));
    for (int i = 0; i < 4; ++i) {
        test_support::write_file(dir / "card" / numbered("p", i, ".kdc"),
                                 camera_file(Camera::dc120_plain, static_cast<std::uint32_t>(i)));
        test_support::write_file(dir / "card" / numbered("j", i, ".kdc"),
                                 camera_file(Camera::dc120_jpeg, static_cast<std::uint32_t>(i)));
    }
    const ProgramRun unlimited = rescue({"-q", "-j1", "--out", "want", "card"}, dir.path());
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    const auto wanted = tree_files(dir / "want");
    struct Case {
        rlim_t limit;
        const char* jobs;
        bool all_start;
    };
    for (const Case& c : {Case{1000000 * rlim_t{1024}, "-j15", true},
                          Case{300 * (rlim_t{1} << 20), "-j15", false},
                          Case{300 * (rlim_t{1} << 20), "-j2", true}}) {
        SCOPED_TRACE(std::to_string(c.limit >> 20) + " MiB, " + c.jobs);
        fs::remove_all(dir / "got");
        const ProgramRun run = faults::run_with_setup(
            rescue_bin, {"-q", c.jobs, "--out", "got", "card"}, dir.str(), [&] {
                const rlimit limit{c.limit, c.limit};
                setrlimit(RLIMIT_AS, &limit);
            });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(summary_count(run.out, "Converted:"), 38) << run.out;
        EXPECT_TRUE(tree_files(dir / "got") == wanted);
        if (c.all_start) {
            EXPECT_EQ(run.err, "");
        } else {
            unsigned started = 0;
            char rest[64] = {};
            ASSERT_EQ(std::sscanf(run.err.c_str(), "camera-rescue: started %u of 15 workers %63[^\n]",
                                  &started, rest), 2) << run.err;
            EXPECT_EQ(std::string(rest), "(not enough memory for more)");
            EXPECT_GE(started, 1u);
            EXPECT_LT(started, 15u);
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
#endif
}

// ---- Failed writes of --help and --version ------------------------------------------------------

TEST(RescueFaults, HelpOrVersionThatCannotBeWrittenIsAFailure) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const auto full = [] {
        const int fd = open("/dev/full", O_WRONLY);
        if (fd < 0) _exit(125);
        dup2(fd, 1);
        close(fd);
    };
    const auto closed = [] { close(1); };
    struct Case {
        std::string option;
        std::function<void()> setup;
    };
    TempDir dir;
    for (const Case& c : std::vector<Case>{{"--help", full}, {"--version", full}, {"-h", closed},
                                           {"--version", closed}}) {
        SCOPED_TRACE(c.option);
        const ProgramRun run = faults::run_with_setup(rescue_bin, {c.option}, dir.str(), c.setup);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("can't write to standard output"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- An output folder inside the archive -------------------------------------------------------

// The run's pictures inside the output folder are left out, whether there from an earlier run or
// appearing while the walk goes on; a camera file in it is converted like any other, never left
// out without a word.
TEST(RescueFaults, AnOutputFolderInsideTheArchiveIsWalkedForCameraFilesOnly) {
    const Bytes raw = camera_file(Camera::dc20, 5);
    std::string first_summary;
    for (const int jobs : {1, 2, 8}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        // More files before "out" than the walk may be ahead of the workers, so that pictures
        // are there when it comes to "out"; some after it.
        dc20_files(dir / "card/a", 150, raw);
        dc20_files(dir / "card/z", 10, raw);
        fs::create_directories(dir / "card/out/old");  // there from an earlier run
        fs::create_directories(dir / "card/out/DCIM");
        test_support::write_file(dir / "card/out/old/x.tga", single_program_output(Camera::dc20, raw));
        test_support::write_file(dir / "card/out/DCIM/pic.DC2", camera_file(Camera::dc20, 6));
        const std::vector<std::string> args{"-j" + std::to_string(jobs), "--format", "native",
                                            "--out", "card/out", "--report", "r.csv", "card"};
        const ProgramRun run = rescue(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(summary_count(run.out, "Converted:"), 161) << run.out;
        EXPECT_EQ(summary_count(run.out, "Not camera files:"), 0) << run.out;
        if (first_summary.empty()) first_summary = run.out;
        EXPECT_EQ(run.out, first_summary);
        EXPECT_EQ(parse_csv(text_of(test_support::read_file(dir / "r.csv"))).size(), 162u);
        EXPECT_TRUE(test_support::read_file(dir / "card/out/card/out/DCIM/pic.tga") ==
                    single_program_output(Camera::dc20, camera_file(Camera::dc20, 6)));
        const ProgramRun again = rescue(args, dir.path());
        EXPECT_EQ(summary_count(again.out, "Already converted:"), 161) << again.out;
        EXPECT_EQ(summary_count(again.out, "Not camera files:"), 0) << again.out;
    }
}

// A compressed DC120 file far longer than any the camera writes (a broken file system's length,
// sparse here) is refused by its length before a byte of it is read, decoded or kept as the
// camera's JPEG (which used to copy all 600 MB); the page says the same.
TEST(RescueFaults, ACompressedFileLongerThanAnyCamerasIsRefusedUnread) {
    TempDir dir;
    fs::create_directory(dir / "card");
    test_support::write_file(dir / "card/huge.kdc", camera_file(Camera::dc120_jpeg, 1));
    fs::resize_file(dir / "card/huge.kdc", 600000000);
    const auto nothing_written = [&] {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(dir / "card")) names.push_back(entry.path());
        return names == std::vector<fs::path>{dir / "card/huge.kdc"} &&
               fs::file_size(dir / "card/huge.kdc") == 600000000;
    };
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"card"}, std::vector<std::string>{"--camera-jpeg", "card"}}) {
        const ProgramRun run = rescue(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("\nFailed files:\n  card/huge.kdc: 600000000 bytes, longer than any "
                               "compressed DC120 file\n"),
                  std::string::npos)
            << run.out;
        EXPECT_TRUE(nothing_written());
    }
    const ProgramRun info = rescue({"--info", "card"}, dir.path());
    EXPECT_NE(info.out.find("  Note:         600000000 bytes, longer than any compressed DC120 file\n"),
              std::string::npos)
        << info.out;
}

// ---- Names with control characters -------------------------------------------------------------

TEST(RescueFaults, NamesWithControlCharactersKeepTheirSummaryLine) {
    TempDir dir;
    test_support::write_file(dir / "a\nb.dc2", Bytes(5, 1));
    test_support::write_file(dir / "tab\there's.dc2", Bytes(7, 1));
    const ProgramRun run = rescue({"."}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\n  './a'$'\\n''b.dc2': cut short (5 bytes), before the first row\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  './tab'$'\\t''here'\\''s.dc2': cut short (7 bytes), before the first row\n"),
              std::string::npos) << run.out;
}

// A name with a C1 control (U+009B, a terminal's CSI, then "2J": clear the screen) or a byte of
// no valid UTF-8 reaches the console escaped wherever it is shown, and the report as it is.
TEST(RescueFaults, NamesWithC1ControlsOrNoUtf8NeverReachTheTerminalRaw) {
    TempDir dir;
    const std::string csi = "\xc2\x9b" "2J", shown_csi = "$'\\302\\233''2J";
    fs::create_directory(dir / "card");
    test_support::write_file(dir / ("card/" + csi + ".dc2"), Bytes(5, 1));
    test_support::write_file(dir / "card/x\xff.dc2", camera_file(Camera::dc20, 1));
    test_support::write_file(dir / "card/caf\xc3\xa9.dc2", Bytes(6, 1));
    fs::create_symlink("nowhere", dir / ("card/" + csi + ".kdc"));
    const auto raw = [&](const ProgramRun& run) {
        return run.out.find(csi) != std::string::npos || run.err.find(csi) != std::string::npos ||
               run.out.find('\xff') != std::string::npos || run.err.find('\xff') != std::string::npos;
    };

    const ProgramRun run = rescue({"--report", "r.csv", "--dry-run", "card"}, dir.path());
    EXPECT_EQ(run.status, 1) << run.err;  // the dangling link
    EXPECT_FALSE(raw(run)) << run.out << run.err;
    EXPECT_NE(run.out.find("\n  'card/'" + shown_csi + ".dc2': cut short (5 bytes), before the first row\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  'card/'" + shown_csi + ".kdc': can't read (dangling link)\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  card/caf\xc3\xa9.dc2: cut short (6 bytes), before the first row\n"),
              std::string::npos) << run.out;
    const std::string report = text_of(test_support::read_file(dir / "r.csv"));
    EXPECT_NE(report.find("\ncard/" + csi + ".dc2,DC20,"), std::string::npos) << report;
    EXPECT_NE(report.find("\ncard/x\xff.dc2,DC20,"), std::string::npos) << report;

    const ProgramRun info = rescue({"--info", "card"}, dir.path());
    EXPECT_EQ(info.status, 1);
    EXPECT_FALSE(raw(info)) << info.out << info.err;
    EXPECT_NE(info.out.find("\n'card/x'$'\\377''.dc2'\n  Kind:         DC20\n"), std::string::npos)
        << info.out;
    EXPECT_EQ(info.err, "camera-rescue: 'card/'" + shown_csi + ".kdc': can't read (dangling link)\n");

    const ProgramRun report_fails = rescue({"--report", "none/" + csi + ".csv", "card/x\xff.dc2"}, dir.path());
    EXPECT_EQ(report_fails.status, 1);
    EXPECT_FALSE(raw(report_fails)) << report_fails.err;
    EXPECT_NE(report_fails.err.find("can't write the report 'none/'" + shown_csi +
                                    ".csv' (No such file or directory); nothing converted\n"),
              std::string::npos) << report_fails.err;
}

}  // namespace
