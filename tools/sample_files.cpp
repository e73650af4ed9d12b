/*
 * Computes a synthetic test scene and turns it into the bytes of DC20, DC120, DC50 and DC40 camera
 * files, plus damaged variants of compressed DC120 files. scene_colour gives the display colour at
 * a point; site_light averages it as linear light over one sensor site, and the mosaic makers
 * convert that to the camera's own response and add seeded noise. The file builders then put the
 * mosaic, raw, JPEG-coded or radc-coded, behind a header; the TIFF headers share one small
 * big-endian writer. Noise is drawn in file order from one generator per picture, so the order of
 * the loops is part of the output.
 */
#include "sample_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "radc.hpp"

#if SAMPLE_FILES_HAVE_LIBJPEG
#include "jpeg_codec.hpp"
#endif

// The stored scene JPEG, compiled in from tools/samples/ (see tools/CMakeLists.txt).
extern const unsigned char sample_files_stored_scene_jpeg[];
// The array above is declared without a bound, so sizeof can't give its length here; this separate
// constant has to match it.
extern const std::size_t sample_files_stored_scene_jpeg_size;

namespace sample_files {
namespace {

// ---- Scene layout ----------------------------------------------------------------------------

constexpr Rgb background{0.12, 0.12, 0.12};  // darker than every grey step
// Ground around the highlights. At a display value of 0.04 its linear light is below 0.001, so
// clipped discs stand against near black.
constexpr Rgb dark_ground{0.04, 0.04, 0.04};
// The fine lines alternate between this and line_light, neither of them at 0 or 1, so that noise
// can move the levels both ways.
constexpr Rgb line_dark{0.05, 0.05, 0.05};
constexpr Rgb line_light{0.90, 0.90, 0.90};

// Six patches across, between u = 0.04 and 0.96 with gaps of 0.024.
constexpr double patch_left = 0.04, patch_gap = 0.024, patch_width = (0.92 - 5 * patch_gap) / 6;
constexpr double patch_top = 0.05, patch_bottom = 0.27;
// Left edge of patch i. With patch_width = 0.8 / 6 = 0.1333 the patches start 0.1573 apart: 0.04,
// 0.1973 and so on to 0.8267, and the last one ends at 0.96.
constexpr double colour_u0(int i) { return patch_left + i * (patch_width + patch_gap); }

// Colours are display values from 0 to 1; site_light turns them into linear light, while
// render_scene uses them as they are.
constexpr std::array<ScenePatch, 6> colour_patch_table{{
    {"red", colour_u0(0), patch_top, colour_u0(0) + patch_width, patch_bottom, {0.80, 0.12, 0.12}},
    {"green", colour_u0(1), patch_top, colour_u0(1) + patch_width, patch_bottom, {0.15, 0.70, 0.15}},
    {"blue", colour_u0(2), patch_top, colour_u0(2) + patch_width, patch_bottom, {0.15, 0.20, 0.85}},
    {"yellow", colour_u0(3), patch_top, colour_u0(3) + patch_width, patch_bottom, {0.85, 0.80, 0.12}},
    {"cyan", colour_u0(4), patch_top, colour_u0(4) + patch_width, patch_bottom, {0.12, 0.72, 0.80}},
    {"magenta", colour_u0(5), patch_top, colour_u0(5) + patch_width, patch_bottom, {0.78, 0.15, 0.72}},
}};

// Eight grey steps across, with gaps of 0.016.
constexpr double grey_gap = 0.016, grey_width = (0.92 - 7 * grey_gap) / 8;
constexpr double grey_top = 0.33, grey_bottom = 0.53;
// Left edge of grey step i. The width is 0.808 / 8 = 0.101, so the steps start 0.117 apart and
// step 7 runs from 0.859 to 0.96, flush with the colour patches.
constexpr double grey_u0(int i) { return patch_left + i * (grey_width + grey_gap); }
constexpr ScenePatch grey_patch(std::string_view name, int i, double level) {
    return {name, grey_u0(i), grey_top, grey_u0(i) + grey_width, grey_bottom, {level, level, level}};
}

// Each name carries its display level in percent, not its linear light: grey50 reflects 0.5 to the
// power 2.2, about 0.218.
constexpr std::array<ScenePatch, 8> grey_step_table{{
    grey_patch("grey20", 0, 0.20), grey_patch("grey30", 1, 0.30), grey_patch("grey40", 2, 0.40),
    grey_patch("grey50", 3, 0.50), grey_patch("grey60", 4, 0.60), grey_patch("grey70", 5, 0.70),
    grey_patch("grey80", 6, 0.80), grey_patch("grey90", 7, 0.90),
}};

// The two gradients span the same width as the patches.
constexpr double grey_ramp_top = 0.59, grey_ramp_bottom = 0.67;
constexpr double hue_ramp_top = 0.69, hue_ramp_bottom = 0.77;

// Bottom band: four groups of fine lines on the left, the highlights on a dark ground right.
constexpr double band_top = 0.82, band_bottom = 0.96;
// One group takes 0.12 of the width, so the four groups start at u = 0.04, 0.16, 0.28 and 0.40 and
// the last ends at 0.50, clear of the dark ground at 0.54.
constexpr double lines_gap = 0.02, lines_width = 0.10;
// The finest period is close to the sensors' limit: 0.006 of 848 columns is about 5 columns, and
// of the DC20's 496 shown columns about 3.
constexpr std::array<double, 3> vertical_line_periods{0.024, 0.012, 0.006};  // fractions of width
constexpr double horizontal_line_period = 0.02;                              // fraction of height
// The ground reaches a little above and below the line band. Its left edge must stay right of the
// line groups, because scene_colour tests the lines first.
constexpr double dark_left = 0.54, dark_top = 0.80, dark_bottom = 0.97;

// Highlight radii are fractions of the width. A distance in v is divided by this ratio so that the
// discs come out round: 0.028 across corresponds to 0.0373 in v.
constexpr double aspect = 4.0 / 3.0;  // width / height of the scene
// Colours above 1 are brighter than white on purpose: 6.0 becomes about 51 in linear light, so the
// sensor levels clip at their maximum. The last two lean warm and cool before clipping.
constexpr std::array<SceneHighlight, 3> highlight_table{{
    {0.62, 0.885, 0.028, {6.0, 6.0, 6.0}},
    {0.75, 0.885, 0.028, {5.0, 4.5, 4.0}},
    {0.88, 0.885, 0.028, {4.0, 4.5, 5.0}},
}};

// The left and top edges belong to the patch, the right and bottom ones don't, so a point on an
// edge shared by two patches would fall in one of them.
bool inside(const ScenePatch& p, double u, double v) {
    return u >= p.u0 && u < p.u1 && v >= p.v0 && v < p.v1;
}

// Fully saturated hue h in 0..1 at the given saturation and value.
Rgb hue_colour(double h, double saturation, double value) {
    // The hue circle is cut into six sectors; f is the position within one. At h = 0.25,
    // saturation 0.8 and value 0.85, h6 is 1.5, sector 1 and f 0.5, which gives 0.51, 0.85, 0.17.
    const double h6 = std::clamp(h, 0.0, 1.0) * 6.0;
    // h = 1 gives h6 = 6, which would be a seventh sector. Held at 5 with f = 1 it yields the same
    // red as h = 0, so the circle closes.
    const int sector = std::min(static_cast<int>(h6), 5);
    const double f = h6 - sector;
    const double p = value * (1 - saturation);
    const double q = value * (1 - saturation * f);
    const double t = value * (1 - saturation * (1 - f));
    switch (sector) {
        case 0: return {value, t, p};
        case 1: return {q, value, p};
        case 2: return {p, value, t};
        case 3: return {p, q, value};
        case 4: return {t, p, value};
        default: return {value, p, q};
    }
}

// Display value to linear light.
double linear(double display) { return display <= 0 ? 0.0 : std::pow(display, 2.2); }
// Channels are converted one by one with a plain 2.2 power, without the linear toe of the sRGB
// curve. Values above 1 stay above 1, which the highlights rely on.
Rgb linear(const Rgb& c) { return {linear(c.r), linear(c.g), linear(c.b)}; }

// ---- Noise -----------------------------------------------------------------------------------

// A small counter-based generator (splitmix64), so that the bytes depend on the seed alone and
// not on the standard library's distributions.
class Noise {
public:
    // The seed fills the upper half of the state and the stream number is spread by an odd
    // constant, so pictures of one seed but of different kinds start from different states. The
    // product wraps modulo 2^64.
    Noise(std::uint32_t seed, std::uint64_t stream)
        : state_((std::uint64_t{seed} << 32) ^ (stream * 0x9E3779B97F4A7C15u)) {}

