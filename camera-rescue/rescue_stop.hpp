#pragma once
// How a run is stopped from outside: every signal that would end the process is blocked in every
// thread of the run and taken by one thread that waits for them, so that no handler ever runs
// beside a worker (the fault signals, which come to the thread that faulted, excepted: they have
// handlers that only remove the temporary files and end the process). On Windows
// (rescue_stop_windows.cpp) a console control handler takes Ctrl-C and Ctrl-Break the same way
// (as SIGINT), and a closed console window, a log-off or a shut-down (as SIGHUP), on the thread
// the system starts for them.

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace camera_rescue {

class SignalWatch {
public:
    // Blocks the ending signals (those whose action is the default now; an ignored one stays
    // ignored) in the calling thread, so that every thread started later has them blocked too,
    // and starts the thread that takes them:
    // - the first SIGINT or SIGTERM calls `on_stop` with its number (on the watching thread): the
    //   run finishes the files under way and ends;
    // - a second one, or any other ending signal (SIGHUP, SIGQUIT, SIGUSR1...), removes every
    //   temporary file of the output unit and ends the process by that signal at once;
    // - a fault signal (SIGABRT, SIGSEGV... from a fault or from kill) does the same, in a
    //   handler on the thread it lands on.
    explicit SignalWatch(std::function<void(int)> on_stop);
    // Ends the watching thread. Signals that arrive afterwards stay blocked and are lost with the
    // process, whose work is done by then.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
#ifdef _WIN32
    friend struct ConsoleEvents;

    std::function<void(int)> on_stop_;
    std::atomic<bool> stop_asked_{false};
#else
    void watch();

    sigset_t watched_;
    std::function<void(int)> on_stop_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
#endif
};

}  // namespace camera_rescue
