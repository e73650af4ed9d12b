// camera-rescue stopped in the middle of a run by SIGINT or SIGTERM or ended by a fault signal,
// and its progress line on a terminal and in a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../faults/fault_support.hpp"
#include "rescue_fixtures.hpp"

namespace {

using namespace rescue_tests;

// Walks the whole tree afresh on each call and compares only the last extension, dot included: a
// name like p.tga.part has the extension .part and doesn't count as .tga.
std::size_t count_named(const fs::path& root, const std::string& extension) {
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().extension() == extension) ++count;
    return count;
}

// `files` copies of one DC20 file in three folders of `card`, so that a run lasts long enough to
// be stopped (copies: hard links would be one camera file).
void write_card(const fs::path& card, const Bytes& raw, std::size_t files) {
    for (std::size_t i = 0; i < files; ++i) {
        const fs::path folder = card / ("f" + std::to_string(i % 3));
        fs::create_directories(folder);
        test_support::write_file(folder / ("dc_" + std::to_string(i) + ".dc2"), raw);
    }
}

// The parameter is the signal number to send.
class RescueInterrupt : public ::testing::TestWithParam<int> {};

TEST_P(RescueInterrupt, StopsCleanlyAndTheNextRunCompletes) {
    const int signal_number = GetParam();
    TempDir dir;
    const Bytes raw = camera_file(Camera::dc20, 1);
    constexpr std::size_t files = 300;
    write_card(dir / "card", raw, files);
    const Bytes expected = single_program_output(Camera::dc20, raw);

    // The report on standard output, which a stopped run must leave empty.
    const std::string console = (dir / "console.csv").string();
    const pid_t pid = faults::spawn(rescue_bin, {"-j1", "--format", "native", "--report", "-", "card"},
                                    dir.path(), [&] {
                                        const int fd = open(console.c_str(), O_WRONLY | O_CREAT, 0644);
                                        if (fd < 0 || dup2(fd, 1) != 1) _exit(125);
                                        close(fd);
                                    });
    // Wait for the first pictures, then stop the run in the middle.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count_named(dir / "card", ".tga") < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, signal_number);
    EXPECT_EQ(faults::wait_status(pid), 128 + signal_number);

    const std::size_t done = count_named(dir / "card", ".tga");
    EXPECT_GE(done, 3u);
    EXPECT_LT(done, files) << "the run ended before the signal: the test proves nothing";
    EXPECT_TRUE(names_containing(dir / "card", ".part").empty()) << "a temporary file was left";
    EXPECT_EQ(fs::file_size(console), 0u) << "a stopped run printed a report";
    for (const auto& [name, bytes] : tree_files(dir / "card"))
        if (name.ends_with(".tga")) {
            EXPECT_TRUE(bytes == expected) << name << " is not whole";
        }

    const ProgramRun rest = rescue({"--format", "native", "card"}, dir.path());
    EXPECT_EQ(rest.status, 0) << rest.out << rest.err;
    EXPECT_EQ(summary_count(rest.out, "Already converted:"), static_cast<long>(done)) << rest.out;
    EXPECT_EQ(summary_count(rest.out, "Converted:"), static_cast<long>(files - done));
    EXPECT_EQ(count_named(dir / "card", ".tga"), files);
    for (const auto& [name, bytes] : tree_files(dir / "card"))
        if (name.ends_with(".tga")) {
            EXPECT_TRUE(bytes == expected) << name;
        }
}