    // The state only steps by a constant; the mixing works on a copy. A number thus depends on the
    // start and on how many were drawn before it, so one extra or missing call changes the noise
    // of every later sample.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Triangular in (-amplitude, amplitude): the sum of two uniforms, like read-out noise.
    double triangular(double amplitude) { return (uniform() + uniform() - 1.0) * amplitude; }

private:
    // Advanced by each draw; triangular advances it twice, through its two calls of uniform.
    std::uint64_t state_;
};

// Peak amplitude for the 8-bit cameras: the noise lies between -1 and 1 and moves a stored level
// by at most one.
constexpr double sensor_noise = 1.0;  // in sample levels, peak

// Bounds, then rounds to the nearest level. Converting a double outside the target's range is
// undefined, and clipped highlights and negative camera values both arrive here; 255 + 0.5 still
// truncates to 255.
std::uint8_t to_level(double value) {
    const double bounded = std::clamp(value, 0.0, 255.0);  // bound before the conversion
    return static_cast<std::uint8_t>(bounded + 0.5);
}

// The mean linear light over a sensor site of size du x dv centred at (u, v), from n x n points.
Rgb site_light(double u, double v, double du, double dv, int n) {
    // Averages after the conversion to linear light, as a sensor collects it. A site half on white
    // and half on black gives 0.5; averaging display values first would give 0.5 to the power 2.2,
    // about 0.22.
    Rgb sum{0, 0, 0};
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            // The points are the centres of n x n equal cells. With n = 2 they lie a quarter of
            // the site on either side of its centre, with n = 3 at -1/3, 0 and 1/3.
            const Rgb c = linear(scene_colour(u + du * ((b + 0.5) / n - 0.5),
                                              v + dv * ((a + 0.5) / n - 0.5)));
            sum.r += c.r;
            sum.g += c.g;
            sum.b += c.b;
        }
    }
    // n is at most 3 here, so the product is small; it must not be 0.
    const double points = n * n;
    return {sum.r / points, sum.g / points, sum.b / points};
}

// ---- DC20 ------------------------------------------------------------------------------------

// The DC20's colour response relative to the four kinds: red and green weigh more than blue,
// which is what pelgrane's default factors 0.64, 0.58 and 1.0 even out again.
constexpr double dc20_red_gain = 1 / 0.64, dc20_green_gain = 1 / 0.58, dc20_blue_gain = 1.0;

// The sensor columns that pelgrane shows: output column x is sensor column x + 4; output rows
// come from sensor rows 1 to 241.
constexpr int dc20_first_shown_col = 4, dc20_shown_cols = 496;
// Together with the columns above, this maps the shown part of the sensor to u and v from 0 to 1;
// sites outside it get coordinates beyond that range.
constexpr int dc20_first_shown_row = 1, dc20_shown_rows = 241;

// One sample at sensor position (row, col), with one noise value drawn per call, so callers must
// go through the samples in file order. Column 4 lies at u = 0.5 / 496; columns 0 to 3 get a
// negative u, for which scene_colour returns the background.
std::uint8_t dc20_sample(int row, int col, Noise& noise) {
    const double du = 1.0 / dc20_shown_cols, dv = 1.0 / dc20_shown_rows;
    const double u = (col - dc20_first_shown_col + 0.5) * du;
    const double v = (row - dc20_first_shown_row + 0.5) * dv;
    const Rgb light = site_light(u, v, du, dv, 3);
    const double level =
        dc20_sample_kind(row, col, light.r, light.g, light.b) * dc20_level_scale();
    return to_level(level + noise.triangular(sensor_noise));
}

// The stream follows the enumerator's numeric value, so reordering Dc20Layout would change the
// noise bytes of the files.
std::uint64_t layout_stream(Dc20Layout layout) { return static_cast<std::uint64_t>(layout) + 1; }

// ---- DC120 -----------------------------------------------------------------------------------

constexpr std::array<int, 4> kdc_row_steps{50, 20, 25, 120};

// Overwrites the start of a file that already has its final size: the image's byte count in the
// header is taken from file.size(). A file shorter than the header would make that subtraction
// wrap.
void put_header(Bytes& file, const KdcCamera& camera, std::uint16_t compression) {
    const Bytes header = kdc_tiff_header(camera, compression,
                                         static_cast<std::uint32_t>(file.size() - kdc_header_length));
    std::copy(header.begin(), header.end(), file.begin());
}

// ---- A big-endian TIFF writer for the DC120 header -------------------------------------------

enum TiffType : std::uint16_t {
    // The numbers are TIFF's own field type codes and go into the file unchanged.
    tiff_byte = 1, tiff_ascii = 2, tiff_short = 3, tiff_long = 4, tiff_rational = 5,
    tiff_srational = 10
};

// An IFD entry before it has a place in the file. write_ifd decides from the length of value
// whether the bytes go into the entry or behind the IFD.
struct TiffEntry {
    std::uint16_t tag, type;
    // Counts values, not bytes: one rational has count 1 and 8 bytes of value.
    std::uint32_t count;
    Bytes value;  // big-endian, count values of the type
};

// Writes the low 16 bits, high byte first. Anything above is dropped, so 70000 would come out as
// 4464.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// The upper half goes first, which keeps all four bytes in big-endian order.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// Values pass through put16, so each must be below 65536; sizes that could be larger use longs.
TiffEntry shorts(std::uint16_t tag, std::initializer_list<std::uint32_t> values) {
    TiffEntry e{tag, tiff_short, static_cast<std::uint32_t>(values.size()), {}};
    for (auto v : values) put16(e.value, v);
    return e;
}
TiffEntry longs(std::uint16_t tag, std::initializer_list<std::uint32_t> values) {
    TiffEntry e{tag, tiff_long, static_cast<std::uint32_t>(values.size()), {}};
    for (auto v : values) put32(e.value, v);
    return e;
}
// The list alternates numerator and denominator, so {72, 1} is one value. It needs an even number
// of items for the count to agree with the bytes.
TiffEntry rationals(std::uint16_t tag, std::initializer_list<std::uint32_t> pairs,
                    std::uint16_t type = tiff_rational) {
    TiffEntry e{tag, type, static_cast<std::uint32_t>(pairs.size() / 2), {}};
    for (auto v : pairs) put32(e.value, v);
    return e;
}
// Writes the whole matrix, offsets included, row by row: each row is an offset followed by three
// coefficients, each a signed pair of 8 bytes.
TiffEntry srationals(std::uint16_t tag, const KdcColourMatrix& values) {
    TiffEntry e{tag, tiff_srational, static_cast<std::uint32_t>(values.size()), {}};
    for (const KdcRational& v : values) {
        put32(e.value, static_cast<std::uint32_t>(v.numerator));  // two's complement
        put32(e.value, static_cast<std::uint32_t>(v.denominator));
    }
    return e;
}
// TIFF counts the closing zero byte as part of a text, hence the + 1. A text of up to three
// characters fits in the entry itself.
TiffEntry ascii(std::uint16_t tag, const std::string& text) {
    TiffEntry e{tag, tiff_ascii, static_cast<std::uint32_t>(text.size() + 1), {}};
    e.value.assign(text.begin(), text.end());
    e.value.push_back(0);
    return e;
}
// Bytes keep the given order; four of them fill the value field of an entry exactly.
TiffEntry bytes_entry(std::uint16_t tag, std::initializer_list<std::uint8_t> values) {
    return {tag, tiff_byte, static_cast<std::uint32_t>(values.size()), Bytes(values)};
}

