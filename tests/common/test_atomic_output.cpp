// The output unit: an output appears whole or not at all, under every way a run can end early;
// temporaries go where the final file lives; the process set-up leaves no descriptor or signal
// that could damage an output. Runs that end by a signal or change process-wide state happen in
// a forked child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "atomic_output.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using rescue::AtomicOutput;
using Status = rescue::AtomicOutput::Status;
using test_support::TempDir;

// Directory iteration has no set order, so the names are sorted and callers can compare them with
// a literal list. Hidden names are included, which is what makes a leftover temporary show up in
// those comparisons.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string text_of(const fs::path& file) {
    const auto bytes = test_support::read_file(file);
    return {bytes.begin(), bytes.end()};
}

// A failed ASSERT returns from this helper alone, not from the calling test. The text may still
// sit in the stream's buffer afterwards, so a test that looks at the disk before the commit
// flushes first.
void put(AtomicOutput& out, const std::string& text) {
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), out.file()), text.size());
}

// Runs `body` in a child process; returns its wait status.
int in_child(const std::function<int()>& body) {
    // Text still buffered in stdio would be copied into the child by the fork and could come out
    // twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    // _exit skips exit handlers and the destructors of the parent's frames, so the child does not
    // run the clean-up of the test's TempDir. Objects local to `body` are destroyed before it
    // returns. The child's test failures would not reach the parent, so bodies report by number: 0
    // for success, anything else for the step that failed.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(AtomicOutput, TheFinalNameChangesOnlyAtTheCommit) {
    TempDir dir;
    test_support::write_file(dir / "pic.tga", {'o', 'l', 'd'});
    // Mode 0640 is set explicitly, so the check at the end does not depend on the umask the tests
    // run under.
    fs::permissions(dir / "pic.tga", fs::perms(0640), fs::perm_options::replace);
    AtomicOutput out;
    ASSERT_EQ(out.open((dir / "pic.tga").string()), Status::ok);
    put(out, "new picture");
    // Pushes the new bytes out to the temporary, so that the old text read below proves they went
    // to another file and are not merely waiting in the buffer.
    std::fflush(out.file());

    // The temporary is hidden, recognisable and beside the final file.
    const fs::path temporary = out.temporary_name();
    EXPECT_EQ(temporary.parent_path(), dir.path());
    const std::string base = temporary.filename().string();
    EXPECT_TRUE(base.starts_with(".pic.tga.") && base.ends_with(".part")) << base;
    EXPECT_EQ(text_of(dir / "pic.tga"), "old");

    ASSERT_EQ(out.commit(), Status::ok);
    EXPECT_EQ(text_of(dir / "pic.tga"), "new picture");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"pic.tga"});
    // The existing file's permission bits are kept.
    EXPECT_EQ(fs::status(dir / "pic.tga").permissions(), fs::perms(0640));
}

TEST(AtomicOutput, ANewFileGetsTheUmaskOfFopen) {
    TempDir dir;
    // fopen creates files with 0666 less the umask: 0666 without the bits of 027 is 0640. The
    // umask belongs to the whole process, so the old one is put back before the check.
    const mode_t old_mask = umask(027);
    AtomicOutput out;
    ASSERT_EQ(out.open((dir / "new.bmp").string()), Status::ok);
    put(out, "x");
    ASSERT_EQ(out.commit(), Status::ok);
    umask(old_mask);
    EXPECT_EQ(fs::status(dir / "new.bmp").permissions(), fs::perms(0640));
}

TEST(AtomicOutput, AbandonedOrDestroyedOutputsLeaveNothing) {
    TempDir dir;
    test_support::write_file(dir / "kept.jpg", {'g', 'o', 'o', 'd'});
    {
        // After abandon() the object stays usable but has no output, so a later commit must report
        // failure and leave kept.jpg as it was.
        AtomicOutput out;
        ASSERT_EQ(out.open((dir / "kept.jpg").string()), Status::ok);
        put(out, "partial");
        out.abandon();
        EXPECT_EQ(out.commit(), Status::write_failed);  // nothing left to commit
    }
    {
        AtomicOutput out;
        ASSERT_EQ(out.open((dir / "kept.jpg").string()), Status::ok);
        put(out, "partial");
    }  // destroyed without a commit, as when an exception passes
    {
        AtomicOutput out;
        // Nothing is written and no earlier fresh.jpg exists: neither the temporary nor an empty
        // final file may remain.
        ASSERT_EQ(out.open((dir / "fresh.jpg").string()), Status::ok);
    }
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"kept.jpg"});
    EXPECT_EQ(text_of(dir / "kept.jpg"), "good");
}

