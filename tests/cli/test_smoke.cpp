// The programs start and answer: a check that the test harness itself works.
#include <gtest/gtest.h>

#include "run_program.hpp"
#include "temp_dir.hpp"

TEST(Harness, RunsAProgramAndCapturesItsStreamsAndStatus) {
    test_support::TempDir dir;
    auto run = test_support::run_program("/bin/sh", {"-c", "cat; echo err >&2; pwd; exit 3"},
                                         dir.str(), "typed\n");
    EXPECT_EQ(run.out, "typed\n" + dir.str() + "\n");
    EXPECT_EQ(run.err, "err\n");
    EXPECT_EQ(run.status, 3);
}

TEST(Harness, KillsAProgramThatHangs) {
    test_support::TempDir dir;
    auto run = test_support::run_program("/bin/sleep", {"10"}, dir.str(), {}, 1);
    EXPECT_EQ(run.status, 128 + 9);
}