// The bytes an IFD at `at` takes, with its values that do not fit in an entry after it.
std::size_t ifd_length(const std::vector<TiffEntry>& entries) {
    // A count of 2 bytes, 12 per entry and 4 for the link to the next IFD. Two entries, one with a
    // 7-byte text, take 2 + 24 + 4 + 8 = 38 bytes. This must match what write_ifd produces, since
    // the header builders place the next IFD by it.
    std::size_t length = 2 + 12 * entries.size() + 4;
    for (const TiffEntry& e : entries)
        if (e.value.size() > 4) length += (e.value.size() + 1) / 2 * 2;
    // An even length: an IFD placed right behind one that starts at an even offset starts at an
    // even offset too.
    return length;
}

// Writes the IFD at `at` of `out` (already long enough), its long values behind it, each on an
// even offset; the IFD chain ends after it.
void write_ifd(Bytes& out, std::size_t at, const std::vector<TiffEntry>& entries) {
    // Entries and long values grow in two buffers and are joined at the end. Entries are written
    // in the order given, and TIFF wants ascending tags, so callers must list them that way.
    Bytes ifd;
    put16(ifd, static_cast<std::uint32_t>(entries.size()));
    // The long values start right after the entries and the link. That place is known before the
    // first entry is written, so offsets can be filled in during a single pass.
    std::size_t data_at = at + 2 + 12 * entries.size() + 4;
    Bytes data;
    for (const TiffEntry& e : entries) {
        put16(ifd, e.tag);
        put16(ifd, e.type);
        put32(ifd, e.count);
        if (e.value.size() <= 4) {
            // Short values sit at the left of the 4-byte field, as TIFF requires: a single short 1
            // becomes 00 01 00 00.
            Bytes inline_value = e.value;
            inline_value.resize(4, 0);
            ifd.insert(ifd.end(), inline_value.begin(), inline_value.end());
        } else {
            // The offset counts from the start of `out`, which is therefore also the start of the
            // TIFF file.
            put32(ifd, static_cast<std::uint32_t>(data_at + data.size()));
            data.insert(data.end(), e.value.begin(), e.value.end());
            if (data.size() % 2 != 0) data.push_back(0);
        }
    }
    put32(ifd, 0);
    ifd.insert(ifd.end(), data.begin(), data.end());
    // Nothing here checks the room. The header builders compare lengths first; a longer IFD would
    // overwrite what follows or run past the end.
    std::copy(ifd.begin(), ifd.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where libjpeg's start-of-image marker and the JFIF (APP0) segments after it end.
std::size_t after_jfif_segments(const Bytes& jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        throw std::runtime_error("libjpeg wrote no start-of-image marker");
    }
    // Begins behind the two bytes of the start marker. A stream without a JFIF segment passes the
    // loop untouched and gives 2.
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] == 0xE0) {
        // A segment's length includes its own two bytes but not the marker's, so the marker adds
        // 2: a JFIF segment of length 16 at 2 leads to 20.
        pos += 2 + (std::size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
    }
    // Also catches a length that leads past the end, before the caller uses the position as the
    // start of a copy.
    if (pos + 2 > jpeg.size() || jpeg[pos] != 0xFF) {
        throw std::runtime_error("libjpeg wrote an unexpected segment layout");
    }
    return pos;
}

}  // namespace

// ---- Scene -----------------------------------------------------------------------------------

std::span<const ScenePatch> colour_patches() { return colour_patch_table; }
// The spans view constant tables that live as long as the program, so callers may keep them.
std::span<const ScenePatch> grey_steps() { return grey_step_table; }
std::span<const SceneHighlight> highlights() { return highlight_table; }

// The tests run in order and the first match decides. Gaps between items, and coordinates outside
// 0 to 1, fall through to the background.
Rgb scene_colour(double u, double v) {
    for (const auto& p : colour_patch_table) {
        if (inside(p, u, v)) return p.colour;
    }
    for (const auto& p : grey_step_table) {
        if (inside(p, u, v)) return p.colour;
    }
    const double ramp = (u - patch_left) / 0.92;  // 0 at the left end, 1 at the right end
    const bool in_ramp_width = ramp >= 0 && ramp < 1;
    if (in_ramp_width && v >= grey_ramp_top && v < grey_ramp_bottom) {
        return {ramp, ramp, ramp};
    }
    if (in_ramp_width && v >= hue_ramp_top && v < hue_ramp_bottom) {
        return hue_colour(ramp, 0.8, 0.85);
    }
    if (v >= band_top && v < band_bottom && u >= patch_left) {
        // Not negative, thanks to the test of u above, so the cast below rounds down to the
        // group's number.
        const double x = u - patch_left;
        const double group_step = lines_width + lines_gap;
        const int group = static_cast<int>(x / group_step);
        const double within = x - group * group_step;
        if (group < 3 && within < lines_width) {
            const double period = vertical_line_periods[static_cast<std::size_t>(group)];
            // Light in the first half of each period, dark in the second. For u = 0.30, x is 0.26,
            // the group 2 and within 0.02; the remainder by 0.006 is 0.002, below 0.003, so the
            // point is light.
            return std::fmod(within, period) < period / 2 ? line_light : line_dark;
        }
        if (group == 3 && within < lines_width) {
            return std::fmod(v - band_top, horizontal_line_period) < horizontal_line_period / 2
                       ? line_light
                       : line_dark;
        }
    }
    // Points of the band right of the fourth group have group 4 or more, match no line test and
    // arrive here.
    if (u >= dark_left && u < patch_left + 0.92 && v >= dark_top && v < dark_bottom) {
        for (const auto& h : highlight_table) {
            const double dx = u - h.u, dy = (v - h.v) / aspect;
            if (dx * dx + dy * dy < h.radius * h.radius) return h.colour;
        }
        return dark_ground;
    }
    return background;
}

// Gives 8-bit display values without noise or linear light, so the picture is the same for every
// seed; the file headers use it for their thumbnails.
SceneImage render_scene(int width, int height) {
    SceneImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    constexpr int n = 2;  // n x n points a pixel
    std::size_t out = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgb sum{0, 0, 0};
            for (int a = 0; a < n; ++a) {
                for (int b = 0; b < n; ++b) {
                    // The four points lie at one and three quarters of the pixel in each
                    // direction, which softens edges.
                    const Rgb c = scene_colour((x + (b + 0.5) / n) / width,
                                               (y + (a + 0.5) / n) / height);
                    // Each point is bounded before averaging. One point of 6.0 among three of 0.04
                    // gives 0.28 this way; bounding only the mean of 1.53 would turn the pixel
                    // white and widen the highlight.
                    sum.r += std::clamp(c.r, 0.0, 1.0);
                    sum.g += std::clamp(c.g, 0.0, 1.0);
                    sum.b += std::clamp(c.b, 0.0, 1.0);
                }
            }
            image.rgb[out++] = to_level(sum.r / (n * n) * 255);
            image.rgb[out++] = to_level(sum.g / (n * n) * 255);
            image.rgb[out++] = to_level(sum.b / (n * n) * 255);
        }
    }
    return image;
}

// ---- DC20 ------------------------------------------------------------------------------------

