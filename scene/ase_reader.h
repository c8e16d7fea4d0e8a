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
//
// No list has a fixed limit: every element takes at least one line of a
// known least length, so a count is refused when the rest of the file could
// not hold it, or when its elements would take more memory than a reader may
// (half the machine's), before anything is allocated. Reading takes time in
// proportion to the file's size.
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

// Reads the model at the game path (backslashes allowed). Texture files are
// tested for existence while the materials are scanned ("Can't find
// texturefile %s"). Raises Error.
AseModel readAseModel(const char* path);

// Only the materials at the head of the model (names and lightmap flags; no
// texture coordinates), read as readAseModel reads them: the look ahead for
// the textures a model will need. Raises Error.
std::vector<Material> readAseMaterials(const char* path);
