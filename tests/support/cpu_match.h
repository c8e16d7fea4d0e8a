#pragma once
// A headless match for the tests and tools of the computer opponent: a Scene
// without a window holding seventeen small models built in memory (the digit
// models all of one face count, as the point display needs), the injected
// real Game and its view, and the runner's keeping of a measured calibration
// in "cpu.cfg".
//
// The Game is made from the "cpu.cfg" and "serves.bri" of the working folder,
// so choose the folder first.
#include <cstring>

#include "app/app.h"
#include "game/game.h"
#include "platform/clock.h"
#include "scene/scene.h"
#include "tests/support/kept_calibration.h"
#include "view/view.h"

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
    Game game;
    MatchView view;

    CpuMatch() : scene(nullptr, 800, 600), sceneBuilt(cpuBuildScene(scene)), game(loadGame()), view(scene) {}

    // Starts a match as the game does: seeded from the clock.
    void start(int mode)
    {
        game.startMatch(mode, timeGetTime());
        view.apply(game);
    }
    // One pass of the match loop: the clock moves on, then the frame step
    // with nobody's keys (the clock read as the game reads it, for the speed
    // measurement of a run without a calibration).
    void frame(int elapsedMs)
    {
        if (clockDriven()) {
            clockAdvance(static_cast<uint32_t>(elapsedMs));
        }
        game.frameStep(FrameInput{elapsedMs, 0}, game.calibrated ? 0 : timeGetTime());
        view.apply(game);
        keepMeasuredCalibration(game, calibrationWriter);
    }

    CalibrationWriter calibrationWriter; // joined when the match goes
};