std::size_t dc20_header_length(Dc20Layout layout) {
    switch (layout) {
        case Dc20Layout::full_width_512: return 512;
        case Dc20Layout::full_width_640: return 640;
        case Dc20Layout::full_width_5632: return 5632;
        case Dc20Layout::half_width: return 256;
    }
    // Reached only by a value that is none of the four enumerators.
    return 0;
}

std::size_t dc20_row_length(Dc20Layout layout) {
    return layout == Dc20Layout::half_width ? 256 : 512;
}

// The exact number of bytes make_dc20_raw fills: it writes one byte per sample behind the header
// with no check of its own, so the row length must equal the samples its loops write.
std::size_t dc20_file_length(Dc20Layout layout) {
    return dc20_header_length(layout) + dc20_rows * dc20_row_length(layout);
}

// Each sample mixes colours instead of seeing one. The parities of row and column select one of
// four mixtures, repeating every two rows and columns.
double dc20_sample_kind(int row, int col, double r, double g, double b) {
    const double red = r * dc20_red_gain, green = g * dc20_green_gain, blue = b * dc20_blue_gain;
    const bool odd_row = row % 2 != 0, odd_col = col % 2 != 0;
    if (!odd_row) return odd_col ? red + 2 * green : red + green + 2 * blue;
    return odd_col ? 2 * red + green + blue : 2 * green + blue;
}

// Scales light so that no kind of a neutral white clips. For r = g = b = 1 the kinds are 5.287 and
// 5.011 on even rows and 4.448 and 5.849 on odd ones; 255 / 5.849 = 43.6 turns them into about
// 230, 218, 194 and 255.
double dc20_level_scale() {
    // The largest kind of a neutral light is 2R+G+B; white must just reach 255 there.
    return 255.0 / (2 * dc20_red_gain + dc20_green_gain + dc20_blue_gain);
}

// The header stays all zeros, so the layouts differ in header length and row length, not in header
// contents.
Bytes make_dc20_raw(Dc20Layout layout, std::uint32_t seed) {
    Bytes file(dc20_file_length(layout), 0);
    Noise noise(seed, layout_stream(layout));
    std::size_t out = dc20_header_length(layout);
    for (int row = 0; row < dc20_rows; ++row) {
        // File bytes 0, 1, 2 and 3 hold columns 2, 3, 6 and 7, and byte 255 holds column 511.
        // Keeping neighbouring pairs preserves the alternation of even and odd columns that the
        // kinds depend on.
        if (layout == Dc20Layout::half_width) {
            // The half-width camera mode keeps every other pair of sensor columns: file byte n
            // of a row is the sample of column 4 * (n / 2) + 2 + n % 2, which is where the
            // reader puts it back.
            for (int n = 0; n < 256; ++n) file[out++] = dc20_sample(row, 4 * (n / 2) + 2 + n % 2, noise);
        } else {
            for (int col = 0; col < 512; ++col) file[out++] = dc20_sample(row, col, noise);
        }
    }
    return file;
}

// ---- DC120 -----------------------------------------------------------------------------------

int kdc_row_shift(int row) {
    // The step depends on the row's place in a group of four but is multiplied by the full row
    // number, so the rotation does not repeat every four rows.
    const int k = kdc_row_steps[static_cast<std::size_t>(row % 4)];
    // The result is between 0 and 847. Row 1 gives 848 - 20 = 828 and row 3 gives 848 - 360 = 488;
    // the outer remainder turns the 848 of row 0 into 0.
    return (kdc_cols - (k * row) % kdc_cols) % kdc_cols;
}

// Solves matrix x camera = light, the reverse of what a converter does with the stored matrix.
// Results may be negative or above 1 for strong colours; to_level bounds them later.
Rgb camera_values(const KdcColourMatrix& matrix, const Rgb& light) {
    // Skips the offset at the start of each row of four: coefficient (1, 0) is element 5. The
    // offsets themselves are not used.
    const auto m = [&](int row, int col) {
        return matrix[static_cast<std::size_t>(row * 4 + 1 + col)].value();
    };
    // The inverse by cofactors: c(i, j) is the cofactor of coefficient (j, i).
    const auto cofactor = [&](int i, int j) {
        // Taking the next two indices cyclically builds the alternating signs into the products,
        // so no separate sign factor is needed.
        const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
        return m(r0, c0) * m(r1, c1) - m(r0, c1) * m(r1, c0);
    };
    // Expands along the first row, reusing the cofactors that the inverse needs.
    const double determinant = m(0, 0) * cofactor(0, 0) + m(0, 1) * cofactor(1, 0) + m(0, 2) * cofactor(2, 0);
    if (determinant == 0) throw std::invalid_argument("the colour matrix has no inverse");
    const double in[3] = {light.r, light.g, light.b};
    double out[3];
    for (int i = 0; i < 3; ++i) {
        out[i] = (cofactor(i, 0) * in[0] + cofactor(i, 1) * in[1] + cofactor(i, 2) * in[2]) / determinant;
    }
    return {out[0], out[1], out[2]};
}

Bytes make_kdc_mosaic(std::uint32_t seed) {
    Bytes mosaic(static_cast<std::size_t>(kdc_rows) * kdc_cols);
    // A stream number of its own gives the DC120 another starting state than the other cameras'
    // pictures of the same seed.
    Noise noise(seed, 0x120);
    // The scene spans all 848 columns and 976 rows, so a site is wider than it is high; unlike the
    // DC20 there is no unseen margin.
    const double du = 1.0 / kdc_cols, dv = 1.0 / kdc_rows;
    std::size_t out = 0;
    for (int y = 0; y < kdc_rows; ++y) {
        for (int x = 0; x < kdc_cols; ++x) {
            const Rgb camera = camera_values(dc120_colour_matrix,
                                            site_light((x + 0.5) * du, (y + 0.5) * dv, du, dv, 2));
            // G R on even rows, B G on odd rows.
            const bool odd_row = y % 2 != 0, odd_col = x % 2 != 0;
            const double value = odd_row == odd_col ? camera.g : (odd_row ? camera.b : camera.r);
            // A camera value of 1 maps to 255, and the highlights clip there. Noise is added
            // before rounding and drawn for every site, clipped or not, which keeps the sequence
            // in step with the position.
            mosaic[out++] = to_level(value * 255 + noise.triangular(sensor_noise));
        }
    }
    return mosaic;
}

KdcCamera kdc_camera(std::uint32_t seed) {
    KdcCamera camera;
    char date[32];
    // The day stays within 1 to 28, valid in any month, and the frame number below within 1 to
    // 999. Seed 1 gives 1998:06:02 and frame 2.
    std::snprintf(date, sizeof date, "1998:06:%02u 10:21:07", 1 + seed % 28);
    camera.date = date;
    camera.frame_number = static_cast<std::uint16_t>(1 + seed % 999);
    return camera;
}

