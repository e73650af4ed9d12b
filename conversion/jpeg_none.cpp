// A build without libjpeg writes no JPEG files.
#include "conversion.hpp"

namespace conversion {

bool jpeg_available() { return false; }

bool encode_jpeg(const Converted&, int, std::vector<std::uint8_t>& out) {
    out.clear();
    return false;
}

}  // namespace conversion
