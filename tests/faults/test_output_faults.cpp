// The three programs against runs that end or go wrong around their output: closed standard
// descriptors, a camera file that goes away between the check and the open, a console pipe that
// was closed, memory that runs out after the output was begun, two runs racing for one output
// name, a file size limit with its default signal, signals during a long run, and FIFOs named
// like a camera file or an output. In every case: the documented status and message, an output
// that is either complete and right or not there at all, no temporary file left behind, and an
// existing good output untouched unless a new one replaced it whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bmp.hpp"
#include "dc20_raw.hpp"
#include "fault_support.hpp"
#include "jpeg_extract.hpp"
#include "options.hpp"
#include "pipeline.hpp"
#include "planes.hpp"
#include "sample_files.hpp"
#include "targa.hpp"

namespace {

using faults::Bytes;
using test_support::TempDir;
namespace fs = std::filesystem;

// ---- The three programs, each with one camera file and the output it must give ----------------

Bytes kdc_image_data(const Bytes& file) {
    return file.size() <= 15680 ? Bytes{} : Bytes(file.begin() + 15680, file.end());
}

Bytes targa_for(const Bytes& raw_file, const std::vector<std::string>& options = {}) {
    std::vector<std::string> words{"pelgrane"};
    words.insert(words.end(), options.begin(), options.end());
    pelgrane::ConversionSettings settings;
    pelgrane::parse_options(words, settings, pelgrane::OptionSource::command_line);
    auto buffers = std::make_unique<pelgrane::PelgraneBuffers>();
    if (pelgrane::unpack_dc20_raw(raw_file, buffers->raw) != 0) return {};
    if (!pelgrane::process_picture(*buffers, settings, nullptr)) return {};
    return pelgrane::encode_targa(buffers->red_plane, buffers->green_plane, buffers->blue_plane);
}

struct Tool {
    const char* name;
    const char* binary;
    std::string input;     // the camera file
    std::string argument;  // how it is named on the command line
    std::string output;
    Bytes camera_file;
    Bytes picture;  // what the output must hold
};

Tool pelgrane_tool() {
    const Bytes raw = sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 3);
    return {"pelgrane", PELGRANE_BIN, "pic.dc2", "pic.dc2", "pic.tga", raw, targa_for(raw)};
}
Tool tallory_tool() {
    const Bytes kdc = sample_files::make_kdc_uncompressed(3);
    return {"tallory", TALLORY_BIN, "dc.kdc", "dc", "dc.bmp", kdc,
            tallory::kdc_to_bmp(kdc_image_data(kdc))};
}
Tool morvane_tool() {
    const Bytes kdc = sample_files::make_kdc_compressed(3);
    return {"morvane", MORVANE_BIN, "dc.kdc", "dc", "dc.jpg", kdc,
            morvane::kdc_to_jpeg(kdc_image_data(kdc))};
}
std::vector<Tool> all_tools() { return {pelgrane_tool(), tallory_tool(), morvane_tool()}; }

const Bytes earlier_output{'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'g', 'o', 'o', 'd', ' ', 'o', 'n',
                           'e'};

// A folder with the tool's camera file and an existing output of the same name.
void prepare(const Tool& tool, const TempDir& dir) {
    test_support::write_file(dir / tool.input, tool.camera_file);
    test_support::write_file(dir / tool.output, earlier_output);
}

// The folder after a run that must have converted: the new output, nothing else changed.
void expect_converted(const Tool& tool, const TempDir& dir, const faults::Snapshot& before) {
    const auto after = faults::snapshot(dir.path());
    EXPECT_TRUE(test_support::read_file(dir / tool.output) == tool.picture) << tool.output;
    EXPECT_EQ(faults::changed_entries(before, after, {tool.output}), std::vector<std::string>{});
    EXPECT_EQ(after.size(), before.size()) << "new entries";
}

// The folder after a run that must have failed: exactly as it was.
void expect_unchanged(const TempDir& dir, const faults::Snapshot& before) {
    EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())),
              std::vector<std::string>{});
}

// ---- 1. Closed standard descriptors ------------------------------------------------------------

struct ClosedCase {
    const char* name;
    Tool (*tool)();
    std::vector<int> closed;
    bool missing_input;  // the camera file is not there
    int status;
};
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedDescriptors : public testing::TestWithParam<ClosedCase> {};

