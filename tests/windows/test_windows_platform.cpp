// The Windows side of the platform layer and of the output unit, and the programs' Windows
// behaviour: names in any script, binary standard output, outputs that replace or must be new,
// temporaries removed on Ctrl-Break. Runs that end the process happen in a child: this program
// started again with one of its disabled tests.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "atomic_output.hpp"
#include "platform.hpp"
#include "rescue_stop.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using rescue::AtomicOutput;
using rescue::FinalName;
using Status = rescue::AtomicOutput::Status;
using test_support::TempDir;

// UTF-8 text of a u8 literal.
std::string utf8(std::u8string_view text) { return {text.begin(), text.end()}; }

// Gives the bare names of the folder's direct entries, files and folders alike, as path_text
// spells them. A temporary left behind would show here, so comparing the whole list with the
// expected names proves both what is there and that nothing else is.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(rescue::path_text(entry.path().filename()));
    // directory_iterator promises no order, so the names are sorted by bytes to make whole-list
    // comparisons stable. Capitals come before small letters: "Bild ..." stands before "dc120.png"
    // in the lists expected below.
    std::sort(names.begin(), names.end());
    return names;
}

std::string text_of(const fs::path& file) {
    const auto bytes = test_support::read_file(file);
    return {bytes.begin(), bytes.end()};
}

// ASSERT_EQ returns from the function it stands in, so this must return void, and a failed write
// is recorded without stopping the calling test. The bytes may stay in the stream's buffer until
// it is flushed or committed.
void put(AtomicOutput& out, const std::string& text) {
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), out.file()), text.size());
}

// A null module handle means the running executable. GetModuleFileNameW returns the length without
// the closing null, so the string is built from exactly that many characters.
std::string own_program() {
    wchar_t name[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
    return rescue::path_text(fs::path(std::wstring(name, length)));
}

// Runs one disabled test of this program in a child process, in `folder`.
test_support::ProgramRun run_child(const std::string& test, const std::string& folder) {
    // The first flag is needed because the DISABLED_ tests are otherwise skipped, and the filter
    // names a single test so that the child does not run its own parent. Relative names the child
    // opens, such as "pic.tga", land in `folder`, where the parent looks afterwards.
    return test_support::run_program(
        own_program(), {"--gtest_also_run_disabled_tests", "--gtest_filter=" + test}, folder);
}

// ---- The output unit -----------------------------------------------------------------------

TEST(WindowsOutput, ReplacesOnlyAtTheCommitAndLeavesNoTemporary) {
    TempDir dir;
    const std::string final_name = rescue::path_text(dir / "pic.tga");
    test_support::write_file(dir / "pic.tga", {'o', 'l', 'd'});
    AtomicOutput out;
    ASSERT_EQ(out.open(final_name), Status::ok);
    put(out, "new\npicture\n");  // binary: no carriage returns added
    // Pushes the text out of the stream's buffer, so the check that the final file still says
    // "old" is made when the new bytes have really been written somewhere.
    std::fflush(out.file());
    const std::string temporary = rescue::path_text(fs::path(out.temporary_name()).filename());
    EXPECT_TRUE(rescue::is_temporary_name(temporary)) << temporary;
    EXPECT_TRUE(temporary.starts_with(".pic.tga.")) << temporary;
    EXPECT_EQ(text_of(dir / "pic.tga"), "old");

    // Until here the old file and the temporary existed side by side. After the commit the listing
    // must hold the final name alone.
    ASSERT_EQ(out.commit(), Status::ok);
    EXPECT_EQ(text_of(dir / "pic.tga"), "new\npicture\n");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"pic.tga"});
}

TEST(WindowsOutput, ANameThatMustBeNewIsNeverReplaced) {
    TempDir dir;
    const std::string final_name = rescue::path_text(dir / "new.bmp");
    AtomicOutput out;
    ASSERT_EQ(out.open(final_name, FinalName::must_be_new), Status::ok);
    put(out, "mine");
    // Someone else's file appears at the name while the picture is written.
    test_support::write_file(dir / "new.bmp", {'t', 'h', 'e', 'i', 'r', 's'});
    // The name was free at the open, so only the commit can notice the newcomer. It must fail,
    // keep "theirs" and remove its own temporary. errno is read straight after the call, before
    // another call can change it.
    EXPECT_EQ(out.commit(), Status::write_failed);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(text_of(dir / "new.bmp"), "theirs");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"new.bmp"});

    // Taken before the open: refused at once, nothing created.
    AtomicOutput again;
    // The same object is opened again below: a refused open must leave it ready for another try.
    EXPECT_EQ(again.open(final_name, FinalName::must_be_new), Status::cannot_create);
    EXPECT_EQ(errno, EEXIST);
    // Replaced by name where that is asked for.
    ASSERT_EQ(again.open(final_name, FinalName::replace_itself), Status::ok);
    put(again, "replaced");
    ASSERT_EQ(again.commit(), Status::ok);
    EXPECT_EQ(text_of(dir / "new.bmp"), "replaced");
}

