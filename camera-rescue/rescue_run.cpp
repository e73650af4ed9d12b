#include "rescue_run.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "atomic_output.hpp"
#include "rescue_convert.hpp"
#include "rescue_options.hpp"
#include "rescue_png.hpp"

namespace camera_rescue {
namespace {

// Each worker holds at most one output at a time, and the report is one more: all of them must
// fit in the cleanup table, so that a signal removes every temporary file.
static_assert(max_jobs + 1 <= rescue::cleanup_registry_slots);

// The signal that asked the run to stop (0: none). Set by the handler, read by every worker
// between files.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The output unit's cleanup actions for SIGINT and SIGTERM, put back by the first of them: a
// second signal while the workers finish their files ends the process at once, and the unit
// still removes every temporary file.
struct sigaction cleanup_on_interrupt {}, cleanup_on_terminate {};

extern "C" void request_stop(int signal_number) {
    const int saved_errno = errno;
    stop_signal.store(signal_number);
    sigaction(SIGINT, &cleanup_on_interrupt, nullptr);
    sigaction(SIGTERM, &cleanup_on_terminate, nullptr);
    errno = saved_errno;
}

void install_stop_handlers() {
    rescue::install_cleanup_handlers();
    sigaction(SIGINT, nullptr, &cleanup_on_interrupt);
    sigaction(SIGTERM, nullptr, &cleanup_on_terminate);
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A signal that the shell left ignored (nohup, a background job) stays ignored.
    if (cleanup_on_interrupt.sa_handler != SIG_IGN) sigaction(SIGINT, &action, nullptr);
    if (cleanup_on_terminate.sa_handler != SIG_IGN) sigaction(SIGTERM, &action, nullptr);
}

// What an exception that ends a thread of the run says.
std::string exception_text(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
    return error.what();
}

std::string clock_text(double seconds) {
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

}  // namespace

std::string csv_field(const std::string& text) {
    const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string report_header() { return "path,kind,output,result,reason,milliseconds\n"; }

std::string report_row(const PlanEntry& entry) {
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.3f", entry.milliseconds);
    return csv_field(entry.path) + ',' + csv_field(std::string(kind_name(entry.kind))) + ',' +
           csv_field(entry.output) + ',' + csv_field(std::string(result_name(entry.result))) + ',' +
           csv_field(entry.reason) + ',' + milliseconds + "\n";
}

std::string progress_text(std::size_t done, std::size_t total,
                          std::chrono::duration<double> elapsed) {
    total = std::max(total, done);  // a file that appeared after the count
    const double seconds = elapsed.count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " files";
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, ", %.1f files/s", rate);
    text += rate_text;
    text += ", " + clock_text(seconds) + " elapsed, ";
    text += rate > 0 ? clock_text(static_cast<double>(total - done) / rate) + " left" : "--:-- left";
    return text;
}

void Tally::add(const PlanEntry& entry) {
    switch (entry.result) {
    case Result::converted:
    case Result::would_convert:
        if (entry.kind == Kind::dc20) ++converted[0];
        if (entry.kind == Kind::dc120_plain) ++converted[1];
        if (entry.kind == Kind::dc120_jpeg) ++converted[2];
        break;
    case Result::already_converted: ++already; break;
    case Result::not_camera: ++not_camera; break;
    case Result::unknown_length:
        ++unknown;
        unknown_lines += "  " + entry.path + ": " + std::to_string(entry.length) + " bytes\n";
        break;
    case Result::failed:
        ++failed;
        failure_lines += "  " + entry.path + ": " + entry.reason + "\n";
        break;
    case Result::to_convert: break;
    }
}

std::string summary_text(const Tally& tally, bool dry_run) {
    const std::size_t converted = tally.converted[0] + tally.converted[1] + tally.converted[2];
    std::string text;
    text += (dry_run ? "Would convert:      " : "Converted:          ") + std::to_string(converted) +
            " (DC20 " + std::to_string(tally.converted[0]) + ", DC120 uncompressed " +
            std::to_string(tally.converted[1]) + ", DC120 compressed " +
            std::to_string(tally.converted[2]) + ")\n";
    text += "Already converted:  " + std::to_string(tally.already) + "\n";
    text += "Not camera files:   " + std::to_string(tally.not_camera) + "\n";
    text += "Unknown length:     " + std::to_string(tally.unknown) + "\n";
    text += "Failed:             " + std::to_string(tally.failed) + "\n";
    if (tally.failed > 0) text += "\nFailed files:\n" + tally.failure_lines;
    if (tally.unknown > 0)
        text += "\nNot converted, the length of no DC20 layout:\n" + tally.unknown_lines;
    return text;
}

// Entries flow from the walk through the workers to the summary and report in walk order. At
// most `window` entries are between the walk and the summary at any time, so memory is bounded
// by the workers, not by the size of the archive.
class Pipeline {
public:
    Pipeline(std::size_t window, bool dry_run, std::FILE* report)
        : window_(window), dry_run_(dry_run), report_(report) {}

