// run_program on Windows: CreateProcessW with pipes for the three standard streams. A set-up step
// that would run in the child between fork and exec has no counterpart here; tests that need
// one are built for POSIX systems only.
#include "run_program.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace test_support {
namespace {

// UTF-8 to UTF-16 in two calls: the first only measures, the second fills. The size is passed
// explicitly, so no terminator is counted. Empty text returns early because the call rejects a
// length of 0.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
    return result;
}

// One word of a command line as CommandLineToArgvW (and the C runtime) splits it again.
void append_quoted(std::wstring& line, const std::wstring& word) {
    if (!line.empty()) line += L' ';
    // An empty word needs quotes too, or it would vanish from the command line.
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    // Backslashes are held back until the next character shows whether they stand before a quote.
    // For a\"b one is pending at the quote, so 1 * 2 + 1 = 3 are written and then the quote. In
    // a\b the single one is written as it is.
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');  // before the closing quote
    line += L'"';
}

// Plain handles without a destructor: run_program closes each end itself.
struct Pipe {
    HANDLE read = nullptr, write = nullptr;
};

// A pipe whose `child_end` (0: read, 1: write) the child inherits.
Pipe make_pipe(int child_end) {
    // Both ends start out inheritable, and the parent's end loses that below. Otherwise the child
    // would hold the write end of its own input and never see it end.
    SECURITY_ATTRIBUTES inherit {sizeof inherit, nullptr, TRUE};
    Pipe pipe;
    if (CreatePipe(&pipe.read, &pipe.write, &inherit, 0) == 0)
        throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(child_end == 0 ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

// Reads until ReadFile fails, as it does once the write ends are closed and the pipe is empty. It
// blocks, so each output stream gets its own thread.
void drain(HANDLE from, std::string& into) {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
        into.append(buffer, got);
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder, const std::string& input, int timeout_seconds,
                       const std::function<void()>& setup) {
    // Refused rather than ignored, so a test can't pass without its set-up having run.
    if (setup) throw std::runtime_error("run_program: no set-up step on Windows");
    std::wstring command_line;
    // The program's name comes first, as the child's argv[0].
    append_quoted(command_line, wide(program));
    for (const std::string& arg : args) append_quoted(command_line, wide(arg));

    const Pipe in = make_pipe(0), out = make_pipe(1), err = make_pipe(1);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION process {};
    // The program is named separately, so it isn't searched for in the command line.
    // CreateProcessW may write into the command line, hence the modifiable buffer.
    const std::wstring program_name = wide(program), folder_name = wide(folder);
    const bool started =
        CreateProcessW(program_name.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       0, nullptr,
                       folder_name.empty() ? nullptr : folder_name.c_str(), &startup,
                       &process) != 0;
    // Closed whether or not the start succeeded. While the parent kept a write end, the drain
    // threads could not finish.
    CloseHandle(in.read);
    CloseHandle(out.write);
    CloseHandle(err.write);
    if (!started) {
        CloseHandle(in.write);
        CloseHandle(out.read);
        CloseHandle(err.read);
        throw std::runtime_error("can't start " + program);
    }
    CloseHandle(process.hThread);

    ProgramRun run;
    // Three threads, so that a full pipe in one direction can't hold up the others. They use in,
    // out, err, input and run by reference, so they are joined before this function returns. The
    // writer closes its end even after a failed write, which ends the child's input.
    std::thread writer([&] {
        DWORD written = 0;
        std::size_t done = 0;
        while (done < input.size() &&
               WriteFile(in.write, input.data() + done, static_cast<DWORD>(input.size() - done),
                         &written, nullptr) != 0)
            done += written;
        CloseHandle(in.write);
    });
    std::thread out_reader([&] { drain(out.read, run.out); });
    std::thread err_reader([&] { drain(err.read, run.err); });
    const DWORD waited =
        WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout_seconds) * 1000);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 128 + 9);  // as a killed program shows on POSIX
        // TerminateProcess only starts the ending, so this waits until the process is really gone.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    writer.join();
    out_reader.join();
    err_reader.join();
    CloseHandle(out.read);
    CloseHandle(err.read);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    // The wait result decides, not the exit code: a timeout is reported as 137.
    run.status = waited == WAIT_OBJECT_0 ? static_cast<int>(status) : 128 + 9;
    return run;
}

}  // namespace test_support