TEST(WindowsOutput, RefusesReadOnlyFilesAndFoldersAndCreatesNothing) {
    TempDir dir;
    test_support::write_file(dir / "locked.jpg", {'k', 'e', 'e', 'p'});
    // Checked with ASSERT because without the attribute the refusal expected below would have no
    // cause. The call returns 0 on failure.
    ASSERT_NE(SetFileAttributesW((dir / "locked.jpg").c_str(), FILE_ATTRIBUTE_READONLY), 0);
    fs::create_directory(dir / "folder.tga");
    AtomicOutput out;
    EXPECT_EQ(out.open(rescue::path_text(dir / "locked.jpg")), Status::cannot_create);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(out.open(rescue::path_text(dir / "folder.tga")), Status::cannot_create);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(out.open(""), Status::cannot_create);
    // One object went through three refused opens. The listing shows that none of them left a
    // temporary, even where the folder itself could be written to.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"folder.tga", "locked.jpg"}));
    EXPECT_EQ(text_of(dir / "locked.jpg"), "keep");
    // Windows' ordinary delete refuses a read-only file, so the attribute is cleared before the
    // destructor of `dir` removes the folder. This has to stay after the last check on the file.
    SetFileAttributesW((dir / "locked.jpg").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsOutput, AbandonedOutputsLeaveNothingAndTheTimeIsSetBeforeTheRename) {
    TempDir dir;
    {
        // The inner block ends this object's life before the folder is listed; declared outside
        // it, the temporary would still be there at the check.
        AtomicOutput out;
        ASSERT_EQ(out.open(rescue::path_text(dir / "gone.tga")), Status::ok);
        put(out, "partial");
    }  // destroyed without a commit
    EXPECT_TRUE(listing(dir.path()).empty());

    // 1998-06-14 10:21:07.5 UTC
    const timespec taken{897819667, 500000000};
    AtomicOutput out;
    ASSERT_EQ(out.open(rescue::path_text(dir / "dated.bmp")), Status::ok);
    put(out, "x");
    ASSERT_EQ(out.commit(taken), Status::ok);
    // The time is read back from the file under its final name, so it must have survived closing
    // and renaming as well as being set.
    std::FILE* file = rescue::open_regular_input(rescue::path_text(dir / "dated.bmp"));
    ASSERT_NE(file, nullptr);
    const auto modified = rescue::modification_time(file);
    std::fclose(file);
    ASSERT_TRUE(modified.has_value());
    EXPECT_EQ(modified->tv_sec, taken.tv_sec);
    // Windows file times count steps of 100 nanoseconds, so half a second is 5,000,000 steps and
    // comes back exactly. A time cut to whole seconds would give 0 here.
    EXPECT_EQ(modified->tv_nsec, taken.tv_nsec);
}

// ---- Names, status and listings ------------------------------------------------------------

TEST(WindowsNames, NamesInAnyScriptReachTheSameFiles) {
    TempDir dir;
    // Umlauts and Japanese letters stand together on purpose: Windows-1252 has no kana and code
    // page 932 no umlauts, so a name passed through either of them would be damaged.
    const std::string folder = rescue::path_text(dir.path()) + "/" + utf8(u8"Fotos Käse ピクチャ");
    ASSERT_TRUE(fs::create_directory(rescue::file_path(folder)));
    const std::string name = folder + "/" + utf8(u8"Bild ü 写真.dc2");
    test_support::write_file(rescue::file_path(name), {1, 2, 3});

    const rescue::FolderNames names = rescue::list_folder(folder);
    EXPECT_EQ(names.open_error, 0);
    EXPECT_EQ(names.names, std::vector<std::string>{utf8(u8"Bild ü 写真.dc2")});
    // Text to path and back must give the same text, forward slashes included, since names are
    // compared and printed in this form.
    EXPECT_EQ(rescue::path_text(rescue::file_path(name)), name);

    std::FILE* file = rescue::open_regular_input(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), 1);
    std::fclose(file);

    // One file, whatever the spelling of its name: the identity the walk checks.
    rescue::FileStatus a, b;
    ASSERT_EQ(rescue::file_status(name, true, a), 0);
    // Only the separators differ from `name`, so device and index must agree. The folder's index
    // is compared further down to show that the index does tell different things apart.
    std::string backslashed = name;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    ASSERT_EQ(rescue::file_status(backslashed, false, b), 0);
    EXPECT_EQ(a.type, rescue::FileType::regular);
    EXPECT_EQ(a.size, 3u);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.index, b.index);
    rescue::FileStatus other;
    ASSERT_EQ(rescue::file_status(folder, false, other), 0);
    EXPECT_EQ(other.type, rescue::FileType::folder);
    EXPECT_NE(other.index, a.index);
    EXPECT_EQ(rescue::file_status(folder + "/missing.dc2", false, other), ENOENT);
    EXPECT_EQ(rescue::list_folder(folder + "/missing").open_error, ENOENT);
}

