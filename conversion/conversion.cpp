#include "conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bmp.hpp"
#include "bmp_stream.hpp"
#include "compressed_picture.hpp"
#include "exif.hpp"
#include "jpeg_extract.hpp"
#include "kdc_decode.hpp"
#include "pipeline.hpp"
#include "planes.hpp"
#include "radc_file.hpp"
#include "targa.hpp"
#include "tone_curve.hpp"

namespace conversion {
namespace {

// Folds ASCII letters only, so the result doesn't depend on the locale and the bytes of other
// UTF-8 characters stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the name is folded, so the extension must be given in lower case: "A.KDC" matches ".kdc".
bool ends_with_folded(std::string_view name, std::string_view extension) {
    if (name.size() < extension.size()) return false;
    const std::string_view end = name.substr(name.size() - extension.size());
    return std::equal(end.begin(), end.end(), extension.begin(),
                      [](char a, char b) { return lower(a) == b; });
}

bool is_other_kodak(const kdc::CameraData& camera) {
    const auto has_kodak = [](const std::string& text) {
        std::string folded = text;
        std::transform(folded.begin(), folded.end(), folded.begin(), lower);
        return folded.find("kodak") != std::string::npos;
    };
    return has_kodak(camera.make) || has_kodak(camera.model);
}

// A DC50 or DC40 file's kind by its camera data; none for others.
CameraKind radc_kind(const std::optional<kdc::CameraData>& camera) {
    switch (camera ? radc::model_of(*camera) : radc::Model::none) {
    case radc::Model::dc50: return CameraKind::dc50;
    case radc::Model::dc40: return CameraKind::dc40;
    case radc::Model::none: break;
    }
    return CameraKind::none;
}

kdc::KdcHeader header_of(std::span<const std::uint8_t> file) { return kdc::kdc_header_from_bytes(file); }

// The picture a DC120 file's camera records: 1280 x 960 from all its 848 x 976 sites.
constexpr int dc120_width = 1280, dc120_height = 960;
// How many sensor rows above it a developed DC120 picture's row draws on, at most (mending,
// demosaicing and the resampling's reach, rounded up).
constexpr int dc120_reach = 12;
// The same for a developed DC50 or DC40 picture (mending and demosaicing; the crop is not
// resampled), with the same margin.
constexpr int radc_reach = 12;

std::string cut_short(std::uint64_t length) {
    return "cut short (" + std::to_string(length) + " bytes)";
}

// A DC120 header, by its camera name and compression byte (as tallory and morvane take it), or
// by its TIFF structure where the name is damaged: the SubIFD's 1280 x 960 picture, its
// compression the same as the byte at 707 (1 or 7), its image data at offset 15680, and the
// name at 470 the DC120's in most of its places. Several facts of the structure, so that no
// single damaged byte makes or unmakes a DC120 file, and another camera's file (a DC50's: 756
// x 504, compression 32867, another name) never passes.
struct Dc120Header {
    CameraKind kind = CameraKind::none;
    bool name_damaged = false;
};

Dc120Header dc120_header(const kdc::KdcHeader& header) {
    const auto kind_of_type = [](std::uint8_t type) {
        return type == kdc::kdc_compressed ? CameraKind::dc120_compressed
                                           : CameraKind::dc120_uncompressed;
    };
    const std::uint8_t type = header.compression_type();
    const kdc::KdcHeaderStatus status = kdc::check_kdc_header(header, type);
    if (status == kdc::KdcHeaderStatus::kdc_header_ok &&
        (type == kdc::kdc_compressed || type == kdc::kdc_uncompressed))
        return {kind_of_type(type), false};
    if (status != kdc::KdcHeaderStatus::kdc_not_dc120 ||
        (type != kdc::kdc_compressed && type != kdc::kdc_uncompressed))
        return {};
    const std::optional<kdc::CameraData> camera = kdc::read_camera_data(header.bytes);
    if (!camera || camera->picture_width != 1280 || camera->picture_height != 960 ||
        camera->compression != std::uint32_t{type} || camera->picture_offset != kdc_header_bytes)
        return {};
    const auto name = header.camera_name();
    std::size_t same = 0;
    for (std::size_t i = 0; i < kdc::dc120_camera_name.size(); ++i)
        same += name[i] == static_cast<std::uint8_t>(kdc::dc120_camera_name[i]) ? 1 : 0;
    // At least 23 of its 31 letters in place: up to about a quarter damaged.
    if (same < 23) return {};
    return {kind_of_type(type), true};
}

// A file no longer than its header yields empty image data, because subspan() must not start
// beyond the end.
std::span<const std::uint8_t> image_data_of(std::span<const std::uint8_t> file) {
    return file.size() > kdc_header_bytes ? file.subspan(kdc_header_bytes)
                                          : std::span<const std::uint8_t>();
}

// The picture stays empty. DC120 refusals pass on the camera data, which is read before anything
// can be refused.
Converted refused(Refusal refusal, std::string reason, std::optional<kdc::CameraData> camera = {}) {
    Converted converted;
    converted.refusal = refusal;
    converted.reason = std::move(reason);
    converted.camera = std::move(camera);
    return converted;
}

// Low byte first whatever the host's byte order. Bits above the sixteenth are dropped, which put32
// relies on: 0x12345678 is stored as 78 56 34 12.
void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

// Pixels of a row, red, green, blue, to blue, green, red.
void turn_round(const std::uint8_t* rgb, std::size_t bytes, std::uint8_t* out) {
    // `bytes` must be a multiple of three, and the two rows must not overlap, since out[i] is
    // written before rgb[i] is read.
    for (std::size_t i = 0; i < bytes; i += 3) {
        out[i] = rgb[i + 2];
        out[i + 1] = rgb[i + 1];
        out[i + 2] = rgb[i];
    }
}

}  // namespace

NameKind name_kind(std::string_view name) {
    for (std::string_view extension : dc20_extensions)
        if (ends_with_folded(name, extension)) return NameKind::dc20;
    return ends_with_folded(name, dc120_extension) ? NameKind::dc120 : NameKind::none;
}

std::size_t identity_bytes(std::string_view name) {
    return name_kind(name) == NameKind::dc120 ? kdc_header_bytes : 0;
}

Identity identify(std::string_view name, std::uint64_t length, std::span<const std::uint8_t> head) {
    Identity identity;
    switch (name_kind(name)) {
    case NameKind::none: return identity;
    case NameKind::dc20:
        if (length > dc20_longest_file) {
            // A disk image or another program's file that shares the extension.
            identity.reason = std::to_string(length) + " bytes, longer than any DC20 layout";
            return identity;
        }
        identity.kind = CameraKind::dc20;
        if (!is_dc20_length(length)) {
            // Shorter than the longest layout: a DC20 file cut short.
            const pelgrane::Dc20Layout layout = *dc20_layout_for(length);
            if (length < layout.header_bytes + layout.row_bytes) {
                identity.verdict = Verdict::unknown_length;
                identity.reason = cut_short(length) + ", before the first row";
                return identity;
            }
            identity.reason = cut_short(length) + ", read as the " +
                              std::to_string(layout.file_bytes) + "-byte layout";
        }
        identity.verdict = Verdict::convert;
        return identity;
    case NameKind::dc120: break;
    }
    const kdc::KdcHeader header = header_of(head);
    const kdc::KdcHeaderStatus status = kdc::check_kdc_header(header, kdc::kdc_compressed);
    const Dc120Header dc120 = dc120_header(header);
    if (dc120.kind != CameraKind::none) {
        identity.kind = dc120.kind;
        identity.verdict = Verdict::convert;
        identity.camera = kdc::read_camera_data(header.bytes);
        if (dc120.name_damaged) identity.reason = "camera name damaged";
        if (identity.kind == CameraKind::dc120_compressed &&
            length > dc120_compressed_longest_file) {
            identity.verdict = Verdict::too_long;
            identity.reason =
                std::to_string(length) + " bytes, longer than any compressed DC120 file";
        } else if (identity.kind == CameraKind::dc120_uncompressed &&
                   length < bytes_used(CameraKind::dc120_uncompressed)) {
            identity.reason += (identity.reason.empty() ? "" : "; ") + cut_short(length);
        }
        return identity;
    }
    if (status == kdc::KdcHeaderStatus::kdc_not_dc120) {
        std::optional<kdc::CameraData> camera = kdc::read_camera_data(header.bytes);
        if (const CameraKind kind = radc_kind(camera); kind != CameraKind::none) {
            identity.kind = kind;
            identity.verdict = Verdict::convert;
            identity.camera = std::move(camera);
            return identity;
        }
        if (camera && is_other_kodak(*camera)) {
            identity.kind = CameraKind::other_kodak;
            identity.verdict = Verdict::other_camera;
            identity.reason = camera->model.empty() ? camera->make : camera->model;
            identity.camera = std::move(camera);
            return identity;
        }
        identity.reason = "not a DC120 file";
        return identity;
    }
    identity.reason = "DC120 file of compression type " + std::to_string(header.compression_type());
    return identity;
}

CameraKind dc120_header_kind(const kdc::KdcHeader& header) { return dc120_header(header).kind; }

std::optional<pelgrane::Dc20Layout> dc20_layout_for(std::uint64_t length) {
    for (const pelgrane::Dc20Layout& layout : dc20_layouts)
        if (length <= layout.file_bytes) return layout;
    return std::nullopt;
}

int sensor_rows(CameraKind kind) {
    switch (kind) {
    case CameraKind::dc20: return pelgrane::tones::source_rows + 2;  // 243
    case CameraKind::dc120_uncompressed:
    case CameraKind::dc120_compressed: return tallory::kdc_rows;
    case CameraKind::dc50:
    case CameraKind::dc40: return radc::height;
    default: return 0;
    }
}

RowRange picture_rows_from(CameraKind kind, int first_sensor_row, Dc120Picture dc120) {
    switch (kind) {
    case CameraKind::dc20: {
        // Raw row r feeds picture-area rows r - 1 to r + 1; area row i is source row i - 1 of
        // the stretch, whose target rows blend source rows s0 and s1; sharpening reads the row
        // below.
        const int first_source = std::max(first_sensor_row - 2, 0);
        int first = pelgrane::tones::output_rows - 1;
        for (int t = 0; t < pelgrane::tones::output_rows; ++t)
            if (pelgrane::tones::stretch_table[static_cast<std::size_t>(t)].s1 >= first_source) {
                first = t;
                break;
            }
        return {std::max(first - 1, 0), pelgrane::tones::output_rows - 1};
    }
    case CameraKind::dc120_uncompressed:
    case CameraKind::dc120_compressed:
        if (dc120 == Dc120Picture::developed) {
            // Mending and demosaicing reach a few sensor rows up, and the cubic resampling of
            // 976 rows to 960 two more: a margin of 12 sensor rows, in picture rows.
            const int first = std::max(first_sensor_row - dc120_reach, 0);
            return {first * dc120_height / tallory::kdc_rows, dc120_height - 1};
        }
        // A row's missing colours are means of the nearest samples, in the rows beside it.
        return {std::max(first_sensor_row - 1, 0), tallory::bmp_height - 1};
    case CameraKind::dc50:
    case CameraKind::dc40: {
        // The picture is the mosaic's centred crop, its rows those of the sensor rows below the
        // crop's top.
        constexpr int crop_y = (radc::height - radc::picture_height) / 2;
        return {std::clamp(first_sensor_row - radc_reach - crop_y, 0, radc::picture_height - 1),
                radc::picture_height - 1};
    }
    default: return {};
    }
}

Workspace::Workspace()
    : dc20_(std::make_unique<pelgrane::PelgraneBuffers>()), radc_(std::make_unique<radc::Buffers>()) {}
Workspace::~Workspace() = default;

std::size_t bytes_used(CameraKind kind) {
    switch (kind) {
    case CameraKind::dc20: return dc20_longest_file;
    case CameraKind::dc120_uncompressed: return kdc_header_bytes + tallory::kdc_image_bytes;
    case CameraKind::dc120_compressed: return dc120_compressed_longest_file;
    case CameraKind::dc50: return radc::file_bytes_used(radc::Model::dc50);
    case CameraKind::dc40: return radc::file_bytes_used(radc::Model::dc40);
    default: return 0;
    }
}

// The workspace's buffers, for the conversions below.
struct WorkspaceAccess {
    static pelgrane::PelgraneBuffers& dc20(Workspace& space) { return *space.dc20_; }
    static std::vector<std::uint8_t>& rows(Workspace& space) { return space.rows_; }
    static std::vector<std::uint8_t>& work(Workspace& space) { return space.work_; }
    static std::vector<std::uint8_t>& jpeg(Workspace& space) { return space.jpeg_; }
    static std::vector<std::uint8_t>& image_data(Workspace& space) { return space.image_data_; }
    static radc::Buffers& radc(Workspace& space) { return *space.radc_; }
    static std::vector<std::uint16_t>& sums(Workspace& space) { return space.sums_; }
    static std::vector<float>& mosaic(Workspace& space) { return space.mosaic_; }
    static DevelopBuffers& develop(Workspace& space) { return space.develop_; }
};

namespace {

// The sample that sensor rows the file lacks are given: neutral, so that they pull no level
// finding of a development towards black or white.
constexpr std::uint8_t neutral_sample = 128;

// Paints the picture rows made with the missing sensor rows plain grey.
void paint_missing(CameraKind kind, Dc120Picture dc120, const MissingRows& missing,
                   std::vector<std::uint8_t>& rows, int width) {
    const RowRange grey = picture_rows_from(kind, missing.first, dc120);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    std::fill(rows.begin() + static_cast<std::ptrdiff_t>(row_bytes * static_cast<std::size_t>(grey.first)),
              rows.begin() + static_cast<std::ptrdiff_t>(row_bytes * static_cast<std::size_t>(grey.last + 1)),
              missing_grey);
}

std::string incomplete_text(CameraKind kind, Dc120Picture dc120, const MissingRows& missing) {
    const RowRange grey = picture_rows_from(kind, missing.first, dc120);
    if (missing.why == MissingRows::Why::damaged)
        return "picture data damaged from row " + std::to_string(grey.first);
    return grey.first == grey.last ? "row " + std::to_string(grey.first) + " missing"
                                   : "rows " + std::to_string(grey.first) + " to " +
                                         std::to_string(grey.last) + " missing";
}

// The stored rows of an uncompressed file's image data (rotated, see tallory::kdc_row_shift) as
// the mosaic in place, each sample / 255; the rows the data lacks whole are neutral.
void place_sensor_rows(std::span<const std::uint8_t> image_data, std::vector<float>& mosaic) {
    std::array<float, 256> level;
    for (int v = 0; v < 256; ++v) level[std::size_t(v)] = float(v) / 255.0f;
    mosaic.resize(tallory::kdc_image_bytes);
    for (int r = 0; r < tallory::kdc_rows; ++r) {
        const std::size_t start = std::size_t(r) * tallory::kdc_cols;
        const std::size_t shift = std::size_t(tallory::kdc_row_shift[std::size_t(r)]);
        float* out = mosaic.data() + start;
        for (std::size_t x = 0; x < tallory::kdc_cols; ++x) {
            std::size_t i = x + shift;
            if (i >= tallory::kdc_cols) i -= tallory::kdc_cols;
            out[x] = start + tallory::kdc_cols <= image_data.size() ? level[image_data[start + i]]
                                                                    : level[neutral_sample];
        }
    }
}

// The file's own matrix where it is usable, the DC120's otherwise.
ColourMatrix dc120_file_matrix(const std::optional<kdc::CameraData>& camera) {
    if (camera && camera->colour_matrix)
        if (const std::optional<ColourMatrix> own = usable_matrix(*camera->colour_matrix)) return *own;
    return dc120_matrix;
}

// The development of the workspace's mosaic (848 x 976 levels) into its rows. Without `missing`
// sensor rows, which are made neutral: the exposure is measured on the rows the file holds, and
// the picture rows made with any missing one are plain grey.
Converted developed_picture(CameraKind kind, std::optional<kdc::CameraData> camera,
                            const std::optional<MissingRows>& missing, Workspace& space) {
    using Access = WorkspaceAccess;
    std::vector<std::uint8_t>& rows = Access::rows(space);
    std::vector<float>& mosaic = Access::mosaic(space);
    if (missing)
        std::fill(mosaic.begin() + std::ptrdiff_t(std::size_t(missing->first) * tallory::kdc_cols),
                  mosaic.end(), float(neutral_sample) / 255.0f);
    Development development{dc120_file_matrix(camera), 0, 0, tallory::kdc_cols,
                            tallory::kdc_rows, dc120_width, dc120_height};
    if (missing) development.measured_rows = missing->first;
    rows.resize(std::size_t{dc120_width} * dc120_height * 3);
    develop({tallory::kdc_cols, tallory::kdc_rows, mosaic}, development, Access::develop(space), rows);
    Converted converted;
    converted.camera = std::move(camera);
    converted.picture = {dc120_width, dc120_height, rows};
    if (missing) {
        converted.missing = missing;
        paint_missing(kind, Dc120Picture::developed, *missing, rows, dc120_width);
        converted.incomplete = incomplete_text(kind, Dc120Picture::developed, *missing);
    }
    return converted;
}

// A conversion ends in the picture's rows in the workspace, or in the program's own file in
// `file_out` when it is given. A picture with missing rows goes through its rows either way:
// they are painted, then encoded.
Converted convert_into(CameraKind kind, std::span<const std::uint8_t> file, const Settings& settings,
                       Workspace& space, std::vector<std::uint8_t>* file_out) {
    using Access = WorkspaceAccess;
    std::vector<std::uint8_t>& rows = Access::rows(space);
    std::vector<std::uint8_t>& work = Access::work(space);
    const auto finish = [&](Converted& converted, int width, int height, bool targa) {
        converted.picture = {width, height, rows};
        if (converted.missing) {
            paint_missing(kind, Dc120Picture::classic, *converted.missing, rows, width);
            converted.incomplete = incomplete_text(kind, Dc120Picture::classic, *converted.missing);
        }
        if (file_out != nullptr) {
            if (targa) encode_targa(converted.picture, *file_out);
            else encode_bmp(converted.picture, *file_out);
            converted.picture = {};
        }
    };
    switch (kind) {
    case CameraKind::dc20: {
        const std::optional<pelgrane::Dc20Layout> layout = dc20_layout_for(file.size());
        if (!layout)
            return refused(Refusal::wrong_kind,
                           std::to_string(file.size()) + " bytes, longer than any DC20 layout");
        Converted converted;
        std::span<const std::uint8_t> raw_file = file;
        if (file.size() != layout->file_bytes) {
            if (file.size() < layout->header_bytes + layout->row_bytes)
                return refused(Refusal::no_picture_data, cut_short(file.size()) + ", before the first row");
            // Read as the whole layout, then the rows it lacks made neutral.
            std::vector<std::uint8_t>& padded = Access::image_data(space);
            padded.assign(layout->file_bytes, neutral_sample);
            std::copy(file.begin(), file.end(), padded.begin());
            raw_file = padded;
            converted.missing = MissingRows{
                static_cast<int>((file.size() - layout->header_bytes) / layout->row_bytes),
                MissingRows::Why::cut_short};
        }
        pelgrane::PelgraneBuffers& buffers = Access::dc20(space);
        pelgrane::unpack_dc20_raw(raw_file, buffers.raw);
        if (converted.missing)
            for (int r = converted.missing->first; r < sensor_rows(kind); ++r)
                std::fill(buffers.raw[r].begin(), buffers.raw[r].end(), neutral_sample);
        if (!pelgrane::process_picture(buffers, settings.dc20, nullptr))
            return refused(Refusal::no_contrast,
                           "no contrast (the white level is not above the black level)");
        if (file_out != nullptr && !converted.missing) {
            file_out->resize(pelgrane::targa_file_size);
            pelgrane::encode_targa(buffers.red_plane, buffers.green_plane, buffers.blue_plane,
                                   std::span<std::uint8_t, pelgrane::targa_file_size>(*file_out));
            return converted;
        }
        rows.resize(std::size_t{pelgrane::targa_rows} * pelgrane::targa_row_bytes);
        pelgrane::picture_rows(buffers.red_plane, buffers.green_plane, buffers.blue_plane, rows.data());
        finish(converted, pelgrane::targa_cols, pelgrane::targa_rows, true);
        return converted;
    }
    case CameraKind::dc120_uncompressed:
    case CameraKind::dc120_compressed: {
        const kdc::KdcHeader header = header_of(file);
        std::optional<kdc::CameraData> camera = kdc::read_camera_data(header.bytes);
        const bool compressed = kind == CameraKind::dc120_compressed;
        if (dc120_header(header).kind != kind)
            return refused(Refusal::wrong_kind,
                           compressed ? "not a compressed DC120 file" : "not an uncompressed DC120 file",
                           std::move(camera));
        std::span<const std::uint8_t> image_data = image_data_of(file);
        work.resize(std::max(tallory::compressed_work_bytes, tallory::band_work_bytes));
        const bool developed = file_out == nullptr && settings.dc120 == Dc120Picture::developed;
        std::vector<std::uint8_t>& whole_data = Access::image_data(space);
        std::optional<MissingRows> missing;
        if (compressed) {
            if (!tallory::compressed_decoding_available())
                return refused(Refusal::not_available,
                               "compressed pictures are not decoded (built without libjpeg)",
                               std::move(camera));
            if (image_data.size() > max_compressed_bytes)
                return refused(Refusal::damaged_compressed,
                               "damaged compressed picture (more than 8 MiB of data)",
                               std::move(camera));
            std::vector<std::uint8_t>& jpeg = Access::jpeg(space);
            morvane::extract_jpeg(image_data, jpeg);
            const std::span<std::uint8_t> decode_work = std::span(work).first(tallory::compressed_work_bytes);
            std::vector<std::uint16_t>& sums = Access::sums(space);
            tallory::CompressedDecode decoded;
            if (developed) {
                sums.resize(tallory::kdc_image_bytes);
                decoded = tallory::decode_compressed_sums(jpeg, sums, decode_work);
            } else {
                whole_data.resize(tallory::kdc_image_bytes);
                decoded = tallory::decode_compressed(jpeg, whole_data, decode_work);
            }
            // Each decoded row holds two sensor rows; the rows decoded before the damage are kept.
            // A stream that loses only its end, after the last row, gives the whole picture.
            if (!decoded.ok() && decoded.rows_decoded == 0)
                return refused(Refusal::damaged_compressed,
                               "damaged compressed picture (" + decoded.problem + ")",
                               std::move(camera));
            if (!decoded.ok() && decoded.rows_decoded < tallory::packed_height)
                missing = MissingRows{2 * decoded.rows_decoded, MissingRows::Why::damaged};
            if (developed) {
                std::vector<float>& mosaic = Access::mosaic(space);
                mosaic.resize(sums.size());
                for (std::size_t i = 0; i < sums.size(); ++i) mosaic[i] = float(sums[i]) / 510.0f;
                return developed_picture(kind, std::move(camera), missing, space);
            }
            image_data = whole_data;
        } else {
            // tallory reads no further than its image data.
            image_data = image_data.first(std::min(image_data.size(), tallory::kdc_image_bytes));
            const auto whole_rows = static_cast<int>(image_data.size() / tallory::kdc_cols);
            if (whole_rows == 0)
                return refused(Refusal::no_picture_data,
                               cut_short(file.size()) + ", before the first row", std::move(camera));
            if (whole_rows < tallory::kdc_rows) missing = MissingRows{whole_rows, MissingRows::Why::cut_short};
            if (developed) {
                place_sensor_rows(image_data, Access::mosaic(space));
                return developed_picture(kind, std::move(camera), missing, space);
            }
            if (missing) {
                whole_data.resize(tallory::kdc_image_bytes);
                std::copy_n(image_data.begin(), std::size_t(whole_rows) * tallory::kdc_cols,
                            whole_data.begin());
                image_data = whole_data;
            }
        }
        if (missing) {
            // The stored rows from the first missing one on, neutral (a row stored rotated is
            // the same).
            std::fill(whole_data.begin() + static_cast<std::ptrdiff_t>(
                                               std::size_t(missing->first) * tallory::kdc_cols),
                      whole_data.end(), neutral_sample);
        }
        const std::span<std::uint8_t> band_work = std::span(work).first(tallory::band_work_bytes);
        Converted converted;
        converted.camera = std::move(camera);
        converted.missing = missing;
        if (file_out != nullptr && !missing) {
            file_out->resize(tallory::bmp_file_bytes);
            tallory::convert_to_bmp(image_data, file_out->data(), band_work);
            return converted;
        }
        rows.resize(tallory::bmp_pixel_bytes);
        tallory::convert_to_rows(image_data, rows.data(), band_work);
        finish(converted, tallory::bmp_width, tallory::bmp_height, false);
        return converted;
    }
    case CameraKind::dc50:
    case CameraKind::dc40: {
        const std::string_view name = kind == CameraKind::dc50 ? "DC50" : "DC40";
        std::optional<kdc::CameraData> camera = kdc::read_camera_data(file);
        if (radc_kind(camera) != kind)
            return refused(Refusal::wrong_kind, "not a " + std::string(name) + " file", std::move(camera));
        const radc::Decoded decoded = radc::develop_file(
            file.first(std::min(file.size(), bytes_used(kind))),
            kind == CameraKind::dc50 ? radc::Model::dc50 : radc::Model::dc40, Access::radc(space),
            Access::develop(space), rows);
        // Without the first band there is no picture; from a later one on, the rows of the bands
        // decoded whole.
        if (decoded.whole_bands == 0)
            return refused(Refusal::damaged_picture,
                           "damaged " + std::string(name) + " picture (" + decoded.problem + ")",
                           std::move(camera));
        Converted converted;
        converted.camera = std::move(camera);
        converted.picture = {radc::picture_width, radc::picture_height, rows};
        if (!decoded.ok()) {
            converted.missing = MissingRows{4 * decoded.whole_bands, decoded.data_ends
                                                                         ? MissingRows::Why::cut_short
                                                                         : MissingRows::Why::damaged};
            paint_missing(kind, Dc120Picture::developed, *converted.missing, rows, radc::picture_width);
            converted.incomplete = incomplete_text(kind, Dc120Picture::developed, *converted.missing);
        }
        if (file_out != nullptr) {
            encode_bmp(converted.picture, *file_out);
            converted.picture = {};
        }
        return converted;
    }
    default: return refused(Refusal::wrong_kind, "not a camera file");
    }
}

}  // namespace

Converted convert(CameraKind kind, std::span<const std::uint8_t> file, const Settings& settings,
                  Workspace& space) {
    Converted converted = convert_into(kind, file, settings, space, nullptr);
    if (converted.ok()) converted.source = source_text(kind, file);
    converted.date_left_out = !settings.keep_unset_date && converted.camera &&
                              clock_not_set(kind, *converted.camera);
    return converted;
}

int first_year(CameraKind kind) {
    switch (kind) {
    case CameraKind::dc20: return 1996;
    case CameraKind::dc120_uncompressed:
    case CameraKind::dc120_compressed: return 1997;
    default: return 0;
    }
}

bool clock_not_set(CameraKind kind, const kdc::CameraData& camera) {
    if (camera.taken.size() < 4) return false;
    const int year = std::stoi(camera.taken.substr(0, 4));  // digits: read_camera_data checks
    return year < first_year(kind);
}

std::optional<kdc::CameraData> camera_data_to_write(CameraKind kind,
                                                    const std::optional<kdc::CameraData>& camera,
                                                    bool keep_unset_date) {
    std::optional<kdc::CameraData> kept = camera;
    if (kept && !keep_unset_date && clock_not_set(kind, *kept)) kept->taken.clear();
    return kept;
}

Converted convert_to_file(CameraKind kind, std::span<const std::uint8_t> file,
                          const Settings& settings, Workspace& space, std::vector<std::uint8_t>& out) {
    Converted converted = convert_into(kind, file, settings, space, &out);
    // convert_into() leaves `out` alone when it refuses, so the bytes of an earlier file would
    // otherwise remain.
    if (!converted.ok()) out.clear();
    return converted;
}

void encode_targa(const Picture& picture, std::vector<std::uint8_t>& out) {
    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 3;
    // An 18-byte header and the pixels: 496 x 375 gives 18 + 1488 * 375 = 558018 bytes.
    out.resize(18 + row_bytes * static_cast<std::size_t>(picture.height));
    std::uint8_t* header = out.data();
    std::memset(header, 0, 18);
    header[2] = 2;  // true colour, no colour map
    // Width and height have 16 bits each in this format, so neither may exceed 65535.
    put16(header + 12, static_cast<std::uint32_t>(picture.width));
    put16(header + 14, static_cast<std::uint32_t>(picture.height));
    header[16] = 24;
    header[17] = 0x20;  // top row first
    for (int y = 0; y < picture.height; ++y)
        turn_round(picture.rgb.data() + row_bytes * static_cast<std::size_t>(y), row_bytes,
                   header + 18 + row_bytes * static_cast<std::size_t>(y));
}

void encode_bmp(const Picture& picture, std::vector<std::uint8_t>& out) {
    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 3;
    // Rounded up to a multiple of four: a width of 5 has 15 bytes, stored as 16, while the 3816
    // bytes of a width of 1272 need no padding.
    const std::size_t stored_row = (row_bytes + 3) / 4 * 4;
    const std::size_t pixel_bytes = stored_row * static_cast<std::size_t>(picture.height);
    out.resize(54 + pixel_bytes);
    std::uint8_t* header = out.data();
    std::memset(header, 0, 54);
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, static_cast<std::uint32_t>(out.size()));
    // The pixels start after the 14-byte file header and the 40-byte information header. Fields
    // left at zero include the compression, where zero means none.
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, static_cast<std::uint32_t>(picture.width));
    put32(header + 22, static_cast<std::uint32_t>(picture.height));  // bottom row first
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 34, static_cast<std::uint32_t>(pixel_bytes));
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* row = header + 54 + stored_row * static_cast<std::size_t>(y);
        // The first stored row takes the picture's last one, as a positive height in the header
        // means bottom row first.
        turn_round(picture.rgb.data() + row_bytes * static_cast<std::size_t>(picture.height - 1 - y),
                   row_bytes, row);
        // The padding is cleared by hand, because resize() leaves old bytes in an `out` that is
        // used again.
        std::memset(row + row_bytes, 0, stored_row - row_bytes);
    }
}

