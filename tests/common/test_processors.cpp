// camera-rescue's default number of workers: from the processors allowed (affinity and CPU
// quota) and the files to convert, and the quota files of Linux control groups read as they are
// written; this process's affinity seen as it is set.
#include <gtest/gtest.h>

#include <string>

#if defined(__linux__)
#include <sched.h>
#endif

#include "processors.hpp"

namespace {

using rescue::ProcessorAllowance;

TEST(Processors, DefaultWorkersFollowAffinityQuotaAndFiles) {
    struct Case {
        ProcessorAllowance allowance;
        std::size_t files;
        unsigned workers;
    };
    for (const Case& c : {
             Case{{15, std::nullopt}, 200, 15},  // every processor
             Case{{2, std::nullopt}, 200, 2},    // taskset -c 10-11
             Case{{15, 2.0}, 200, 2},            // a quota of two processors
             Case{{15, 1.5}, 200, 2},            // rounded up
             Case{{15, 0.2}, 200, 1},            // a fifth of one: still one
             Case{{4, 8.0}, 200, 4},             // the smaller of affinity and quota
             Case{{15, std::nullopt}, 1, 1},     // one file
             Case{{15, std::nullopt}, 3, 3},
             Case{{15, std::nullopt}, 0, 1},     // nothing to convert: one all the same
             Case{{0, std::nullopt}, 5, 1},      // no answer from the system
             Case{{512, std::nullopt}, 1000, 256},  // at most the most -j takes
         }) {
        SCOPED_TRACE(std::to_string(c.allowance.affinity) + " processors, quota " +
                     (c.allowance.quota ? std::to_string(*c.allowance.quota) : "none") + ", " +
                     std::to_string(c.files) + " files");
        EXPECT_EQ(rescue::default_workers(c.allowance, c.files, 256), c.workers);
    }
}

TEST(Processors, QuotaFilesReadAsTheKernelWritesThem) {
    EXPECT_EQ(rescue::cpu_max_quota("max 100000\n"), std::nullopt);
    EXPECT_EQ(rescue::cpu_max_quota("150000 100000\n"), 1.5);
    EXPECT_EQ(rescue::cpu_max_quota("200000 100000"), 2.0);
    EXPECT_EQ(rescue::cpu_max_quota(""), std::nullopt);  // no such file
    EXPECT_EQ(rescue::cpu_max_quota("50000"), std::nullopt);
    EXPECT_EQ(rescue::cfs_quota("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(rescue::cfs_quota("250000\n", "100000\n"), 2.5);
    EXPECT_EQ(rescue::cfs_quota("250000\n", ""), std::nullopt);
}

#if defined(__linux__)
TEST(Processors, AffinityIsTheProcessorsThisThreadMayRunOn) {
    // Narrowed to one processor (as `taskset -c 0` does for a whole program), then put back.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(rescue::processor_allowance().affinity, static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned narrowed = rescue::processor_allowance().affinity;
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(narrowed, 1u);
}
#endif

}  // namespace
