#pragma once
// The 15680-byte header at the start of every DC120 ".kdc" file, the names of the files a run
// reads and writes, and the two header tests that decide whether a program takes a file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace kdc {

inline constexpr std::size_t kdc_header_size = 15680;  // the image data starts here
inline constexpr std::size_t camera_name_offset = 470;
inline constexpr std::size_t camera_name_size = 32;     // 31 characters and a zero byte
inline constexpr std::size_t compression_type_offset = 707;
inline constexpr std::string_view dc120_camera_name = "Kodak DC120 ZOOM Digital Camera";

inline constexpr std::uint8_t kdc_uncompressed = 1;  // raw sensor rows
inline constexpr std::uint8_t kdc_compressed = 7;    // a byte-swapped JPEG stream

// The first 15680 bytes of the file; bytes a short file does not supply stay zero.
struct KdcHeader {
    std::array<std::uint8_t, kdc_header_size> bytes{};

    std::span<const std::uint8_t, camera_name_size> camera_name() const {
        return std::span(bytes).subspan<camera_name_offset, camera_name_size>();
    }
    std::uint8_t compression_type() const { return bytes[compression_type_offset]; }
};

enum class KdcHeaderStatus { kdc_header_ok, kdc_not_dc120, kdc_wrong_compression };

// The argument exactly as typed, followed by the extension (".kdc", ".bmp" or ".jpg").
std::string kdc_file_name(std::string_view argument, std::string_view extension);

// The input to open for `name` (argument + ".kdc"). When nothing exists under that name, a
// regular file in the same folder whose name differs only in the case of the letters A to Z is
// taken instead, the first of them in byte order when there are several; cards written by the
// camera often carry names like DC120_1.KDC. Without such a file, `name` itself.
std::string find_kdc_input(const std::string& name);

// One block read of up to 15680 bytes from the start of `input` into `header`; bytes a short file
// does not supply are set to zero. Afterwards the input stands at offset 15680, or at its end if
// it is shorter.
void read_kdc_header(std::FILE* input, KdcHeader& header);

// The same from a whole file held in memory.
KdcHeader kdc_header_from_bytes(std::span<const std::uint8_t> file);

// The camera name is tested first, so a file failing both tests counts as not a DC120 file.
KdcHeaderStatus check_kdc_header(const KdcHeader& header, std::uint8_t accepted_type);

}  // namespace kdc