bool encode_png(const Converted& converted, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> exif, creation_time;
    std::vector<PngChunk> chunks;
    if (converted.camera) {
        kdc::CameraData camera = *converted.camera;
        if (converted.date_left_out) camera.taken.clear();
        exif = exif_tiff(camera);
        creation_time = creation_time_text(camera);
        if (!exif.empty()) chunks.push_back({{'e', 'X', 'I', 'f'}, exif});
        if (!creation_time.empty()) chunks.push_back({{'t', 'E', 'X', 't'}, creation_time});
    }
    std::vector<std::uint8_t> source;
    if (!converted.source.empty()) {
        source.assign(source_keyword.begin(), source_keyword.end());
        source.push_back(0);
        source.insert(source.end(), converted.source.begin(), converted.source.end());
        chunks.push_back({{'t', 'E', 'X', 't'}, source});
    }
    const Picture& picture = converted.picture;
    const std::span<const std::uint8_t> png =
        encode_png(picture.width, picture.height, picture.rgb, PngSettings{}, out, chunks);
    if (png.empty()) {
        out.clear();
        return false;
    }
    // The file lies behind the encoder's work in `out`: moved to the front.
    const std::size_t at = static_cast<std::size_t>(png.data() - out.data());
    const std::size_t length = png.size();
    std::memmove(out.data(), out.data() + at, length);
    out.resize(length);
    return true;
}

