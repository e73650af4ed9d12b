#pragma once
// The conversion library: the bytes of a camera file in, its picture (rows of red, green and blue)
// or a refusal with its reason out, and encoders from a picture to Targa, BMP and PNG files. It
// does no file or console I/O: programs read the files and write the results, this library turns
// bytes into bytes. Nothing in it changes shared state, so any number of threads may convert at
// once, each with a Workspace of its own.
//
//   conversion::Workspace space;
//   const conversion::Identity id = conversion::identify(name, bytes.size(), bytes);
//   if (id.verdict == conversion::Verdict::convert) {
//       const conversion::Converted done = conversion::convert(id.kind, bytes, {}, space);
//       if (done.ok()) {
//           std::vector<std::uint8_t> png;
//           conversion::encode_png(done, png);  // bytes of a whole PNG file
//       }
//   }
//
// The formats have one owner each, which this header names: the DC20 layouts (pelgrane/dc20_raw),
// the DC20 picture options (pelgrane/options), the DC120 header (kdc/kdc_header), the camera data
// (kdc/camera_data), PNG (png.hpp) and EXIF (exif.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "camera_data.hpp"
#include "dc20_raw.hpp"
#include "develop.hpp"
#include "kdc_header.hpp"
#include "name_lookup.hpp"
#include "options.hpp"
#include "png.hpp"
#include "settings.hpp"

namespace pelgrane {
class PelgraneBuffers;
}

