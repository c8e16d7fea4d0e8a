#pragma once
// Grey pictures (binary PGM, "P5", 8 bits) read as coverage: every texel
// white, its alpha the grey level. The font picture is one; the game's other
// pictures are JPEG files.
#include <string>

#include "graphics/jpeg_decode.h"

// True when the path names a grey picture (ends in ".pgm").
bool isGreyPicturePath(const std::string& path);

// Reads the file at the host path. A missing file gives Missing; a file that
// is not an 8-bit binary PGM of 1 to 4096 texels a side, or is cut short,
// gives Broken and no image (and nothing is allocated for a picture the file
// does not hold).
JpegResult decodeGreyPicture(const std::string& path, JpegImage* out);
