#include "rescue_stop.hpp"

#include <pthread.h>
#include <unistd.h>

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
    // The thread's own wake-up: a watched signal queued to it alone with this object's address,
    // which it tells from any other by its sender and value.
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&watched_, s) == 1) {
            sigval value {};
            value.sival_ptr = this;
            pthread_sigqueue(thread_.native_handle(), s, value);
            break;
        }
    thread_.join();
}

void SignalWatch::watch() {
    bool stop_asked = false;
    for (;;) {
        siginfo_t info {};
        const int s = sigwaitinfo(&watched_, &info);
        if (s < 0) continue;  // EINTR
        if (ending_.load() && info.si_code == SI_QUEUE && info.si_pid == getpid() &&
            info.si_value.sival_ptr == this)
            return;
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