namespace conversion {

// ---- Camera files: names, lengths and kinds ----

// The extensions of the two cameras' files, in lower case; names match in any case.
using rescue::dc20_extensions;
using rescue::dc120_extension;

// Which camera a file's name points to, by its extension in any case.
enum class NameKind { none, dc20, dc120 };
NameKind name_kind(std::string_view name);

// A DC20 file is told by its length alone: one of the four layouts' lengths
// (pelgrane::dc20_layouts: 62464, 124928, 125056, 130048).
using pelgrane::dc20_layouts;
using pelgrane::dc20_longest_file;
constexpr bool is_dc20_length(std::uint64_t length) {
    return pelgrane::is_dc20_layout_length(length);
}

// The letters of the DC20 picture options (-b -c -g -n -o -r -s -v, either case).
using pelgrane::picture_option_letters;

// A DC120 file is told by its header: the first kdc_header_bytes bytes.
inline constexpr std::size_t kdc_header_bytes = kdc::kdc_header_size;  // 15680

// The longest image data of a compressed DC120 file that is taken: its JPEG stream of 848 x 488
// pixels is about 100 KB at the camera's best quality, and even the pixels uncompressed are
// 1.2 MB, so a file beyond 8 MiB of it holds something else (a disk image, a broken file
// system's length); the bound keeps what a program reads and holds in memory small.
inline constexpr std::size_t max_compressed_bytes = std::size_t{8} << 20;
// A longer compressed DC120 file is refused by its length before it is read: identify() gives
// Verdict::too_long, the same natively and in the page, whether the picture is decoded or the
// camera's JPEG kept. (An uncompressed file is read only as far as its picture goes.)
inline constexpr std::uint64_t dc120_compressed_longest_file =
    kdc_header_bytes + max_compressed_bytes;

enum class CameraKind {
    none,                // no camera file of the two cameras
    dc20,                // a DC20 raw file
    dc120_uncompressed,  // a DC120 file of raw sensor rows
    dc120_compressed,    // a DC120 file holding a JPEG stream
    other_kodak,         // a ".kdc" file of another Kodak camera: not converted
};

// What a run does with a file.
enum class Verdict {
    convert,         // a camera file
    not_camera,      // no camera file, or one too long for any DC20 layout
    unknown_length,  // a DC20 name with a length of no layout, up to the longest: cut short
    other_camera,    // another Kodak camera's file
    too_long,        // a camera file longer than any of its kind (dc120_compressed_longest_file)
};

struct Identity {
    CameraKind kind = CameraKind::none;  // dc20 also for a file of unknown length
    Verdict verdict = Verdict::not_camera;
    // Why a file is not converted: "not a DC120 file", "DC120 file of compression type 3",
    // "130049 bytes, longer than any DC20 layout", "1000 bytes, the length of no DC20 layout",
    // "600000000 bytes, longer than any compressed DC120 file", another Kodak camera's model;
    // empty for camera files and for names of neither camera.
    std::string reason;
    std::optional<kdc::CameraData> camera;  // a ".kdc" file's camera data, where it has any
};

// How many of a file's first bytes identify() looks at: a ".kdc" file's header, nothing of a
// DC20 file (its length tells) or of any other file.
std::size_t identity_bytes(std::string_view name);

// The file's kind from its name, its length and its first bytes (`head`: at least
// identity_bytes(name) of them, or the whole file when it is shorter).
Identity identify(std::string_view name, std::uint64_t length, std::span<const std::uint8_t> head);

// ---- Converting ----

// The picture of a DC120 file: developed from its sensor mosaic (develop.hpp), or tallory's.
enum class Dc120Picture { developed, classic };

struct Settings {
    // The DC20 picture options, pelgrane's defaults unless set (see pelgrane::parse_options).
    pelgrane::ConversionSettings dc20;
    Dc120Picture dc120 = Dc120Picture::developed;
};

// width x height pixels, each red, green, blue, top row first, rows without padding.
struct Picture {
    int width = 0, height = 0;
    std::span<const std::uint8_t> rgb;
};

enum class Refusal {
    none,
    wrong_kind,          // the bytes are not a file of the kind asked for
    no_contrast,         // a DC20 picture whose white level is not above its black level
    damaged_compressed,  // a compressed DC120 picture that does not decode whole
    not_available,       // this build can't decode compressed DC120 pictures (no libjpeg)
};

struct Converted {
    Picture picture;  // the workspace's rows: valid until its next conversion
    Refusal refusal = Refusal::none;
    std::string reason;  // empty when converted
    std::optional<kdc::CameraData> camera;  // a DC120 file's camera data, where it has any
    std::string source;  // convert(): the camera file's source_text, which its PNG file records
    bool ok() const { return refusal == Refusal::none; }
};

// The buffers of conversions, reused from one to the next (about 40 MB once used for both
// cameras and both DC120 pictures). Not to be shared by threads converting at once.
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

private:
    friend struct WorkspaceAccess;
    std::unique_ptr<pelgrane::PelgraneBuffers> dc20_;
    std::vector<std::uint8_t> rows_, work_, jpeg_, image_data_;
    std::vector<std::uint16_t> sums_;
    std::vector<float> mosaic_;
    DevelopBuffers develop_;
};


// The most bytes of a file of `kind` that convert() uses; a program need read no more, and one
// byte more shows a file longer than that (a DC20 file of no layout, compressed data beyond
// max_compressed_bytes). 0 for kinds that are not converted.
std::size_t bytes_used(CameraKind kind);

// The picture of a whole camera file (or its first bytes_used(kind) bytes, or one more):
//   dc20                496 x 375, pelgrane's picture with settings.dc20 (its Targa file's pixels)
//   dc120_uncompressed  1280 x 960, the sensor mosaic developed (develop.hpp) with the file's
//                       colour matrix (dc120_matrix when it has no usable one); samples a short
//                       file lacks count as 255, as tallory's do. With settings.dc120 classic:
//                       1272 x 976, tallory's picture (its BMP file's pixels)
//   dc120_compressed    1280 x 960, the same development of the mosaic unpacked from the
//                       camera's JPEG (its sums before halving, 0..510); classic: 1272 x 976,
//                       the mosaic rebuilt as tallory rebuilds an uncompressed file of it
// or a refusal: wrong_kind when the length (DC20) or header (DC120) is not of that kind,
// no_contrast, damaged_compressed ("damaged compressed picture (...)"), not_available.
Converted convert(CameraKind kind, std::span<const std::uint8_t> file, const Settings& settings,
                  Workspace& space);

