#pragma once
// A headless match for the tests and tools of the computer opponent: a Scene
// without a window holding seventeen small models built in memory (the digit
// models all of one face count, as the point display needs), the injected
// keyboard that nobody presses, and the real Game.
//
// The Game reads "cpu.cfg" and "serves.bri" from the working folder when it
// is constructed, so choose the folder first.
#include <cstring>

#include "game/game.h"
#include "input/keyboard.h"
#include "platform/clock.h"
#include "scene/scene.h"

// Fills an empty scene with objects 0 .. 16 (figures, hall, ball, shadows,
// digits 0 .. 9) of two triangles each, sharing one material, and completes it.
inline bool cpuBuildScene(Scene& scene)
{
    constexpr int facesPerModel = 2;
    Material material;
    std::strcpy(material.textureName, "data\\texture\\none.jpg");
    material.numTexVertices = 3;
    material.texVertices = {{0, 0}, {1, 0}, {0, 1}};
    material.numTexFaces = facesPerModel;
    material.texFaces.assign(facesPerModel, TexFace{0, 1, 2});
    scene.materials.push_back(material);
    scene.materialCount = 1;

    for (int i = 0; i < 17; ++i) {
        SceneObject object;
        const float s = 1.0f + static_cast<float>(i);
        object.positions = {{0, 0, 0}, {s, 0, 0}, {0, s, 0}, {s, s, 0}};
        object.normals.assign(4, Vec3f{0, 0, -1});
        object.faces = {{0, 1, 2, 0}, {1, 3, 2, 0}};
        object.numVertices = 4;
        object.numFaces = facesPerModel;
        scene.totalFaces += object.numFaces;
        scene.objects.push_back(object);
    }
    scene.objectCount = static_cast<int32_t>(scene.objects.size());
    scene.sceneReady(7);
    return true;
}

struct CpuMatch {
    Scene scene;
    bool sceneBuilt;
    Keyboard keyboard;
    Game game;

    CpuMatch() : scene(nullptr, 800, 600), sceneBuilt(cpuBuildScene(scene)), keyboard(nullptr), game(scene)
    {
    }

    // One pass of the match loop: the clock moves on, then the frame step.
    void frame(int elapsedMs)
    {
        if (clockDriven()) {
            clockAdvance(static_cast<uint32_t>(elapsedMs));
        }
        game.frameStep(scene, keyboard, elapsedMs);
    }
};

// Both measurement timestamps back to unset, as at the start of a run.
inline void cpuResetMeasurement()
{
    measureStart = 0xFFFFFFFFu;
    measureEnd = 0xFFFFFFFFu;
}
