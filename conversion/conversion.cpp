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
#include "targa.hpp"

namespace conversion {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

kdc::KdcHeader header_of(std::span<const std::uint8_t> file) { return kdc::kdc_header_from_bytes(file); }

std::span<const std::uint8_t> image_data_of(std::span<const std::uint8_t> file) {
    return file.size() > kdc_header_bytes ? file.subspan(kdc_header_bytes)
                                          : std::span<const std::uint8_t>();
}

Converted refused(Refusal refusal, std::string reason, std::optional<kdc::CameraData> camera = {}) {
    Converted converted;
    converted.refusal = refusal;
    converted.reason = std::move(reason);
    converted.camera = std::move(camera);
    return converted;
}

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
            // Shorter than the longest layout: most likely a DC20 file cut short.
            identity.verdict = Verdict::unknown_length;
            identity.reason = std::to_string(length) + " bytes, the length of no DC20 layout";
            return identity;
        }
        identity.verdict = Verdict::convert;
        return identity;
    case NameKind::dc120: break;
    }
    const kdc::KdcHeader header = header_of(head);
    const kdc::KdcHeaderStatus status = kdc::check_kdc_header(header, kdc::kdc_compressed);
    if (status == kdc::KdcHeaderStatus::kdc_header_ok ||
        kdc::check_kdc_header(header, kdc::kdc_uncompressed) == kdc::KdcHeaderStatus::kdc_header_ok) {
        identity.kind = status == kdc::KdcHeaderStatus::kdc_header_ok ? CameraKind::dc120_compressed
                                                                     : CameraKind::dc120_uncompressed;
        identity.verdict = Verdict::convert;
        identity.camera = kdc::read_camera_data(header.bytes);
        if (identity.kind == CameraKind::dc120_compressed &&
            length > dc120_compressed_longest_file) {
            identity.verdict = Verdict::too_long;
            identity.reason =
                std::to_string(length) + " bytes, longer than any compressed DC120 file";
        }
        return identity;
    }
    if (status == kdc::KdcHeaderStatus::kdc_not_dc120) {
        std::optional<kdc::CameraData> camera = kdc::read_camera_data(header.bytes);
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

Workspace::Workspace() : dc20_(std::make_unique<pelgrane::PelgraneBuffers>()) {}
Workspace::~Workspace() = default;

std::size_t bytes_used(CameraKind kind) {
    switch (kind) {
    case CameraKind::dc20: return dc20_longest_file;
    case CameraKind::dc120_uncompressed: return kdc_header_bytes + tallory::kdc_image_bytes;
    case CameraKind::dc120_compressed: return dc120_compressed_longest_file;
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
    static std::vector<std::uint16_t>& sums(Workspace& space) { return space.sums_; }
    static std::vector<float>& mosaic(Workspace& space) { return space.mosaic_; }
    static DevelopBuffers& develop(Workspace& space) { return space.develop_; }
};

namespace {

// The picture a DC120 file's camera records: 1280 x 960 from all its 848 x 976 sites.
constexpr int dc120_width = 1280, dc120_height = 960;

// The stored rows of an uncompressed file's image data (rotated, see tallory::kdc_row_shift) as
// the mosaic in place, each sample / 255; samples the data lacks are 255, as tallory's are.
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
            out[x] = start + i < image_data.size() ? level[image_data[start + i]]
                                                   : level[tallory::kdc_missing_sample];
        }
    }
}

// The file's own matrix where it is usable, the DC120's otherwise.
ColourMatrix dc120_file_matrix(const std::optional<kdc::CameraData>& camera) {
    if (camera && camera->colour_matrix)
        if (const std::optional<ColourMatrix> own = usable_matrix(*camera->colour_matrix)) return *own;
    return dc120_matrix;
}

