// The model side of the scene: loading a model file into the scene (with the
// merge of materials that several files share), and scene completion, which
// copies every triangle into the one vertex buffer the frame is drawn from.
#include "scene/scene.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "platform/files.h"
#include "scene/ase_reader.h"

bool Material::sameAs(const Material& other) const
{
    return std::strcmp(textureName, other.textureName) == 0 && hasLightmap == other.hasLightmap;
}

// Reads the file, then merges its materials with the ones already in the
// scene, creates the textures of those that are new, and appends object and
// materials. Nothing in the scene changes when Error is raised.
void Scene::addObject(const char* path)
{
    AseModel model = readAseModel(path);
    SceneObject& object = model.object;
    if (object.numFaces > INT32_MAX - totalFaces) {
        throw Error::format("%s: too many triangles in the scene", path);
    }

    // Each of the file's materials, in id order, is compared with the
    // materials that were there before this file, first to last; an equal one
    // takes its place, and the file's later materials move down to close the gap.
    const int32_t before = static_cast<int32_t>(materials.size());
    std::vector<int32_t> sceneIndex(model.materials.size());
    std::vector<Material> added;
    for (size_t id = 0; id < model.materials.size(); ++id) {
        int32_t index = -1;
        for (int32_t e = 0; e < before && index < 0; ++e) {
            if (model.materials[id].sameAs(materials[e])) {
                index = e;
            }
        }
        if (index < 0) {
            index = before + static_cast<int32_t>(added.size());
            added.push_back(std::move(model.materials[id]));
        }
        sceneIndex[id] = index;
    }

    // Triangle k takes its texture coordinates from entry k of its material's
    // lists, which after a merge are the earlier file's lists.
    for (int32_t k = 0; k < object.numFaces; ++k) {
        Face& face = object.faces[k];
        face.material = sceneIndex[face.material];
        const Material& material =
            face.material < before ? materials[face.material] : added[face.material - before];
        if (material.numTexFaces <= k) {
            throw Error::format("%s: triangle %d has no texture face in %s", path, k,
                                material.textureName);
        }
    }

    for (Material& material : added) {
        if (device.createTextureFromFile(material.textureName, &material.texture) != D3D_OK) {
            throw Error("Error in CreateTexture(scene)");
        }
        if (material.hasLightmap &&
            device.createTextureFromFile(material.lightmapName, &material.lightmap) != D3D_OK) {
            throw Error("Error in CreateTexture(scene,lightmap)");
        }
    }

    totalFaces += object.numFaces;
    objects.push_back(std::move(object));
    objectCount = static_cast<int32_t>(objects.size());
    for (Material& material : added) {
        materials.push_back(std::move(material));
    }
    materialCount = static_cast<int32_t>(materials.size());
}

void Scene::swapTexture(int32_t object, const char* ownTexture, const char* texturePath)
{
    if (object < 0 || object >= objectCount) {
        throw Error::format("%s: no object %d to draw with it", texturePath, object);
    }
    int32_t material = -1;
    for (const Face& face : objects[object].faces) {
        if (std::strcmp(materials[face.material].textureName, ownTexture) == 0) {
            material = face.material;
            break;
        }
    }
    if (material < 0) {
        throw Error::format("%s: object %d has no material of %s to draw with it", texturePath, object, ownTexture);
    }
    FILE* file = openGameFile(texturePath, "rb");
    if (file == nullptr) {
        throw Error::format("Can't find texturefile %s", texturePath);
    }
    std::fclose(file);
    TextureId texture = 0;
    if (device.createTextureFromFile(texturePath, &texture) != D3D_OK) {
        throw Error("Error in CreateTexture(scene)");
    }
    objects[object].textureSwaps.push_back(SceneObject::TextureSwap{material, texture});
}

TextureId Scene::drawnTexture(int32_t i, int32_t m) const
{
    for (const SceneObject::TextureSwap& swap : objects[i].textureSwaps) {
        if (swap.material == m) {
            return swap.texture;
        }
    }
    return materials[m].texture;
}

