#include "rescue_convert.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "bmp.hpp"
#include "bmp_stream.hpp"
#include "compressed_picture.hpp"
#include "dc20_raw.hpp"
#include "jpeg_extract.hpp"
#include "kdc_decode.hpp"
#include "kdc_header.hpp"
#include "atomic_output.hpp"
#include "pipeline.hpp"
#include "platform.hpp"
#include "rescue_exif.hpp"
#include "rescue_png.hpp"
#include "targa.hpp"

namespace camera_rescue {
namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

std::string with_error(const char* what, int error) {
    return std::string(what) + " (" + std::strerror(error) + ")";
}

// Reads the rest of the input into `bytes`, at most `limit` bytes. False on a read error.
bool read_rest(std::FILE* input, std::size_t limit, std::vector<std::uint8_t>& bytes) {
    bytes.resize(limit);
    const std::size_t got = std::fread(bytes.data(), 1, limit, input);
    bytes.resize(got);
    return std::ferror(input) == 0;
}

// What one conversion ends in: empty reason for success; `folder` set when the output's folder
// can't be written.
struct Outcome {
    Outcome(std::string why = {}, std::string unwritable = {})
        : reason(std::move(why)), folder(std::move(unwritable)) {}
    std::string reason;
    std::string folder;
};

// A file the walk did not see at the output name is never replaced, and a link there is never
// written through: the picture goes in place of the name itself.
rescue::FinalName final_name_mode(const PlanEntry& entry) {
    return entry.output_exists ? rescue::FinalName::replace_itself : rescue::FinalName::must_be_new;
}

// Why an output could not be opened; a folder where no file can be created is named once for
// all its files.
Outcome open_failure(const std::string& output, int error) {
    if (error == EEXIST) return {"output name taken during the run, not replaced", {}};
    if (error == EACCES || error == EROFS || error == EPERM) {
        const std::string folder = rescue::path_text(rescue::file_path(output).parent_path());
        const std::string shown = folder.empty() ? "." : folder;
        if (!rescue::can_create_in_folder(shown))
            return {with_error("can't write in the folder", error), shown};
    }
    return {with_error("can't write", error), {}};
}

Outcome commit_failure(int error) {
    if (error == EEXIST) return {"output name taken during the run, not replaced", {}};
    return {with_error("can't write", error), {}};
}

// What an output keeps of its input beyond the picture: the input's modification time and the
// camera's data (none for DC20 files and damaged headers).
struct Kept {
    std::optional<timespec> modified;
    const kdc::CameraData* camera = nullptr;
};

Kept kept_of(std::FILE* input) {
    Kept kept;
    kept.modified = rescue::modification_time(input);
    return kept;
}

Outcome write_bytes(const PlanEntry& entry, std::span<const std::uint8_t> bytes,
                    const Kept& kept) {
    rescue::AtomicOutput unit;
    if (unit.open(entry.output, final_name_mode(entry)) != rescue::AtomicOutput::Status::ok)
        return open_failure(entry.output, errno);
    if (std::fwrite(bytes.data(), 1, bytes.size(), unit.file()) != bytes.size()) {
        const int error = errno;
        unit.abandon();
        return {with_error("can't write", error), {}};
    }
    if (unit.commit(kept.modified) != rescue::AtomicOutput::Status::ok)
        return commit_failure(errno);
    return {};
}

Outcome write_png_file(const PlanEntry& entry, int width, int height,
                       std::span<const std::uint8_t> rgb, const Kept& kept) {
    // The camera's data as EXIF, and the date taken as the picture's creation time.
    std::vector<std::uint8_t> exif, creation_time;
    std::vector<PngChunk> chunks;
    if (kept.camera != nullptr) {
        exif = exif_tiff(*kept.camera);
        creation_time = creation_time_text(*kept.camera);
        if (!exif.empty()) chunks.push_back({{'e', 'X', 'I', 'f'}, exif});
        if (!creation_time.empty()) chunks.push_back({{'t', 'E', 'X', 't'}, creation_time});
    }
    rescue::AtomicOutput unit;
    if (unit.open(entry.output, final_name_mode(entry)) != rescue::AtomicOutput::Status::ok)
        return open_failure(entry.output, errno);
    errno = 0;
    if (!write_png(unit.file(), width, height, rgb, chunks)) {
        const int error = errno;
        unit.abandon();
        return {error != 0 ? with_error("can't write", error) : "can't write (PNG encoding failed)",
                {}};
    }
    if (unit.commit(kept.modified) != rescue::AtomicOutput::Status::ok)
        return commit_failure(errno);
    return {};
}

// The longest image data of a compressed file that is decoded: far beyond any 848 x 488 JPEG
// the camera writes (about 100 KB at its best quality), so that memory stays bounded.
constexpr std::size_t max_compressed_bytes = std::size_t{8} << 20;

// Reads the rest of the input into `bytes`, at most `limit` bytes, a block at a time, so that a
// short input costs no more than its length. False on a read error.
bool read_up_to(std::FILE* input, std::size_t limit, std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t block = std::size_t{1} << 18;
    bytes.clear();
    for (;;) {
        const std::size_t have = bytes.size();
        const std::size_t want = std::min(block, limit - have);
        bytes.resize(have + want);
        const std::size_t got = std::fread(bytes.data() + have, 1, want, input);
        bytes.resize(have + got);
        if (got < want || bytes.size() == limit) return std::ferror(input) == 0;
    }
}

// tallory's bitmap of uncompressed image data, as BMP or, with png, its pixels as PNG.
Outcome write_dc120_picture(const PlanEntry& entry, std::span<const std::uint8_t> image_data,
                            WorkerSpace& space, bool png, const Kept& kept) {
    space.picture.resize(tallory::bmp_file_bytes);
    space.work.resize(tallory::band_work_bytes);
    tallory::convert_to_bmp(image_data, space.picture.data(), space.work);
    if (!png) return write_bytes(entry, space.picture, kept);
    int width = 0, height = 0;
    bmp_to_rgb(space.picture, space.rgb, width, height);
    return write_png_file(entry, width, height, space.rgb, kept);
}

}  // namespace