// The development of the workspace's mosaic (848 x 976 levels) into its rows.
Converted developed_picture(std::optional<kdc::CameraData> camera, Workspace& space) {
    using Access = WorkspaceAccess;
    std::vector<std::uint8_t>& rows = Access::rows(space);
    const Development development{dc120_file_matrix(camera), 0, 0, tallory::kdc_cols,
                                  tallory::kdc_rows, dc120_width, dc120_height};
    rows.resize(std::size_t{dc120_width} * dc120_height * 3);
    develop({tallory::kdc_cols, tallory::kdc_rows, Access::mosaic(space)}, development,
            Access::develop(space), rows);
    Converted converted;
    converted.camera = std::move(camera);
    converted.picture = {dc120_width, dc120_height, rows};
    return converted;
}

// A conversion ends in the picture's rows in the workspace, or in the program's own file in
// `file_out` when it is given.
Converted convert_into(CameraKind kind, std::span<const std::uint8_t> file, const Settings& settings,
                       Workspace& space, std::vector<std::uint8_t>* file_out) {
    using Access = WorkspaceAccess;
    std::vector<std::uint8_t>& rows = Access::rows(space);
    std::vector<std::uint8_t>& work = Access::work(space);
    switch (kind) {
    case CameraKind::dc20: {
        if (!is_dc20_length(file.size()))
            return refused(Refusal::wrong_kind,
                           std::to_string(file.size()) + " bytes, the length of no DC20 layout");
        pelgrane::PelgraneBuffers& buffers = Access::dc20(space);
        pelgrane::unpack_dc20_raw(file, buffers.raw);
        if (!pelgrane::process_picture(buffers, settings.dc20, nullptr))
            return refused(Refusal::no_contrast,
                           "no contrast (the white level is not above the black level)");
        Converted converted;
        if (file_out != nullptr) {
            file_out->resize(pelgrane::targa_file_size);
            pelgrane::encode_targa(buffers.red_plane, buffers.green_plane, buffers.blue_plane,
                                   std::span<std::uint8_t, pelgrane::targa_file_size>(*file_out));
            return converted;
        }
        rows.resize(std::size_t{pelgrane::targa_rows} * pelgrane::targa_row_bytes);
        pelgrane::picture_rows(buffers.red_plane, buffers.green_plane, buffers.blue_plane, rows.data());
        converted.picture = {pelgrane::targa_cols, pelgrane::targa_rows, rows};
        return converted;
    }
    case CameraKind::dc120_uncompressed:
    case CameraKind::dc120_compressed: {
        const kdc::KdcHeader header = header_of(file);
        std::optional<kdc::CameraData> camera = kdc::read_camera_data(header.bytes);
        const bool compressed = kind == CameraKind::dc120_compressed;
        if (kdc::check_kdc_header(header, compressed ? kdc::kdc_compressed : kdc::kdc_uncompressed) !=
            kdc::KdcHeaderStatus::kdc_header_ok)
            return refused(Refusal::wrong_kind,
                           compressed ? "not a compressed DC120 file" : "not an uncompressed DC120 file",
                           std::move(camera));
        std::span<const std::uint8_t> image_data = image_data_of(file);
        work.resize(std::max(tallory::compressed_work_bytes, tallory::band_work_bytes));
        const bool developed = file_out == nullptr && settings.dc120 == Dc120Picture::developed;
        if (developed && !compressed) {
            place_sensor_rows(image_data.first(std::min(image_data.size(), tallory::kdc_image_bytes)),
                              Access::mosaic(space));
            return developed_picture(std::move(camera), space);
        }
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
            std::vector<std::uint8_t>& decoded_data = Access::image_data(space);
            morvane::extract_jpeg(image_data, jpeg);
            if (developed) {
                std::vector<std::uint16_t>& sums = Access::sums(space);
                sums.resize(tallory::kdc_image_bytes);
                const tallory::CompressedDecode decoded = tallory::decode_compressed_sums(
                    jpeg, sums, std::span(work).first(tallory::compressed_work_bytes));
                if (!decoded.ok())
                    return refused(Refusal::damaged_compressed,
                                   "damaged compressed picture (" + decoded.problem + ")",
                                   std::move(camera));
                std::vector<float>& mosaic = Access::mosaic(space);
                mosaic.resize(sums.size());
                for (std::size_t i = 0; i < sums.size(); ++i) mosaic[i] = float(sums[i]) / 510.0f;
                return developed_picture(std::move(camera), space);
            }
            decoded_data.resize(tallory::kdc_image_bytes);
            const tallory::CompressedDecode decoded = tallory::decode_compressed(
                jpeg, decoded_data, std::span(work).first(tallory::compressed_work_bytes));
            if (!decoded.ok())
                return refused(Refusal::damaged_compressed,
                               "damaged compressed picture (" + decoded.problem + ")",
                               std::move(camera));
            image_data = decoded_data;
        }
        // tallory reads no further than its image data.
        image_data = image_data.first(std::min(image_data.size(), tallory::kdc_image_bytes));
        const std::span<std::uint8_t> band_work = std::span(work).first(tallory::band_work_bytes);
        Converted converted;
        converted.camera = std::move(camera);
        if (file_out != nullptr) {
            file_out->resize(tallory::bmp_file_bytes);
            tallory::convert_to_bmp(image_data, file_out->data(), band_work);
            return converted;
        }
        rows.resize(tallory::bmp_pixel_bytes);
        tallory::convert_to_rows(image_data, rows.data(), band_work);
        converted.picture = {tallory::bmp_width, tallory::bmp_height, rows};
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
    return converted;
}

Converted convert_to_file(CameraKind kind, std::span<const std::uint8_t> file,
                          const Settings& settings, Workspace& space, std::vector<std::uint8_t>& out) {
    Converted converted = convert_into(kind, file, settings, space, &out);
    if (!converted.ok()) out.clear();
    return converted;
}

void encode_targa(const Picture& picture, std::vector<std::uint8_t>& out) {
    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 3;
    out.resize(18 + row_bytes * static_cast<std::size_t>(picture.height));
    std::uint8_t* header = out.data();
    std::memset(header, 0, 18);
    header[2] = 2;  // true colour, no colour map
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
    const std::size_t stored_row = (row_bytes + 3) / 4 * 4;
    const std::size_t pixel_bytes = stored_row * static_cast<std::size_t>(picture.height);
    out.resize(54 + pixel_bytes);
    std::uint8_t* header = out.data();
    std::memset(header, 0, 54);
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, static_cast<std::uint32_t>(out.size()));
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, static_cast<std::uint32_t>(picture.width));
    put32(header + 22, static_cast<std::uint32_t>(picture.height));  // bottom row first
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 34, static_cast<std::uint32_t>(pixel_bytes));
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* row = header + 54 + stored_row * static_cast<std::size_t>(y);
        turn_round(picture.rgb.data() + row_bytes * static_cast<std::size_t>(picture.height - 1 - y),
                   row_bytes, row);
        std::memset(row + row_bytes, 0, stored_row - row_bytes);
    }
}

bool encode_png(const Converted& converted, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> exif, creation_time;
    std::vector<PngChunk> chunks;
    if (converted.camera) {
        exif = exif_tiff(*converted.camera);
        creation_time = creation_time_text(*converted.camera);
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

bool camera_jpeg(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out) {
    const kdc::KdcHeader header = header_of(file);
    if (kdc::check_kdc_header(header, kdc::kdc_compressed) != kdc::KdcHeaderStatus::kdc_header_ok) {
        out.clear();
        return false;
    }
    morvane::extract_jpeg(image_data_of(file), out);
    const std::vector<std::uint8_t> inserts = camera_jpeg_inserts(
        kdc::read_camera_data(header.bytes), source_text(CameraKind::dc120_compressed, file));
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
