#pragma once
// Synthetic camera files for the demo, the tests, the fuzz corpus and the benchmarks.
//
// Every file shows the same built-in test scene: a row of colour patches, a row of grey steps,
// a grey and a hue gradient, fine lines, and a few highlights far brighter than white on a dark
// ground. The camera is simulated from the scene's red, green and blue: DC20 raw files in all
// four layouts, and DC120 ".kdc" files, uncompressed (the colour mosaic with its row rotation)
// and compressed (the same mosaic packed into a JPEG, stored byte-swapped as the camera stores
// it). A little sensor noise comes from a seed: the same seed always gives the same bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sample_files {

using Bytes = std::vector<std::uint8_t>;

// ---- The scene -------------------------------------------------------------------------------
// Positions are fractions of the picture: u from the left edge (0) to the right edge (1), v from
// the top (0) to the bottom (1). The scene is 4:3, like every output picture of the programs.
// Colours are display values (gamma-encoded, as a viewer shows them), 1 = white; highlights go
// far above 1 so that every camera clips them.

struct Rgb {
    double r, g, b;
};

// A rectangular patch of one colour, for tests that look for it in a converted picture.
struct ScenePatch {
    std::string_view name;
    double u0, v0, u1, v1;  // left, top, right, bottom
    Rgb colour;

    double centre_u() const { return (u0 + u1) / 2; }
    double centre_v() const { return (v0 + v1) / 2; }
};

// A round highlight; its radius is a fraction of the picture width.
struct SceneHighlight {
    double u, v, radius;
    Rgb colour;
};

// Left to right: red, green, blue, yellow, cyan, magenta.
std::span<const ScenePatch> colour_patches();
// Left to right, darkest first: eight neutral greys.
std::span<const ScenePatch> grey_steps();
// Three highlights, each brighter than white in every channel.
std::span<const SceneHighlight> highlights();

// The display colour of the scene at (u, v); not clipped.
Rgb scene_colour(double u, double v);

// The scene drawn at width x height, 8-bit RGB, top row first, each pixel the mean of 4 x 4
// points clipped to 0..1. No noise.
struct SceneImage {
    int width = 0, height = 0;
    Bytes rgb;  // width * height * 3 bytes: red, green, blue
};
SceneImage render_scene(int width, int height);

// ---- DC20 raw files --------------------------------------------------------------------------
// The layouts the DC20 reader tells apart by file length.
enum class Dc20Layout {
    full_width_512,   // 512-byte header, 243 rows of 512 samples: 124928 bytes
    full_width_640,   // 640-byte header: 125056 bytes
    full_width_5632,  // 5632-byte header: 130048 bytes
    half_width,       // 256-byte header, 243 rows of 256 samples: 62464 bytes
};
inline constexpr std::array<Dc20Layout, 4> all_dc20_layouts{
    Dc20Layout::full_width_512, Dc20Layout::full_width_640, Dc20Layout::full_width_5632,
    Dc20Layout::half_width};

inline constexpr int dc20_rows = 243;
std::size_t dc20_header_length(Dc20Layout layout);
std::size_t dc20_row_length(Dc20Layout layout);
std::size_t dc20_file_length(Dc20Layout layout);

// What one DC20 sensor sample of the given row and column (of the full 512-column sensor)
// records of linear light (r, g, b), before scaling: the four kinds R+G+2B, R+2G, 2G+B and
// 2R+G+B by row and column parity. The camera's own colour response is included, so that a
// neutral grey comes out neutral after pelgrane's default colour factors.
double dc20_sample_kind(int row, int col, double r, double g, double b);

// The sample level that a neutral linear light level gives at the brightest kind: white (1.0)
// lands exactly on 255.
double dc20_level_scale();

Bytes make_dc20_raw(Dc20Layout layout, std::uint32_t seed);

// ---- DC120 ".kdc" files ----------------------------------------------------------------------
inline constexpr std::size_t kdc_header_length = 15680;
inline constexpr std::size_t kdc_camera_name_offset = 470;
inline constexpr std::size_t kdc_compression_type_offset = 707;
inline constexpr std::string_view kdc_camera_name = "Kodak DC120 ZOOM Digital Camera";
inline constexpr int kdc_rows = 976, kdc_cols = 848;