// Ownership passes once by move assignment and once by move construction, and the last owner
// commits. If `first` still held the temporary when its block ends, its destructor would remove
// the file and the commit could not deliver it.
TEST(AtomicOutput, MovingHandsOverTheTemporary) {
    TempDir dir;
    AtomicOutput moved;
    {
        AtomicOutput first;
        ASSERT_EQ(first.open((dir / "a.tga").string()), Status::ok);
        put(first, "a");
        moved = std::move(first);
    }  // the moved-from object removes nothing
    AtomicOutput second(std::move(moved));
    ASSERT_EQ(second.commit(), Status::ok);
    EXPECT_EQ(text_of(dir / "a.tga"), "a");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.tga"});
}

TEST(AtomicOutput, ALinkIsWrittenThroughAndStaysALink) {
    TempDir dir;
    fs::create_directory(dir / "store");
    fs::create_directory(dir / "view");
    test_support::write_file(dir / "store" / "real.tga", {'o', 'l', 'd'});
    // view/pic.tga -> view/hop -> ../store/real.tga: relative targets count from each link.
    fs::create_symlink("hop", dir / "view" / "pic.tga");
    fs::create_symlink("../store/real.tga", dir / "view" / "hop");
    // A dangling link creates its target.
    fs::create_symlink("../store/missing.tga", dir / "view" / "dangling.tga");

    // Each link's own name is written as the content, so the checks below can tell which link led
    // to which file.
    for (const char* name : {"pic.tga", "dangling.tga"}) {
        AtomicOutput out;
        ASSERT_EQ(out.open((dir / "view" / name).string()), Status::ok) << name;
        // Paths compare element by element without resolving "..", so the expected folder is
        // spelled as the link's folder joined with the link's relative target. The temporary
        // belongs beside the real file, not beside the link.
        EXPECT_EQ(fs::path(out.temporary_name()).parent_path(), dir / "view" / ".." / "store");
        put(out, name);
        ASSERT_EQ(out.commit(), Status::ok);
    }
    // is_symlink looks at the link itself. A rename onto the link's name would have replaced it
    // with a regular file and left the store untouched.
    EXPECT_TRUE(fs::is_symlink(dir / "view" / "pic.tga"));
    EXPECT_TRUE(fs::is_symlink(dir / "view" / "hop"));
    EXPECT_TRUE(fs::is_symlink(dir / "view" / "dangling.tga"));
    EXPECT_EQ(text_of(dir / "store" / "real.tga"), "pic.tga");
    EXPECT_EQ(text_of(dir / "store" / "missing.tga"), "dangling.tga");
    EXPECT_EQ(listing(dir / "store"), (std::vector<std::string>{"missing.tga", "real.tga"}));
}

