// JPEG files of pictures, by libjpeg.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "conversion.hpp"

namespace conversion {
namespace {

struct Escape {
    // Has to stay the first member: libjpeg knows only the address of this manager, and leave
    // casts that address back to the whole Escape to reach `back`.
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void leave(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Escape*>(info->err)->back, 1);
}

void say_nothing(j_common_ptr) {}

// The compression proper; only objects without destructors live between the setjmp and a longjmp
// to it. `*file` and `*size`: libjpeg's block of the whole file (malloc'd), freed by the caller.
bool compress(const std::uint8_t* rgb, int width, int height, int quality, unsigned char** file,
              unsigned long* size) {
    jpeg_compress_struct info{};
    Escape escape{};
    info.err = jpeg_std_error(&escape.manager);
    // libjpeg's own error_exit ends the process; this one must not return either, so it jumps back
    // into compress.
    escape.manager.error_exit = leave;
    escape.manager.output_message = say_nothing;
    // Zero on the direct call, 1 when leave jumps here. It stands before jpeg_create_compress
    // because that call can already raise an error.
    if (setjmp(escape.back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, file, size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Reads in_color_space, so the colour space is set before it; quality, DCT method and coding
    // come after, or the defaults would overwrite them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    while (info.next_scanline < info.image_height) {
        // jpeg_write_scanlines advances next_scanline, which ends the loop: at width 100, row 2
        // starts at byte 600.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + row_bytes * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

bool jpeg_available() { return true; }

// The pixels must hold width x height x 3 bytes, which is not checked here. On false, `out` is
// empty.
bool encode_jpeg(const Converted& converted, int quality, std::vector<std::uint8_t>& out) {
    out.clear();
    const Picture& picture = converted.picture;
    if (picture.width <= 0 || picture.height <= 0 || quality < 1 || quality > 100) return false;
    unsigned char* file = nullptr;
    unsigned long size = 0;
    const bool done = compress(picture.rgb.data(), picture.width, picture.height, quality, &file, &size);
    // libjpeg writes SOI and its 18-byte JFIF segment first: the inserts follow it.
    constexpr std::size_t jfif_end = 2 + 18;
    // Bytes 2 and 3 must be the APP0 marker for the split at byte 20 to fall between segments;
    // otherwise `out` stays empty and the result is false.
    if (done && size > jfif_end && file[2] == 0xFF && file[3] == 0xE0) {
        std::optional<kdc::CameraData> camera = converted.camera;
        // Clears the date in the local copy only, before the inserts are built from it.
        if (camera && converted.date_left_out) camera->taken.clear();
        const std::vector<std::uint8_t> inserts = camera_jpeg_inserts(camera, converted.source);
        out.reserve(size + inserts.size());
        out.insert(out.end(), file, file + jfif_end);
        out.insert(out.end(), inserts.begin(), inserts.end());
        out.insert(out.end(), file + jfif_end, file + size);
    }
    std::free(file);
    return !out.empty();
}

}  // namespace conversion
