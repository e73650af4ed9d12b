// The DC120 header: any bytes, any length, read from memory and from a stream. Checks the
// decision of both programs against the rule written out here (camera text, its terminator,
// then the compression type; a short file reads as if padded with zeros).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "check.hpp"
#include "kdc_header.hpp"

namespace {

std::uint8_t byte_at(std::span<const std::uint8_t> file, std::size_t at) {
    return at < file.size() ? file[at] : 0;
}

kdc::KdcHeaderStatus expected_status(std::span<const std::uint8_t> file, std::uint8_t type) {
    const char* name = "Kodak DC120 ZOOM Digital Camera";
    for (std::size_t i = 0; i < 31; ++i)
        if (byte_at(file, 470 + i) != static_cast<std::uint8_t>(name[i]))
            return kdc::KdcHeaderStatus::kdc_not_dc120;
    if (byte_at(file, 501) != 0) return kdc::KdcHeaderStatus::kdc_not_dc120;
    if (byte_at(file, 707) != type) return kdc::KdcHeaderStatus::kdc_wrong_compression;
    return kdc::KdcHeaderStatus::kdc_header_ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const kdc::KdcHeader header = kdc::kdc_header_from_bytes(file);
    for (std::size_t i = 0; i < kdc::kdc_header_size; ++i)
        FUZZ_CHECK(header.bytes[i] == byte_at(file, i), "header bytes, zero beyond the file");

    for (std::uint8_t type : {std::uint8_t{1}, std::uint8_t{7}, byte_at(file, 707)}) {
        FUZZ_CHECK(kdc::check_kdc_header(header, type) == expected_status(file, type),
                   "header decision");
    }

    if (size > 0) {
        std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        FUZZ_CHECK(stream != nullptr, "fmemopen");
        kdc::KdcHeader from_stream;
        kdc::read_kdc_header(stream, from_stream);
        const long position = std::ftell(stream);
        std::fclose(stream);
        FUZZ_CHECK(from_stream.bytes == header.bytes, "stream header equals memory header");
        FUZZ_CHECK(position == static_cast<long>(std::min(size, kdc::kdc_header_size)),
                   "stream stands behind the header");
    }
    return 0;
}
