#pragma once
// JPEG files decoded with libjpeg into 8-bit RGBA, top row first.
#include <cstdint>
#include <string>
#include <vector>

struct JpegImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // width * height * 4, rows from the top
};

enum class JpegResult { Ok, Missing, Broken };

// Reads and decodes the file at the host path. A missing, truncated or
// corrupt file gives no image; anything but a regular file is missing.
JpegResult decodeJpegFile(const std::string& path, JpegImage* out);