namespace {

// n / d rounded down for 0 <= n < 256 d, by a multiplication: with m = ceil(2^48 / d) = (2^48 + e)
// / d, 0 <= e < d, n m / 2^48 exceeds n / d by n e / (d 2^48) < 256 d / 2^48, which stays below
// 1 / d (the least distance from n / d up to the next integer) while d <= 2^20. n m < 2^57.
// Larger divisors divide.
class Quotient {
public:
    explicit Quotient(std::uint32_t d)
        : d_(d), m_(d <= (1u << 20) ? ((std::uint64_t{1} << 48) + d - 1) / d : 0) {}
    std::uint32_t of(std::uint32_t n) const {
        return m_ != 0 ? static_cast<std::uint32_t>((n * m_) >> 48) : n / d_;
    }

private:
    std::uint32_t d_;
    std::uint64_t m_;
};

template <class Sum>
void squares(const Picture& picture, int f, ThumbnailSize size, int across, int down,
             std::size_t used, const Quotient& mean, std::uint8_t* out) {
    const auto row_bytes = static_cast<std::size_t>(picture.width) * 3;
    const auto count = static_cast<std::uint32_t>(across * down);
    std::vector<Sum> columns(used);
    for (int y = 0; y < size.height; ++y) {
        const std::uint8_t* top = picture.rgb.data() + row_bytes * static_cast<std::size_t>(y * f);
        for (std::size_t i = 0; i < used; ++i) columns[i] = top[i];
        for (int dy = 1; dy < down; ++dy) {
            const std::uint8_t* row = top + row_bytes * static_cast<std::size_t>(dy);
            for (std::size_t i = 0; i < used; ++i) columns[i] = static_cast<Sum>(columns[i] + row[i]);
        }
        for (int x = 0; x < size.width; ++x, out += 4) {
            const Sum* square = columns.data() + static_cast<std::size_t>(x) * f * 3;
            std::uint32_t sums[3] = {0, 0, 0};
            for (int dx = 0; dx < across; ++dx, square += 3)
                for (int c = 0; c < 3; ++c) sums[c] += square[c];
            for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(mean.of(sums[c] + count / 2));
            out[3] = 255;
        }
    }
}

}  // namespace