void Converter::convert(PlanEntry& entry, WorkerSpace& space) {
    const auto start = std::chrono::steady_clock::now();
    const auto finish = [&](Outcome outcome) {
        entry.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        entry.result = outcome.reason.empty() ? Result::converted : Result::failed;
        entry.reason = outcome.reason.empty() && entry.replaces_incomplete
                           ? "replaced an incomplete picture"
                           : std::move(outcome.reason);
        entry.unwritable_folder = std::move(outcome.folder);
    };

    File input(rescue::open_regular_input(entry.path));
    if (!input) return finish({with_error("unreadable", errno)});
    Kept kept = kept_of(input.get());
    if (!options_.out_folder.empty()) {
        const std::filesystem::path folder = rescue::file_path(entry.output).parent_path();
        std::error_code error;
        if (!folder.empty()) std::filesystem::create_directories(folder, error);
        if (error) return finish({"can't write (" + error.message() + ")", {}});
    }

    switch (entry.kind) {
    case Kind::dc20: {
        // One byte more than the longest layout, so that a file grown since the walk shows.
        if (!read_rest(input.get(), 130049, space.input))
            return finish({"unreadable (read error)"});
        if (!is_dc20_length(space.input.size()))
            return finish({"changed while running (now " + std::to_string(space.input.size()) +
                           " bytes)"});
        pelgrane::unpack_dc20_raw(space.input, space.dc20->raw);
        if (!pelgrane::process_picture(*space.dc20, options_.dc20, nullptr))
            return finish({"no contrast (the white level is not above the black level)"});
        space.picture = pelgrane::encode_targa(space.dc20->red_plane, space.dc20->green_plane,
                                               space.dc20->blue_plane);
        if (!options_.png) return finish(write_bytes(entry, space.picture, kept));
        int width = 0, height = 0;
        targa_to_rgb(space.picture, space.rgb, width, height);
        return finish(write_png_file(entry, width, height, space.rgb, kept));
    }
    case Kind::dc120_plain: {
        kdc::KdcHeader header;
        kdc::read_kdc_header(input.get(), header);
        if (std::ferror(input.get()) != 0) return finish({"unreadable (read error)"});
        entry.camera = kdc::read_camera_data(header.bytes);
        if (entry.camera) kept.camera = &*entry.camera;
        if (kdc::check_kdc_header(header, kdc::kdc_uncompressed) != kdc::KdcHeaderStatus::kdc_header_ok)
            return finish({"changed while running (no longer an uncompressed DC120 file)"});
        if (!read_rest(input.get(), tallory::kdc_image_bytes, space.input))
            return finish({"unreadable (read error)"});
        return finish(write_dc120_picture(entry, space.input, space, options_.png, kept));
    }
    case Kind::dc120_jpeg: {
        kdc::KdcHeader header;
        kdc::read_kdc_header(input.get(), header);
        if (std::ferror(input.get()) != 0) return finish({"unreadable (read error)"});
        entry.camera = kdc::read_camera_data(header.bytes);
        if (entry.camera) kept.camera = &*entry.camera;
        if (kdc::check_kdc_header(header, kdc::kdc_compressed) != kdc::KdcHeaderStatus::kdc_header_ok)
            return finish({"changed while running (no longer a compressed DC120 file)"});
        if (!options_.camera_jpeg) {
            // One byte beyond the limit shows a longer file.
            if (!read_up_to(input.get(), max_compressed_bytes + 1, space.input))
                return finish({"unreadable (read error)"});
            if (space.input.size() > max_compressed_bytes)
                return finish({"damaged compressed picture (more than 8 MiB of data)"});
            morvane::extract_jpeg(space.input, space.jpeg);
            space.image_data.resize(tallory::kdc_image_bytes);
            space.work.resize(tallory::compressed_work_bytes);
            const tallory::CompressedDecode decoded =
                tallory::decode_compressed(space.jpeg, space.image_data, space.work);
            if (!decoded.ok()) return finish({"damaged compressed picture (" + decoded.problem + ")"});
            return finish(write_dc120_picture(entry, space.image_data, space, options_.png, kept));
        }
        // The camera's own JPEG, with the camera's data as EXIF right after its JFIF segment.
        const std::vector<std::uint8_t> app1 =
            kept.camera != nullptr ? exif_app1(*kept.camera) : std::vector<std::uint8_t>{};
        rescue::AtomicOutput unit;
        if (unit.open(entry.output, final_name_mode(entry)) != rescue::AtomicOutput::Status::ok)
            return finish(open_failure(entry.output, errno));
        errno = 0;
        if (!morvane::copy_jpeg_stream(input.get(), unit.file(), app1)) {
            const int error = errno;
            unit.abandon();
            return finish({error != 0 ? with_error("can't write", error) : "can't write"});
        }
        if (std::ferror(input.get()) != 0) {
            unit.abandon();
            return finish({"unreadable (read error)"});
        }
        if (unit.commit(kept.modified) != rescue::AtomicOutput::Status::ok)
            return finish(commit_failure(errno));
        return finish({});
    }
    default: return finish({"not a camera file"});
    }
}

}  // namespace camera_rescue