    // Walk side: takes an entry in walk order; waits while the window is full. False when the
    // run is stopping.
    bool admit(PlanEntry&& entry) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopping_ || admitted_ - emitted_ < window_; });
        if (stopping_) return false;
        const std::size_t sequence = admitted_++;
        if (entry.result == Result::to_convert && dry_run_) entry.result = Result::would_convert;
        if (entry.result == Result::to_convert) {
            ++to_convert_;
            queue_.emplace_back(sequence, std::move(entry));
            work_.notify_one();
        } else {
            finish_locked(sequence, std::move(entry));
        }
        return true;
    }

    void walk_done() {
        const std::lock_guard lock(mutex_);
        walk_done_ = true;
        work_.notify_all();
        changed_.notify_all();
    }

    // Worker side: the next entry to convert; false when there is none and will be none.
    bool take(std::size_t& sequence, PlanEntry& entry) {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || !queue_.empty() || walk_done_; });
        if (stopping_ || queue_.empty()) return false;
        sequence = queue_.front().first;
        entry = std::move(queue_.front().second);
        queue_.pop_front();
        return true;
    }

    void finish(std::size_t sequence, PlanEntry&& entry) {
        const std::lock_guard lock(mutex_);
        finish_locked(sequence, std::move(entry));
    }

    // Ends the run for an error of a thread (the first error is kept): the others stop too.
    void fail(const std::string& message) {
        const std::lock_guard lock(mutex_);
        if (failure_.empty()) failure_ = message.empty() ? "internal error" : message;
        stop_locked();
    }
    std::string failure() {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

    void stop() {
        const std::lock_guard lock(mutex_);
        stop_locked();
    }

    // Waits up to `timeout` for a change; true once every entry of the finished walk is done.
    // Also returns (false) at once when the run is stopping.
    bool wait_all_done(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return all_done_locked() || stopping_; });
        return all_done_locked();
    }

    struct Progress {
        std::size_t done_counted = 0;  // entries done that count_camera_names counts
        std::size_t converted = 0;
    };
    Progress progress() {
        const std::lock_guard lock(mutex_);
        return {done_counted_, converted_};
    }

    const Tally& tally() const { return tally_; }  // once the workers have ended
    bool report_failed() const { return report_failed_; }
    bool stopping() {
        const std::lock_guard lock(mutex_);
        return stopping_;
    }

private:
    bool all_done_locked() const { return walk_done_ && emitted_ == admitted_; }

    // Every waiting thread wakes and sees the run stopping. With mutex_ held.
    void stop_locked() {
        stopping_ = true;
        room_.notify_all();
        work_.notify_all();
        changed_.notify_all();
    }

    void finish_locked(std::size_t sequence, PlanEntry&& entry) {
        if (entry.counted) ++done_counted_;
        if (entry.result == Result::converted) ++converted_;
        waiting_.emplace(sequence, std::move(entry));
        // Everything that is next in walk order goes to the summary and the report.
        for (auto next = waiting_.begin(); next != waiting_.end() && next->first == emitted_;
             next = waiting_.begin()) {
            tally_.add(next->second);
            if (report_ != nullptr) {
                const std::string row = report_row(next->second);
                if (std::fwrite(row.data(), 1, row.size(), report_) != row.size()) report_failed_ = true;
            }
            waiting_.erase(next);
            ++emitted_;
        }
        room_.notify_all();
        changed_.notify_all();
    }

    const std::size_t window_;
    const bool dry_run_;
    std::FILE* const report_;
    std::mutex mutex_;
    std::condition_variable room_, work_, changed_;
    std::deque<std::pair<std::size_t, PlanEntry>> queue_;
    std::map<std::size_t, PlanEntry> waiting_;  // done, waiting for an earlier entry
    std::size_t admitted_ = 0, emitted_ = 0, to_convert_ = 0;
    std::size_t done_counted_ = 0, converted_ = 0;
    bool walk_done_ = false, stopping_ = false, report_failed_ = false;
    std::string failure_;  // a thread's error that ended the run
    Tally tally_;
};

