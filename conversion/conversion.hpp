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
namespace conversion::radc {
struct Buffers;
}

namespace conversion {

// ---- Camera files: names, lengths and kinds ----

// The extensions of the two cameras' files, in lower case; names match in any case.
using rescue::dc20_extensions;
using rescue::dc120_extension;

// The cameras whose files are looked for, each with its extensions: what a run that finds
// none says it looked for. A camera with files of its own is one more line here.
struct CameraFiles {
    std::string_view camera;
    std::span<const std::string_view> extensions;
};
inline constexpr std::array<std::string_view, 1> dc120_extensions{dc120_extension};
inline constexpr std::array<CameraFiles, 2> camera_files{{
    {"DC20", dc20_extensions},
    {"DC120, DC50 and DC40", dc120_extensions},
}};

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
    dc50,                // a DC50 ".kdc" file (radc_file.hpp tells it)
    dc40,                // a DC40 ".kdc" file, told by the same rules (none was at hand to try)
    other_kodak,         // a ".kdc" file of another Kodak camera: not converted
};

// What a run does with a file.
enum class Verdict {
    convert,         // a camera file (a DC20 file cut short too, when it holds a whole row)
    not_camera,      // no camera file, or one too long for any DC20 layout
    unknown_length,  // a DC20 name cut short before the first row of any layout
    other_camera,    // another Kodak camera's file
    too_long,        // a camera file longer than any of its kind (dc120_compressed_longest_file)
};

struct Identity {
    CameraKind kind = CameraKind::none;  // dc20 also for a file of unknown length
    Verdict verdict = Verdict::not_camera;
    // Why a file is not converted: "not a DC120 file", "DC120 file of compression type 3",
    // "130049 bytes, longer than any DC20 layout", "cut short (200 bytes), before the first
    // row", "600000000 bytes, longer than any compressed DC120 file", another Kodak camera's
    // model. For a camera file that is converted, what is wrong with it: "cut short (100000
    // bytes), read as the 124928-byte layout", "cut short (300000 bytes)" (an uncompressed DC120
    // file), "camera name damaged"; empty for whole camera files and names of neither camera.
    std::string reason;
    std::optional<kdc::CameraData> camera;  // a ".kdc" file's camera data, where it has any
};

// The kind of a DC120 header (dc120_uncompressed, dc120_compressed), none when it is none: by
// its camera name and compression byte, or where the name is damaged by its TIFF structure (the
// SubIFD's 1280 x 960 picture, its compression 1 or 7, its image data at 15680, most of the name).
CameraKind dc120_header_kind(const kdc::KdcHeader& header);

// How many of a file's first bytes identify() looks at: a ".kdc" file's header, nothing of a
// DC20 file (its length tells) or of any other file.
std::size_t identity_bytes(std::string_view name);

// The file's kind from its name, its length and its first bytes (`head`: at least
// identity_bytes(name) of them, or the whole file when it is shorter).
Identity identify(std::string_view name, std::uint64_t length, std::span<const std::uint8_t> head);

// A DC20 file of a length of no layout is taken for the shortest layout longer than it, cut
// short: the camera's files have no other length, and the three extensions don't tell the
// layouts apart (each is used for every layout). Below 62464 bytes that is the half-width layout,
// as pelgrane reads such a file. None for a file longer than every layout.
std::optional<pelgrane::Dc20Layout> dc20_layout_for(std::uint64_t length);

// ---- Converting ----

// The picture of a DC120 file: developed from its sensor mosaic (develop.hpp), or tallory's.
enum class Dc120Picture { developed, classic };

struct Settings {
    // The DC20 picture options, pelgrane's defaults unless set (see pelgrane::parse_options).
    pelgrane::ConversionSettings dc20;
    // Write a date taken before the camera came out (clock_not_set) as the picture's date all
    // the same.
    bool keep_unset_date = false;
    // The DC120 picture: developed from the sensor (the default) or classic (tallory's).
    Dc120Picture dc120 = Dc120Picture::developed;
};

