#pragma once
// A small hand-made scene for match tests: the seventeen objects of the game
// (two figures, hall, ball, three shadows, ten digit models), one material,
// and a vertex buffer with room for the morph region, on the headless device.
//
// Every digit model has two triangles over four corners; digit d's corners sit
// at (d, 0, 0), (d + 1, 1, 0), (d, 2, 0.5 d) and (2 d, 3, 1), so any two
// digits differ in every corner.
#include <cstdint>

#include "app/startup.h"
#include "scene/scene.h"

constexpr int matchSceneDigitFaces = 2;

inline Vec3f matchDigitCorner(int digit, int corner)
{
    const float d = static_cast<float>(digit);
    switch (corner) {
    case 0:
        return Vec3f{d, 0, 0};
    case 1:
        return Vec3f{d + 1, 1, 0};
    case 2:
        return Vec3f{d, 2, 0.5f * d};
    default:
        return Vec3f{2 * d, 3, 1};
    }
}

// The texture coordinates the material gives corner c of digit face f.
inline TexVertex matchDigitTexCorner(int face, int corner)
{
    return TexVertex{0.25f * (face + corner), 0.5f + 0.125f * corner};
}

inline void buildMatchScene(Scene& scene)
{
    Material material;
    material.numTexVertices = 6;
    for (int i = 0; i < 6; i++) {
        material.texVertices.push_back(matchDigitTexCorner(i / 3, i % 3));
    }
    material.numTexFaces = 2;
    material.texFaces.push_back(TexFace{0, 1, 2});
    material.texFaces.push_back(TexFace{3, 4, 5});
    scene.materials.push_back(material);
    scene.materialCount = 1;

    scene.objects.clear();
    scene.totalFaces = 0;
    for (int i = 0; i < 7; i++) {
        SceneObject object;
        object.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        object.normals = object.positions;
        object.faces = {{0, 1, 2, 0}};
        object.numVertices = 3;
        object.numFaces = 1;
        scene.objects.push_back(object);
    }
    for (int d = 0; d < 10; d++) {
        SceneObject digit;
        for (int c = 0; c < 4; c++) {
            digit.positions.push_back(matchDigitCorner(d, c));
            digit.normals.push_back(Vec3f{0, 0, 1});
        }
        digit.faces = {{0, 1, 2, 0}, {2, 1, 3, 0}};
        digit.numVertices = 4;
        digit.numFaces = matchSceneDigitFaces;
        scene.objects.push_back(digit);
    }
    for (const SceneObject& object : scene.objects) {
        scene.totalFaces += object.numFaces;
    }
    scene.objectCount = static_cast<int32_t>(scene.objects.size());
    scene.runObjectCount = 7;
    for (int i = 0; i < 7; i++) {
        scene.runEnds[i][0] = 1; // one face, one run
    }
    const uint32_t vertices = 3 * static_cast<uint32_t>(scene.totalFaces + matchSceneDigitFaces);
    scene.device.createVertexBuffer(vertices * 32, 0, FVF_XYZ_NORMAL_TEX1, D3DPOOL_DEFAULT,
                                    &scene.vertexBuffer);
}

// The game's own seventeen models from data\mesh (the working folder must
// reach the game's data), stood up as the game does it, and the scene made
// ready. Raises Error as addObject and sceneReady do.
inline void loadShippedScene(Scene& scene)
{
    loadGameModels(scene);
    placeGameScene(scene);
}

// A headless match's state on another scene (a window's): every object where
// the match put it, the camera, the digits' places.
inline void copyMatchState(const Scene& from, Scene& to)
{
    for (int i = 0; i < from.objectCount && i < to.objectCount; i++) {
        to.objects[i].world = from.objects[i].world;
    }
    to.camera = from.camera;
    for (int i = 0; i < 4; i++) {
        to.digitWorld[i] = from.digitWorld[i];
    }
}

// The morph region of the scene's vertex buffer (read through a fresh lock).
inline const SceneVertex* matchMorphRegion(Scene& scene)
{
    uint8_t* data = nullptr;
    scene.device.lockVertexBuffer(scene.vertexBuffer, 0, 0, &data, 0);
    scene.device.unlockVertexBuffer(scene.vertexBuffer);
    return reinterpret_cast<const SceneVertex*>(data) + 3 * scene.totalFaces;
}