TEST(AtomicOutput, RefusesWhatIsNoRegularFileAndCreatesNothing) {
    TempDir dir;
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so an
    // implementation that simply opened it would hang.
    ASSERT_EQ(mkfifo((dir / "fifo.tga").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.tga");
    fs::create_symlink("fifo.tga", dir / "link-to-fifo.tga");
    // A link to itself: following it never arrives at a file, so link resolution has to give up.
    fs::create_symlink("loop.tga", dir / "loop.tga");
    // Taken after the set-up, so the comparison at the end shows exactly what the refused opens
    // added.
    const auto before = listing(dir.path());
    for (const char* name : {"fifo.tga", "folder.tga", "link-to-fifo.tga", "loop.tga",
                             "no-such-folder/pic.tga"}) {
        AtomicOutput out;
        EXPECT_EQ(out.open((dir / name).string()), Status::cannot_create) << name;
        EXPECT_EQ(out.file(), nullptr);
    }
    EXPECT_EQ(listing(dir.path()), before);
}

TEST(AtomicOutput, RefusesAnEmptyNameAndCreatesNothing) {
    // An empty name would put the temporary in the current folder: run there to see that not.
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    AtomicOutput out;
    // Cleared first, so that an ENOENT left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(out.open(""), Status::cannot_create);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(out.file(), nullptr);
    // The working folder is shared by the whole process, so it is restored before the TempDir goes
    // away and later tests run.
    fs::current_path(previous);
    EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(AtomicOutput, AFailedWriteRemovesTheTemporaryAndKeepsTheOldFile) {
    TempDir dir;
    test_support::write_file(dir / "big.bmp", {'o', 'l', 'd'});
    // A file size limit in a child, with its signal ignored: the writes fail.
    const int status = in_child([&] {
        // By default SIGXFSZ ends the process. When it is ignored, a write beyond the limit
        // returns an error instead, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        // With a limit of 4096 bytes, the 100000 bytes written below cannot fit.
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
        AtomicOutput out;
        if (out.open((dir / "big.bmp").string()) != Status::ok) return 98;
        const std::vector<char> block(100000, 'x');
        // The result is not checked here: whether the error arises now or when the buffer is
        // flushed, commit() has to report it.
        std::fwrite(block.data(), 1, block.size(), out.file());
        return out.commit() == Status::write_failed ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"big.bmp"});
    EXPECT_EQ(text_of(dir / "big.bmp"), "old");
}

TEST(AtomicOutput, SeveralThreadsWriteTheirOwnOutputs) {
    TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Rounds with i = 2, 5, ..., 47 are abandoned. The last round, 49, leaves remainder 1
            // and is committed, so each file must end up holding "t:49". Threads count failures in
            // an atomic, and the main thread checks it after joining them.
            for (int i = 0; i < 50; ++i) {
                AtomicOutput out;
                const std::string name = (dir / ("f" + std::to_string(t) + ".out")).string();
                if (out.open(name) != Status::ok) ++failures;
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                std::fputs(text.c_str(), out.file());
                if (i % 3 == 2) continue;  // abandoned by the destructor
                if (out.commit() != Status::ok) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"f0.out", "f1.out", "f2.out", "f3.out"}));
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(text_of(dir / ("f" + std::to_string(t) + ".out")), std::to_string(t) + ":49");
}

// ---- Signals ---------------------------------------------------------------------------------

class CleanupSignal : public testing::TestWithParam<int> {};

// The child holds three outputs open in three threads, then sends one byte through a pipe to say
// it is ready. The parent checks that the temporaries exist, sends the signal, and checks both how
// the child ended and what is left in the folder.
TEST_P(CleanupSignal, RemovesEveryTemporaryOfEveryThreadAndEndsByTheSignal) {
    const int signal_number = GetParam();
    TempDir dir;
    test_support::write_file(dir / "t0.out", {'o', 'l', 'd'});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        // Started from a shell that ignores nothing: handlers must be in place. (A sanitizer's
        // handler of a fault signal is put aside as well; no core file.)
        for (int s : {SIGINT, SIGTERM, SIGHUP, signal_number}) signal(s, SIG_DFL);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // Installed after the actions were reset to default, because a signal that is already
        // ignored or handled keeps its action, as the CleanupHandlers test below shows.
        rescue::install_cleanup_handlers();
        std::atomic<int> open_outputs{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                AtomicOutput out;
                if (out.open((dir / ("t" + std::to_string(t) + ".out")).string()) != Status::ok)
                    _exit(97);
                std::fputs("partial", out.file());
                std::fflush(out.file());
                // Counted after the flush, so the ready byte means that all three temporaries
                // exist with data in them.
                ++open_outputs;
                // The thread never leaves this loop, so the destructor of `out` cannot run and any
                // removal must come from the signal handling.
                for (;;) pause();
            });
        }
        while (open_outputs < 3) std::this_thread::yield();
        if (write(ready[1], "r", 1) != 1) _exit(96);
        for (;;) pause();
    }
    // With the parent's own write end closed, a child that dies early makes the read return 0 and
    // the test fails, instead of waiting for ever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(listing(dir.path()).size(), 4u);  // three temporaries and the old file
    // The signal goes to the process, so any of its threads may receive it. The clean-up therefore
    // has to cover the outputs of the other threads too.
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    // The process must be ended by the signal itself, not by an exit with some status, so that
    // whoever started it sees the true cause.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t0.out"});
    EXPECT_EQ(text_of(dir / "t0.out"), "old");
}

INSTANTIATE_TEST_SUITE_P(EndingAndFaultSignals, CleanupSignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                                         SIGILL, SIGTRAP, SIGSYS),
                         [](const auto& info) {
                             // sigabbrev_np returns the name without its prefix, "INT" for SIGINT,
                             // so the prefix is added to form the test's name.
                             const std::string name = sigabbrev_np(info.param);
                             return "SIG" + name;
                         });

