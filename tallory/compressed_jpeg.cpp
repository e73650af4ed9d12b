// The libjpeg decode of a compressed DC120 picture.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "compressed_picture.hpp"

namespace tallory {
namespace {

// libjpeg's error manager with a way back out of the library: libjpeg's own error exit ends
// the process, and its warnings would print.
struct Escape {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void leave(j_common_ptr info) {
    auto* escape = reinterpret_cast<Escape*>(info->err);
    info->err->format_message(info, escape->message);
    std::longjmp(escape->back, 1);
}

// Warnings (level -1) that say nothing about the picture data; every other warning means data
// that libjpeg had to make up, so the decode stops there. Trace messages (level 0 and up) are
// dropped.
void on_message(j_common_ptr info, int level) {
    if (level >= 0) return;
    const int code = info->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC) return;
    leave(info);
}

void say_nothing(j_common_ptr) {}

enum class Result { ok, wrong_shape, progressive, damaged };

// Where decoded rows go: unpacked as the image data of an uncompressed file, or as the sums.
struct RowSink {
    std::uint8_t* image_data = nullptr;
    std::uint16_t* sums = nullptr;
};

// The decode proper. Between the setjmp and a longjmp back to it only objects without
// destructors live here, so that leaving libjpeg by longjmp skips nothing that needs one.
// `width`, `height` and `components` receive the picture's shape, `message` libjpeg's words.
Result decode(const std::uint8_t* jpeg, std::size_t size, RowSink sink, std::uint8_t* work,
              int* width, int* height, int* components, int* rows_done, char* message) {
    jpeg_decompress_struct info{};
    Escape escape{};
    info.err = jpeg_std_error(&escape.manager);
    escape.manager.error_exit = leave;
    escape.manager.emit_message = on_message;
    escape.manager.output_message = say_nothing;
    if (setjmp(escape.back) != 0) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", escape.message);
        jpeg_destroy_decompress(&info);
        return Result::damaged;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    *width = static_cast<int>(info.image_width);
    *height = static_cast<int>(info.image_height);
    *components = info.num_components;
    if (info.image_width != packed_width || info.image_height != packed_height ||
        info.num_components != 3) {
        jpeg_destroy_decompress(&info);
        return Result::wrong_shape;
    }
    // The camera writes sequential JPEG. A progressive stream could hold any number of scans,
    // each a pass over the whole picture.
    if (jpeg_has_multiple_scans(&info)) {
        jpeg_destroy_decompress(&info);
        return Result::progressive;
    }
    info.out_color_space = JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&info);
    JSAMPROW rows[decoded_rows_at_a_time];
    for (int i = 0; i < decoded_rows_at_a_time; ++i) rows[i] = work + i * packed_row_bytes;
    while (info.output_scanline < info.output_height) {
        const int first = static_cast<int>(info.output_scanline);
        const int got = static_cast<int>(jpeg_read_scanlines(&info, rows, decoded_rows_at_a_time));
        if (got == 0) {  // a source in memory never waits for data: nothing more will come
            jpeg_destroy_decompress(&info);
            return Result::damaged;
        }
        for (int i = 0; i < got; ++i) {
            const std::span<const std::uint8_t, packed_row_bytes> row(rows[i], packed_row_bytes);
            if (sink.sums != nullptr)
                unpack_packed_sums(row, first + i, std::span<std::uint16_t>(sink.sums, kdc_image_bytes));
            else
                unpack_packed_row(row, first + i, std::span<std::uint8_t>(sink.image_data, kdc_image_bytes));
        }
        *rows_done = first + got;
    }
    // Reads up to the end-of-image marker: a stream cut short after the last row shows here.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return Result::ok;
}

}  // namespace

bool compressed_decoding_available() { return true; }

namespace {

CompressedDecode decode_into(std::span<const std::uint8_t> jpeg, RowSink sink, std::uint8_t* work) {
    int width = 0, height = 0, components = 0, rows_done = 0;
    char message[JMSG_LENGTH_MAX] = "";
    switch (decode(jpeg.data(), jpeg.size(), sink, work, &width, &height, &components, &rows_done,
                   message)) {
    case Result::ok: return {{}, packed_height};
    case Result::wrong_shape:
        return {std::to_string(width) + " x " + std::to_string(height) + " pixels with " +
                std::to_string(components) + " components, not 848 x 488 with 3"};
    case Result::progressive: return {"a progressive JPEG, not the camera's sequential one"};
    case Result::damaged: break;
    }
    return {message[0] != '\0' ? message : "libjpeg gave up", rows_done};
}

}  // namespace

CompressedDecode decode_compressed(std::span<const std::uint8_t> jpeg,
                                   std::span<std::uint8_t> image_data,
                                   std::span<std::uint8_t> work) {
    if (image_data.size() < kdc_image_bytes || work.size() < compressed_work_bytes)
        return {"work space too small"};
    return decode_into(jpeg, {image_data.data(), nullptr}, work.data());
}

CompressedDecode decode_compressed_sums(std::span<const std::uint8_t> jpeg,
                                        std::span<std::uint16_t> sums,
                                        std::span<std::uint8_t> work) {
    if (sums.size() < kdc_image_bytes || work.size() < compressed_work_bytes)
        return {"work space too small"};
    return decode_into(jpeg, {nullptr, sums.data()}, work.data());
}

}  // namespace tallory
