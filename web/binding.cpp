// The page's WebAssembly module: the conversion library, and camera-rescue's names and texts, for
// the page's workers. Each worker has its own module instance and so its own Workspace; nothing
// here is shared between instances.
//
//   const rescue = new Module.Rescue();
//   rescue.identityBytes(name)              how many first bytes identify() needs
//   rescue.identify(name, length, head)     {kind, verdict, reason, camera, usedBytes}
//   rescue.convert(name, bytes, words, cameraJpeg, classic, jpegQuality)
//       {status, reason, kind, width, height, bytes (a view of the module's memory, valid until
//        the next call), crc32, camera, thumbnail (RGBA, a view like bytes, or null),
//        thumbnailWidth, thumbnailHeight, incomplete}; the picture as PNG, or with jpegQuality 1
//        to 100 as JPEG of that quality (camera-rescue's --format jpeg --quality N)
//   rescue.warmUp()                         converts a made-up DC20 picture; true when it did
//   Module.dc20WordsError(words)            "" or why the --dc20 words are refused

#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <libdeflate.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "conversion.hpp"
#include "rescue_options.hpp"
#include "rescue_plan.hpp"
#include "rescue_texts.hpp"

namespace {

using emscripten::val;

using camera_rescue::plan_kind;

camera_rescue::Result plan_result(conversion::Verdict verdict) {
    switch (verdict) {
    case conversion::Verdict::convert: return camera_rescue::Result::to_convert;
    case conversion::Verdict::not_camera: return camera_rescue::Result::not_camera;
    case conversion::Verdict::unknown_length: return camera_rescue::Result::unknown_length;
    case conversion::Verdict::other_camera: return camera_rescue::Result::other_camera;
    case conversion::Verdict::too_long: return camera_rescue::Result::failed;
    }
    return camera_rescue::Result::not_camera;
}

std::string text(std::string_view view) { return std::string(view); }

// The camera data as camera-rescue's report shows it: the seven texts, and the CSV fields of its
// report; null without data.
val camera_value(const std::optional<kdc::CameraData>& data, conversion::CameraKind kind) {
    if (!data) return val::null();
    const camera_rescue::CameraTexts t = camera_rescue::camera_texts(*data, kind);
    val camera = val::object();
    camera.set("camera", t.camera);
    camera.set("taken", t.taken);
    camera.set("exposure", t.exposure);
    camera.set("aperture", t.aperture);
    camera.set("focalLength", t.focal_length);
    camera.set("flash", t.flash);
    camera.set("frameNumber", t.frame_number);
    camera.set("make", data->make);
    camera.set("model", data->model);
    camera.set("pictureWidth", data->picture_width);
    camera.set("pictureHeight", data->picture_height);
    camera.set("csv", camera_rescue::camera_fields(data, kind));
    return camera;
}

std::vector<std::uint8_t> bytes_of(const val& array) {
    return emscripten::convertJSArrayToNumberVector<std::uint8_t>(array);
}

class Rescue {
public:
    int identityBytes(const std::string& name) const {
        return static_cast<int>(conversion::identity_bytes(name));
    }

    val identify(const std::string& name, double length, const val& head) const {
        const std::vector<std::uint8_t> bytes = bytes_of(head);
        conversion::Identity identity =
            conversion::identify(name, static_cast<std::uint64_t>(length), bytes);
        val out = val::object();
        out.set("kind", text(camera_rescue::kind_name(plan_kind(identity.kind))));
        out.set("verdict", text(camera_rescue::result_name(plan_result(identity.verdict))));
        out.set("convert", identity.verdict == conversion::Verdict::convert);
        out.set("reason", identity.reason);
        out.set("camera", camera_value(identity.camera, identity.kind));
        out.set("usedBytes", static_cast<double>(conversion::bytes_used(identity.kind)));
        return out;
    }

