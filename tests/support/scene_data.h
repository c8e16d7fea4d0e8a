#pragma once
// Test data for the scene and model tests: a temporary working folder with
// data/mesh and data/texture, stand-in JPEG textures, and model files written
// from a short description in the exporter's layout.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/gfx_jpeg.h"

#include "scene/scene.h"

// Writes a width x height JPEG of one colour.
inline void sceneWriteJpeg(const std::string& path, int width, int height, unsigned char r,
                           unsigned char g, unsigned char b)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t at = 0; at < rgb.size(); at += 3) {
        rgb[at + 0] = r;
        rgb[at + 1] = g;
        rgb[at + 2] = b;
    }
    if (!gfxWriteJpeg(path, width, height, rgb, 95)) {
        throw std::runtime_error("cannot write " + path);
    }
}

inline void sceneWriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

inline std::string sceneReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder under /tmp that becomes the working folder, with the game's
// data/mesh and data/texture; the old working folder comes back, and the
// folder goes, at the end of the scope.
class SceneDataFolder {
public:
    SceneDataFolder()
    {
        char pattern[] = "/tmp/kalvoro-scene-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::create_directories(root / "data" / "mesh");
        std::filesystem::create_directories(root / "data" / "texture");
        std::filesystem::current_path(root);
    }
    ~SceneDataFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
        std::filesystem::remove_all(root, ignored);
    }
    SceneDataFolder(const SceneDataFolder&) = delete;
    SceneDataFolder& operator=(const SceneDataFolder&) = delete;

    // A stand-in texture data/texture/<name> (a small JPEG of one colour,
    // whatever the name's extension).
    void texture(const std::string& name, unsigned char r = 200, unsigned char g = 200,
                 unsigned char b = 200) const
    {
        sceneWriteJpeg((root / "data" / "texture" / name).string(), 8, 8, r, g, b);
    }
    // Writes data/mesh/<name> and returns its game path "data\mesh\<name>".
    std::string mesh(const std::string& name, const std::string& text) const
    {
        sceneWriteFile((root / "data" / "mesh" / name).string(), text);
        return "data\\mesh\\" + name;
    }

    std::filesystem::path root;
    std::filesystem::path previous;
};

#ifdef KALVORO_SOURCE_DIR
inline std::string sceneFixturePath(const std::string& name)
{
    return std::string(KALVORO_SOURCE_DIR) + "/tests/fixtures/ase/" + name;
}
#endif

// A model file described by its parts and written in the exporter's layout:
// a material list with one "*BITMAP " line per material, one mesh, one
// texture-coordinate block per material (by default: per vertex, x / 10 and
// y / 10 times the block number plus one, one texture face per triangle with
// the triangle's corners), then three vertex-normal lines per triangle.
struct AseText {
    struct Tri {
        int a, b, c, material;
    };
    struct Block {
        std::vector<std::pair<float, float>> texVertices;
        std::vector<std::vector<int>> texFaces;
    };
    struct Normal {
        int vertex;
        float x, y, z;
    };

    std::vector<std::string> bitmaps; // the text between the quotes
    std::vector<std::vector<float>> vertices;
    std::vector<Tri> faces;
    std::vector<Block> blocks;   // empty: the default blocks
    std::vector<Normal> normals; // empty: each triangle's corners, normal (0, 0, -1)
    std::string lineEnd = "\n";

    Block defaultBlock(int m) const
    {
        Block block;
        for (const std::vector<float>& v : vertices) {
            block.texVertices.push_back({v[0] / 10.0f * (m + 1), v[1] / 10.0f * (m + 1)});
        }
        for (const Tri& f : faces) {
            block.texFaces.push_back({f.a, f.b, f.c});
        }
        return block;
    }