Bytes kdc_tiff_header(const KdcCamera& camera, std::uint16_t compression,
                      std::uint32_t image_bytes) {
    constexpr int thumb_width = 80, thumb_height = 60;
    // The thumbnail takes 80 x 60 x 3 = 14400 bytes and fills the header from 1280 to its end at
    // 15680, which leaves the bytes from 8 to 1280 for three IFDs.
    constexpr std::uint32_t thumb_at = 1280, thumb_bytes = thumb_width * thumb_height * 3;
    static_assert(thumb_at + thumb_bytes == kdc_header_length);
    constexpr std::size_t ifd0_at = 8;

    // IFD0 before the two offsets it holds are known: they are inline values of fixed size.
    auto ifd0 = [&](std::uint32_t sub_at, std::uint32_t kodak_at) {
        return std::vector<TiffEntry>{
            longs(0x00FE, {1}),
            shorts(0x0100, {thumb_width}),
            shorts(0x0101, {thumb_height}),
            shorts(0x0102, {8, 8, 8}),
            shorts(0x0103, {1}),
            shorts(0x0106, {2}),
            ascii(0x010E, "P002034"),
            ascii(0x010F, camera.make),
            ascii(0x0110, camera.model),
            longs(0x0111, {thumb_at}),
            shorts(0x0112, {1}),
            shorts(0x0115, {3}),
            shorts(0x0116, {thumb_height}),
            longs(0x0117, {thumb_bytes}),
            rationals(0x011A, {72, 1}),
            rationals(0x011B, {72, 1}),
            shorts(0x011C, {1}),
            shorts(0x0128, {2}),
            ascii(0x0131, "DC120 Camera V1.0"),
            ascii(0x0132, camera.date),
            longs(0x014A, {sub_at}),
            ascii(0x828F, "Full"),
            longs(0x8290, {kodak_at}),
            ascii(0x8298, "Copyright (c) the camera's owner"),
            rationals(0x829A, {camera.exposure[0], camera.exposure[1]}),
            rationals(0x829D, {camera.f_number[0], camera.f_number[1]}),
            shorts(0x8822, {2}),
            shorts(0x882B, {0}),
            ascii(0x9003, camera.date),
            rationals(0x9206, {54, 10}),
            shorts(0x9209, {camera.flash}),
            rationals(0x920A, {camera.focal_length[0], camera.focal_length[1]}),
            shorts(0x9211, {camera.frame_number}),
            bytes_entry(0x9216, {1, 0, 0, 0}),
            shorts(0x9217, {2}),
        };
    };
    // Describes the raw picture. It states 1280 x 960, though an uncompressed file stores 976 rows
    // of 848 samples. Compression 1 means uncompressed and 7 JPEG, and the pattern 1, 0, 2, 1 is
    // green, red, blue, green, as make_kdc_mosaic lays the sites out.
    const std::vector<TiffEntry> sub{
        longs(0x00FE, {0}),
        longs(0x0100, {1280}),
        longs(0x0101, {960}),
        shorts(0x0102, {8}),
        shorts(0x0103, {compression}),
        shorts(0x0106, {32803}),
        longs(0x0111, {kdc_header_length}),
        shorts(0x0115, {1}),
        shorts(0x0116, {960}),
        longs(0x0117, {image_bytes}),
        rationals(0x011A, {72, 1}),
        rationals(0x011B, {72, 1}),
        shorts(0x011C, {1}),
        shorts(0x0128, {2}),
        shorts(0x828D, {2, 2}),
        bytes_entry(0x828E, {1, 0, 2, 1}),
        rationals(0x9102, {compression == 7 ? 2u : 8u, 1}),
        shorts(0x9217, {2}),
        srationals(0x9218, camera.colour_matrix),
    };
    // Eight entries whose values fit inline, so this IFD takes 2 + 96 + 4 = 102 bytes.
    std::vector<TiffEntry> kodak;
    for (std::uint16_t i = 0; i < 8; ++i) kodak.push_back(longs(static_cast<std::uint16_t>(0xFA00 + i), {i}));

    // Measured with zero offsets: the real ones are inline longs too, so the length does not
    // change when IFD0 is built again with them.
    const std::size_t sub_at = ifd0_at + ifd_length(ifd0(0, 0));
    const std::size_t kodak_at = sub_at + ifd_length(sub);
    // Make, model and date come from the caller and may be long. This has to be checked before
    // writing, because the thumbnail is copied in last and would cover the end of the IFDs.
    if (kodak_at + ifd_length(kodak) > thumb_at)
        throw std::invalid_argument("the camera's texts leave no room for the thumbnail");
    Bytes header(kdc_header_length, 0);
    // "MM" announces big-endian order, 0x2A is TIFF's fixed number 42, and the last four bytes
    // point to IFD0 at 8.
    const Bytes start{'M', 'M', 0, 0x2A, 0, 0, 0, ifd0_at};
    std::copy(start.begin(), start.end(), header.begin());
    write_ifd(header, ifd0_at,
              ifd0(static_cast<std::uint32_t>(sub_at), static_cast<std::uint32_t>(kodak_at)));
    write_ifd(header, sub_at, sub);
    write_ifd(header, kodak_at, kodak);
    const SceneImage thumbnail = render_scene(thumb_width, thumb_height);
    std::copy(thumbnail.rgb.begin(), thumbnail.rgb.end(), header.begin() + thumb_at);
    return header;
}

Bytes kdc_uncompressed_file(const Bytes& mosaic, const KdcCamera& camera) {
    // The copy below indexes the mosaic without bounds checks, so another size must be refused
    // here.
    if (mosaic.size() != static_cast<std::size_t>(kdc_rows) * kdc_cols)
        throw std::invalid_argument("a DC120 mosaic has 976 rows of 848 samples");
    Bytes file(kdc_header_length + mosaic.size(), 0);
    // Needs the file at full length, since the image's byte count is derived from it.
    put_header(file, camera, 1);
    std::size_t out = kdc_header_length;
    for (int r = 0; r < kdc_rows; ++r) {
        const int shift = kdc_row_shift(r);
        const std::size_t row_start = static_cast<std::size_t>(r) * kdc_cols;
        for (int i = 0; i < kdc_cols; ++i) {
            // Rotates the row to the left; adding kdc_cols keeps the dividend from going negative.
            // In row 1 the shift is 828, so the first stored byte is column 20 and column 0 lands
            // at byte 828.
            file[out++] = mosaic[row_start + static_cast<std::size_t>((i - shift + kdc_cols) % kdc_cols)];
        }
    }
    return file;
}

Bytes make_kdc_uncompressed(std::uint32_t seed) {
    return kdc_uncompressed_file(make_kdc_mosaic(seed), kdc_camera(seed));
}

// Folds two sensor rows into one row of RGB pixels, so the picture is as wide as the mosaic and
// half as high. The buffer fits only if jpeg_width equals kdc_cols and jpeg_height is half of
// kdc_rows.
Bytes pack_mosaic(const Bytes& mosaic) {
    if (mosaic.size() != static_cast<std::size_t>(kdc_rows) * kdc_cols)
        throw std::invalid_argument("a DC120 mosaic has 976 rows of 848 samples");
    Bytes rgb(static_cast<std::size_t>(jpeg_width) * jpeg_height * 3);
    std::size_t out = 0;
    for (int r = 0; r < jpeg_height; ++r) {
        // The even row holds green at c and red at c + 1; the odd row below holds blue at c and
        // green at c + 1.
        const std::uint8_t* even = &mosaic[static_cast<std::size_t>(2 * r) * kdc_cols];
        const std::uint8_t* odd = even + kdc_cols;
        for (int c = 0; c < kdc_cols; c += 2) {
            // Both pixels of the pair carry the pair's red and blue site; each its own green.
            const std::uint8_t green[2] = {even[c], odd[c + 1]};
            for (const std::uint8_t g : green) {
                rgb[out++] = even[c + 1];
                rgb[out++] = g;
                rgb[out++] = odd[c];
            }
        }
    }
    return rgb;
}

// The macro must be defined as a number, not merely be present, because it is used as a value
// here.
bool can_encode_jpeg() { return SAMPLE_FILES_HAVE_LIBJPEG != 0; }

bool can_make_scene_jpeg(std::uint32_t seed) {
    return can_encode_jpeg() || seed == stored_scene_jpeg_seed;
}

// Returns a copy, so callers may change the bytes.
Bytes stored_scene_jpeg() {
    return Bytes(sample_files_stored_scene_jpeg,
                 sample_files_stored_scene_jpeg + sample_files_stored_scene_jpeg_size);
}

#if SAMPLE_FILES_HAVE_LIBJPEG

