// Runs commands in turn, round after round, and prints what the kernel accounted to each finished
// process: user + system CPU time, minor page faults and peak resident size. tools/time-runs
// uses it; a program of its own rather than the script's interpreter, because a process's peak
// resident size includes that of whatever process it was started from until its exec, and this
// one is small.
//
//   rusage_runs ROUNDS COMMAND... [-- COMMAND...]...
//
// Each command runs with standard input, output and error on /dev/null. One line per run:
//   <command index> <CPU microseconds> <minor faults> <peak resident KiB> <exit status>
// (the exit status is 128 + the signal for a process that a signal ended).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: rusage_runs ROUNDS COMMAND... [-- COMMAND...]...\n", stderr);
        return 2;
    }
    const long rounds = std::strtol(argv[1], nullptr, 10);
    std::vector<std::vector<char*>> commands(1);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            commands.emplace_back();
        } else {
            commands.back().push_back(argv[i]);
        }
    }
    for (auto& command : commands) {
        if (command.empty()) {
            std::fputs("rusage_runs: empty command\n", stderr);
            return 2;
        }
        command.push_back(nullptr);
    }
    for (long round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const pid_t pid = fork();
            if (pid < 0) {
                std::perror("rusage_runs: fork");
                return 2;
            }
            if (pid == 0) {
                const int null = open("/dev/null", O_RDWR);
                if (null >= 0) {
                    dup2(null, 0);
                    dup2(null, 1);
                    dup2(null, 2);
                }
                execvp(commands[c][0], commands[c].data());
                _exit(127);
            }
            int status = 0;
            rusage usage{};
            if (wait4(pid, &status, 0, &usage) != pid) {
                std::perror("rusage_runs: wait4");
                return 2;
            }
            const long long cpu =
                (static_cast<long long>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
                usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::printf("%zu %lld %ld %ld %d\n", c, cpu, usage.ru_minflt, usage.ru_maxrss, code);
        }
    }
    return 0;
}
