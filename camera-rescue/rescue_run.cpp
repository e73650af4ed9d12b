#include "rescue_run.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "atomic_output.hpp"
#include "rescue_convert.hpp"
#include "rescue_options.hpp"
#include "rescue_png.hpp"

namespace camera_rescue {
namespace {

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

std::string clock_text(double seconds) {
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

bool write_whole_file(const std::string& name, const std::string& text) {
    rescue::AtomicOutput unit;
    if (unit.open(name) != rescue::AtomicOutput::Status::ok) return false;
    if (std::fwrite(text.data(), 1, text.size(), unit.file()) != text.size()) return false;
    return unit.commit() == rescue::AtomicOutput::Status::ok;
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

std::string report_text(const std::vector<PlanEntry>& plan) {
    std::string text = "path,kind,output,result,reason,milliseconds\n";
    char milliseconds[32];
    for (const PlanEntry& entry : plan) {
        std::snprintf(milliseconds, sizeof milliseconds, "%.3f", entry.milliseconds);
        text += csv_field(entry.path) + ',' + csv_field(std::string(kind_name(entry.kind))) + ',' +
                csv_field(entry.output) + ',' + csv_field(std::string(result_name(entry.result))) +
                ',' + csv_field(entry.reason) + ',' + milliseconds + "\n";
    }
    return text;
}

std::string progress_text(std::size_t done, std::size_t total,
                          std::chrono::duration<double> elapsed) {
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

std::string summary_text(const std::vector<PlanEntry>& plan, bool dry_run) {
    std::size_t by_kind[3] = {0, 0, 0};
    std::size_t already = 0, not_camera = 0, unknown = 0, failed = 0;
    for (const PlanEntry& entry : plan) {
        switch (entry.result) {
        case Result::converted:
        case Result::would_convert:
            if (entry.kind == Kind::dc20) ++by_kind[0];
            if (entry.kind == Kind::dc120_plain) ++by_kind[1];
            if (entry.kind == Kind::dc120_jpeg) ++by_kind[2];
            break;
        case Result::already_converted: ++already; break;
        case Result::not_camera: ++not_camera; break;
        case Result::unknown_length: ++unknown; break;
        case Result::failed: ++failed; break;
        case Result::to_convert: break;
        }
    }
    const std::size_t converted = by_kind[0] + by_kind[1] + by_kind[2];
    std::string text;
    text += (dry_run ? "Would convert:      " : "Converted:          ") + std::to_string(converted) +
            " (DC20 " + std::to_string(by_kind[0]) + ", DC120 uncompressed " +
            std::to_string(by_kind[1]) + ", DC120 compressed " + std::to_string(by_kind[2]) + ")\n";
    text += "Already converted:  " + std::to_string(already) + "\n";
    text += "Not camera files:   " + std::to_string(not_camera) + "\n";
    text += "Unknown length:     " + std::to_string(unknown) + "\n";
    text += "Failed:             " + std::to_string(failed) + "\n";
    if (failed > 0) {
        text += "\nFailed files:\n";
        for (const PlanEntry& entry : plan)
            if (entry.result == Result::failed) text += "  " + entry.path + ": " + entry.reason + "\n";
    }
    if (unknown > 0) {
        text += "\nNot converted, the length of no DC20 layout:\n";
        for (const PlanEntry& entry : plan)
            if (entry.result == Result::unknown_length)
                text += "  " + entry.path + ": " + std::to_string(entry.length) + " bytes\n";
    }
    return text;
}

int rescue_main(int argc, char** argv) {
    rescue::ensure_standard_descriptors();
    const ParsedCommandLine parsed = parse_command_line(argc, argv, png_available());
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    if (!parsed.options) return parsed.exit_status;
    const Options& options = *parsed.options;
    install_stop_handlers();

    const auto start = std::chrono::steady_clock::now();
    std::vector<PlanEntry> plan = make_plan(options, stop_signal);
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].result != Result::to_convert) continue;
        if (options.dry_run)
            plan[i].result = Result::would_convert;
        else
            work.push_back(i);
    }

    unsigned jobs = options.jobs > 0 ? static_cast<unsigned>(options.jobs)
                                     : std::max(1u, std::thread::hardware_concurrency());
    if (jobs > work.size()) jobs = static_cast<unsigned>(std::max<std::size_t>(work.size(), 1));

    Converter converter(options);
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex finished_lock;
    std::condition_variable finished;
    unsigned running = 0;
    std::vector<std::thread> workers;
    if (!work.empty() && stop_signal.load() == 0) {
        running = jobs;
        for (unsigned w = 0; w < jobs; ++w) {
            workers.emplace_back([&] {
                WorkerSpace space;
                while (stop_signal.load() == 0) {
                    const std::size_t i = next.fetch_add(1);
                    if (i >= work.size()) break;
                    converter.convert(plan[work[i]], space);
                    done.fetch_add(1);
                }
                const std::lock_guard lock(finished_lock);
                --running;
                finished.notify_all();
            });
        }
    }

    const bool show_progress = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    std::string last_line;
    const auto draw = [&] {
        const std::string line =
            progress_text(done.load(), work.size(), std::chrono::steady_clock::now() - start);
        if (line == last_line) return;
        last_line = line;
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
    };
    {
        std::unique_lock lock(finished_lock);
        while (running > 0) {
            // At most ten redraws a second; the wait also ends when the last worker is done.
            finished.wait_for(lock, std::chrono::milliseconds(100));
            if (show_progress && running > 0) {
                lock.unlock();
                draw();
                lock.lock();
            }
        }
    }
    for (std::thread& worker : workers) worker.join();
    if (show_progress && !work.empty()) {
        draw();
        std::fputs("\n", stderr);
    }

    if (const int signal_number = stop_signal.load(); signal_number != 0) {
        std::size_t converted = 0;
        for (const PlanEntry& entry : plan) converted += entry.result == Result::converted;
        std::fprintf(stderr,
                     "camera-rescue: stopped by signal %d after converting %zu files; run again "
                     "to continue\n",
                     signal_number, converted);
        std::fflush(stdout);
        return 128 + signal_number;
    }

    std::fputs(summary_text(plan, options.dry_run).c_str(), stdout);
    std::fflush(stdout);
    bool any_failed = false;
    for (const PlanEntry& entry : plan) any_failed = any_failed || entry.result == Result::failed;
    if (!options.report_file.empty() && !write_whole_file(options.report_file, report_text(plan))) {
        std::fprintf(stderr, "camera-rescue: can't write the report %s\n",
                     options.report_file.c_str());
        return 1;
    }
    return any_failed ? 1 : 0;
}

}  // namespace camera_rescue