Bytes make_scene_jpeg(std::uint32_t seed) {
    // Colour is encoded at half width, matching the pixel pairs that share one red and one blue
    // site. The JFIF segment stays on by default here, and kdc_compressed_file removes it.
    const Bytes packed = pack_mosaic(make_kdc_mosaic(seed));
    // A libjpeg error prints its message and exits.
    return jpeg_codec::encode(packed.data(), jpeg_width, jpeg_height, 3,
                              {.quality = 90, .chroma_422 = true});
}

#else

Bytes make_scene_jpeg(std::uint32_t seed) {
    // Refuses instead of handing out a picture of another seed; can_make_scene_jpeg tells
    // beforehand which seeds work.
    if (seed != stored_scene_jpeg_seed) {
        throw std::runtime_error("built without libjpeg: the compressed sample exists only for seed " +
                                 std::to_string(stored_scene_jpeg_seed));
    }
    return stored_scene_jpeg();
}

#endif

Bytes kdc_compressed_file(const Bytes& jpeg, const KdcCamera& camera) {
    // The camera keeps the stream behind a bare start-of-image marker; the converter drops
    // those two bytes and writes its own marker and JFIF segment instead.
    Bytes stored{0xFF, 0xD8};
    // Throws when the stream has no start marker. Damage further on in the stream passes through
    // unchanged, which damaged_compressed_files depends on.
    stored.insert(stored.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(after_jfif_segments(jpeg)),
                  jpeg.end());
    if (stored.size() % 2 != 0) stored.push_back(0);  // a lone last byte would be dropped
    // The stream is stored as byte-swapped 16-bit words, so FF D8 becomes D8 FF. The padding above
    // must come first, or the last index would lie outside the vector.
    for (std::size_t i = 0; i < stored.size(); i += 2) std::swap(stored[i], stored[i + 1]);

    Bytes file(kdc_header_length + stored.size(), 0);
    put_header(file, camera, 7);
    std::copy(stored.begin(), stored.end(), file.begin() + kdc_header_length);
    return file;
}

Bytes make_kdc_compressed(std::uint32_t seed) {
    return kdc_compressed_file(make_scene_jpeg(seed), kdc_camera(seed));
}

// ---- Damaged compressed files ----------------------------------------------------------------

namespace {

// The segments of a JPEG as libjpeg writes it: where each marker's segment starts (its 0xFF)
// and where the entropy-coded data of the (only) scan lies, up to the end-of-image marker.
struct JpegLayout {
    std::vector<std::size_t> dqt, dht;
    // Zero in sof means not found, which is unambiguous because the search begins at 2.
    std::size_t sof = 0, data = 0, eoi = 0;
};

JpegLayout jpeg_layout(const Bytes& jpeg) {
    JpegLayout layout;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const std::uint8_t marker = jpeg[pos + 1];
        const std::size_t length = std::size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3];
        if (marker == 0xDB) layout.dqt.push_back(pos);
        if (marker == 0xC4) layout.dht.push_back(pos);
        // Only the baseline frame marker counts. A progressive stream leaves sof at 0 and is
        // refused below.
        if (marker == 0xC0) layout.sof = pos;
        pos += 2 + length;
        // Leaves after the scan header's length has been added, so pos is at the first byte of
        // entropy-coded data.
        if (marker == 0xDA) break;
    }
    // The end marker must be the very last two bytes, since the layout derives the end of the data
    // from the file size.
    if (jpeg.size() < pos + 2 || jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9 ||
        layout.sof == 0 || layout.dqt.empty() || layout.dht.empty()) {
        throw std::runtime_error("unexpected JPEG layout for the damaged files");
    }
    layout.data = pos;
    layout.eoi = jpeg.size() - 2;
    return layout;
}

// Numbers from a fixed start (xorshift32): the same files on every run.
struct Shuffle {
    // Must not be 0: xorshift maps 0 to itself and would give nothing but zeros.
    std::uint32_t state = 2463534242u;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // n must not be 0, so the stream has to be long enough for the fractions and margins taken of
    // it below.
    std::size_t below(std::size_t n) { return next() % n; }
    // A byte other than 0 and 0xFF (so that no marker or stuffing appears by chance).
    std::uint8_t plain_byte() { return static_cast<std::uint8_t>(1 + below(254)); }
};

// Takes the stream by value and inserts into that copy, so the caller's stream can serve for the
// next damage.
Bytes with_inserted(Bytes jpeg, std::size_t at, const Bytes& extra) {
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
    return jpeg;
}

}  // namespace

