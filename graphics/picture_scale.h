// Bilinear scaling of a 32-bit picture on the processor, as a GL texture
// with GL_LINEAR and clamp-to-edge filters it: the output pixel (x, y) samples
// the source at ((x + 0.5) * sw / dw - 0.5, (y + 0.5) * sh / dh - 0.5), with
// 8-bit weights. The four bytes of a pixel are filtered alike, whatever
// their order.
//
// On a software renderer a filtered copy drawn by the driver costs several
// times what this does per pixel (the driver samples every pixel in general
// form); the game scales its off-screen picture here and hands the driver a
// copy it only has to move.
#pragma once

#include <cstdint>
#include <vector>

struct PictureScaler {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int width = 0; // the scaled picture's size
    int height = 0;
    // Per output column: the first of the two source pixels it is made
    // from (never the last pixel, so both lie in the row), and their
    // weights out of 256, four times each (one per byte).
    std::vector<int32_t> column;
    std::vector<uint16_t> firstWeights;
    std::vector<uint16_t> secondWeights;
    std::vector<int32_t> row; // per output row: first source row
    std::vector<uint16_t> rowWeight; // of the row after it, 0 to 255
    // Two source rows scaled across, and which rows they are (-1: none).
    std::vector<uint32_t> across[2];
    int acrossRow[2] = {-1, -1};
};

// Prepares the tables for scaling sourceWidth x sourceHeight to width x
// height (all at least 1); kept until the sizes change.
void preparePictureScaler(PictureScaler* scaler, int sourceWidth, int sourceHeight, int width,
                          int height);

// The source rows that output rows first to first + count - 1 are made from:
// *sourceFirst to *sourceFirst + *sourceCount - 1.
void pictureScalerSourceRows(const PictureScaler& scaler, int first, int count, int* sourceFirst,
                             int* sourceCount);

// Scales output rows first to first + count - 1 into target (rows
// targetStride pixels apart, which may be negative). source holds the
// source rows pictureScalerSourceRows names for them, sourceStride pixels
// apart, starting with the first of them.
void scalePictureRows(PictureScaler* scaler, const uint32_t* source, int sourceStride, int first,
                      int count, uint32_t* target, int targetStride);

// The whole picture: source is sourceWidth x sourceHeight, target width x
// height.
void scalePicture(PictureScaler* scaler, const uint32_t* source, int sourceStride, uint32_t* target,
                  int targetStride);