ThumbnailSize thumbnail(const Picture& picture, int max_width, int max_height,
                        std::vector<std::uint8_t>& rgba) {
    rgba.clear();
    if (picture.width <= 0 || picture.height <= 0 || max_width < 1 || max_height < 1) return {};
    const int f = std::max((picture.width + max_width - 1) / max_width,
                           (picture.height + max_height - 1) / max_height);
    const ThumbnailSize size{std::max(picture.width / f, 1), std::max(picture.height / f, 1)};
    // A picture smaller than f in one direction (a line of a picture) averages what it has.
    const int across = std::min(f, picture.width), down = std::min(f, picture.height);
    const auto count = static_cast<std::uint32_t>(across * down);
    const Quotient mean(count);
    // The bytes of the squares' columns: the last square ends `across` pixels after its start.
    const std::size_t used = (static_cast<std::size_t>(size.width - 1) * static_cast<std::size_t>(f) +
                              static_cast<std::size_t>(across)) * 3;
    rgba.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
    // A row of squares: first the `down` rows added byte by byte, then `across` of those sums
    // side by side for each square. The sums fit 16 bits up to 257 rows, which vector code adds
    // twice as many at a time as 32-bit ones.
    if (down <= 257)
        squares<std::uint16_t>(picture, f, size, across, down, used, mean, rgba.data());
    else
        squares<std::uint32_t>(picture, f, size, across, down, used, mean, rgba.data());
    return size;
}

