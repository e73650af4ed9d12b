/*
 * Starts a child with pipes as its three standard streams and serves them all from one poll loop,
 * so that input and output move side by side. The loop ends when both output pipes have closed,
 * the time is up or poll fails; then the child is waited for and its wait status becomes one
 * number. A descriptor of -1 marks a finished stream, which is what the loop tests.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace test_support {
namespace {

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder, const std::string& input, int timeout_seconds,
                       const std::function<void()>& setup) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");

    // The strings own the text that argv points into, so words must stay unchanged from here on.
    // Both are built before the fork, so the child needs no memory for them.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The copies at 0, 1 and 2 remain. With in_pipe[1] left open, the child would never see
        // its own input end.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (chdir(folder.c_str()) != 0) _exit(126);
        if (setup) setup();
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves the parent's copied stdio buffers unwritten.
        _exit(127);
    }
    // With a write end still open here, the reads below would never reach the end of the output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    int to_child = in_pipe[1], from_out = out_pipe[0], from_err = err_pipe[0];
    // A blocking write of a long input could stall while the child waits for its output to be
    // read.
    fcntl(to_child, F_SETFL, O_NONBLOCK);
    // Writing to a child that has stopped reading then fails with an error instead of ending the
    // test process.
    signal(SIGPIPE, SIG_IGN);

    ProgramRun run;
    std::size_t written = 0;
    if (input.empty()) close_fd(to_child);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    bool killed = false;
    while (from_out >= 0 || from_err >= 0) {
        pollfd fds[3];
        int n = 0;
        if (from_out >= 0) fds[n++] = {from_out, POLLIN, 0};
        if (from_err >= 0) fds[n++] = {from_err, POLLIN, 0};
        if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == to_child) {
                ssize_t w = write(to_child, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 || written == input.size()) close_fd(to_child);
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            if (r <= 0) {
                if (fds[i].fd == from_out) close_fd(from_out); else close_fd(from_err);
                continue;
            }
            (fds[i].fd == from_out ? run.out : run.err).append(buffer, static_cast<std::size_t>(r));
        }
    }
    close_fd(to_child);
    close_fd(from_out);
    close_fd(from_err);
    int status = 0;
    waitpid(pid, &status, 0);
    // A timeout gives 128 + 9 = 137.
    if (killed || WIFSIGNALED(status)) run.status = 128 + (killed ? SIGKILL : WTERMSIG(status));
    else run.status = WEXITSTATUS(status);
    return run;
}

}  // namespace test_support
