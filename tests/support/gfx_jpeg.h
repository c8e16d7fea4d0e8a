#pragma once
// Writes small JPEG pictures for tests, with libjpeg.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

// rgb: width * height * 3 bytes, top row first. Returns false when the file
// can't be written.
inline bool gfxWriteJpeg(const std::string& path, int width, int height,
                         const std::vector<uint8_t>& rgb, int quality = 100)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // No chroma subsampling, so sharp colour edges stay where they are.
    for (int i = 0; i < info.num_components; i++) {
        info.comp_info[i].h_samp_factor = 1;
        info.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(info.next_scanline) * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

// A picture in four quadrants of flat colour: top-left, top-right,
// bottom-left, bottom-right, each {r, g, b}.
inline std::vector<uint8_t> gfxQuadrants(int width, int height, const uint8_t colours[4][3])
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int q = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = colours[q][0];
            p[1] = colours[q][1];
            p[2] = colours[q][2];
        }
    }
    return rgb;
}
