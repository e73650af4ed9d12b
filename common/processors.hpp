#pragma once
// How many processors a run may use, for camera-rescue's default number of workers: the
// processors the process may run on and, on Linux, the CPU time its control group allows.

#include <cstddef>
#include <optional>
#include <string_view>

namespace rescue {

struct ProcessorAllowance {
    unsigned affinity = 1;        // processors the process may run on (at least 1)
    std::optional<double> quota;  // CPU time allowed, in processors; none: no limit
};

// This process's: its affinity (Linux: sched_getaffinity; Windows: the process's affinity mask;
// elsewhere the processors there are) and, on Linux, the smallest quota of its control group and
// the groups above it (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us over cpu.cfs_period_us).
ProcessorAllowance processor_allowance();

// The quota a cgroup v2 cpu.max file gives ("150000 100000": 1.5; "max 100000": none).
std::optional<double> cpu_max_quota(std::string_view cpu_max);

// The quota of cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us files ("-1": none).
std::optional<double> cfs_quota(std::string_view quota_us, std::string_view period_us);

// Workers for `files` files to convert: one per processor allowed (the quota rounded up), no more
// than the files, at least one, at most `most`.
unsigned default_workers(const ProcessorAllowance& allowance, std::size_t files, unsigned most);

}  // namespace rescue
