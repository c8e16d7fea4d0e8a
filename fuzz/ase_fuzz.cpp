// Feeds arbitrary bytes to the model reader as data\mesh\fuzz.ase, in a
// working folder whose data\texture holds stand-ins for the fixtures' and the
// shipped models' textures. A file that loads is loaded a second time (the
// merge of equal materials), completed and drawn on a headless scene; every
// index that completion and drawing follow must lie inside its list.
//
// Seeds: tests/fixtures/ase and data/mesh.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "scene/scene.h"
#include "tests/support/scene_data.h"

namespace {

// The repository, from this file's own path (fuzz/ase_fuzz.cpp).
std::filesystem::path sourceFolder()
{
    return std::filesystem::path(__FILE__).parent_path().parent_path();
}

SceneDataFolder& dataFolder()
{
    static SceneDataFolder folder;
    static bool made = false;
    if (!made) {
        made = true;
        for (const char* name : {"red.jpg", "green.jpg", "blue.jpg", "digits.jpg", "redlm.jpg",
                                 "floor.jpg", "floorlm.jpg", "ceilinglight1.tga"}) {
            folder.texture(name);
        }
        // Stand-ins for whatever the shipped models name.
        std::error_code error;
        std::filesystem::path shipped = sourceFolder() / "data" / "texture";
        for (const auto& entry : std::filesystem::directory_iterator(shipped, error)) {
            if (entry.is_regular_file()) {
                folder.texture(entry.path().filename().string());
            }
        }
        // libFuzzer reads its corpus and writes its findings relative to the
        // folder it was started in: stay there between inputs.
        std::filesystem::current_path(folder.previous);
    }
    return folder;
}

// In the data folder for one input.
class InDataFolder {
public:
    explicit InDataFolder(const SceneDataFolder& folder) : folder(folder)
    {
        std::filesystem::current_path(folder.root);
    }
    ~InDataFolder() { std::filesystem::current_path(folder.previous); }
    InDataFolder(const InDataFolder&) = delete;
    InDataFolder& operator=(const InDataFolder&) = delete;

private:
    const SceneDataFolder& folder;
};

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

void checkInBounds(const Scene& scene)
{
    for (const SceneObject& object : scene.objects) {
        check(object.positions.size() == static_cast<size_t>(object.numVertices));
        check(object.normals.size() == static_cast<size_t>(object.numVertices));
        check(object.faces.size() == static_cast<size_t>(object.numFaces));
        for (int k = 0; k < object.numFaces; ++k) {
            const Face& face = object.faces[k];
            check(face.a >= 0 && face.a < object.numVertices);
            check(face.b >= 0 && face.b < object.numVertices);
            check(face.c >= 0 && face.c < object.numVertices);
            check(face.material >= 0 && face.material < scene.materialCount);
            const Material& material = scene.materials[face.material];
            check(material.numTexFaces > k);
            const TexFace& t = material.texFaces[k];
            check(t.a >= 0 && t.a < material.numTexVertices);
            check(t.b >= 0 && t.b < material.numTexVertices);
            check(t.c >= 0 && t.c < material.numTexVertices);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SceneDataFolder& folder = dataFolder();
    InDataFolder inside(folder);
    std::string path = folder.mesh("fuzz.ase", std::string(reinterpret_cast<const char*>(data), size));
    Scene scene(nullptr, 800, 600);
    try {
        scene.addObject(path.c_str());
        scene.addObject(path.c_str());
    } catch (const Error& error) {
        check(error.message[sizeof error.message - 1] == '\0');
        return 0;
    }
    check(scene.objectCount == 2);
    checkInBounds(scene);
    try {
        scene.sceneReady(1);
    } catch (const Error&) {
        return 0; // more runs than the table holds
    }
    scene.drawFrame(12, 7, 0);
    scene.drawFrame(3, 15, -1);
    return 0;
}
