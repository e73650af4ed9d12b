#include "rescue_stop.hpp"

#include <pthread.h>

#include "atomic_output.hpp"

namespace camera_rescue {

SignalWatch::SignalWatch(std::function<void(int)> on_stop) : on_stop_(std::move(on_stop)) {
    const sigset_t ending = rescue::ending_signals();
    sigemptyset(&watched_);
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&ending, s) != 1) continue;
        struct sigaction action {};
        if (sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_DFL &&
            (action.sa_flags & SA_SIGINFO) == 0)
            sigaddset(&watched_, s);
    }
    pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
    // Fault signals come to the thread that faulted (or any thread, from kill): handlers.
    rescue::install_fault_handlers();
    bool any = false;
    for (int s = 1; s < NSIG && !any; ++s) any = sigismember(&watched_, s) == 1;
    if (any) thread_ = std::thread([this] { watch(); });
}

SignalWatch::~SignalWatch() {
    if (!thread_.joinable()) return;
    ending_.store(true);
    // The thread's own wake-up: a watched signal sent to it alone (sigwait and pthread_kill, which
    // every POSIX system has). A signal from outside that the thread takes from now on ends
    // nothing: the run's work is done.
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&watched_, s) == 1) {
            pthread_kill(thread_.native_handle(), s);
            break;
        }
    thread_.join();
}

void SignalWatch::watch() {
    bool stop_asked = false;
    for (;;) {
        int s = 0;
        if (sigwait(&watched_, &s) != 0) continue;
        if (ending_.load()) return;
        if (!stop_asked && (s == SIGINT || s == SIGTERM)) {
            stop_asked = true;
            on_stop_(s);
            continue;
        }
        rescue::remove_temporaries_for_exit();
        rescue::end_by_signal(s);
    }
}

}  // namespace camera_rescue