// The year a camera came out (DC20: 1996, DC120: 1997; 0 for other kinds). A camera whose clock
// was never set records a date before it (the DC120's 1994): no date the picture was taken.
int first_year(CameraKind kind);
bool clock_not_set(CameraKind kind, const kdc::CameraData& camera);

// The camera data a picture's file keeps: `camera` without its date taken where the clock was not
// set, unless `keep_unset_date`.
std::optional<kdc::CameraData> camera_data_to_write(CameraKind kind,
                                                    const std::optional<kdc::CameraData>& camera,
                                                    bool keep_unset_date);

// width x height pixels, each red, green, blue, top row first, rows without padding.
struct Picture {
    int width = 0, height = 0;
    std::span<const std::uint8_t> rgb;
};

enum class Refusal {
    none,
    wrong_kind,          // the bytes are not a file of the kind asked for
    no_picture_data,     // a file cut short before the first row of its picture
    no_contrast,         // a DC20 picture whose white level is not above its black level
    damaged_compressed,  // a compressed DC120 picture that does not decode whole
    not_available,       // this build can't decode compressed DC120 pictures (no libjpeg)
    damaged_picture,     // a DC50 or DC40 picture whose first band does not decode
};

// The sensor rows a picture is made without: from `first` to the last sensor row of its kind
// (sensor_rows), which the file lacks (cut short) or whose data does not decode (damaged). The
// conversion gives them neutral values, and the picture rows made with any of them
// (picture_rows_from) are plain grey.
struct MissingRows {
    enum class Why { cut_short, damaged };
    int first = 0;
    Why why = Why::cut_short;
    bool operator==(const MissingRows&) const = default;
};

// The sensor rows of a kind's file: 243 (DC20), 976 (DC120), 512 (DC50, DC40); 0 for other kinds.
int sensor_rows(CameraKind kind);

// The picture rows, first to last (inclusive), that the development of a `kind` picture makes
// with any of the sensor rows from `first_sensor_row` on: each gets them directly or through its
// neighbours (demosaicing, stretching, sharpening). These rows are painted plain grey. The
// development of a kind decides it, and this one function keeps it:
//   dc20   raw row r feeds picture-area rows r - 1 to r + 1, which the stretch from 241 to 375
//          rows blends into neighbouring rows, and sharpening reaches one row up;
//   dc120  classic: sensor row r gives picture row r; the colours of a row come from its
//          neighbours; developed: the 976 sensor rows become 960 picture rows, each drawing on
//          sensor rows up to 12 above its own place (mending, demosaicing, resampling);
//   dc50   and dc40: the picture is the mosaic's 504 rows from sensor row 4, each drawing on
//          sensor rows up to 12 below its own (mending and demosaicing reach 4 at most; the
//          rest is margin).
// first_sensor_row must be from 0 to sensor_rows(kind) - 1; the last row returned is the
// picture's last.
struct RowRange {
    int first = 0, last = -1;
};
RowRange picture_rows_from(CameraKind kind, int first_sensor_row, Dc120Picture dc120);

// The plain grey of the picture's missing part.
inline constexpr std::uint8_t missing_grey = 128;

