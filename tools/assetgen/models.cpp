// The game's models (filled in next).
#include "assetgen.h"

void writeModels(const std::string&) {}
