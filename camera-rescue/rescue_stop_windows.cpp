// The console's control events in place of signals: the system calls the handler on a thread
// of its own, which stands in for the signal thread of rescue_stop.cpp.
#include "rescue_stop.hpp"

#include <windows.h>

#include <thread>

#include "atomic_output.hpp"

namespace camera_rescue {

namespace {

constexpr int signal_hang_up = 1;    // a closed console window, a log-off, a shut-down
constexpr int signal_interrupt = 2;  // Ctrl-C and Ctrl-Break

}  // namespace

// The watch that the handler serves: the system's handler takes no argument to find it by. One
// run has one watch at a time.
struct ConsoleEvents {
    static inline std::atomic<SignalWatch*> watch{nullptr};
    static inline std::atomic<int> handlers_running{0};

    static BOOL WINAPI handle(DWORD event) {
        handlers_running.fetch_add(1);
        SignalWatch* const current = watch.load();
        if (current == nullptr) {
            handlers_running.fetch_sub(1);
            return FALSE;
        }
        const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
        if (interrupt && !current->stop_asked_.exchange(true)) {
            current->on_stop_(signal_interrupt);
            handlers_running.fetch_sub(1);
            return TRUE;
        }
        // A second Ctrl-C, or the console going away: at once, leaving no temporary file.
        rescue::remove_temporaries_for_exit();
        rescue::end_by_signal(interrupt ? signal_interrupt : signal_hang_up);
    }
};

SignalWatch::SignalWatch(std::function<void(int)> on_stop) : on_stop_(std::move(on_stop)) {
    ConsoleEvents::watch.store(this);
    SetConsoleCtrlHandler(ConsoleEvents::handle, TRUE);
}

SignalWatch::~SignalWatch() {
    SetConsoleCtrlHandler(ConsoleEvents::handle, FALSE);
    ConsoleEvents::watch.store(nullptr);
    // A handler that found this watch a moment ago finishes before it goes.
    while (ConsoleEvents::handlers_running.load() != 0) std::this_thread::yield();
}

}  // namespace camera_rescue