struct Converted {
    Picture picture;  // the workspace's rows: valid until its next conversion
    Refusal refusal = Refusal::none;
    std::string reason;  // empty when converted
    // Converted without some sensor rows, and in plain words which rows of the picture are grey:
    // "rows 639 to 975 missing" (cut short), "picture data damaged from row 488".
    std::optional<MissingRows> missing;
    std::string incomplete;
    std::optional<kdc::CameraData> camera;  // a ".kdc" file's camera data, where it has any
    // The camera's clock was not set and Settings::keep_unset_date not given: the picture's file
    // keeps no date taken (encode_png, encode_jpeg), though `camera` holds the date.
    bool date_left_out = false;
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
    std::unique_ptr<radc::Buffers> radc_;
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
//                       colour matrix (dc120_matrix when it has no usable one). With
//                       settings.dc120 classic: 1272 x 976, tallory's picture (its BMP file's
//                       pixels)
//   dc120_compressed    1280 x 960, the same development of the mosaic unpacked from the
//                       camera's JPEG (its sums before halving, 0..510); classic: 1272 x 976,
//                       the mosaic rebuilt as tallory rebuilds an uncompressed file of it
//   dc50, dc40          756 x 504, the decoded mosaic developed (radc_file.hpp)
// A file cut short (a DC20 file read as dc20_layout_for its length, a DC120 file with fewer
// rows, a DC50 or DC40 file whose data ends part way) or whose picture data is damaged part way
// (a JPEG stream, a DC50 or DC40 band with a gain of 0) gives the picture of the rows it holds
// whole (a DC50 or DC40 file: its whole bands of four rows), the rest plain grey
// (Converted::missing); its whole rows' pixels are those of a whole file (a developed picture:
// but for the exposure, measured on the rows held).
// Or a refusal: wrong_kind when the length (DC20) or header (DC120, DC50, DC40) is not of that
// kind, no_picture_data ("cut short (N bytes), before the first row"), no_contrast,
// damaged_compressed ("damaged compressed picture (...)": no row decodes, or the stream is no
// picture of the camera's), not_available, damaged_picture ("damaged DC50 picture (the data
// ends in band 1 of 128)": not even the first band decodes).
Converted convert(CameraKind kind, std::span<const std::uint8_t> file, const Settings& settings,
                  Workspace& space);

// The same conversion straight to the file the camera's program writes, into `out` (replaced):
// pelgrane's Targa file for a DC20 file, tallory's BMP file for a DC120 file of either kind. The
// bytes are those of encode_targa / encode_bmp of convert()'s picture; without the rows in
// between it takes less time. No program of its own converts DC50 and DC40 files: their picture
// as encode_bmp writes it. The result carries no picture; `out` is empty on a refusal.
Converted convert_to_file(CameraKind kind, std::span<const std::uint8_t> file,
                          const Settings& settings, Workspace& space, std::vector<std::uint8_t>& out);

// ---- Encoders: a picture to the bytes of a whole file, in `out` (replaced) ----

// 24-bit Targa, top row first (pelgrane's files, for its 496 x 375 pictures).
void encode_targa(const Picture& picture, std::vector<std::uint8_t>& out);

// 24-bit Windows bitmap, bottom row first, rows padded to four bytes (tallory's files, for its
// 1272 x 976 pictures).
void encode_bmp(const Picture& picture, std::vector<std::uint8_t>& out);

// 8-bit RGB PNG with PngSettings' defaults and, where the file has camera data, that data as an
// eXIf chunk and the date taken as a tEXt "Creation Time" chunk (no date where
// converted.date_left_out); then the camera file it was made
// from (converted.source, where set) as a tEXt "Camera file" chunk. `out` also serves as the
// encoder's work space. False when the build has no PNG output or memory can't be had.
bool encode_png(const Converted& converted, std::vector<std::uint8_t>& out);

// Baseline JPEG of the picture at `quality` (1 to 100), 4:2:0, with libjpeg's islow DCT and
// optimised Huffman tables, its JFIF segment followed by camera_jpeg_inserts (the camera data
// as EXIF, without the date where converted.date_left_out, and the camera file it was made
// from). False (and `out` empty) when the build has no libjpeg.
inline constexpr int default_jpeg_quality = 92;
bool encode_jpeg(const Converted& converted, int quality, std::vector<std::uint8_t>& out);
bool jpeg_available();

// The camera's own JPEG stream of a compressed DC120 file, as morvane writes it (its JFIF header
// and the stream's bytes exchanged back), with camera_jpeg_inserts right after the JFIF segment
// (the camera data as camera_data_to_write gives it). False (and `out` empty) when `file` is no
// compressed DC120 file.
bool camera_jpeg(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                 bool keep_unset_date = false);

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