// The SubIFD's colour matrix (tag 0x9218): 12 signed rationals, three rows of an offset and
// the three coefficients that take the camera's linear red, green and blue to linear sRGB's
// red, green and blue (the first row makes red). Each row's coefficients sum to 1.
struct KdcRational {
    std::int32_t numerator, denominator;
    double value() const { return static_cast<double>(numerator) / denominator; }
};
using KdcColourMatrix = std::array<KdcRational, 12>;
// The rows that every real DC120 file holds: 1.4815 -0.3210 -0.1605 / -0.0495 1.2640 -0.2145 /
// 0.0545 -0.3985 1.3440, offsets 0; the diagonal stored as n/10000, the rest as n/100000.
inline constexpr KdcColourMatrix dc120_colour_matrix{{
    {0, 100000}, {14815, 10000}, {-32100, 100000}, {-16050, 100000},
    {0, 100000}, {-4950, 100000}, {12640, 10000}, {-21450, 100000},
    {0, 100000}, {5450, 100000}, {-39850, 100000}, {13440, 10000},
}};
// No mixing: the camera's values are linear sRGB already.
inline constexpr KdcColourMatrix identity_colour_matrix{{
    {0, 1}, {1, 1}, {0, 1}, {0, 1},
    {0, 1}, {0, 1}, {1, 1}, {0, 1},
    {0, 1}, {0, 1}, {0, 1}, {1, 1},
}};
// The camera's linear red, green and blue that the matrix takes to the linear sRGB light
// (r, g, b): the inverse of its 3 x 3 coefficients applied to it (offsets are ignored: they are
// 0 in every real file). Not clipped: strong colours give negative values.
Rgb camera_values(const KdcColourMatrix& matrix, const Rgb& light);

// What the camera records in the file's TIFF header (IFD0): camera, date and settings.
struct KdcCamera {
    std::string make = "Eastman Kodak Company";
    std::string model = std::string(kdc_camera_name);  // its text lies at offset 470 when 31 long
    std::string date = "1998:06:14 10:21:07";  // DateTime and DateTimeOriginal
    std::uint32_t exposure[2] = {449, 100000};  // ExposureTime, seconds
    std::uint32_t f_number[2] = {25, 10};
    std::uint32_t focal_length[2] = {37, 1};    // millimetres
    std::uint16_t flash = 24;                   // EXIF flash bits: auto, did not fire
    std::uint16_t frame_number = 1;             // ImageNumber
    KdcColourMatrix colour_matrix = dc120_colour_matrix;  // the SubIFD's tag 0x9218
};
// The camera data of the samples of `seed`: the values above with the day of the month
// 1 + seed % 28 and the frame number 1 + seed % 999.
KdcCamera kdc_camera(std::uint32_t seed);

// The 15680-byte header as the DC120 writes it: a big-endian TIFF file ("MM\0*", IFD0 at 8) whose
// IFD0 (35 entries) describes the 80 x 60 thumbnail (the scene, RGB, at offset 1280) and holds
// the camera data; a SubIFD (19 entries, at 648) describes the 1280 x 960 picture with the given
// compression and its image data (`image_bytes` at 15680); a Kodak IFD follows. With the DC120's
// model name its text lies at offset 470 and the compression's low byte at 707, where the
// programs look; other model names move what follows them.
Bytes kdc_tiff_header(const KdcCamera& camera, std::uint16_t compression,
                      std::uint32_t image_bytes);

// The stored rotation of sensor row r: stored byte i of the row is the sample of column
// (i - kdc_row_shift(r) + 848) % 848.
int kdc_row_shift(int row);

// The sensor mosaic, row-major, 976 rows of 848 samples: G R on even rows, B G on odd rows.
// Each site records the camera's value of its colour (camera_values of dc120_colour_matrix) of
// the scene's linear light, so that the file's matrix gives the scene's colours back.
Bytes make_kdc_mosaic(std::uint32_t seed);

// A whole uncompressed file (compression type 1): header (kdc_tiff_header with the camera data
// of the seed), then the mosaic rows rotated as the camera stores them. 843328 bytes.
Bytes make_kdc_uncompressed(std::uint32_t seed);
// The same for any mosaic (976 x 848 samples, row-major).
Bytes kdc_uncompressed_file(const Bytes& mosaic, const KdcCamera& camera = kdc_camera(1));

// The size of the picture in a compressed file: the sensor mosaic packed the camera's way.
inline constexpr int jpeg_width = 848, jpeg_height = 488;

// The mosaic packed as the camera packs it for its JPEG: 848 x 488 pixels of red, green, blue,
// pixel row r from sensor rows 2r (G R ...) and 2r + 1 (B G ...). Both pixels of column pair c
// take the pair's red sample (row 2r, column 2c + 1) and its blue sample (row 2r + 1, column
// 2c) as red and blue; the left pixel's green is the sample of row 2r, column 2c, the right
// one's that of row 2r + 1, column 2c + 1.
Bytes pack_mosaic(const Bytes& mosaic);

// The scene as the camera's JPEG: the mosaic of make_kdc_mosaic(seed) packed (pack_mosaic) and
// encoded by libjpeg at quality 90 with 4:2:2 chroma sampling, exactly as libjpeg wrote it (it
// starts with a start-of-image marker and a JFIF segment).
//
// A build without libjpeg has no JPEG encoder: it returns the stored JPEG of seed 1 (see
// stored_scene_jpeg) and throws std::runtime_error for any other seed; can_make_scene_jpeg says
// beforehand which seeds work.
Bytes make_scene_jpeg(std::uint32_t seed);

