#pragma once
// A texture read from its JPEG file (or its grey picture, for a ".pgm"
// path), with the smaller levels of its mipmap chain worked out on the
// processor: drivers that make the chain themselves
// (Mesa's software renderer) spend tens of milliseconds the first time.
#include <string>
#include <vector>

#include "graphics/jpeg_decode.h"

struct TextureFile {
    JpegResult result = JpegResult::Missing;
    // Level 0 is the picture itself; each further level halves both sides
    // (down to 1) until a 1 x 1 level. Only level 0 when mipmaps aren't wanted.
    std::vector<JpegImage> levels;
};

// Decodes the file at the host path; with mipmaps, adds the whole chain.
TextureFile readTextureFile(const std::string& hostPath, bool mipmaps);

// The next level of the chain: each texel the average of the (up to) 2 x 2
// texels it covers, so a side of odd length keeps its last row or column.
JpegImage halveImage(const JpegImage& image);

// The image at 16 bits a texel (5 red, 6 green, 5 blue bits, red highest),
// with an ordered 4 x 4 dither so that gentle gradients don't band.
std::vector<uint16_t> toRgb565(const JpegImage& image);

// Start-up reads its textures ahead on worker threads while the window opens
// and the models load. A file asked for here is decoded in the background;
// takeTextureFile then hands over the result (waiting for it if need be) as
// if it had been read at that moment. Files are read in the order asked; a
// file asked for a second time is read once.
void prefetchTextureFile(const std::string& hostPath, bool mipmaps);
// True with the prefetched file, which is forgotten; false when the file was
// never asked for (or already taken) with the same mipmap choice.
bool takeTextureFile(const std::string& hostPath, bool mipmaps, TextureFile* out);
