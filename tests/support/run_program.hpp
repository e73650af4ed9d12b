#pragma once
// Runs a built program as a user would, in a chosen folder, and captures what it says.

#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct ProgramRun {
    std::string out;   // standard output
    std::string err;   // standard error
    int status = -1;   // exit status, or 128 + signal number when killed by a signal
};

// Starts `program` with `args` (not including the program name) in `folder`, feeds `input` to its
// standard input and closes it, and waits for it. A program still running after
// `timeout_seconds` is killed, which shows as status 128 + 9. `setup`, when given, runs in the
// child just before the program starts, with the standard streams already connected: it may
// close them, put something else in their place, set limits, ...
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder, const std::string& input = {},
                       int timeout_seconds = 30, const std::function<void()>& setup = {});

}  // namespace test_support
