#include "rescue_run.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "atomic_output.hpp"
#include "platform.hpp"
#include "processors.hpp"
#include "rescue_convert.hpp"
#include "png.hpp"
#include "rescue_queue.hpp"
#include "rescue_stop.hpp"
#include "rescue_texts.hpp"

namespace camera_rescue {
namespace {

// A worker's stack. The conversions need less than 48 KiB (64 KiB under the address sanitizer,
// a compressed DC120 file to PNG the deepest); the rest is room to spare. The system's default
// would be the stack limit, 8 MiB of address space for each worker.
constexpr std::size_t worker_stack_bytes = std::size_t{512} << 10;
// What a worker takes of the address space with its stack and working storage (at most 16 MiB,
// a DC120 picture as PNG), with room to spare; and what the main thread, the walk and the
// queue keep besides.
constexpr std::uint64_t worker_address_space = std::uint64_t{32} << 20;
constexpr std::uint64_t run_address_space = std::uint64_t{64} << 20;

// How many of `jobs` workers an address-space limit leaves room for; at least one.
unsigned workers_that_fit(unsigned jobs) {
    const std::optional<std::uint64_t> left = rescue::address_space_left();
    if (!left) return jobs;
    const std::uint64_t room = *left > run_address_space ? *left - run_address_space : 0;
    return static_cast<unsigned>(
        std::clamp<std::uint64_t>(room / worker_address_space, 1, jobs));
}

// What an exception that ends a thread of the run says.
std::string exception_text(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
    return error.what();
}

// Writes all of `text`; false when the stream fails (a full disk, a reader that went away) or
// was closed when the program started.
bool write_text(std::FILE* stream, const std::string& text, bool was_closed) {
    if (text.empty()) return true;
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written && std::ferror(stream) == 0 && !was_closed;
}

bool lower_ends_with(std::string name, std::string_view ending) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name.ends_with(ending);
}

bool is_camera_or_picture_name(const std::string& name) {
    for (const char* extension : {".dc2", ".img", ".cmt", ".kdc", ".tga", ".bmp", ".png", ".jpg"})
        if (lower_ends_with(name, extension)) return true;
    return false;
}

FileId id_of(const rescue::FileStatus& info) { return {info.device, info.index}; }

// The run's own folder and report, which the walk leaves out where it meets them. Makes the
// output folder first, so that the walk meets it the same way whatever the workers have done.
WalkSkips run_skips(const Options& options) {
    WalkSkips skips;
    rescue::FileStatus info;
    if (!options.out_folder.empty()) {
        std::error_code ignored;  // a folder that can't be made fails each file that needs it
        if (!options.dry_run)
            std::filesystem::create_directories(rescue::file_path(options.out_folder), ignored);
        if (rescue::file_status(options.out_folder, true, info) == 0 &&
            info.type == rescue::FileType::folder)
            skips.output_folders.push_back(id_of(info));
    }
    if (!options.report_file.empty() && options.report_file != "-" &&
        rescue::file_status(options.report_file, true, info) == 0 &&
        info.type == rescue::FileType::regular)
        skips.files.push_back(id_of(info));
    return skips;
}

// --info: the walk alone, one block (or CSV row) per camera file, nothing converted. Status 1
// when a file or folder could not be read, or the output could not be written.
int info_main(const Options& options, bool stdout_closed) {
    rescue::install_cleanup_handlers();  // an ending signal removes the unfinished report
    const bool csv = !options.report_file.empty();
    const bool csv_to_stdout = options.report_file == "-";
    rescue::AtomicOutput report;
    std::string text = csv ? info_header() : std::string();
    std::string blocks;
    bool failed = false;
    const std::atomic<int> stop{0};
    walk(options, run_skips(options), stop, [&](PlanEntry&& entry) {
        const bool camera = converts(entry.kind) || entry.kind == Kind::other_kodak;
        if (entry.result == Result::failed && !camera) {
            std::fprintf(stderr, "camera-rescue: %s: %s\n", shown_name(entry.path).c_str(),
                         shown_text(entry.reason).c_str());
            failed = true;
            return true;
        }
        if (!camera) return true;
        if (entry.leads_nowhere) failed = true;  // shown as a DC20 file by its name, unread
        if (csv) text += info_row(entry);
        if (!csv_to_stdout) blocks += info_block(entry);
        return true;
    });
    int status = failed ? 1 : 0;
    if (!write_text(stdout, csv_to_stdout ? text : blocks, stdout_closed)) {
        std::fputs("camera-rescue: can't write to standard output\n", stderr);
        status = 1;
    }
    if (csv && !csv_to_stdout) {
        if (report.open(options.report_file) != rescue::AtomicOutput::Status::ok ||
            std::fwrite(text.data(), 1, text.size(), report.file()) != text.size() ||
            report.commit() != rescue::AtomicOutput::Status::ok) {
            report.abandon();
            std::fprintf(stderr, "camera-rescue: can't write the report %s\n",
                         shown_name(options.report_file).c_str());
            status = 1;
        }
    }
    return status;
}

}  // namespace

