#pragma once
// The model file reader: one forward pass over an ASCII scene export file,
// keyword by keyword, with one fixed line buffer. It takes the small subset
// the game's models use: the bitmap materials, one mesh with its vertex
// positions, triangles and material ids, one texture-coordinate block per
// material and the vertex normals. Braces and nesting are not interpreted.
//
// A model file is outside input: every fault that could make later code read
// out of bounds (an index out of range, a count that cannot be there, a file
// that ends early, an over-long line) raises Error naming the file and the
// fault, cut to the 99 characters an Error holds.
#include <vector>

#include "scene/scene.h"

// One model file as read, before it joins the scene: the object, whose
// triangles name the file's own material ids (0, 1, ... in the order of its
// "*BITMAP " lines), and those materials with names, lightmap flag and texture
// coordinates, but no textures yet.
struct AseModel {
    SceneObject object;
    std::vector<Material> materials;
};

// Largest count the reader accepts for any list; larger ones are refused
// before anything is allocated.
constexpr long long aseMaxCount = 1000000;

// Reads the model at the game path (backslashes allowed). Texture files are
// tested for existence while the materials are scanned ("Can't find
// texturefile %s"). Raises Error.
AseModel readAseModel(const char* path);
