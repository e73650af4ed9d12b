#pragma once
// What a picture keeps of its camera file's camera data: EXIF (a big-endian TIFF structure) for
// PNG's eXIf chunk and, with the "Exif" prefix, a JPEG APP1 segment; the capture date for PNG's
// "Creation Time" text.

#include <cstdint>
#include <string>
#include <vector>

#include "camera_data.hpp"

namespace conversion {

// IFD0: Make, Model, Orientation (the header's, else 1 = as stored), the EXIF IFD's offset; the
// EXIF IFD: ExposureTime, FNumber, ExifVersion 0230, DateTimeOriginal, Flash, FocalLength,
// ImageNumber. Fields the header lacks are left out. Empty when it has none of them.
std::vector<std::uint8_t> exif_tiff(const kdc::CameraData& data);

// An APP1 segment (marker, length, "Exif\0\0", exif_tiff) to follow a JPEG's JFIF segment; empty
// when exif_tiff is (or is too long for one segment).
std::vector<std::uint8_t> exif_app1(const kdc::CameraData& data);

// The tEXt chunk data "Creation Time\0" and the date taken in the form PNG suggests (RFC 1123:
// "14 Jun 1998 10:21:07", without a zone: the camera's clock kept local time of no known zone);
// empty without a date or with a month that is none.
std::vector<std::uint8_t> creation_time_text(const kdc::CameraData& data);

}  // namespace conversion