TEST(WindowsNames, InputsMustBeFilesOnADisk) {
    TempDir dir;
    EXPECT_EQ(rescue::open_regular_input(rescue::path_text(dir.path())), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(rescue::open_regular_input("NUL"), nullptr);  // a device
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(rescue::open_regular_input(rescue::path_text(dir / "none.kdc")), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// ---- Ctrl-C and Ctrl-Break -----------------------------------------------------------------
// A console event comes as the system delivers it: a new thread of the process that starts in
// kernel32's CtrlRoutine, which calls the registered handlers. (GenerateConsoleCtrlEvent needs
// a console window, which a test under CTest has not.)

void deliver(DWORD event) {
    // The cast goes by way of void* because GetProcAddress returns a pointer to a function of
    // another signature, and compilers can warn about a direct cast between the two.
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    ASSERT_NE(routine, nullptr);
    const HANDLE thread = CreateThread(
        nullptr, 0, routine, reinterpret_cast<void*>(static_cast<std::uintptr_t>(event)), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Gives up the handle only; the thread runs on. The event is therefore still under way when
    // this returns, and a caller has to wait for its effect.
    CloseHandle(thread);
}

// Disabled because it ends its process; the next test runs it as a child. The handlers are
// installed before the temporary is created and the event sent, as a later installation would miss
// the event.
TEST(WindowsConsole, DISABLED_ChildEndsOnCtrlBreakWithoutItsTemporary) {
    rescue::install_cleanup_handlers();
    AtomicOutput out;
    ASSERT_EQ(out.open("pic.tga"), Status::ok);
    put(out, "unfinished");
    std::fflush(out.file());
    deliver(CTRL_BREAK_EVENT);
    // Without the wait the test could return first, and the destructor of `out` would remove the
    // temporary in the handler's place. If the handler does nothing, the child ends by itself with
    // another status than 130.
    Sleep(20000);  // the handler ends the process long before
}

TEST(WindowsConsole, CtrlBreakRemovesTheTemporariesAndEndsWith130) {
    TempDir dir;
    const auto run = run_child("WindowsConsole.DISABLED_ChildEndsOnCtrlBreakWithoutItsTemporary",
                               rescue::path_text(dir.path()));
    // 130 is 128 + 2, the status shells show for a program ended by an interrupt. Ctrl-Break is
    // expected to give the same one as Ctrl-C.
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(WindowsConsole, DISABLED_ChildStopsGentlyThenAtOnce) {
    // Declared before `watch` so that it outlives the callback that refers to it, and atomic
    // because a console event arrives on a thread of its own.
    std::atomic<int> asked{0};
    const camera_rescue::SignalWatch watch([&](int signal_number) { asked.store(signal_number); });
    AtomicOutput out;
    ASSERT_EQ(out.open("pic.bmp"), Status::ok);
    deliver(CTRL_C_EVENT);
    // Waits for the first event to be handled before the second is sent, for at least 10 seconds
    // (2000 times 5 ms) if nothing comes. In that case "first: 0" is printed and the parent's
    // search for "first: 2" fails.
    for (int i = 0; i < 2000 && asked.load() == 0; ++i) Sleep(5);
    std::printf("first: %d\n", asked.load());  // the run is asked to stop, and goes on
    // Standard output is not a console here and so is buffered; the line could be lost when the
    // second event ends the process.
    std::fflush(stdout);
    deliver(CTRL_C_EVENT);
    Sleep(20000);
}

TEST(WindowsConsole, TheFirstCtrlCAsksARunToStopTheSecondEndsIt) {
    TempDir dir;
    const auto run = run_child("WindowsConsole.DISABLED_ChildStopsGentlyThenAtOnce",
                               rescue::path_text(dir.path()));
    // 2 is SIGINT, the number the child's callback received. Finding it shows that the child lived
    // on after the first event, as it printed the line afterwards.
    EXPECT_NE(run.out.find("first: 2"), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_TRUE(listing(dir.path()).empty());
}

// ---- The programs --------------------------------------------------------------------------

TEST(WindowsPrograms, ConvertFilesOfNonAsciiNamesAndWriteNoCarriageReturns) {
    TempDir dir;
    const std::string raw = utf8(u8"Ostern Größe ピ");
    test_support::write_file(rescue::file_path(rescue::path_text(dir.path()) + "/" + raw + ".dc2"),
                             sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 1));
    test_support::write_file(dir / "plain.dc2",
                             sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 1));
    // The name is given relative to the child's folder and has to pass through the command line as
    // well as the file system unharmed.
    const auto named = test_support::run_program(PELGRANE_BIN, {raw + ".dc2"}, dir.str());
    ASSERT_EQ(named.status, 0) << named.out << named.err;
    EXPECT_NE(named.out.find("Output-File: " + raw + ".tga ......."), std::string::npos) << named.out;
    EXPECT_EQ(named.out.find('\r'), std::string::npos);
    ASSERT_EQ(test_support::run_program(PELGRANE_BIN, {"plain.dc2"}, dir.str()).status, 0);
    // Both inputs were made with the same layout and seed, so the pictures must be equal byte for
    // byte, whatever the file is called.
    EXPECT_EQ(test_support::read_file(rescue::file_path(rescue::path_text(dir.path()) + "/" + raw + ".tga")),
              test_support::read_file(dir / "plain.tga"));

    const std::string kdc = utf8(u8"DC120 Ätna");
    test_support::write_file(rescue::file_path(rescue::path_text(dir.path()) + "/" + kdc + ".kdc"),
                             sample_files::make_kdc_uncompressed(1));
    // The name is given without its extension, and the program has to find the .kdc file itself.
    const auto tallory = test_support::run_program(TALLORY_BIN, {kdc}, dir.str());
    EXPECT_EQ(tallory.status, 0) << tallory.out << tallory.err;
    EXPECT_NE(tallory.out.find("...writing " + kdc + ".bmp...\n"), std::string::npos) << tallory.out;
    EXPECT_EQ(fs::file_size(rescue::file_path(rescue::path_text(dir.path()) + "/" + kdc + ".bmp")),
              3724470u);
}

TEST(WindowsPrograms, CameraRescueWalksNamesOfAnyScriptAndItsReportIsByteForByte) {
    TempDir dir;
    const std::string card = rescue::path_text(dir.path()) + "/" + utf8(u8"Karte ä");
    fs::create_directories(rescue::file_path(card + "/DCIM"));
    test_support::write_file(rescue::file_path(card + "/DCIM/" + utf8(u8"Bild ピ.DC2")),
                             sample_files::make_dc20_raw(sample_files::Dc20Layout::half_width, 2));
    test_support::write_file(rescue::file_path(card + "/DCIM/dc120.kdc"),
                             sample_files::make_kdc_compressed(1));
    // The folder given with Windows' separators, the pictures under --out.
    const auto run = test_support::run_program(
        CAMERA_RESCUE_BIN, {"--report", "-", "--out", "out", utf8(u8"Karte ä\\DCIM")}, dir.str());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // With "--report -" the report takes standard output and the summary is looked for on standard
    // error. The later run without a report has its summary on standard output.
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    // The folder argument keeps its own name below --out.
    EXPECT_NE(run.out.find(utf8(u8"Karte ä\\DCIM/Bild ピ.DC2,DC20,out/DCIM/Bild ピ.png,converted,")),
              std::string::npos)
        << run.out;
    // PNG as on Linux, the compressed file as its full picture (Windows has libjpeg too).
    EXPECT_NE(run.out.find("DCIM/dc120.kdc,DC120 compressed,out/DCIM/dc120.png,converted,"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("Converted:           2"), std::string::npos) << run.err;
    EXPECT_EQ(listing(dir / "out/DCIM"), (std::vector<std::string>{utf8(u8"Bild ピ.png"), "dc120.png"}));

    // A second run finds both pictures whole.
    const auto again =
        test_support::run_program(CAMERA_RESCUE_BIN, {"--out", "out", utf8(u8"Karte ä/DCIM")}, dir.str());
    // This run spells the folder with a forward slash, the first one with a backslash. Both must
    // lead to out/DCIM, or the pictures would be converted again instead of being found.
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("Already converted:   2"), std::string::npos) << again.out;
}

// Device names used to get three reasons (an I/O error, not found, not a camera file).
TEST(WindowsPrograms, CameraRescueGivesDeviceNamesOneReason) {
    TempDir dir;
    // The list mixes bare names, names with an extension, both letter cases and a name below a
    // folder. None of them is created, and all seven must count as failed, not as files of another
    // kind.
    const std::vector<std::string> devices{"CON", "NUL", "COM1", "aux.dc2", "LPT1.kdc", "con.KDC",
                                           "card\\Nul.img"};
    const auto run = test_support::run_program(CAMERA_RESCUE_BIN, devices, dir.str());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Not camera files:    0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Failed:              7\n"), std::string::npos) << run.out;
    for (const std::string& name : devices)
        EXPECT_NE(run.out.find("\n  " + name + ": a Windows device name, not a file\n"),
                  std::string::npos)
            << run.out;
    const auto info = test_support::run_program(CAMERA_RESCUE_BIN, {"--info", "nul.dc2"}, dir.str());
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, "camera-rescue: nul.dc2: a Windows device name, not a file\n");
}

// "card\" typed at a prompt comes as card" (a backslash before a quote escapes it): taken for the
// folder, and only where that folder is there.
TEST(WindowsPrograms, CameraRescueTakesAFolderWhoseClosingQuoteCameThrough) {
    TempDir dir;
    fs::create_directories(dir / "card");
    test_support::write_file(dir / "card/pic.dc2",
                             sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 1));
    for (const std::string& argument : {std::string("card\""), std::string("card\\\"")}) {
        SCOPED_TRACE(argument);
        const auto run = test_support::run_program(
            CAMERA_RESCUE_BIN, {"--dry-run", "--report", "-", argument}, dir.str());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // For card" the quote is dropped and a slash added, giving "card/pic.dc2". For card\" what
        // remains already ends in a separator, so nothing is added and the line starts with
        // "card\pic.dc2".
        EXPECT_NE(run.out.find("\n" + argument.substr(0, argument.size() - 1) +
                               (argument.ends_with("\\\"") ? "" : "/") + "pic.dc2,DC20,"),
                  std::string::npos)
            << run.out;
    }
    // Without its quote this names a file, not a folder, so the argument is kept as typed and the
    // message shows the quote too.
    const auto file = test_support::run_program(CAMERA_RESCUE_BIN, {"card\\pic.dc2\""}, dir.str());
    EXPECT_EQ(file.status, 1);
    EXPECT_NE(file.out.find("\n  card\\pic.dc2\": can't read ("), std::string::npos) << file.out;
}

TEST(WindowsPrograms, AnOutputFolderInsideTheCardIsKnownByItsIdentity) {
    TempDir dir;
    fs::create_directories(dir / "card");
    test_support::write_file(dir / "card/pic.dc2",
                             sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 3));
    // The order matters: the first round creates the folder and converts, the second meets it
    // under another letter case. A walk that failed to recognise it would go into it and count
    // pic.png as not a camera file.
    for (const char* out : {"card\\pictures", "CARD/Pictures"}) {  // the same folder both times
        const auto run = test_support::run_program(CAMERA_RESCUE_BIN, {"-o", out, "card"}, dir.str());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Not camera files:    0"), std::string::npos) << run.out;
        // The first letter of the argument tells the rounds apart: 'c' is the first, which
        // converts, and 'C' the second, which finds the picture done.
        EXPECT_NE(run.out.find(out[0] == 'c' ? "Converted:           1" : "Already converted:   1"),
                  std::string::npos)
            << run.out;
    }
    // The second run finds the first run's picture, under the card's own name.
    EXPECT_EQ(listing(dir / "card/pictures"), std::vector<std::string>{"card"});
    EXPECT_EQ(listing(dir / "card/pictures/card"), std::vector<std::string>{"pic.png"});
}

}  // namespace