bool camera_jpeg(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                 bool keep_unset_date) {
    const kdc::KdcHeader header = header_of(file);
    if (dc120_header(header).kind != CameraKind::dc120_compressed) {
        out.clear();
        return false;
    }
    morvane::extract_jpeg(image_data_of(file), out);
    const std::vector<std::uint8_t> inserts = camera_jpeg_inserts(
        camera_data_to_write(CameraKind::dc120_compressed, kdc::read_camera_data(header.bytes),
                             keep_unset_date),
        source_text(CameraKind::dc120_compressed, file));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(morvane::jfif_header.size()),
               inserts.begin(), inserts.end());
    return true;
}

std::vector<std::uint8_t> camera_jpeg_inserts(const std::optional<kdc::CameraData>& camera,
                                              std::string_view source) {
    std::vector<std::uint8_t> bytes = camera ? exif_app1(*camera) : std::vector<std::uint8_t>{};
    const std::string comment = std::string(source_keyword) + ": " + std::string(source);
    const std::size_t length = comment.size() + 2;  // a segment's length counts its own 2 bytes
    if (source.empty() || length > 0xFFFF) return bytes;
    bytes.insert(bytes.end(), {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length)});
    bytes.insert(bytes.end(), comment.begin(), comment.end());
    return bytes;
}