std::vector<DamagedFile> damaged_compressed_files(std::span<const TaggedJpeg> jpegs) {
    std::vector<DamagedFile> files;
    // One generator serves every kind and every JPEG in turn. Adding, removing or reordering a
    // draw changes the files made after it.
    Shuffle shuffle;
    for (const TaggedJpeg& tagged : jpegs) {
        // Named, not bound: a lambda below takes the tag (clang 14 takes no structured binding).
        const std::string& tag = tagged.tag;
        const Bytes& jpeg = tagged.jpeg;
        const JpegLayout at = jpeg_layout(jpeg);
        const std::size_t data_length = at.eoi - at.data;
        const auto add = [&](const char* kind, int n, const Bytes& damaged) {
            char name[64];
            // Gives names such as seed1_byte_00.kdc. The buffer cuts a name after 63 characters,
            // so long tags could make names collide.
            std::snprintf(name, sizeof name, "%s_%s_%02d.kdc", tag.c_str(), kind, n);
            files.push_back({name, kdc_compressed_file(damaged)});
        };
        // One byte changed, spread over the data, and in its last 64 bytes.
        for (int n = 0; n < 24; ++n) {
            Bytes damaged = jpeg;
            // The data is divided into 24 equal slices with one random place in each. For 24000
            // bytes, n = 3 picks a place from 3000 to 3999.
            const std::size_t pos = at.data + data_length * static_cast<std::size_t>(n) / 24 +
                                    shuffle.below(data_length / 24);
            damaged[pos] = shuffle.plain_byte();
            add("byte", n, damaged);
        }
        for (int n = 0; n < 16; ++n) {
            Bytes damaged = jpeg;
            damaged[at.eoi - 1 - shuffle.below(64)] = shuffle.plain_byte();
            add("end_byte", n, damaged);
        }
        // One bit flipped anywhere in the data; a run of zeros.
        for (int n = 0; n < 8; ++n) {
            Bytes damaged = jpeg;
            const std::size_t pos = at.data + shuffle.below(data_length);
            // A 0xFF is left for the next line, which clears its lowest bit. If a flip makes a
            // 0xFF, that line turns it into 0xFE, so this kind of damage does not create a marker.
            if (damaged[pos] != 0xFF) damaged[pos] ^= static_cast<std::uint8_t>(1u << shuffle.below(8));
            if (damaged[pos] == 0xFF) damaged[pos] = 0xFE;
            add("bit", n, damaged);
        }
        for (int n = 0; n < 4; ++n) {
            Bytes damaged = jpeg;
            // Stays at least 65 bytes before the end marker, so a run of at most 48 zeros cannot
            // reach it.
            const std::size_t pos = at.data + shuffle.below(data_length - 64);
            std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(pos), 1 + shuffle.below(48), 0);
            add("zeros", n, damaged);
        }
        // Cut short: in the data, one to three bytes before the end, within the end marker.
        for (int n = 0; n < 6; ++n) {
            // The first three cuts fall anywhere in the data. Then n = 3 drops the marker's second
            // byte, n = 4 the whole marker and n = 5 also the last data byte.
            const std::size_t length = n < 3 ? at.data + shuffle.below(data_length)
                                             : jpeg.size() - 1 - static_cast<std::size_t>(n - 3);
            add("cut", n, Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(length)));
        }
        // 1 to 12 extra bytes before the end-of-image marker, and fill bytes (0xFF) there.
        for (int n = 0; n < 12; ++n) {
            Bytes extra(static_cast<std::size_t>(n) + 1);
            for (auto& byte : extra) byte = shuffle.plain_byte();
            add("extra", n, with_inserted(jpeg, at.eoi, extra));
        }
        // The five bytes join the marker's own 0xFF; JPEG allows such fill bytes before a marker,
        // so the picture data is unchanged.
        add("fill", 0, with_inserted(jpeg, at.eoi, Bytes(5, 0xFF)));
        // Markers: the end marker changed or lost, a restart marker or another marker amid the
        // data, a byte stuffing (0xFF 0x00) lost.
        {
            Bytes damaged = jpeg;
            damaged[at.eoi + 1] = 0xD8;
            add("marker", 0, damaged);
            damaged = jpeg;
            damaged[at.eoi] = 0x00;
            add("marker", 1, damaged);
            for (int n = 0; n < 4; ++n) {
                const std::size_t pos = at.data + shuffle.below(data_length);
                // The first two inserts are restart markers 0xD0 to 0xD7, the others a Huffman
                // table marker and an application segment marker, neither followed by a segment of
                // its own.
                const std::uint8_t second = n < 2 ? static_cast<std::uint8_t>(0xD0 + shuffle.below(8))
                                                  : static_cast<std::uint8_t>(n == 2 ? 0xC4 : 0xE1);
                add("marker", 2 + n, with_inserted(jpeg, pos, Bytes{0xFF, second}));
            }
            for (std::size_t pos = at.data, n = 0; pos + 1 < at.eoi && n < 2; ++pos) {
                // Looks past the first third of the data. After a hit the loop skips another
                // third, so the two files are hit in separate places; a stream with fewer such
                // pairs gives fewer files.
                if (jpeg[pos] == 0xFF && jpeg[pos + 1] == 0x00 && pos > at.data + data_length / 3) {
                    damaged = jpeg;
                    // Removes the zero and keeps the 0xFF, which then reads as a marker together
                    // with the byte after it.
                    damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(pos) + 1);
                    add("stuffing", static_cast<int>(n++), damaged);
                    pos += data_length / 3;
                }
            }
        }
        // Quantisation tables made large (extreme coefficients for the inverse DCT): every
        // value 255, or random values of 128 to 255, in one table or both.
        for (int n = 0; n < 6; ++n) {
            Bytes damaged = jpeg;
            for (std::size_t t = 0; t < at.dqt.size(); ++t) {
                // Files 0 to 2 change every table segment, files 3 to 5 one each: with two
                // segments, the first, the second and the first again.
                if (n >= 3 && t != static_cast<std::size_t>(n - 3) % at.dqt.size()) continue;
                const std::size_t length = std::size_t{jpeg[at.dqt[t] + 2]} << 8 | jpeg[at.dqt[t] + 3];
                // Values start 5 bytes in, behind the marker, the length and the table's number. A
                // segment of length 67 holds one table, in bytes 5 to 68.
                for (std::size_t i = at.dqt[t] + 5; i < at.dqt[t] + 2 + length; ++i) {
                    // With 8-bit values a table takes 1 + 64 bytes, so in a segment of several
                    // tables every 65th byte is a number and is left alone.
                    if ((i - at.dqt[t] - 5) % 65 == 64) continue;  // the next table's number
                    damaged[i] = n % 3 == 0 ? 255 : static_cast<std::uint8_t>(128 + shuffle.below(128));
                }
            }
            add("quant", n, damaged);
        }
        // A byte of a Huffman table, of the frame header (size, sampling, table numbers).
        for (int n = 0; n < 6; ++n) {
            Bytes damaged = jpeg;
            const std::size_t table = at.dht[shuffle.below(at.dht.size())];
            const std::size_t length = std::size_t{jpeg[table + 2]} << 8 | jpeg[table + 3];
            // Skips the table's number, and the range ends with the segment's last byte. XOR with
            // a value other than 0 guarantees a change.
            damaged[table + 5 + shuffle.below(length - 3)] ^= static_cast<std::uint8_t>(1 + shuffle.below(255));
            add("huffman", n, damaged);
        }
        for (int n = 0; n < 4; ++n) {
            Bytes damaged = jpeg;
            // Counted from the marker's 0xFF. The first component's three bytes start at 10, so 11
            // is its sampling, and 13 and 16 are the ids of the second and third; the frame needs
            // three components.
            const std::size_t offsets[] = {6, 11, 13, 16};  // height's low byte, a sampling, two ids
            // XOR with 1 to 15 changes the lower four bits only. In the sampling byte those are
            // the vertical factor, so 0x21 could become 0x24.
            damaged[at.sof + offsets[n]] ^= static_cast<std::uint8_t>(1 + shuffle.below(15));
            add("frame", n, damaged);
        }
        // The stored file itself: cut to an odd length, a byte of the stored stream's start.
        Bytes stored = kdc_compressed_file(jpeg);
        // The stored file has an even length, so taking off 3 bytes makes it odd and leaves half a
        // swapped pair at the end.
        files.push_back({tag + "_stored_00.kdc", Bytes(stored.begin(), stored.end() - 3)});
        // After the swap, the second stored byte is the 0xFF of the start marker. The cut file
        // above is made first because this changes the shared copy.
        stored[kdc_header_length + 1] = 0x00;
        files.push_back({tag + "_stored_01.kdc", stored});
    }
    return files;
}

// ---- DC50 and DC40 ---------------------------------------------------------------------------

std::vector<std::uint16_t> make_radc_mosaic(std::uint32_t seed) {
    // The camera's colours of linear sRGB: the inverse of the DC50's matrix.
    double m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Row r starts with an offset at 4 * r; the + 1 skips it, as camera_values does.
            const auto& e = conversion::radc::dc50_matrix_entry[static_cast<std::size_t>(4 * r + c + 1)];
            m[r][c] = static_cast<double>(e.numerator) / e.denominator;
        }
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Computed once before the loop, as the matrix is the same for every site.
    double inverse[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Row indices come from c and column indices from r, which transposes the cofactors as
            // an inverse requires; their cyclic order supplies the signs.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(radc_rows) * radc_cols);
    Noise noise(seed, 0x50);
    const double du = 1.0 / radc_cols, dv = 1.0 / radc_rows;
    std::size_t out = 0;
    for (int y = 0; y < radc_rows; ++y) {
        for (int x = 0; x < radc_cols; ++x) {
            const Rgb light = site_light((x + 0.5) * du, (y + 0.5) * dv, du, dv, 2);
            const bool odd_row = y % 2 != 0, odd_col = x % 2 != 0;
            // Picks the row of the inverse for the site's colour: 0 red, 1 green, 2 blue, in the
            // same G R, B G layout as the DC120. Only that one channel is then computed.
            const int colour = odd_row == odd_col ? 1 : (odd_row ? 2 : 0);
            const double* row = inverse[colour];
            const double value = row[0] * light.r + row[1] * light.g + row[2] * light.b;
            // Samples have 14 bits here. The noise amplitude of 24 is about 0.37 of an 8-bit
            // level, and light beyond white clips at 16383, which survives the rounding below.
            const double level = std::clamp(value * 16383 + noise.triangular(24.0), 0.0, 16383.0);
            mosaic[out++] = static_cast<std::uint16_t>(level + 0.5);
        }
    }
    return mosaic;
}

RadcCamera dc50_camera(std::uint32_t seed) {
    RadcCamera camera;
    char date[32];
    // As for the DC120: seed 1 gives the day 02 and frame number 2.
    std::snprintf(date, sizeof date, "1997:03:%02u 14:05:31", 1 + seed % 28);
    camera.date = date;
    camera.frame_number = static_cast<std::uint16_t>(1 + seed % 999);
    return camera;
}