TEST(CleanupHandlers, AnIgnoredOrHandledSignalKeepsItsActionAndPipeAndFileLimitAreIgnored) {
    const int status = in_child([] {
        signal(SIGHUP, SIG_IGN);
        signal(SIGTERM, SIG_DFL);
        signal(SIGABRT, SIG_DFL);
        // A handler of its own, as a sanitizer has.
        const auto own_handler = +[](int) {};
        signal(SIGSEGV, own_handler);
        rescue::install_cleanup_handlers();
        struct sigaction hup {}, term {}, pipe_action {}, xfsz {}, abort_action {}, segv {};
        // A null new action makes sigaction report the current one without changing it.
        sigaction(SIGHUP, nullptr, &hup);
        sigaction(SIGTERM, nullptr, &term);
        sigaction(SIGPIPE, nullptr, &pipe_action);
        sigaction(SIGXFSZ, nullptr, &xfsz);
        sigaction(SIGABRT, nullptr, &abort_action);
        sigaction(SIGSEGV, nullptr, &segv);
        if (hup.sa_handler != SIG_IGN) return 1;
        if (term.sa_handler == SIG_DFL || term.sa_handler == SIG_IGN) return 2;
        // With these two ignored, writing to a closed pipe or past the file size limit gives an
        // error the program can handle, rather than ending it.
        if (pipe_action.sa_handler != SIG_IGN || xfsz.sa_handler != SIG_IGN) return 3;
        if (abort_action.sa_handler == SIG_DFL || abort_action.sa_handler == SIG_IGN) return 4;
        if (segv.sa_handler != own_handler) return 5;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Descriptors and inputs --------------------------------------------------------------------

TEST(StandardDescriptors, ClosedOnesLeadToDevNullAndOpenOnesStay) {
    TempDir dir;
    const auto path = (dir / "console").string();
    const int status = in_child([&] {
        // Descriptor 2 is pointed at a regular file, so the S_ISREG check at the end can tell that
        // it was left alone and not redirected to /dev/null.
        const int kept = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        if (kept < 0 || dup2(kept, 2) != 2) return 10;
        close(kept);
        close(0);
        close(1);
        rescue::ensure_standard_descriptors();
        struct stat null_info {}, info {};
        if (stat("/dev/null", &null_info) != 0) return 11;
        for (int fd : {0, 1}) {
            // st_rdev identifies the device behind a special file, so equal numbers mean the
            // descriptor leads to /dev/null. The code is 12 for descriptor 0 and 13 for descriptor
            // 1.
            if (fstat(fd, &info) != 0 || info.st_rdev != null_info.st_rdev) return 12 + fd;
        }
        // An output opened now must not take a standard descriptor.
        AtomicOutput out;
        if (out.open(path + ".out") != Status::ok) return 14;
        // If the output had taken descriptor 1, anything printed to standard output would land
        // inside the picture file.
        if (fileno(out.file()) <= 2) return 15;
        if (write(1, "lost", 4) != 4) return 16;  // into /dev/null
        if (out.commit() != Status::ok) return 17;
        return fstat(2, &info) == 0 && S_ISREG(info.st_mode) ? 0 : 18;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The output was committed without any data, so a size of 0 shows that "lost" did not end up
    // in it.
    EXPECT_EQ(fs::file_size(path + ".out"), 0u);
}

TEST(OpenRegularInput, OpensFilesAndLinksToThemAndRefusesTheRestWithoutBlocking) {
    TempDir dir;
    test_support::write_file(dir / "pic.dc2", {1, 2, 3});
    fs::create_symlink("pic.dc2", dir / "link.dc2");
    ASSERT_EQ(mkfifo((dir / "fifo.dc2").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.dc2");

    for (const char* name : {"pic.dc2", "link.dc2"}) {
        std::FILE* file = rescue::open_regular_input((dir / name).string());
        ASSERT_NE(file, nullptr) << name;
        unsigned char bytes[4] = {};
        // Four bytes are asked for and the file has three, so a count of 3 shows that reading
        // starts at the beginning and stops at the end of the file.
        EXPECT_EQ(std::fread(bytes, 1, 4, file), 3u);
        EXPECT_EQ(bytes[2], 3);
        // Reads block again as usual (no O_NONBLOCK left).
        EXPECT_EQ(fcntl(fileno(file), F_GETFL) & O_NONBLOCK, 0);
        std::fclose(file);
    }
    // A FIFO without a writer would block an ordinary open for ever.
    for (const char* name : {"fifo.dc2", "folder.dc2", "missing.dc2", "/dev/null"}) {
        // Names starting with a slash are used as they stand. /dev/null would open without
        // blocking, but it is a device and not a regular file, so it is refused as well.
        const std::string path = name[0] == '/' ? name : (dir / name).string();
        EXPECT_EQ(rescue::open_regular_input(path), nullptr) << name;
    }
}

}  // namespace