// The same conversion straight to the file the camera's program writes, into `out` (replaced):
// pelgrane's Targa file for a DC20 file, tallory's BMP file for a DC120 file of either kind. The
// bytes are those of encode_targa / encode_bmp of convert()'s picture; without the rows in
// between it takes less time. The result carries no picture; `out` is empty on a refusal.
Converted convert_to_file(CameraKind kind, std::span<const std::uint8_t> file,
                          const Settings& settings, Workspace& space, std::vector<std::uint8_t>& out);

// ---- Encoders: a picture to the bytes of a whole file, in `out` (replaced) ----

// 24-bit Targa, top row first (pelgrane's files, for its 496 x 375 pictures).
void encode_targa(const Picture& picture, std::vector<std::uint8_t>& out);

// 24-bit Windows bitmap, bottom row first, rows padded to four bytes (tallory's files, for its
// 1272 x 976 pictures).
void encode_bmp(const Picture& picture, std::vector<std::uint8_t>& out);

// 8-bit RGB PNG with PngSettings' defaults and, where the file has camera data, that data as an
// eXIf chunk and the date taken as a tEXt "Creation Time" chunk; then the camera file it was made
// from (converted.source, where set) as a tEXt "Camera file" chunk. `out` also serves as the
// encoder's work space. False when the build has no PNG output or memory can't be had.
bool encode_png(const Converted& converted, std::vector<std::uint8_t>& out);

// The camera's own JPEG stream of a compressed DC120 file, as morvane writes it (its JFIF header
// and the stream's bytes exchanged back), with camera_jpeg_inserts right after the JFIF segment.
// False (and `out` empty) when `file` is no compressed DC120 file.
bool camera_jpeg(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out);

// What camera-rescue's JPEG files hold beyond morvane's bytes, right after the JFIF segment: the
// camera data as an EXIF APP1 segment where there is any, then a COM segment "Camera file: " and
// the camera file's source_text.
std::vector<std::uint8_t> camera_jpeg_inserts(const std::optional<kdc::CameraData>& camera,
                                              std::string_view source);

// ---- The camera file a picture was made from ----

// The keyword of the PNG text chunk, and the start of the JPEG comment, that hold it.
inline constexpr std::string_view source_keyword = "Camera file";

// A picture records which camera file it was made from, so that a later run tells its own
// picture from another camera file's picture of the same name (two cards' DC120_1.KDC): the
// number and the CRC-32 of the bytes a conversion of `kind` uses (the file's first
// bytes_used(kind) bytes, fewer when it is shorter), as "124928 bytes, CRC-32 0479d0c4".
std::string source_text(CameraKind kind, std::span<const std::uint8_t> file);

// The source_text a picture file records: a PNG file's tEXt "Camera file" chunk before its image
// data, a JPEG file's COM segment "Camera file: ..." before its scan; `head` is the file's first
// bytes (picture_head_bytes are enough for the files written here). None when it records none
// (Targa and BMP files, pictures of earlier versions) or the head holds no such record.
inline constexpr std::size_t picture_head_bytes = 4096;
std::optional<std::string> recorded_source(std::span<const std::uint8_t> head);

// A small copy of the picture for a list of pictures: each of its pixels the mean (rounded to
// nearest, halves up) of a square of f x f pixels, f the smallest whole factor that brings the
// picture within max_width x max_height; pixels left over at the right and bottom edges are
// left out. Red, green, blue and 255 (opaque) for each pixel, top row first, in `rgba`; returns
// its width and height ({0, 0} for an empty picture or limits below 1).
struct ThumbnailSize {
    int width = 0, height = 0;
};
ThumbnailSize thumbnail(const Picture& picture, int max_width, int max_height,
                        std::vector<std::uint8_t>& rgba);

// Whether this build decodes compressed DC120 pictures (it has libjpeg) and writes PNG (it has
// libdeflate).
// (png_available() is in png.hpp.)
bool compressed_decoding_available();

}  // namespace conversion
