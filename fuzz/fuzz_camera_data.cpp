// The camera data of a ".kdc" file's TIFF header: any bytes. The reader stays within the bytes
// (the sanitizers watch), ends (IFDs that point at each other, counts near 2^32), gives data only
// for a big-endian TIFF start, and keeps its promises: texts of printable ASCII without trailing
// spaces, a date of the EXIF form or none, no zero denominator, the same data every time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "camera_data.hpp"
#include "check.hpp"

namespace {

bool printable(const std::string& s) {
    for (const char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return s.empty() || s.back() != ' ';
}

bool exif_date_or_empty(const std::string& s) {
    if (s.empty()) return true;
    if (s.size() != 19) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char form = "0000:00:00 00:00:00"[i];
        if (form == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != form) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto read = kdc::read_camera_data(bytes);
    FUZZ_CHECK(!read || kdc::starts_as_tiff(bytes), "camera data only from a big-endian TIFF start");
    if (!read) return 0;
    FUZZ_CHECK(printable(read->make) && printable(read->model), "printable texts");
    FUZZ_CHECK(exif_date_or_empty(read->taken), "date of the EXIF form");
    for (const auto& r : {read->exposure, read->aperture, read->focal_length})
        FUZZ_CHECK(!r || r->denominator != 0, "no zero denominator");
    FUZZ_CHECK(kdc::read_camera_data(bytes) == read, "the same bytes give the same data");
    return 0;
}