// Whether this build encodes JPEG itself (it was built with libjpeg).
bool can_encode_jpeg();
bool can_make_scene_jpeg(std::uint32_t seed);

// make_scene_jpeg(stored_scene_jpeg_seed) as libjpeg wrote it, kept in the repository
// (tools/samples/scene_seed1.jpg, written by `make_samples --scene-jpeg <file>`) and compiled in.
// A test compares it with a fresh encoding wherever libjpeg is present.
inline constexpr std::uint32_t stored_scene_jpeg_seed = 1;
Bytes stored_scene_jpeg();

// A whole compressed file (compression type 7): header, then two filler bytes and the JPEG
// after its own start-of-image marker and JFIF segment, padded to an even length, with the two
// bytes of every pair exchanged. Prefixing the stored data, pairs swapped back and the first
// two bytes dropped, with a 20-byte start-of-image and JFIF segment gives a complete JPEG.
// Without libjpeg, only for the seeds that make_scene_jpeg can do.
Bytes make_kdc_compressed(std::uint32_t seed);
// The same for any JPEG that starts with a start-of-image marker (and JFIF segments).
Bytes kdc_compressed_file(const Bytes& jpeg, const KdcCamera& camera = kdc_camera(1));

// Damaged compressed files, for comparing what every build of camera-rescue makes of them (its
// verdict, its reason and its picture): each JPEG of `jpegs` (as make_scene_jpeg returns them)
// with bytes and bits changed in its entropy-coded data (spread over it and near its end), cut
// short, extra bytes before its end-of-image marker, markers damaged or added, and its
// quantisation, Huffman and frame segments changed, then stored as kdc_compressed_file does.
// A few files change the stored file itself. The same JPEGs always give the same files; the
// names say the source (`tag` of its JPEG) and the damage: "seed1_flip_07.kdc".
struct DamagedFile {
    std::string name;
    Bytes bytes;
};
struct TaggedJpeg {
    std::string tag;
    Bytes jpeg;
};
std::vector<DamagedFile> damaged_compressed_files(std::span<const TaggedJpeg> jpegs);


// ---- DC50 and DC40 ".kdc" files --------------------------------------------------------------
// Both cameras code a 768 x 512 mosaic (G R / B G) the same way (conversion/radc.hpp); the DC50
// stores it from byte 19712 of a TIFF file whose IFD0 describes a 96 x 64 thumbnail at 1280 and
// whose SubIFD (at 624) the coded picture, the DC40 from byte 1152.
inline constexpr std::size_t dc50_data_offset = 19712, dc40_data_offset = 1152;
inline constexpr int radc_rows = 512, radc_cols = 768;

// The scene as the DC50's sensor sees it: 768 x 512 levels 0..16383 after the coding's curve
// (16383 the full level), G R on even rows and B G on odd rows, each site's light in the
// camera's colours (the inverse of the DC50's colour matrix applied to the scene's linear
// light), with a little noise from the seed.
std::vector<std::uint16_t> make_radc_mosaic(std::uint32_t seed);

// What the camera records: the DC50's IFD0 (the DC40's too, with its own names).
struct RadcCamera {
    std::string make = "Eastman Kodak Company";
    std::string model = "Kodak Digital Science DC50 Zoom Camera";
    std::string software = "DC50 Camera V1.1";
    std::string description = "DC0001L";  // the picture's name; L for 6-bit literals, M for 5
    std::string date = "1997:03:08 14:05:31";
    std::uint32_t exposure[2] = {1, 125};
    std::uint32_t f_number[2] = {56, 10};
    std::uint32_t focal_length[2] = {12, 1};
    std::uint16_t frame_number = 1;
    // CompressedBitsPerPixel's numerator (over 100): 243 for 6-bit literals, 152 for 5-bit ones;
    // 0 leaves the entry out. The DC50's colour matrix (entry 37400) unless `matrix` is false.
    std::uint32_t bits_numerator = 243;
    bool matrix = true;
};
// The camera data of the samples of `seed`: the day of the month 1 + seed % 28 and the frame
// number 1 + seed % 999.
RadcCamera dc50_camera(std::uint32_t seed);
RadcCamera dc40_camera(std::uint32_t seed);  // "Digital Camera 40", 5-bit literals, no matrix

// A whole DC50 file around `coded` (the coded picture): the TIFF header and IFDs, the thumbnail
// at 1280, the coded picture at 19712. A DC40 file: IFD0 and its SubIFD, the coded picture at
// 1152, no thumbnail.
Bytes dc50_file(std::span<const std::uint8_t> coded, const RadcCamera& camera = dc50_camera(1));
Bytes dc40_file(std::span<const std::uint8_t> coded, const RadcCamera& camera = dc40_camera(1));

// The scene's mosaic coded with the gains a camera chooses (coarser in the first bands, then
// 48; a DC40 file's planes each their own) in a whole file.
Bytes make_dc50(std::uint32_t seed);
Bytes make_dc40(std::uint32_t seed);

}  // namespace sample_files