int rescue_main(int argc, char** argv) {
    rescue::ensure_standard_descriptors();
    // A reader that went away (--help | head -1) shows as a failed write, not as the end of the
    // process by SIGPIPE; install_stop_handlers ignores it again for the run.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    const ParsedCommandLine parsed = parse_command_line(argc, argv, png_available());
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    if (!parsed.options) return parsed.exit_status;
    const Options& options = *parsed.options;
    install_stop_handlers();
    const auto start = std::chrono::steady_clock::now();

    const bool show_progress = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    // The total of the progress line: a first walk over the names only.
    const std::size_t total = show_progress ? count_camera_names(options, stop_signal) : 0;

    rescue::AtomicOutput report;
    bool report_failed = false;
    if (!options.report_file.empty()) {
        report_failed = report.open(options.report_file) != rescue::AtomicOutput::Status::ok;
        if (!report_failed)
            report_failed = std::fputs(report_header().c_str(), report.file()) == EOF;
    }

    const unsigned jobs =
        options.jobs > 0 ? static_cast<unsigned>(options.jobs)
                         : std::clamp(std::thread::hardware_concurrency(), 1u,
                                      static_cast<unsigned>(max_jobs));
    Pipeline pipeline(64 + 16 * std::size_t{jobs}, options.dry_run,
                      report_failed || options.report_file.empty() ? nullptr : report.file());
    Converter converter(options);
    std::vector<std::thread> threads;
    // An exception in a thread of the run (out of memory, say) ends the run with its message
    // rather than the process by std::terminate.
    const auto worker = [&] {
        try {
            WorkerSpace space;
            std::size_t sequence = 0;
            PlanEntry entry;
            while (stop_signal.load() == 0 && pipeline.take(sequence, entry)) {
                try {
                    converter.convert(entry, space);
                } catch (const std::exception& error) {
                    // Only this file fails; its output, if any, was abandoned on the way out.
                    entry.result = Result::failed;
                    entry.reason = exception_text(error);
                }
                pipeline.finish(sequence, std::move(entry));
            }
        } catch (const std::exception& error) {
            pipeline.fail(exception_text(error));
        }
    };
    const auto walker = [&] {
        try {
            walk(options, stop_signal,
                 [&](PlanEntry&& entry) { return pipeline.admit(std::move(entry)); });
            pipeline.walk_done();
        } catch (const std::exception& error) {
            pipeline.fail(exception_text(error));
        }
    };
    try {
        if (!options.dry_run)
            for (unsigned w = 0; w < jobs; ++w) threads.emplace_back(worker);
        threads.emplace_back(walker);
    } catch (const std::exception& error) {
        pipeline.stop();
        for (std::thread& thread : threads) thread.join();
        report.abandon();
        std::fprintf(stderr, "camera-rescue: can't start the workers: %s\n",
                     exception_text(error).c_str());
        return 1;
    }

    std::string last_line;
    const auto draw = [&] {
        const std::string line = progress_text(pipeline.progress().done_counted, total,
                                               std::chrono::steady_clock::now() - start);
        if (line == last_line) return;
        last_line = line;
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
    };
    // At most ten redraws a second; the wait also ends when the last entry is done.
    while (!pipeline.wait_all_done(std::chrono::milliseconds(100))) {
        if (stop_signal.load() != 0) {
            pipeline.stop();
            break;
        }
        if (pipeline.stopping()) break;  // a thread failed
        if (show_progress) draw();
    }
    for (std::thread& thread : threads) thread.join();
    if (show_progress) {
        draw();
        std::fputs("\n", stderr);
    }

    const auto stopped_by_signal = [&](int signal_number) {
        std::fprintf(stderr,
                     "camera-rescue: stopped by signal %d after converting %zu files; run again "
                     "to continue\n",
                     signal_number, pipeline.progress().converted);
        return 128 + signal_number;
    };
    if (const int signal_number = stop_signal.load(); signal_number != 0) {
        report.abandon();
        return stopped_by_signal(signal_number);
    }
    if (const std::string failure = pipeline.failure(); !failure.empty()) {
        report.abandon();
        std::fprintf(stderr, "camera-rescue: %s; stopped after converting %zu files\n",
                     failure.c_str(), pipeline.progress().converted);
        return 1;
    }

    const Tally& tally = pipeline.tally();
    std::fputs(summary_text(tally, options.dry_run).c_str(), stdout);
    // A summary that could not be written (a full disk, a closed pipe) is a failure of the run.
    const bool summary_failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int status = tally.failed > 0 ? 1 : 0;
    if (summary_failed) {
        std::fputs("camera-rescue: can't write the summary to standard output\n", stderr);
        status = 1;
    }
    if (!options.report_file.empty()) {
        if (report_failed || pipeline.report_failed() ||
            report.commit() != rescue::AtomicOutput::Status::ok) {
            report.abandon();
            std::fprintf(stderr, "camera-rescue: can't write the report %s\n",
                         options.report_file.c_str());
            status = 1;
        }
    }
    // A first SIGINT or SIGTERM after the check above only asked to stop: the run still ends
    // with the signal's status, whole as it is.
    if (const int signal_number = stop_signal.load(); signal_number != 0)
        return stopped_by_signal(signal_number);
    return status;
}

}  // namespace camera_rescue
