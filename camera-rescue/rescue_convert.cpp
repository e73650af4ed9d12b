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

#include "atomic_output.hpp"
#include "conversion.hpp"
#include "jpeg_extract.hpp"
#include "platform.hpp"

namespace camera_rescue {
namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

std::string with_error(const char* what, int error) {
    return std::string(what) + " (" + std::strerror(error) + ")";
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

// The input's modification time, which its picture keeps.
std::optional<timespec> modified_time(std::FILE* input) {
    return rescue::modification_time(input);
}

Outcome write_bytes(const PlanEntry& entry, std::span<const std::uint8_t> bytes,
                    const std::optional<timespec>& modified) {
    rescue::AtomicOutput unit;
    if (unit.open(entry.output, final_name_mode(entry)) != rescue::AtomicOutput::Status::ok)
        return open_failure(entry.output, errno);
    if (std::fwrite(bytes.data(), 1, bytes.size(), unit.file()) != bytes.size()) {
        const int error = errno;
        unit.abandon();
        return {with_error("can't write", error), {}};
    }
    if (unit.commit(modified) != rescue::AtomicOutput::Status::ok) return commit_failure(errno);
    return {};
}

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


// Why a file the walk took for a camera file gives no picture; `length`: the bytes read.
std::string refusal_reason(conversion::CameraKind kind, const conversion::Converted& converted,
                           std::size_t length) {
    if (converted.refusal != conversion::Refusal::wrong_kind) return converted.reason;
    switch (kind) {
    case conversion::CameraKind::dc20:
        return "changed while running (now " + std::to_string(length) + " bytes)";
    case conversion::CameraKind::dc120_uncompressed:
        return "changed while running (no longer an uncompressed DC120 file)";
    case conversion::CameraKind::dc50: return "changed while running (no longer a DC50 file)";
    case conversion::CameraKind::dc40: return "changed while running (no longer a DC40 file)";
    default: return "changed while running (no longer a compressed DC120 file)";
    }
}

}  // namespace

void Converter::convert(PlanEntry& entry, WorkerSpace& space) {
    const auto start = std::chrono::steady_clock::now();
    const auto finish = [&](Outcome outcome) {
        entry.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        entry.result = outcome.reason.empty() ? Result::converted : Result::failed;
        if (!outcome.reason.empty()) entry.incomplete.clear();
        // A converted file's reason: what is wrong with the camera file, and what was replaced.
        std::string converted_reason = entry.note;
        if (entry.replaces_incomplete)
            converted_reason += (converted_reason.empty() ? "" : "; ") +
                                std::string("replaced an incomplete picture");
        entry.reason = outcome.reason.empty() ? std::move(converted_reason) : std::move(outcome.reason);
        entry.unwritable_folder = std::move(outcome.folder);
    };

    File input(rescue::open_regular_input(entry.path));
    if (!input) return finish({with_error("unreadable", errno)});
    const std::optional<timespec> modified = modified_time(input.get());
    if (!options_.out_folder.empty()) {
        const std::filesystem::path folder = rescue::file_path(entry.output).parent_path();
        std::error_code error;
        if (!folder.empty()) std::filesystem::create_directories(folder, error);
        if (error) return finish({"can't write (" + error.message() + ")", {}});
    }

    if (entry.kind == Kind::dc120_jpeg && options_.camera_jpeg) {
        // The camera's own JPEG, with the camera's data as EXIF and the camera file it was made
        // from right after its JFIF segment, copied a block at a time whatever the file's length.
        const std::size_t used = conversion::bytes_used(conversion::CameraKind::dc120_compressed);
        if (!read_up_to(input.get(), used, space.input) || std::fseek(input.get(), 0, SEEK_SET) != 0)
            return finish({"unreadable (read error)"});
        const std::string source =
            conversion::source_text(conversion::CameraKind::dc120_compressed, space.input);
        kdc::KdcHeader header;
        kdc::read_kdc_header(input.get(), header);
        if (std::ferror(input.get()) != 0) return finish({"unreadable (read error)"});
        entry.camera = kdc::read_camera_data(header.bytes);
        if (conversion::dc120_header_kind(header) != conversion::CameraKind::dc120_compressed)
            return finish({"changed while running (no longer a compressed DC120 file)"});
        const std::vector<std::uint8_t> inserts = conversion::camera_jpeg_inserts(
            conversion::camera_data_to_write(conversion::CameraKind::dc120_compressed, entry.camera,
                                             options_.keep_camera_date),
            source);
        rescue::AtomicOutput unit;
        if (unit.open(entry.output, final_name_mode(entry)) != rescue::AtomicOutput::Status::ok)
            return finish(open_failure(entry.output, errno));
        errno = 0;
        if (!morvane::copy_jpeg_stream(input.get(), unit.file(), inserts)) {
            const int error = errno;
            unit.abandon();
            return finish({error != 0 ? with_error("can't write", error) : "can't write"});
        }
        if (std::ferror(input.get()) != 0) {
            unit.abandon();
            return finish({"unreadable (read error)"});
        }
        if (unit.commit(modified) != rescue::AtomicOutput::Status::ok)
            return finish(commit_failure(errno));
        return finish({});
    }

    const conversion::CameraKind kind = conversion_kind(entry.kind);
    if (kind == conversion::CameraKind::none) return finish({"not a camera file"});
    // One byte more than the conversion uses, so that a file grown since the walk shows.
    const std::size_t used = conversion::bytes_used(kind);
    if (!read_up_to(input.get(), used + 1, space.input)) return finish({"unreadable (read error)"});
    // Targa and BMP files straight from the stages; PNG and JPEG from the picture's rows.
    const bool from_rows = options_.png || options_.jpeg;
    const conversion::Converted converted =
        from_rows ? conversion::convert(kind, space.input, settings_, space.conversion)
                  : conversion::convert_to_file(kind, space.input, settings_, space.conversion,
                                                space.output);
    if (kind != conversion::CameraKind::dc20) entry.camera = converted.camera;
    if (!converted.ok()) return finish({refusal_reason(kind, converted, space.input.size())});
    entry.incomplete = converted.incomplete;
    if (options_.jpeg && !conversion::encode_jpeg(converted, options_.quality, space.output))
        return finish({"can't write (JPEG encoding failed)"});
    if (options_.png && !conversion::encode_png(converted, space.output))
        return finish({"can't write (PNG encoding failed)"});
    return finish(write_bytes(entry, space.output, modified));
}

}  // namespace camera_rescue
