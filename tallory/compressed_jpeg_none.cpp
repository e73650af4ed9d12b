// A build without libjpeg: compressed pictures are not decoded.
#include "compressed_picture.hpp"

namespace tallory {

bool compressed_decoding_available() { return false; }

CompressedDecode decode_compressed(std::span<const std::uint8_t>, std::span<std::uint8_t>,
                                   std::span<std::uint8_t>) {
    return {"built without libjpeg"};
}

CompressedDecode decode_compressed_sums(std::span<const std::uint8_t>, std::span<std::uint16_t>,
                                        std::span<std::uint8_t>) {
    return {"built without libjpeg"};
}

}  // namespace tallory
