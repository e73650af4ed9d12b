#pragma once
// One planned file converted with the single programs' library code, written whole or not at all.

#include <cstdint>
#include <vector>

#include "conversion.hpp"
#include "rescue_options.hpp"
#include "rescue_plan.hpp"

namespace camera_rescue {

// Working storage of one worker, reused for every file it converts.
struct WorkerSpace {
    conversion::Workspace conversion;
    std::vector<std::uint8_t> input;   // the camera file
    std::vector<std::uint8_t> output;  // the picture's file
};

// Holds nothing that changes: any number of threads may convert at once, each with its own
// WorkerSpace.
class Converter {
public:
    explicit Converter(const Options& options)
        : options_(options),
          settings_{options.dc20, options.keep_camera_date,
                    options.classic ? conversion::Dc120Picture::classic
                                    : conversion::Dc120Picture::developed} {}

    // Converts an entry planned for conversion; sets its result (converted or failed), reason
    // and milliseconds.
    void convert(PlanEntry& entry, WorkerSpace& space);

private:
    const Options& options_;
    const conversion::Settings settings_;
};

}  // namespace camera_rescue