INSTANTIATE_TEST_SUITE_P(Signals, RescueInterrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

// A fault signal sent from outside, to the process (any thread may take it) or to one of its
// threads (a worker, the walk, the signal thread): the run ends by that signal at once, with no
// temporary file left (the report's temporary lives for the whole run), no report, every
// picture whole and every input as it was.
TEST(RescueFaultSignals, EndTheRunAtOnceAndLeaveNoTemporary) {
    TempDir dir;
    const Bytes raw = camera_file(Camera::dc20, 1);
    constexpr std::size_t files = 300;
    write_card(dir / "card", raw, files);
    const Bytes expected = single_program_output(Camera::dc20, raw);
    test_support::Noise noise(20260311u);
    for (const faults::NamedSignal& fault : faults::fault_signals) {
        for (const bool to_a_thread : {false, true}) {
            SCOPED_TRACE(std::string(fault.name) + (to_a_thread ? " to a thread" : " to the process"));
            for (const std::string& name : names_containing(dir / "card", ".tga")) fs::remove(name);
            const pid_t pid = faults::spawn(
                rescue_bin, {to_a_thread ? "-j8" : "-j1", "--format", "native", "--report", "r.csv", "card"},
                dir.path(), [] { faults::let_the_program_take_faults(); });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (count_named(dir / "card", ".tga") < 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (to_a_thread) {
                std::vector<pid_t> threads;
                const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
                for (const auto& entry : fs::directory_iterator(tasks))
                    if (const pid_t tid = std::stoi(entry.path().filename()); tid != pid)
                        threads.push_back(tid);
                ASSERT_FALSE(threads.empty());
                syscall(SYS_tgkill, pid, threads[noise.below(static_cast<std::uint32_t>(threads.size()))],
                        fault.number);
            } else {
                kill(pid, fault.number);
            }
            EXPECT_EQ(faults::wait_status(pid), 128 + fault.number);

            EXPECT_LT(count_named(dir / "card", ".tga"), files) << "the run ended before the signal";
            EXPECT_EQ(names_containing(dir.path(), ".part"), std::vector<std::string>{});
            EXPECT_FALSE(fs::exists(dir / "r.csv")) << "a report of a stopped run";
            EXPECT_TRUE(names_containing(dir.path(), "core").empty());
            for (const auto& [name, bytes] : tree_files(dir / "card")) {
                EXPECT_TRUE(bytes == (name.ends_with(".tga") ? expected : raw)) << name;
            }
        }
    }
}

// Runs camera-rescue with all three standard streams on a pseudo-terminal; returns what it shows.
std::string run_on_terminal(const std::vector<std::string>& args, const fs::path& folder,
                            int& status) {
    std::vector<std::string> words{rescue_bin};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the strings of words, so words must not change or go away before execv.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    // The child only changes folder and calls execv. _exit leaves without running the test
    // program's exit handlers or flushing its copied buffers; 126 and 127 tell which call failed.
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        execv(rescue_bin.c_str(), argv.data());
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        // The 60 seconds limit each silence, not the whole run.
        if (poll(&fd, 1, 60000) <= 0) break;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the program has ended
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    // Closed before the wait: a program still running after a timeout then gets a hangup from its
    // terminal, instead of the wait starting with the terminal still open.
    close(master);
    status = faults::wait_status(pid);
    return shown;
}

TEST(RescueProgress, ALineOnATerminalNoneInAPipeOrWhenQuiet) {
    TempDir dir;
    const Bytes raw = camera_file(Camera::dc20, 1);
    for (int i = 0; i < 40; ++i) test_support::write_file(dir / ("p" + std::to_string(i) + ".dc2"), raw);
    int status = -1;
    const std::string shown = run_on_terminal({"-j1", "--out", "t", "."}, dir.path(), status);
    EXPECT_EQ(status, 0) << shown;
    // Redrawn in place: carriage return, the line, then clearing the rest of the line.
    EXPECT_NE(shown.find("\r40/40 files, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" files/s, "), std::string::npos);
    EXPECT_NE(shown.find(" elapsed, 0:00 left\x1b[K"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Converted:"), std::string::npos);
    // Again with more files: the total counts the files to convert, not those converted before,
    // cut short before their first row or of no camera.
    for (int i = 40; i < 45; ++i) test_support::write_file(dir / ("p" + std::to_string(i) + ".dc2"), raw);
    test_support::write_file(dir / "cut.dc2", Bytes(500, 1));
    test_support::write_file(dir / "notes.txt", Bytes(10, 1));
    const std::string more = run_on_terminal({"-j1", "--out", "t", "."}, dir.path(), status);
    EXPECT_EQ(status, 0) << more;
    EXPECT_NE(more.find("\r5/5 files, "), std::string::npos) << more;
    EXPECT_EQ(more.find("/4"), std::string::npos) << more;

    const ProgramRun piped = rescue({"-j1", "--out", "p", "."}, dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    const std::string quiet = run_on_terminal({"--quiet", "--out", "q", "."}, dir.path(), status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet.find("files/s"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("Converted:"), std::string::npos);
}

}  // namespace
