#pragma once
// Test pictures for the application tests: writes a JPEG file whose pixel
// colours come from a function of the pixel's position.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/gfx_jpeg.h"

struct AppRgb {
    unsigned char r, g, b;
};

inline bool appWriteJpeg(const std::string& path, int width, int height,
                         const std::function<AppRgb(int x, int y)>& colourAt)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            AppRgb c = colourAt(x, y);
            size_t at = (static_cast<size_t>(y) * width + x) * 3;
            rgb[at + 0] = c.r;
            rgb[at + 1] = c.g;
            rgb[at + 2] = c.b;
        }
    }
    return gfxWriteJpeg(path, width, height, rgb, 95);
}
