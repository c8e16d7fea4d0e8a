// Model textures (filled in with the models).
#include "assetgen.h"

void writeTextures(const std::string&) {}