    std::string text() const
    {
        std::ostringstream out;
        auto line = [&](const std::string& s) { out << s << lineEnd; };
        line("*3DSMAX_ASCIIEXPORT\t200");
        line("*MATERIAL_LIST {");
        line("\t*MATERIAL_COUNT " + std::to_string(bitmaps.size()));
        for (size_t i = 0; i < bitmaps.size(); ++i) {
            line("\t*MATERIAL " + std::to_string(i) + " {");
            line("\t\t*MATERIAL_AMBIENT 0.5882\t0.5882\t0.5882");
            line("\t\t*MATERIAL_DIFFUSE 0.5882\t0.5882\t0.5882");
            line("\t\t*MATERIAL_SPECULAR 0.9000\t0.9000\t0.9000");
            line("\t\t*MATERIAL_TRANSPARENCY 0.0000");
            line("\t\t*MAP_DIFFUSE {");
            line("\t\t\t*BITMAP \"" + bitmaps[i] + "\"");
            line("\t\t\t*BITMAP_FILTER Pyramidal");
            line("\t\t}");
            line("\t}");
        }
        if (bitmaps.empty()) {
            line("\t*MATERIAL 0 {");
            line("\t\t*MATERIAL_AMBIENT 0.5882\t0.5882\t0.5882");
            line("\t\t*MATERIAL_DIFFUSE 0.5882\t0.5882\t0.5882");
            line("\t\t*MATERIAL_SPECULAR 0.9000\t0.9000\t0.9000");
            line("\t\t*MATERIAL_TRANSPARENCY 0.0000");
            line("\t}");
        }
        line("}");
        line("*GEOMOBJECT {");
        line("\t*MESH {");
        line("\t\t*MESH_NUMVERTEX " + std::to_string(vertices.size()));
        line("\t\t*MESH_NUMFACES " + std::to_string(faces.size()));
        line("\t\t*MESH_VERTEX_LIST {");
        for (size_t i = 0; i < vertices.size(); ++i) {
            char text[160];
            std::snprintf(text, sizeof text, "\t\t\t*MESH_VERTEX %4zu\t%.4f\t%.4f\t%.4f", i,
                          vertices[i][0], vertices[i][1], vertices[i][2]);
            line(text);
        }
        line("\t\t}");
        line("\t\t*MESH_FACE_LIST {");
        for (size_t i = 0; i < faces.size(); ++i) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "\t\t\t*MESH_FACE %4zu:    A: %4d B: %4d C: %4d AB:    1 BC:    1 CA:    0"
                          "\t *MESH_SMOOTHING 1 \t*MESH_MTLID %d",
                          i, faces[i].a, faces[i].b, faces[i].c, faces[i].material);
            line(text);
        }
        line("\t\t}");
        for (size_t m = 0; m < bitmaps.size(); ++m) {
            Block block = m < blocks.size() ? blocks[m] : defaultBlock(static_cast<int>(m));
            if (m > 0) {
                line("\t\t*MESH_MAPPINGCHANNEL " + std::to_string(m + 1) + " {");
            }
            line("\t\t*MESH_NUMTVERTEX " + std::to_string(block.texVertices.size()));
            line("\t\t*MESH_TVERTLIST {");
            for (size_t i = 0; i < block.texVertices.size(); ++i) {
                char text[120];
                std::snprintf(text, sizeof text, "\t\t\t*MESH_TVERT %zu\t%.4f\t%.4f\t0.0000", i,
                              block.texVertices[i].first, block.texVertices[i].second);
                line(text);
            }
            line("\t\t}");
            line("\t\t*MESH_NUMTVFACES " + std::to_string(block.texFaces.size()));
            line("\t\t*MESH_TFACELIST {");
            for (size_t i = 0; i < block.texFaces.size(); ++i) {
                char text[120];
                std::snprintf(text, sizeof text, "\t\t\t*MESH_TFACE %zu\t%d\t%d\t%d", i,
                              block.texFaces[i][0], block.texFaces[i][1], block.texFaces[i][2]);
                line(text);
            }
            line("\t\t}");
            if (m > 0) {
                line("\t\t}");
            }
        }
        line("\t\t*MESH_NORMALS {");
        std::vector<Normal> list = normals;
        if (list.empty()) {
            for (const Tri& f : faces) {
                for (int corner : {f.a, f.b, f.c}) {
                    list.push_back({corner, 0.0f, 0.0f, -1.0f});
                }
            }
        }
        for (size_t i = 0; i < list.size(); ++i) {
            char text[160];
            if (i % 3 == 0) {
                std::snprintf(text, sizeof text, "\t\t\t*MESH_FACENORMAL %zu\t0.0000\t0.0000\t-1.0000",
                              i / 3);
                line(text);
            }
            std::snprintf(text, sizeof text, "\t\t\t\t*MESH_VERTEXNORMAL %d\t%.4f\t%.4f\t%.4f",
                          list[i].vertex, list[i].x, list[i].y, list[i].z);
            line(text);
        }
        line("\t\t}");
        line("\t}");
        line("}");
        return out.str();
    }
};

// A triangle model with one bitmap: vertices (0,0,0), (10,0,0), (0,10,0).
inline AseText sceneTriangleModel(const std::string& bitmap)
{
    AseText model;
    model.bitmaps = {bitmap};
    model.vertices = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    model.faces = {{0, 1, 2, 0}};
    return model;
}

// Replaces the first occurrence of from in text by to (the test's mutation of a good file).
inline std::string sceneReplace(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    if (at == std::string::npos) {
        throw std::runtime_error("no '" + from + "' in the model text");
    }
    return text.replace(at, from.size(), to);
}

#ifdef KALVORO_SOURCE_DIR
// The small scene of fixtures the scene-completion and drawing tests share:
// 0 the A A B B A strip (red, green), 1 the quad (blue), 2 the strip again,
// 3 .. 12 the digit model ten times (digits). Textures are made in folder.
inline void sceneLoadFixtureScene(Scene& scene, const SceneDataFolder& folder)
{
    folder.texture("red.jpg", 255, 0, 0);
    folder.texture("green.jpg", 0, 255, 0);
    folder.texture("blue.jpg", 0, 0, 255);
    folder.texture("digits.jpg", 255, 255, 0);
    std::string strip = folder.mesh("strip.ase", sceneReadFile(sceneFixturePath("runs_aabba.ase")));
    std::string quad = folder.mesh("quad.ase", sceneReadFile(sceneFixturePath("quad_crlf.ase")));
    std::string digit = folder.mesh("digit.ase", sceneReadFile(sceneFixturePath("digit.ase")));
    scene.addObject(strip.c_str());
    scene.addObject(quad.c_str());
    scene.addObject(strip.c_str());
    for (int d = 0; d < 10; ++d) {
        scene.addObject(digit.c_str());
    }
}
#endif
