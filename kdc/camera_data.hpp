#pragma once
// What a Kodak camera recorded with a picture, read from the big-endian TIFF structure at the
// start of a ".kdc" file: IFD0 (camera, date, settings) and its first SubIFD (the full picture's
// size and compression). Bytes in, fields out: no file access. Every offset and count is checked
// against the bytes given; a field that is damaged or points outside them is left empty, and a
// file with no readable IFD0 has no camera data at all. Only IFD0 and one SubIFD are read, so
// IFDs that point at each other cannot make the reader loop.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kdc {

struct Rational {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;  // never 0
    bool operator==(const Rational&) const = default;
};

struct SignedRational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 1;  // never 0
    bool operator==(const SignedRational&) const = default;
};

struct CameraData {
    std::string make;   // "Eastman Kodak Company"; empty when the file has none
    std::string model;  // "Kodak DC120 ZOOM Digital Camera"
    // DateTimeOriginal, else DateTime, as the file holds it ("YYYY:MM:DD HH:MM:SS"); empty when
    // neither has that form. A camera whose clock was never set records 1994: it is kept.
    std::string taken;
    std::optional<Rational> exposure;      // seconds
    std::optional<Rational> aperture;      // the f-number
    std::optional<Rational> focal_length;  // millimetres
    std::optional<std::uint16_t> flash;    // EXIF flash bits
    std::optional<std::uint32_t> frame_number;
    std::optional<std::uint16_t> orientation;
    // The full picture, from the SubIFD; 0 when not given.
    std::uint32_t picture_width = 0, picture_height = 0;
    std::optional<std::uint32_t> compression;
    std::optional<std::uint32_t> picture_offset;  // the SubIFD's first StripOffsets value
    // The SubIFD's colour matrix (tag 0x9218): three rows of an offset and three coefficients
    // that take the camera's linear red, green and blue to linear sRGB. Empty unless the tag
    // holds exactly 12 signed rationals, none with a zero denominator.
    std::optional<std::array<SignedRational, 12>> colour_matrix;
    bool operator==(const CameraData&) const = default;
};

// The camera data of a file that starts with `bytes` (the 15680-byte header is enough for a
// DC120 file); nothing when the bytes are no big-endian TIFF file ("MM\0*") or IFD0 lies or
// reaches outside them. Text fields keep printable ASCII only: other bytes become '?', the text
// ends at its first zero byte and loses trailing spaces.
std::optional<CameraData> read_camera_data(std::span<const std::uint8_t> bytes);

// Whether the bytes start as a big-endian TIFF file does: "MM", 0x002A.
bool starts_as_tiff(std::span<const std::uint8_t> bytes);

}  // namespace kdc