// With a descriptor closed, the output file would be opened on it and catch the console text.
TEST_P(ClosedDescriptors, NothingLandsInTheOutput) {
    const ClosedCase& c = GetParam();
    const Tool tool = c.tool();
    TempDir dir;
    prepare(tool, dir);
    if (c.missing_input) fs::remove(dir / tool.input);
    const auto before = faults::snapshot(dir.path());

    const auto run = faults::run_with_setup(tool.binary, {tool.argument}, dir.str(), [&] {
        for (int fd : c.closed) close(fd);
    });

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.missing_input) expect_unchanged(dir, before);
    else expect_converted(tool, dir, before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClosedDescriptors,
    testing::Values(ClosedCase{"pelgrane_all", pelgrane_tool, {0, 1, 2}, false, 0},
                    ClosedCase{"pelgrane_console", pelgrane_tool, {0, 1}, false, 0},
                    ClosedCase{"tallory_all", tallory_tool, {0, 1, 2}, false, 0},
                    ClosedCase{"morvane_all", morvane_tool, {0, 1, 2}, false, 0},
                    // The status is the length of the message meant for the closed console:
                    // "Error: can't open dc.kdc\n".
                    ClosedCase{"tallory_missing_input", tallory_tool, {2}, true, 25},
                    ClosedCase{"morvane_missing_input", morvane_tool, {2}, true, 25},
                    ClosedCase{"pelgrane_missing_input", pelgrane_tool, {1, 2}, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClosedDescriptorsBatch, EveryPictureOfTheSeriesIsRight) {
    TempDir dir;
    std::vector<Bytes> raws;
    for (int n = 1; n <= 3; ++n) {
        raws.push_back(sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512,
                                                   static_cast<std::uint32_t>(n)));
        test_support::write_file(dir / ("dc_00" + std::to_string(n) + ".dc2"), raws.back());
    }
    const auto run = faults::run_with_setup(PELGRANE_BIN, {"-a"}, dir.str(), [] {
        close(0);
        close(1);
    });
    EXPECT_EQ(run.status, 0) << run.err;
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(test_support::read_file(dir / ("dc_00" + std::to_string(n) + ".tga")) ==
                    targa_for(raws[n - 1]))
            << n;
}

// ---- 2. A camera file that goes away between the check and the open ----------------------------

// strace makes the second open of one file fail (the first is pelgrane's check that it can be
// read). Skipped where strace is missing or may not trace.
bool strace_usable() {
    static const bool usable = [] {
        if (access("/usr/bin/strace", X_OK) != 0) return false;
        TempDir dir;
        const auto run = test_support::run_program(
            "/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}, dir.str());
        return run.status == 0;
    }();
    return usable;
}

test_support::ProgramRun pelgrane_with_failed_open(const TempDir& dir, const std::string& file,
                                                   const std::string& error,
                                                   const std::vector<std::string>& args) {
    // The leak checker of sanitizer builds can't work under ptrace; it is the only part left out.
    std::vector<std::string> words{"-o", "/dev/null", "-e", "quiet=path-resolution",
                                   "-E", "ASAN_OPTIONS=detect_leaks=0",
                                   "-P", file, "-e", "trace=openat",
                                   "-e", "inject=openat:error=" + error + ":when=2", PELGRANE_BIN};
    words.insert(words.end(), args.begin(), args.end());
    return test_support::run_program("/usr/bin/strace", words, dir.str(), {}, 60);
}

TEST(VanishingInput, ASingleFileIsReportedAsOneThatCanNotBeOpened) {
    if (!strace_usable()) GTEST_SKIP() << "no strace that may trace here";
    for (const char* error : {"EIO", "ENOENT"}) {
        SCOPED_TRACE(error);
        TempDir dir;
        const Tool tool = pelgrane_tool();
        prepare(tool, dir);
        const auto before = faults::snapshot(dir.path());

        const auto run = pelgrane_with_failed_open(dir, tool.input, error, {tool.argument});

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Can't open: pic.dc2\n");
        EXPECT_EQ(run.out.find("Output-File"), std::string::npos);
        expect_unchanged(dir, before);
    }
}

TEST(VanishingInput, InABatchItIsAGapAndTheSeriesGoesOn) {
    if (!strace_usable()) GTEST_SKIP() << "no strace that may trace here";
    TempDir dir;
    std::vector<Bytes> raws(6);
    for (int n = 1; n <= 5; ++n) {
        raws[n] = sample_files::make_dc20_raw(sample_files::Dc20Layout::half_width,
                                              static_cast<std::uint32_t>(n));
        test_support::write_file(dir / ("dc_00" + std::to_string(n) + ".dc2"), raws[n]);
    }
    test_support::write_file(dir / "dc_003.tga", earlier_output);
    const auto before = faults::snapshot(dir.path());

    const auto run = pelgrane_with_failed_open(dir, "dc_003.dc2", "ENOENT", {"-a"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("dc_003"), std::string::npos) << run.out;
    for (int n : {1, 2, 4, 5})
        EXPECT_TRUE(test_support::read_file(dir / ("dc_00" + std::to_string(n) + ".tga")) ==
                    targa_for(raws[n]))
            << n;
    const auto after = faults::snapshot(dir.path());
    EXPECT_EQ(faults::changed_entries(before, after), std::vector<std::string>{});
    EXPECT_EQ(after.size(), before.size() + 4);
}

// ---- 3. A console pipe that was closed ---------------------------------------------------------

TEST(ClosedConsolePipe, NeitherStopsNorDamagesAConversion) {
    for (const Tool& tool : all_tools()) {
        SCOPED_TRACE(tool.name);
        TempDir dir;
        prepare(tool, dir);
        const auto before = faults::snapshot(dir.path());

        // Standard output is a pipe whose reader has gone: every write to it fails.
        const auto run = faults::run_with_setup(tool.binary, {tool.argument}, dir.str(), [] {
            int console[2];
            if (pipe(console) != 0) _exit(125);
            dup2(console[1], 1);
            close(console[0]);
            close(console[1]);
        });

        EXPECT_EQ(run.status, 0) << run.err;
        expect_converted(tool, dir, before);
    }
}

TEST(ClosedConsolePipe, ABatchConvertsEveryFile) {
    TempDir dir;
    std::vector<Bytes> raws(6);
    for (int n = 1; n <= 5; ++n) {
        raws[n] = sample_files::make_dc20_raw(sample_files::Dc20Layout::half_width,
                                              static_cast<std::uint32_t>(n));
        test_support::write_file(dir / ("dc_00" + std::to_string(n) + ".dc2"), raws[n]);
    }
    // Standard output and error both into the closed pipe.
    const pid_t pid = faults::spawn(PELGRANE_BIN, {"-a"}, dir.str(), [] {
        int console[2];
        if (pipe(console) != 0) _exit(125);
        dup2(console[1], 1);
        dup2(console[1], 2);
        close(console[0]);
        close(console[1]);
    });
    EXPECT_EQ(faults::wait_status(pid), 0);
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(test_support::read_file(dir / ("dc_00" + std::to_string(n) + ".tga")) ==
                    targa_for(raws[n]))
            << n;
}

// ---- 4. Memory that runs out ------------------------------------------------------------------

// Address-space limits from too small to enough, in KB: at every limit the run either converts
// or fails with the memory message, and never leaves a damaged or temporary file. Sanitizer
// builds can't run under such limits; where no limit gives a failure after the output was
// begun, the fault can't happen here and the test says so.
TEST(OutOfMemory, AnExistingOutputIsNeverDamaged) {
    struct MemoryCase {
        Tool (*tool)();
        std::vector<long> limits_kb;
        std::string message;  // on standard output for pelgrane, on standard error for the others
        int status;
    };
    const MemoryCase cases[] = {
        {pelgrane_tool, {2500, 3000, 3500, 4000, 4500, 5000, 6000, 8000},
         "Can't allocate enough memory!\n", 1},
        {tallory_tool, {3000, 4000, 6000, 8000, 10000, 14000}, "Error: out of memory\n", 21},
        {morvane_tool, {1500, 2000, 2500, 3000, 4000}, "Error: out of memory\n", 21},
    };
    for (const auto& c : cases) {
        const Tool tool = c.tool();
        SCOPED_TRACE(tool.name);
        bool failed_after_output_began = false;
        for (const long limit : c.limits_kb) {
            SCOPED_TRACE(limit);
            TempDir dir;
            prepare(tool, dir);
            const auto before = faults::snapshot(dir.path());
            const auto run = faults::run_with_setup(tool.binary, {tool.argument}, dir.str(), [&] {
                const rlimit memory{static_cast<rlim_t>(limit) * 1024,
                                    static_cast<rlim_t>(limit) * 1024};
                setrlimit(RLIMIT_AS, &memory);
            });
            if (run.out.empty()) continue;  // could not even start under this limit
            if (run.status == 0) {
                expect_converted(tool, dir, before);
                continue;
            }
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
            if (tool.name == std::string("pelgrane")) {
                // The message starts a line of its own, also after the progress of a file.
                EXPECT_TRUE(run.out.ends_with("\n" + c.message)) << run.out;
            } else {
                EXPECT_EQ(run.err, c.message);
            }
            expect_unchanged(dir, before);
            if (run.out.find("Output-File: ") != std::string::npos ||
                run.out.find("...writing") != std::string::npos)
                failed_after_output_began = true;
        }
        if (!failed_after_output_began)
            std::printf("note: %s never ran out of memory after beginning its output\n", tool.name);
    }
}

// ---- 5. Two runs racing for one output name --------------------------------------------------

// pic.dc2 and pic.img both give pic.tga (the README's archive recipe runs them side by side):
// the output is always one of the two pictures whole, never a mixture.
TEST(RacingRuns, TheOutputIsAlwaysOneWholePicture) {
    TempDir dir;
    const Bytes dc2 = sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 4);
    const Bytes img = sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_5632, 5);
    test_support::write_file(dir / "pic.dc2", dc2);
    test_support::write_file(dir / "pic.img", img);
    const Bytes first = targa_for(dc2);
    const Bytes second = targa_for(img, {"-s3"});
    ASSERT_FALSE(first == second);
    int mixed = 0;
    for (int round = 0; round < 40; ++round) {
        const pid_t a = faults::spawn(PELGRANE_BIN, {"pic.dc2"}, dir.str());
        const pid_t b = faults::spawn(PELGRANE_BIN, {"pic.img", "-s3"}, dir.str());
        EXPECT_EQ(faults::wait_status(a), 0);
        EXPECT_EQ(faults::wait_status(b), 0);
        const Bytes result = test_support::read_file(dir / "pic.tga");
        if (!(result == first) && !(result == second)) ++mixed;
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(faults::temporaries(faults::snapshot(dir.path())), std::vector<std::string>{});
}

// ---- 6. File size limits and signals -----------------------------------------------------------

// The limit's signal keeps its default action (which would end the process): the programs ignore
// it and report the failed write.
TEST(FileSizeLimit, AFailedWriteIsReportedAndLeavesNothing) {
    for (const Tool& tool : all_tools()) {
        SCOPED_TRACE(tool.name);
        TempDir dir;
        prepare(tool, dir);
        const auto before = faults::snapshot(dir.path());
        const auto run = faults::run_with_setup(tool.binary, {tool.argument}, dir.str(), [] {
            signal(SIGXFSZ, SIG_DFL);
            const rlimit size{50 * 1024, 50 * 1024};
            setrlimit(RLIMIT_FSIZE, &size);
        });
        const std::string message = tool.name == std::string("pelgrane")
                                        ? "Can't write: " + tool.output + "\n"
                                        : "Error: can't write " + tool.output + "\n";
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.status, tool.name == std::string("pelgrane") ? 1 : int(message.size()));
        expect_unchanged(dir, before);
    }
}

// Waits until a temporary output file appears in `dir` (or the process ends); true when it did.
bool wait_for_temporary(const TempDir& dir, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string base = entry.path().filename().string();
            if (base.starts_with(".") && base.ends_with(".part")) return true;
        }
        if (kill(pid, 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

class SignalDuringARun : public testing::TestWithParam<int> {};

// morvane copying a long stream (a sparse camera file of 1 GB) is stopped half-way.
TEST_P(SignalDuringARun, MorvaneLeavesNoPartialOutput) {
    const int signal_number = GetParam();
    TempDir dir;
    test_support::write_file(dir / "long.kdc", sample_files::make_kdc_compressed(3));
    ASSERT_EQ(truncate((dir / "long.kdc").c_str(), off_t{1} << 30), 0);
    test_support::write_file(dir / "long.jpg", earlier_output);

    const pid_t pid = faults::spawn(MORVANE_BIN, {"long"}, dir.str(), [] {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        faults::let_the_program_take_faults();
    });
    const bool begun = wait_for_temporary(dir, pid);
    kill(pid, signal_number);
    const int status = faults::wait_status(pid);
    ASSERT_TRUE(begun) << "the copy ended before the signal; status " << status;
    EXPECT_EQ(status, 128 + signal_number);
    // (No snapshot: it would read the whole camera file.)
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"long.jpg", "long.kdc"}));
    EXPECT_TRUE(test_support::read_file(dir / "long.jpg") == earlier_output);
    EXPECT_EQ(fs::file_size(dir / "long.kdc"), std::uintmax_t{1} << 30);
}

