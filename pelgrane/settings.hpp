#pragma once
// The conversion settings of pelgrane, filled from the command line or a typed line.

#include <cstdint>
#include <string>

namespace pelgrane {

struct ConversionSettings {
    float gamma_value = 0.5f;        // -v
    float saturation = 1.2f;         // -s
    float red_factor = 0.64f;        // -r
    float green_factor = 0.58f;      // -g
    float blue_factor = 1.0f;        // -b
    float norm_percent = 0.5f;       // -n, a percentage of the picture area
    std::int32_t start_number = 1;   // -x, or "-" followed by a digit
    std::int32_t opt_lev = 2;        // -o, sharpening from 1 on
    std::uint8_t highlight_threshold = 255;  // -c, modulo 256
    std::string input_name;          // any length
    bool batch_mode = false;         // -a
};

}  // namespace pelgrane