std::string source_text(CameraKind kind, std::span<const std::uint8_t> file) {
    const std::span<const std::uint8_t> used = file.first(std::min(file.size(), bytes_used(kind)));
    char text[64];
    std::snprintf(text, sizeof text, "%zu bytes, CRC-32 %08x", used.size(),
                  static_cast<unsigned>(crc32(used)));
    return text;
}

std::optional<std::string> recorded_source(std::span<const std::uint8_t> head) {
    const auto big = [&head](std::size_t at, int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value = (value << 8) | head[at + static_cast<std::size_t>(i)];
        return value;
    };
    const auto text_at = [&head](std::size_t at, std::size_t length) {
        return std::string(reinterpret_cast<const char*>(head.data() + at), length);
    };
    static constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (head.size() >= 8 && std::memcmp(head.data(), png_signature, 8) == 0) {
        // Chunks: length, type, data, CRC; the record stands before the image data.
        const std::string keyword = std::string(source_keyword) + '\0';
        for (std::size_t at = 8; at + 8 <= head.size();) {
            const std::size_t length = big(at, 4);
            const std::string type = text_at(at + 4, 4);
            if (type == "IDAT" || type == "IEND" || length > head.size() - at - 8) break;
            if (type == "tEXt" && length > keyword.size() &&
                text_at(at + 8, keyword.size()) == keyword)
                return text_at(at + 8 + keyword.size(), length - keyword.size());
            at += 12 + length;
        }
        return std::nullopt;
    }
    if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
        // Segments: 0xFF, a marker, a length that counts itself; the record stands before the scan.
        const std::string start = std::string(source_keyword) + ": ";
        for (std::size_t at = 2; at + 4 <= head.size() && head[at] == 0xFF;) {
            const std::uint8_t marker = head[at + 1];
            const std::size_t length = big(at + 2, 2);
            if (marker == 0xDA || marker == 0xD9 || length < 2 || length > head.size() - at - 2) break;
            if (marker == 0xFE && length - 2 > start.size() && text_at(at + 4, start.size()) == start)
                return text_at(at + 4 + start.size(), length - 2 - start.size());
            at += 2 + length;
        }
    }
    return std::nullopt;
}

bool compressed_decoding_available() { return tallory::compressed_decoding_available(); }

}  // namespace conversion