RadcCamera dc40_camera(std::uint32_t seed) {
    // Starts from the DC50's values, so both cameras carry the same date and frame number for one
    // seed.
    RadcCamera camera = dc50_camera(seed);
    camera.model = "Digital Camera 40";
    camera.software = "";
    camera.description = "";
    camera.focal_length[0] = 0;  // a camera of one focal length: none recorded
    // Zero here, like the zero focal length above and the false matrix below, makes radc_header
    // leave the entry out.
    camera.bits_numerator = 0;
    camera.matrix = false;
    return camera;
}

namespace {

// IFD0 (at 8) and the raw SubIFD (at `raw_at`) of a DC50 or DC40 file whose coded picture of
// `coded_bytes` starts at `data_at`; a thumbnail of width x height at 1280 when width > 0.
Bytes radc_header(const RadcCamera& camera, std::size_t data_at, std::uint32_t coded_bytes,
                  std::size_t raw_at, int thumb_width, int thumb_height) {
    constexpr std::uint32_t thumb_at = 1280;
    const auto thumb_bytes = static_cast<std::uint32_t>(thumb_width * thumb_height * 3);
    // Built step by step because several entries are optional. Each is added at its place in tag
    // order, since write_ifd does not sort.
    std::vector<TiffEntry> ifd0;
    if (thumb_width > 0) {
        ifd0 = {shorts(0x0100, {std::uint32_t(thumb_width)}), shorts(0x0101, {std::uint32_t(thumb_height)}),
                shorts(0x0102, {8, 8, 8}), shorts(0x0103, {1}), shorts(0x0106, {2})};
    }
    if (!camera.description.empty()) ifd0.push_back(ascii(0x010E, camera.description));
    ifd0.push_back(ascii(0x010F, camera.make));
    ifd0.push_back(ascii(0x0110, camera.model));
    if (thumb_width > 0) ifd0.push_back(longs(0x0111, {thumb_at}));
    ifd0.push_back(shorts(0x0112, {1}));
    if (thumb_width > 0) {
        ifd0.push_back(shorts(0x0115, {3}));
        ifd0.push_back(shorts(0x0116, {std::uint32_t(thumb_height)}));
        ifd0.push_back(longs(0x0117, {thumb_bytes}));
    }
    if (!camera.software.empty()) ifd0.push_back(ascii(0x0131, camera.software));
    ifd0.push_back(ascii(0x0132, camera.date));
    // The raw IFD's place is fixed by the caller rather than computed from IFD0's length, so it
    // must be checked against that length below.
    ifd0.push_back(longs(0x014A, {static_cast<std::uint32_t>(raw_at)}));
    ifd0.push_back(ascii(0x828F, "Full"));
    if (thumb_width > 0) ifd0.push_back(ascii(0x8298, "Kodak Digital Camera 50        "));
    ifd0.push_back(rationals(0x829A, {camera.exposure[0], camera.exposure[1]}));
    ifd0.push_back(rationals(0x829D, {camera.f_number[0], camera.f_number[1]}));
    ifd0.push_back(shorts(0x8822, {2}));
    ifd0.push_back(rationals(0x9206, {25, 10}));
    ifd0.push_back(shorts(0x9207, {2}));
    if (camera.focal_length[0] != 0)
        ifd0.push_back(rationals(0x920A, {camera.focal_length[0], camera.focal_length[1]}));
    ifd0.push_back(shorts(0x9211, {camera.frame_number}));

    std::vector<TiffEntry> raw{
        shorts(0x0100, {756}),
        shorts(0x0101, {504}),
        shorts(0x0102, {8}),
        shorts(0x0103, {32867}),
        shorts(0x0106, {32803}),
        longs(0x0111, {static_cast<std::uint32_t>(data_at)}),
        shorts(0x0116, {504}),
        longs(0x0117, {coded_bytes}),
        shorts(0x828D, {2, 2}),
        bytes_entry(0x828E, {1, 0, 2, 1}),
    };
    if (camera.bits_numerator != 0) raw.push_back(rationals(0x9102, {camera.bits_numerator, 100}));
    if (camera.matrix) {
        // Twelve signed rationals of 8 bytes: three rows of an offset and three coefficients.
        // make_radc_mosaic inverts the same table, so the stored matrix undoes the camera colours.
        TiffEntry matrix{0x9218, tiff_srational, 12, {}};
        for (const auto& e : conversion::radc::dc50_matrix_entry) {
            put32(matrix.value, static_cast<std::uint32_t>(e.numerator));
            put32(matrix.value, static_cast<std::uint32_t>(e.denominator));
        }
        raw.push_back(matrix);
    }
    // The raw IFD has to end before whatever comes next: the thumbnail if there is one, otherwise
    // the coded picture.
    const std::size_t end = thumb_width > 0 ? thumb_at : data_at;
    if (8 + ifd_length(ifd0) > raw_at || raw_at + ifd_length(raw) > end)
        throw std::invalid_argument("the camera's texts leave no room for the raw IFD");
    // Exactly data_at bytes long, so the coded picture appended by with_coded starts where the raw
    // IFD says.
    Bytes header(data_at, 0);
    const Bytes start{'M', 'M', 0, 0x2A, 0, 0, 0, 8};
    std::copy(start.begin(), start.end(), header.begin());
    write_ifd(header, 8, ifd0);
    write_ifd(header, raw_at, raw);
    if (thumb_width > 0) {
        const SceneImage thumbnail = render_scene(thumb_width, thumb_height);
        std::copy(thumbnail.rgb.begin(), thumbnail.rgb.end(), header.begin() + thumb_at);
    }
    return header;
}

// Appends without looking at the contents; the coded length was already written into the header,
// so the same span must be given to both.
Bytes with_coded(Bytes header, std::span<const std::uint8_t> coded) {
    header.insert(header.end(), coded.begin(), coded.end());
    return header;
}

}  // namespace

Bytes dc50_file(std::span<const std::uint8_t> coded, const RadcCamera& camera) {
    // The thumbnail of 96 x 64 pixels fills 1280 to 19712, and the coded picture follows without a
    // gap.
    static_assert(1280 + 96 * 64 * 3 == dc50_data_offset);
    // IFD0 gets the 616 bytes from 8 to 624, and the raw IFD those from 624 to the thumbnail at
    // 1280.
    return with_coded(radc_header(camera, dc50_data_offset, static_cast<std::uint32_t>(coded.size()),
                                  624, 96, 64),
                      coded);
}

Bytes dc40_file(std::span<const std::uint8_t> coded, const RadcCamera& camera) {
    // A thumbnail width of 0 leaves out the picture and its entries, so the raw IFD at 512 has the
    // room up to the coded data.
    return with_coded(radc_header(camera, dc40_data_offset, static_cast<std::uint32_t>(coded.size()),
                                  512, 0, 0),
                      coded);
}

Bytes make_dc50(std::uint32_t seed) {
    // As the camera's own files: coarser gains in the first bands, then one gain for all.
    std::vector<conversion::radc::Gains> gains(conversion::radc::band_count, {48, 48, 48});
    gains[0] = {20, 20, 20};
    gains[1] = {24, 24, 24};
    gains[2] = {36, 36, 36};
    // The encoder's result is a temporary that lives until the end of this statement, long enough
    // for dc50_file to copy the coded bytes it sees through a span.
    return dc50_file(conversion::radc::encode(make_radc_mosaic(seed), gains, 6).data, dc50_camera(seed));
}

Bytes make_dc40(std::uint32_t seed) {
    // Unlike the DC50's, every band has the same gains, but they differ within a band.
    const std::vector<conversion::radc::Gains> gains(conversion::radc::band_count, {44, 36, 56});
    return dc40_file(conversion::radc::encode(make_radc_mosaic(seed), gains, 5).data, dc40_camera(seed));
}

}  // namespace sample_files
