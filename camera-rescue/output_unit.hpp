#pragma once
// Whole-or-nothing output files: written under a temporary name in the output's folder and
// renamed onto the final name when complete. Same interface as the project's shared output unit,
// kept here until that unit is part of the tree.

#include <cstdio>
#include <string>

namespace rescue {

class AtomicOutput {
public:
    enum class Status { ok, cannot_create, write_failed };

    AtomicOutput() = default;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    ~AtomicOutput() { abandon(); }

    // Creates a new temporary file beside final_name; errno tells why when it can't.
    Status open(const std::string& final_name);
    std::FILE* file() const { return file_; }
    // Flushes, closes and renames the temporary file onto the final name.
    Status commit();
    // Closes and removes the temporary file, if any.
    void abandon();
    const std::string& temporary_name() const { return temporary_; }

private:
    std::FILE* file_ = nullptr;
    std::string final_;
    std::string temporary_;
    int slot_ = -1;
};

// Removes every registered temporary file on SIGINT, SIGTERM and SIGHUP, then lets the signal end
// the process; ignores SIGPIPE and SIGXFSZ, so that a failed write is reported as one.
void install_cleanup_handlers();

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed.
void ensure_standard_descriptors();

// Opens a regular file for reading without blocking on it (a FIFO or device named like a camera
// file is refused with errno EINVAL, never waited on). nullptr with errno set on failure.
std::FILE* open_regular_input(const std::string& name);

// Removes every registered temporary file; async-signal-safe.
void remove_registered_temporaries();

}  // namespace rescue