// A batch of pelgrane stopped in the middle: every Targa file there is whole and right.
TEST_P(SignalDuringARun, APelgraneBatchKeepsOnlyWholePictures) {
    const int signal_number = GetParam();
    TempDir dir;
    // Four pictures, used in turn.
    static const std::vector<std::pair<Bytes, Bytes>> pictures = [] {
        std::vector<std::pair<Bytes, Bytes>> made;
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            Bytes raw = sample_files::make_dc20_raw(sample_files::Dc20Layout::half_width, seed);
            Bytes targa = targa_for(raw);
            made.emplace_back(std::move(raw), std::move(targa));
        }
        return made;
    }();
    // Long enough that the signal lands well inside the series however fast the machine is.
    constexpr int files = 300;
    for (int n = 1; n <= files; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "dc_%03d.dc2", n);
        test_support::write_file(dir / name, pictures[n % 4].first);
    }
    const pid_t pid = faults::spawn(PELGRANE_BIN, {"-a"}, dir.str(), [] {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        faults::let_the_program_take_faults();
    });
    ASSERT_TRUE(wait_for_temporary(dir, pid));
    // Somewhere in the series: a few pictures are done, most are still to come.
    for (int waited = 0; waited < 5000 && !fs::exists(dir / "dc_005.tga"); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, signal_number);
    EXPECT_EQ(faults::wait_status(pid), 128 + signal_number);
    const auto after = faults::snapshot(dir.path());
    EXPECT_EQ(faults::temporaries(after), std::vector<std::string>{});
    for (int n = 1; n <= files; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "dc_%03d.tga", n);
        if (after.count(name)) {
            EXPECT_TRUE(after.at(name).bytes == pictures[n % 4].second) << name;
        }
    }
}