namespace {

// Refuses what the run table, the morph region or the digit drawing cannot
// hold: the start-up sequence would otherwise write past runEnds or draw
// digits from the wrong stretch of the vertex buffer.
void checkSceneReady(const Scene& scene, int32_t n)
{
    if (n < 0 || n > Scene::maxRunObjects) {
        throw Error::format("sceneReady(%d): room for runs of %d objects only", n,
                            Scene::maxRunObjects);
    }
    if (n >= scene.objectCount) {
        throw Error::format("sceneReady(%d): %d models loaded, no digit 0 model at index %d", n,
                            scene.objectCount, n);
    }
    const int32_t digitFaces = scene.objects[n].numFaces;
    for (int32_t d = 1; d <= 9 && n + d < scene.objectCount; ++d) {
        if (scene.objects[n + d].numFaces != digitFaces) {
            throw Error::format("sceneReady: digit %d model has %d faces, digit 0 has %d", d,
                                scene.objects[n + d].numFaces, digitFaces);
        }
    }
    uint64_t vertices = 3 * (static_cast<uint64_t>(scene.totalFaces) + digitFaces);
    if (vertices * sizeof(SceneVertex) > UINT32_MAX) {
        throw Error("sceneReady: the scene is too large for one vertex buffer");
    }
}

// Row i of the run table: the exclusive end of every longest stretch of
// triangles that share a material. An object without triangles has no runs.
void fillRuns(const SceneObject& object, int32_t objectIndex, int32_t (&ends)[Scene::maxRuns])
{
    int32_t runs = object.numFaces > 0 ? 1 : 0;
    for (int32_t j = 1; j < object.numFaces; ++j) {
        if (object.faces[j].material != object.faces[j - 1].material) {
            ++runs;
        }
    }
    if (runs > Scene::maxRuns) {
        throw Error::format("sceneReady: model %d has %d material runs, room for %d", objectIndex,
                            runs, Scene::maxRuns);
    }
    int32_t s = 0;
    for (int32_t r = 0; r < runs; ++r) {
        int32_t material = object.faces[s].material;
        while (s < object.numFaces && object.faces[s].material == material) {
            ++s;
        }
        ends[r] = s;
    }
}

// Translation(x, 115, -50), then Scaling(0.4) and RotationX(-pi/2) multiplied
// on from the left: the digit is turned, shrunk, then moved into its place.
Matrix digitPlace(float x)
{
    Matrix place = matrixIdentity();
    place = matrixTranslation(x, 115.0f, -50.0f);
    Matrix scaling = matrixScaling(0.4f, 0.4f, 0.4f);
    matrixMultiply(&place, &scaling, &place);
    Matrix rotation = matrixRotationX(-1.5707964f);
    matrixMultiply(&place, &rotation, &place);
    return place;
}

} // namespace

void Scene::sceneReady(int32_t n)
{
    checkSceneReady(*this, n);

    device.clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    runObjectCount = n;
    for (int32_t i = 0; i < n; ++i) {
        fillRuns(objects[i], i, runEnds[i]);
    }
    findRoomShell();

    const uint32_t vertexCount = 3u * static_cast<uint32_t>(totalFaces + objects[n].numFaces);
    const uint32_t length = vertexCount * static_cast<uint32_t>(sizeof(SceneVertex));
    if (device.createVertexBuffer(length, 0, FVF_XYZ_NORMAL_TEX1, D3DPOOL_DEFAULT, &vertexBuffer) !=
        D3D_OK) {
        throw Error("Error in creating vertex buffer!");
    }
    uint8_t* data = nullptr;
    if (device.lockVertexBuffer(vertexBuffer, 0, 0, &data, 0) != D3D_OK || data == nullptr) {
        throw Error("Error in locking VertexBuffer!");
    }

    // Three vertices per triangle, objects in load order; the morph region
    // after them is left for the point display to write.
    SceneVertex* out = reinterpret_cast<SceneVertex*>(data);
    for (const SceneObject& object : objects) {
        for (int32_t k = 0; k < object.numFaces; ++k) {
            const Face& face = object.faces[k];
            const Material& material = materials[face.material];
            const TexFace& texFace = material.texFaces[k];
            const int32_t corners[3] = {face.a, face.b, face.c};
            const int32_t texCorners[3] = {texFace.a, texFace.b, texFace.c};
            for (int c = 0; c < 3; ++c) {
                const Vec3f& p = object.positions[corners[c]];
                const Vec3f& normal = object.normals[corners[c]];
                const TexVertex& t = material.texVertices[texCorners[c]];
                *out++ = SceneVertex{p.x, p.y, p.z, normal.x, normal.y, normal.z, t.u, t.v};
            }
        }
    }

    const float placeX[4] = {-85.0f, -62.0f, 62.0f, 85.0f};
    for (int place = 0; place < 4; ++place) {
        digitWorld[place] = digitPlace(placeX[place]);
    }
    device.unlockVertexBuffer(vertexBuffer);
}
