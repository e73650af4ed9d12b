/*
 * Works out how many workers a run should start. processor_allowance() gathers the facts from the
 * system: the processors the process may use and, on Linux, the tightest CPU quota found in the
 * cgroup files. default_workers() turns them into a number using arithmetic alone. Throughout, an
 * empty optional means no limit, so a file that is missing or can't be parsed never lowers the
 * count.
 */
#include "processors.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace rescue {
namespace {

// A whole number at the start of `text` (after blanks), or none.
std::optional<long long> number_of(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    long long value = 0;
    // Stops at the first character that is no digit, so a line end after the number does no harm.
    // Empty text, a word, or a number too large for long long gives none.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

#if defined(__linux__)

// A file that can't be opened gives empty text, which the quota parsers read as no limit.
std::string file_text(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// None means unlimited, so the other value wins; none comes out only when both are none.
std::optional<double> smaller(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The smallest quota on the way from `path` (a cgroup's path in its hierarchy, mounted at
// `mount`) up to the hierarchy's root. Where the path is not under the mount (a container sees
// its own group as the root), the mount's own files count.
template <typename Read>
std::optional<double> quota_up_from(const std::string& mount, std::string path, Read read) {
    // For "/a/b" this reads the mount, then mount/a/b, then mount/a. Each round cuts from the last
    // '/', so the path must begin with one for the loop to end.
    std::optional<double> quota = read(mount);
    while (!path.empty() && path != "/") {
        quota = smaller(quota, read(mount + path));
        path.erase(path.find_last_of('/'));
    }
    return quota;
}

std::optional<double> cgroup_quota() {
    std::optional<double> quota;
    std::istringstream lines(file_text("/proc/self/cgroup"));
    // Each line: hierarchy number, controllers, path; "0::path" is the v2 hierarchy.
    for (std::string line; std::getline(lines, line);) {
        // Only the first two colons split the line, so a path may hold more of them.
        // "4:cpu,cpuacct:/user" gives controllers "cpu,cpuacct" and path "/user".
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            // Mounted alone, or beside the v1 hierarchies.
            for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
                quota = smaller(quota, quota_up_from(mount, path, [](const std::string& at) {
                                    return cpu_max_quota(file_text(at + "/cpu.max"));
                                }));
            continue;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) {
            // Whole names are compared, so that cpuset and cpuacct are not taken for cpu.
            if (name != "cpu") continue;
            // The controller may be mounted alone or together with cpuacct; a mount that isn't
            // there adds no limit.
            for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
                quota = smaller(quota, quota_up_from(mount, path, [](const std::string& at) {
                                    return cfs_quota(file_text(at + "/cpu.cfs_quota_us"),
                                                     file_text(at + "/cpu.cfs_period_us"));
                                }));
        }
    }
    return quota;
}

#endif

}  // namespace

std::optional<double> cpu_max_quota(std::string_view cpu_max) {
    const std::optional<long long> quota = number_of(cpu_max);  // "max" is no number
    if (!quota || *quota <= 0) return std::nullopt;
    const auto blank = cpu_max.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    // The rest still starts with the blank, which number_of() skips.
    const std::optional<long long> period = number_of(cpu_max.substr(blank));
    if (!period || *period <= 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> cfs_quota(std::string_view quota_us, std::string_view period_us) {
    const std::optional<long long> quota = number_of(quota_us), period = number_of(period_us);
    // The -1 that stands for no limit ends here, and so does a zero period, which can't be divided
    // by.
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

// With 8 processors, a quota of 1.5, 5 files and `most` 16, the quota rounds up to 2 and is the
// least, so 2 workers. No files count as one, and the last line still gives one worker when `most`
// is 0.
unsigned default_workers(const ProcessorAllowance& allowance, std::size_t files, unsigned most) {
    double workers = std::max(1u, allowance.affinity);
    if (allowance.quota) workers = std::min(workers, std::ceil(*allowance.quota));
    workers = std::min({workers, static_cast<double>(std::max<std::size_t>(files, 1)),
                        static_cast<double>(most)});
    return std::max(1u, static_cast<unsigned>(workers));
}

ProcessorAllowance processor_allowance() {
    ProcessorAllowance allowance;
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned count = 0;
        // Each round clears the lowest set bit, so the rounds count the processors: binary 1011
        // takes three.
        for (; process != 0; process &= process - 1) ++count;
        allowance.affinity = count;
    } else {
        allowance.affinity = std::max(1u, std::thread::hardware_concurrency());
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails where the kernel's processor mask is larger than cpu_set_t; the hardware
    // count then stands in, and it may itself be 0 when unknown.
    allowance.affinity = sched_getaffinity(0, sizeof set, &set) == 0
                             ? static_cast<unsigned>(std::max(1, CPU_COUNT(&set)))
                             : std::max(1u, std::thread::hardware_concurrency());
    allowance.quota = cgroup_quota();
#else
    allowance.affinity = std::max(1u, std::thread::hardware_concurrency());
#endif
    return allowance;
}

}  // namespace rescue
