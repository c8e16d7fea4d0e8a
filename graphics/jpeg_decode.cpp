#include "graphics/jpeg_decode.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/files.h"

namespace {

struct ErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf escape;
    bool truncated; // the data ended before the picture did
};

void onFatal(j_common_ptr info)
{
    ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(info->err);
    longjmp(trap->escape, 1);
}

void onMessage(j_common_ptr info, int level)
{
    // libjpeg pads a picture whose data ends early (the file cut off, or a
    // marker where picture data should be) with grey and carries on; such a
    // picture is refused. Milder warnings (stray bytes between markers) are
    // let by.
    int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        reinterpret_cast<ErrorTrap*>(info->err)->truncated = true;
    }
}

} // namespace

JpegResult decodeJpegFile(const std::string& path, JpegImage* out)
{
    // Only a regular file opens: a pipe or a device in its place is a missing file.
    FILE* file = openHostFile(path, "rb");
    if (file == nullptr) {
        return JpegResult::Missing;
    }
    // Everything longjmp may skip over is set up before setjmp.
    jpeg_decompress_struct info;
    ErrorTrap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = onFatal;
    trap.manager.emit_message = onMessage;
    trap.truncated = false;
    JpegImage image;
    std::vector<uint8_t> row;
    if (setjmp(trap.escape) != 0) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        return JpegResult::Broken;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
#ifdef JCS_EXTENSIONS
    // libjpeg-turbo writes the RGBA rows itself.
    info.out_color_space = JCS_EXT_RGBA;
    const int components = 4;
#else
    info.out_color_space = JCS_RGB;
    const int components = 3;
#endif
    jpeg_start_decompress(&info);
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    // A header may claim any size; a picture larger than any texture can
    // be is refused before memory is asked for it.
    constexpr int maxSide = 16384;
    if (image.width <= 0 || image.height <= 0 || image.width > maxSide || image.height > maxSide ||
        int64_t(image.width) * image.height > int64_t(8192) * 8192 ||
        info.output_components != components) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        return JpegResult::Broken;
    }
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    if (components == 3) {
        row.resize(static_cast<size_t>(image.width) * 3);
    }
    while (info.output_scanline < info.output_height) {
        size_t y = info.output_scanline;
        uint8_t* target = image.rgba.data() + y * image.width * 4;
        JSAMPROW rows[1] = {components == 4 ? target : row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        if (components == 3) {
            for (int x = image.width - 1; x >= 0; x--) {
                target[x * 4 + 0] = row[x * 3 + 0];
                target[x * 4 + 1] = row[x * 3 + 1];
                target[x * 4 + 2] = row[x * 3 + 2];
                target[x * 4 + 3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    if (trap.truncated) {
        return JpegResult::Broken;
    }
    *out = std::move(image);
    return JpegResult::Ok;
}
