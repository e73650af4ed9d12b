#pragma once
// One planned file converted with the single programs' library code, written whole or not at all.

#include <cstdint>
#include <memory>
#include <vector>

#include "planes.hpp"
#include "rescue_options.hpp"
#include "rescue_plan.hpp"

namespace camera_rescue {

// Working storage of one worker, reused for every file it converts.
struct WorkerSpace {
    std::unique_ptr<pelgrane::PelgraneBuffers> dc20 = std::make_unique<pelgrane::PelgraneBuffers>();
    std::vector<std::uint8_t> input;    // the camera file
    std::vector<std::uint8_t> picture;  // the Targa or BMP file
    std::vector<std::uint8_t> rgb;      // the picture's pixels, for PNG
    std::vector<std::uint8_t> work;     // tallory's band buffers, the JPEG decode's rows
    std::vector<std::uint8_t> jpeg;     // a compressed file's JPEG stream
    std::vector<std::uint8_t> image_data;  // the equivalent uncompressed file's image data
};

// Holds nothing that changes: any number of threads may convert at once, each with its own
// WorkerSpace.
class Converter {
public:
    explicit Converter(const Options& options) : options_(options) {}

    // Converts an entry planned for conversion; sets its result (converted or failed), reason
    // and milliseconds.
    void convert(PlanEntry& entry, WorkerSpace& space);

private:
    const Options& options_;
};

}  // namespace camera_rescue
