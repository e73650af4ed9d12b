/*
 * Turns rows of pixels into a JPEG held in memory and back again through libjpeg. Both directions
 * set up a libjpeg object, choose its options, move one row at a time and then destroy the object.
 * They differ in how they fail: encode keeps libjpeg's standard handler, which exits the process,
 * while decode jumps out of the library and hands the message back in Decoded::error.
 */
#include "jpeg_codec.hpp"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace jpeg_codec {
namespace {

// libjpeg's error manager with a way back out of the library when it gives up.
struct ErrorEscape {
    // Must stay the first member: libjpeg knows just this part, and escape_on_error casts its
    // address back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

void escape_on_error(j_common_ptr info) {
    auto* error = reinterpret_cast<ErrorEscape*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->escape, 1);
}

}  // namespace

Bytes encode(const std::uint8_t* pixels, int width, int height, int components,
             const EncodeOptions& options) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer with malloc and enlarges it as needed, hence the copy
    // into Bytes and the free at the end.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Reads in_color_space, so that is set before, and overwrites the other parameters, so the
    // options are applied after it.
    jpeg_set_defaults(&info);
    if (!options.jfif_header) info.write_JFIF_header = FALSE;
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.progressive) jpeg_simple_progression(&info);
    if (options.chroma_422 && components == 3) {
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels) + info.next_scanline * stride;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

Decoded decode(const Bytes& jpeg, bool as_rgb) {
    Decoded d;
    jpeg_decompress_struct info{};
    ErrorEscape error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = escape_on_error;
    // Errors in any later call land here. The zeroed info makes the destroy harmless even when the
    // create call itself failed.
    if (setjmp(error.escape)) {
        d.error = error.message;
        jpeg_destroy_decompress(&info);
        return d;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Has to follow jpeg_read_header, which picks the default output colour space.
    if (as_rgb) info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    d.width = static_cast<int>(info.output_width);
    d.height = static_cast<int>(info.output_height);
    d.components = info.output_components;
    const std::size_t stride = static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.components);
    d.pixels.resize(stride * static_cast<std::size_t>(d.height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = d.pixels.data() + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    d.warnings = static_cast<int>(error.manager.num_warnings);
    jpeg_destroy_decompress(&info);
    return d;
}

}  // namespace jpeg_codec