    // `bytes`: the file's first bytes_used(kind) + 1 bytes, as camera-rescue reads them; for the
    // camera's JPEG the whole file, which identify() has found no longer than that.
    val convert(const std::string& name, const val& bytes, const std::string& dc20_words,
                bool camera_jpeg, bool classic, int jpeg_quality) {
        input_ = bytes_of(bytes);
        const conversion::Identity identity = conversion::identify(name, input_.size(), input_);
        val out = val::object();
        out.set("kind", text(camera_rescue::kind_name(plan_kind(identity.kind))));
        out.set("camera", camera_value(identity.camera, identity.kind));
        out.set("width", 0);
        out.set("height", 0);
        out.set("crc32", 0);
        out.set("bytes", val::null());
        out.set("thumbnail", val::null());
        out.set("thumbnailWidth", 0);
        out.set("thumbnailHeight", 0);
        out.set("incomplete", std::string());
        const auto fail = [&out](const std::string& reason) {
            out.set("status", text(camera_rescue::result_name(camera_rescue::Result::failed)));
            out.set("reason", reason);
            return out;
        };
        if (identity.verdict != conversion::Verdict::convert) {
            // The file changed between the page's two reads, or is no camera file at all.
            out.set("status", text(camera_rescue::result_name(plan_result(identity.verdict))));
            out.set("reason", identity.reason);
            return out;
        }
        const bool whole = identity.kind == conversion::CameraKind::dc120_compressed && camera_jpeg;
        if (whole) {
            if (!conversion::camera_jpeg(input_, output_)) return fail("not a compressed DC120 file");
        } else {
            conversion::Settings settings;
            if (classic) settings.dc120 = conversion::Dc120Picture::classic;
            if (std::optional<std::string> error = camera_rescue::apply_dc20_words(dc20_words, settings.dc20))
                return fail(*error);
            std::span<const std::uint8_t> file = input_;
            const std::size_t used = conversion::bytes_used(identity.kind);
            if (identity.kind == conversion::CameraKind::dc120_uncompressed && file.size() > used)
                file = file.first(used);  // tallory reads no further either
            const conversion::Converted converted =
                conversion::convert(identity.kind, file, settings, space_);
            if (identity.kind != conversion::CameraKind::dc20)
                out.set("camera", camera_value(converted.camera, identity.kind));
            if (!converted.ok()) return fail(converted.reason);
            if (jpeg_quality != 0 ? !conversion::encode_jpeg(converted, jpeg_quality, output_)
                                  : !conversion::encode_png(converted, output_))
                return fail(jpeg_quality != 0 ? "can't write (JPEG encoding failed)"
                                              : "can't write (PNG encoding failed)");
            out.set("incomplete", converted.incomplete);
            out.set("width", converted.picture.width);
            out.set("height", converted.picture.height);
            // For the page's grid: drawn as it is, without making and decoding a picture file.
            const conversion::ThumbnailSize size = conversion::thumbnail(
                converted.picture, thumbnail_width, thumbnail_height, thumbnail_);
            if (size.width > 0) {
                out.set("thumbnail", val(emscripten::typed_memory_view(thumbnail_.size(), thumbnail_.data())));
                out.set("thumbnailWidth", size.width);
                out.set("thumbnailHeight", size.height);
            }
        }
        out.set("status", text(camera_rescue::result_name(camera_rescue::Result::converted)));
        // What is wrong with the camera file converted all the same, as camera-rescue's report.
        out.set("reason", identity.reason);
        out.set("bytes", val(emscripten::typed_memory_view(output_.size(), output_.data())));
        // For the ZIP; a PNG's from its chunks' CRCs, without reading the picture again.
        out.set("crc32", whole || jpeg_quality != 0 ? libdeflate_crc32(0, output_.data(), output_.size())
                                                    : conversion::png_file_crc(output_));
        return out;
    }

    // A made-up full-width DC20 file (a gradient with some noise) through every step of
    // convert(): the browser first runs a module's code with its quick compiler and compiles the
    // code that runs long with its optimising one, so a page that warms up while its user
    // chooses files converts the first real files at full speed.
    bool warmUp() {
        std::vector<std::uint8_t> file(conversion::dc20_layouts[1].file_bytes);
        std::uint32_t noise = 1;
        for (std::size_t i = 0; i < file.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            file[i] = static_cast<std::uint8_t>((i / 512) / 2 + (i % 512) / 8 + (noise >> 28));
        }
        const conversion::Converted converted =
            conversion::convert(conversion::CameraKind::dc20, file, conversion::Settings{}, space_);
        if (!converted.ok() || !conversion::encode_png(converted, output_)) return false;
        conversion::png_file_crc(output_);
        return conversion::thumbnail(converted.picture, thumbnail_width, thumbnail_height,
                                     thumbnail_).width > 0;
    }

private:
    static constexpr int thumbnail_width = 240, thumbnail_height = 180;
    conversion::Workspace space_;
    std::vector<std::uint8_t> input_, output_, thumbnail_;
};

std::string dc20_words_error(const std::string& words) {
    pelgrane::ConversionSettings settings;
    return camera_rescue::apply_dc20_words(words, settings).value_or(std::string());
}

bool compressed_decoding() { return conversion::compressed_decoding_available(); }

}  // namespace

EMSCRIPTEN_BINDINGS(camera_rescue_web) {
    emscripten::class_<Rescue>("Rescue")
        .constructor<>()
        .function("identityBytes", &Rescue::identityBytes)
        .function("identify", &Rescue::identify)
        .function("convert", &Rescue::convert)
        .function("warmUp", &Rescue::warmUp);
    emscripten::function("dc20WordsError", &dc20_words_error);
    emscripten::function("compressedDecoding", &compressed_decoding);
    emscripten::function("pngAvailable", &conversion::png_available);
}
