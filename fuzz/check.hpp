#pragma once
// A harness's own checks: a broken promise aborts, which libFuzzer and the replay both report
// as a crash together with the message.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, message)                                                  \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, \
                         #condition, message);                                          \
            std::abort();                                                               \
        }                                                                               \
    } while (false)
