// Installs the build tree into a temporary prefix as a packager would, and checks that the three
// programs and their manual pages arrive and that each page renders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the CMake install step once for the whole suite and lets three tests inspect the result:
// files in place, programs that start, and manual pages that format. The temporary prefix and the
// outcome of the install are static and shared, so every test first asserts that the install
// succeeded. This list drives the checks made on all programs and their pages.
const std::vector<std::string> programs{"pelgrane", "tallory", "morvane", "camera-rescue"};

// The man program as found on PATH, or empty when it is not installed.
std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound is inclusive so that an empty last entry is still visited. For "/usr/bin:/bin", 13
    // characters long, start goes 0, 9, 14 and the loop ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // An empty entry leaves the bare name, looked up in the current directory. An absolute
        // name replaces the directory altogether, so a full path works as well.
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        // With an error code, a missing or unreadable directory counts as no match instead of
        // throwing.
        std::error_code ec;
        if (!candidate.empty() && fs::is_regular_file(candidate, ec)) return candidate.string();
        start = end + 1;
    }
    return {};
}

class InstallTest : public testing::Test {
protected:
    // The prefix must exist before the install, whose arguments contain its path. A failed install
    // is only recorded here; the tests report it.
    static void SetUpTestSuite() {
        prefix_ = new test_support::TempDir;
        install_ = test_support::run_program(
            CAMERA_RESCUE_CMAKE, {"--install", CAMERA_RESCUE_BUILD_DIR, "--prefix", prefix_->str()},
            prefix_->str(), {}, 120);
    }
    // Runs after the last test of the suite; the reset leaves no dangling pointer behind.
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    // Gives, for example, man1/pelgrane.1 below the manual directory. That directory must be
    // relative, since joining an absolute path would discard the prefix.
    static fs::path page(const std::string& program) {
        return prefix_->path() / CAMERA_RESCUE_MANDIR / "man1" / (program + ".1");
    }

    // Runs an installed program in the prefix; in a cross build through its emulator
    // (CAMERA_RESCUE_EMULATOR, a command line; empty otherwise).
    static test_support::ProgramRun run_installed(const std::string& program,
                                                  const std::vector<std::string>& args) {
        const std::string binary = (prefix_->path() / CAMERA_RESCUE_BINDIR / program).string();
        // The command line is split at white space only, without interpreting quotes. "emu -L
        // /root" thus runs emu with -L, /root, the binary and then the program's own arguments.
        std::istringstream emulator(CAMERA_RESCUE_EMULATOR);
        std::vector<std::string> words;
        for (std::string word; emulator >> word;) words.push_back(word);
        if (words.empty()) return test_support::run_program(binary, args, prefix_->str());
        // The lookup has to come before the erase, which removes the emulator's name from the
        // words.
        const std::string emulator_program = find_on_path(words.front());
        words.erase(words.begin());
        words.push_back(binary);
        words.insert(words.end(), args.begin(), args.end());
        return test_support::run_program(emulator_program, words, prefix_->str());
    }

    static test_support::TempDir* prefix_;
    static test_support::ProgramRun install_;
};

test_support::TempDir* InstallTest::prefix_ = nullptr;
test_support::ProgramRun InstallTest::install_;

TEST_F(InstallTest, PutsTheProgramsAndPagesInTheUsualPlaces) {
    ASSERT_EQ(install_.status, 0) << install_.out << install_.err;
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        const fs::path binary = prefix_->path() / CAMERA_RESCUE_BINDIR / program;
        ASSERT_TRUE(fs::is_regular_file(binary));
        EXPECT_NE(fs::status(binary).permissions() & fs::perms::owner_exec, fs::perms::none);
        EXPECT_TRUE(fs::is_regular_file(page(program)));
    }
    // Installed stripped: well under the build's programs, which keep their debug information.
    // (The programs themselves, not the scripts that start them under a cross build's emulator.)
    for (const std::string program : {"pelgrane", "tallory", "morvane", "camera-rescue"}) {
        SCOPED_TRACE(program);
        // In the build tree each program sits in a subdirectory of its own name.
        const fs::path build_path = fs::path(CAMERA_RESCUE_BUILD_DIR) / program / program;
        // The installed file must be smaller than three quarters of the built one, with the
        // quarter rounded down: 1000002 bytes give a limit of 750000.
        EXPECT_LT(fs::file_size(prefix_->path() / CAMERA_RESCUE_BINDIR / program),
                  fs::file_size(build_path) / 4 * 3);
    }
}

TEST_F(InstallTest, InstalledProgramsRun) {
    ASSERT_EQ(install_.status, 0) << install_.err;
    // With no argument the DC120 programs print their banner and usage and end at once.
    for (const std::string program : {"tallory", "morvane"}) {
        SCOPED_TRACE(program);
        const auto run = run_installed(program, {});
        EXPECT_NE(run.out.find("DC120"), std::string::npos);
        const std::string usage = "Usage: " + program;
        // The usage text may arrive on either stream, while the banner above must be on standard
        // output. The exit status is not checked here.
        EXPECT_TRUE(run.out.find(usage) != std::string::npos ||
                    run.err.find(usage) != std::string::npos);
    }
    const auto help = run_installed("pelgrane", {"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("-a : convert all dc_xxx.dc2 files"), std::string::npos);
    const auto version = run_installed("camera-rescue", {"--version"});
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests a prefix
    // and leaves the rest of the line open.
    EXPECT_EQ(version.out.rfind("camera-rescue 1.0 (PNG output: ", 0), 0u) << version.out;
}

TEST_F(InstallTest, EveryPageRendersWithoutWarnings) {
    ASSERT_EQ(install_.status, 0) << install_.err;
    const std::string man = find_on_path("man");
    // The skip also leaves the test function, so man is never run with an empty path.
    if (man.empty()) GTEST_SKIP() << "man is not installed";
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        // The -l option formats the given file itself, so a page already on the system cannot be
        // shown instead.
        const auto run = test_support::run_program(man, {"--warnings", "-l", page(program).string()},
                                                   prefix_->str(), {}, 60);
        EXPECT_EQ(run.status, 0) << run.err;
        // Warnings go to standard error and need not change the exit status, so that stream has to
        // be empty too.
        EXPECT_EQ(run.err, "");
        // The newlines placed around each heading require it to fill a whole line without
        // indentation; the same word within a sentence does not count.
        for (const std::string heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES",
                                          "EXIT STATUS", "EXAMPLES", "BEHAVIOUR NOTES"})
            EXPECT_NE(run.out.find("\n" + heading + "\n"), std::string::npos) << heading;
        EXPECT_NE(run.out.find(program), std::string::npos);
    }
    // This section is required of the pelgrane page alone, so it is checked outside the loop.
    const auto pelgrane = test_support::run_program(
        man, {"-l", page("pelgrane").string()}, prefix_->str(), {}, 60);
    EXPECT_NE(pelgrane.out.find("\nTYPED COMMAND LINE\n"), std::string::npos);
}

}  // namespace