// The signals that end a run from outside, and those of faults, which kill can send too.
std::vector<int> run_ending_signals() {
    std::vector<int> signals{SIGINT, SIGTERM, SIGHUP};
    for (const faults::NamedSignal& s : faults::fault_signals) signals.push_back(s.number);
    return signals;
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalDuringARun, testing::ValuesIn(run_ending_signals()),
                         [](const auto& info) { return faults::signal_name(info.param); });

// ---- FIFOs and devices named like camera files or outputs --------------------------------------

// An ordinary open of a FIFO waits for a writer for ever; a device is no camera file and no place
// for a picture.
TEST(SpecialFiles, AreRefusedWithoutWaiting) {
    struct SpecialCase {
        const char* name;
        Tool (*tool)();
        bool input_is_fifo;  // otherwise the output is
        std::string err;
        int status;
    };
    const SpecialCase cases[] = {
        {"pelgrane_input", pelgrane_tool, true, "Can't open: pic.dc2\n", 1},
        {"tallory_input", tallory_tool, true, "Error: can't open dc.kdc\n", 25},
        {"morvane_input", morvane_tool, true, "Error: can't open dc.kdc\n", 25},
        {"pelgrane_output", pelgrane_tool, false, "Can't open: pic.tga\n", 1},
        {"tallory_output", tallory_tool, false, "Error: can't create dc.bmp\n", 27},
        {"morvane_output", morvane_tool, false, "Error: can't create dc.jpg\n", 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Tool tool = c.tool();
        TempDir dir;
        if (c.input_is_fifo) {
            ASSERT_EQ(mkfifo((dir / tool.input).c_str(), 0644), 0);
        } else {
            test_support::write_file(dir / tool.input, tool.camera_file);
            ASSERT_EQ(mkfifo((dir / tool.output).c_str(), 0644), 0);
        }
        const auto before = faults::snapshot(dir.path());
        const auto run = test_support::run_program(tool.binary, {tool.argument}, dir.str(), {}, 20);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
        expect_unchanged(dir, before);
    }
}

TEST(SpecialFiles, AFifoInABatchIsAGap) {
    TempDir dir;
    const Bytes first = sample_files::make_dc20_raw(sample_files::Dc20Layout::half_width, 1);
    const Bytes third = sample_files::make_dc20_raw(sample_files::Dc20Layout::half_width, 3);
    test_support::write_file(dir / "dc_001.dc2", first);
    ASSERT_EQ(mkfifo((dir / "dc_002.dc2").c_str(), 0644), 0);
    test_support::write_file(dir / "dc_003.dc2", third);
    const auto run = test_support::run_program(PELGRANE_BIN, {"-a"}, dir.str(), {}, 20);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(test_support::read_file(dir / "dc_001.tga") == targa_for(first));
    EXPECT_FALSE(fs::exists(dir / "dc_002.tga"));
    EXPECT_TRUE(test_support::read_file(dir / "dc_003.tga") == targa_for(third));
}

}  // namespace