std::optional<std::string> report_name_problem(const std::string& report_file) {
    if (report_file == "-") return std::nullopt;
    std::string target = report_file;
    std::error_code error;
    if (std::filesystem::is_symlink(rescue::file_path(report_file), error)) {
        const std::filesystem::path followed =
            std::filesystem::weakly_canonical(rescue::file_path(report_file), error);
        if (!error) target = rescue::path_text(followed);
    }
    if (!is_camera_or_picture_name(report_file) && !is_camera_or_picture_name(target))
        return std::nullopt;
    return "--report: '" + shown_text(report_file) +
           "' is the name of a camera file or a picture, which the report would replace; give "
           "the report a name of its own, such as report.csv";
}

int rescue_main(int argc, char** argv) {
    const int closed = rescue::ensure_standard_descriptors();
    const bool stdout_closed = (closed & 2) != 0;
    // A reader that went away (--help | head -1) or a file size limit shows as a failed write,
    // not as the end of the process.
    rescue::ignore_broken_pipe_signals();

    const ParsedCommandLine parsed = parse_command_line(
        std::vector<std::string>(argv, argv + argc), conversion::png_available());
    if (!parsed.options) {
        std::fputs(parsed.err.c_str(), stderr);
        if (!write_text(stdout, parsed.out, stdout_closed)) {
            std::fputs("camera-rescue: can't write to standard output\n", stderr);
            return 1;
        }
        return parsed.exit_status;
    }
    Options options = *parsed.options;
    for (std::string& path : options.paths) path = rescue::input_argument(std::move(path));
    if (const auto problem = report_name_problem(options.report_file)) {
        std::fprintf(stderr,
                     "camera-rescue: %s\nTry 'camera-rescue --help' for more information.\n",
                     problem->c_str());
        return 2;
    }
    if (options.info) return info_main(options, stdout_closed);
    const bool report_to_stdout = options.report_file == "-";
    const auto start = std::chrono::steady_clock::now();

    // -j, or one worker per processor the process may use (no more than the files to convert,
    // counted below).
    const rescue::ProcessorAllowance allowance = rescue::processor_allowance();
    unsigned jobs = options.jobs > 0
                        ? static_cast<unsigned>(options.jobs)
                        : rescue::default_workers(allowance, static_cast<std::size_t>(max_jobs),
                                                  static_cast<unsigned>(max_jobs));
    // Before the first thread: the threads share one malloc arena (see platform.hpp).
    rescue::share_one_malloc_arena();
    WorkQueue queue(64 + 16 * std::size_t{jobs}, options.dry_run);
    // From here on, the ending signals reach the run only through this watch.
    const SignalWatch watch([&queue](int signal_number) { queue.stop(signal_number); });

    // The report is begun before anything else is written: one that can't be written (a
    // missing folder, a read-only disk, a device) ends the run before the first conversion.
    // On standard output it is kept whole until the end, so that a stopped run prints none.
    rescue::AtomicOutput report;
    std::string report_text;
    bool report_failed = false;
    if (report_to_stdout) {
        if (stdout_closed) {
            std::fputs("camera-rescue: can't write the report to standard output (it is closed); "
                       "nothing converted\n", stderr);
            return 1;
        }
        report_text = report_header();
    } else if (!options.report_file.empty()) {
        const std::string header = report_header();
        if (report.open(options.report_file) != rescue::AtomicOutput::Status::ok ||
            std::fwrite(header.data(), 1, header.size(), report.file()) != header.size() ||
            std::fflush(report.file()) != 0) {
            const int error = errno;
            report.abandon();
            // A device or FIFO (/dev/full) is refused as no regular file, with EINVAL.
            std::fprintf(stderr, "camera-rescue: can't write the report %s (%s); nothing converted\n",
                         shown_name(options.report_file).c_str(),
                         error == EINVAL ? "not a regular file" : std::strerror(error));
            return 1;
        }
    }

    const WalkSkips skips = run_skips(options);
    const bool show_progress = !options.quiet && rescue::is_progress_terminal(stderr);
    // The total of the progress line: a first walk over the names only.
    const std::size_t total =
        show_progress ? count_camera_names(options, skips, queue.stop_state()) : 0;
    // Without -j, no more workers than files to convert: counted up to one per processor.
    if (options.jobs == 0 && !options.dry_run && jobs > 1) {
        const std::size_t files =
            show_progress ? total : count_camera_names(options, skips, queue.stop_state(), jobs);
        jobs = rescue::default_workers(allowance, files, jobs);
    }

    Converter converter(options);
    std::thread walk_thread;
    std::vector<rescue::SizedThread> workers;
    const auto join_all = [&] {
        for (rescue::SizedThread& thread : workers) thread.join();
        if (walk_thread.joinable()) walk_thread.join();
    };
    // An exception in a thread of the run (out of memory, say) ends the run with its message
    // rather than the process by std::terminate.
    const auto worker = [&] {
        try {
            WorkerSpace space;
            std::size_t sequence = 0;
            PlanEntry entry;
            while (queue.take(sequence, entry)) {
                try {
                    converter.convert(entry, space);
                } catch (const std::exception& error) {
                    // Only this file fails; its output, if any, was abandoned on the way out.
                    entry.result = Result::failed;
                    entry.reason = exception_text(error);
                }
                queue.finish(sequence, std::move(entry));
            }
        } catch (const std::exception& error) {
            queue.fail(exception_text(error));
        }
    };
    const auto walker = [&] {
        try {
            walk(options, skips, queue.stop_state(),
                 [&](PlanEntry&& entry) { return queue.admit(std::move(entry)); });
            queue.walk_done();
        } catch (const std::exception& error) {
            queue.fail(exception_text(error));
        }
    };
    // As many workers as the system gives (at least one), where the address space is limited
    // no more than leave each its working storage.
    const unsigned planned = options.dry_run ? 0 : std::min(jobs, workers_that_fit(jobs));
    try {
        walk_thread = std::thread(walker);
        workers.reserve(planned);
        for (unsigned w = 0; w < planned; ++w) {
            rescue::SizedThread thread;
            if (const int error = thread.start(worker, worker_stack_bytes); error != 0) {
                if (workers.empty()) throw std::system_error(error, std::generic_category());
                break;
            }
            workers.push_back(std::move(thread));
        }
    } catch (const std::exception& error) {
        queue.fail(exception_text(error));
        join_all();
        report.abandon();
        std::fprintf(stderr, "camera-rescue: can't start the workers: %s\n",
                     exception_text(error).c_str());
        return 1;
    }
    if (!options.dry_run && workers.size() < jobs)
        std::fprintf(stderr, "camera-rescue: started %zu of %u workers (not enough memory for more)\n",
                     workers.size(), jobs);

    // The main thread takes the finished entries in walk order and does all the writing.
    Tally tally;
    std::string last_line;
    auto last_draw = start - std::chrono::seconds(1);
    const auto draw = [&] {
        const std::string line = progress_text(tally.done_counted, total,
                                               std::chrono::steady_clock::now() - start);
        last_draw = std::chrono::steady_clock::now();
        if (line == last_line) return;
        last_line = line;
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
    };
    std::vector<PlanEntry> done;
    for (;;) {
        const WorkQueue::State state = queue.collect(done, std::chrono::milliseconds(100));
        for (const PlanEntry& entry : done) {
            tally.add(entry);
            if (report_to_stdout) {
                report_text += report_row(entry);
            } else if (report.file() != nullptr && !report_failed) {
                const std::string row = report_row(entry);
                report_failed =
                    std::fwrite(row.data(), 1, row.size(), report.file()) != row.size();
            }
        }
        done.clear();
        if (state != WorkQueue::State::going) break;
        // At most ten redraws a second.
        if (show_progress && std::chrono::steady_clock::now() - last_draw >= std::chrono::milliseconds(100))
            draw();
    }
    join_all();
    if (show_progress) {
        draw();
        std::fputs("\n", stderr);
    }

    const auto stopped_by_signal = [&](int signal_number) {
        std::fprintf(stderr, "camera-rescue: %s\n",
                     stopped_text(signal_number, queue.converted()).c_str());
        return 128 + signal_number;
    };
    if (const int state = queue.stop_state().load(); state > 0) {
        report.abandon();
        return stopped_by_signal(state);
    }
    if (const std::string failure = queue.failure(); !failure.empty()) {
        report.abandon();
        std::fprintf(stderr, "camera-rescue: %s; stopped after converting %zu files\n",
                     failure.c_str(), queue.converted());
        return 1;
    }

    // A file of another camera named on the command line was asked for and can't be had.
    // So is a file named that is no camera file.
    int status = tally.failed > 0 || tally.other_named > 0 || tally.not_camera_named > 0 ? 1 : 0;
    // With the report on standard output, the summary goes to standard error.
    std::string summary = summary_text(tally, options.dry_run, options.keep_camera_date);
    if (tally.written > 0) summary += "\n" + pictures_line(options.out_folder);
    if (report_to_stdout) {
        std::fputs(summary.c_str(), stderr);
    } else if (!write_text(stdout, summary, stdout_closed)) {
        // A summary that could not be written (a full disk, a closed pipe) is a failure.
        std::fputs("camera-rescue: can't write the summary to standard output\n", stderr);
        status = 1;
    }
    if (report_to_stdout) {
        if (!write_text(stdout, report_text, stdout_closed)) {
            std::fputs("camera-rescue: can't write the report to standard output\n", stderr);
            status = 1;
        }
    } else if (!options.report_file.empty()) {
        if (report_failed || report.commit() != rescue::AtomicOutput::Status::ok) {
            report.abandon();
            std::fprintf(stderr, "camera-rescue: can't write the report %s\n",
                         shown_name(options.report_file).c_str());
            status = 1;
        }
    }
    // A first SIGINT or SIGTERM after the loop only asked to stop: the run still ends with the
    // signal's status, whole as it is.
    if (const int state = queue.stop_state().load(); state > 0) return stopped_by_signal(state);
    return status;
}

}  // namespace camera_rescue
