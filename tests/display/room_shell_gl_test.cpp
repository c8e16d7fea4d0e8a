// The hall's floor, walls and ceiling drawn first without the depth test,
// the rest clipped to the hall, and the depth cleared by slices (under Xvfb
// with Mesa's software renderer): every frame must look as the frame drawn
// object by object with the depth test and a real clear, also where a
// figure's shadow reaches through a side wall, the ball touches the ceiling
// or dips into the floor, and after the slices have gone round; with the
// shell drawn by the renderer and on the processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window.h"
#include "scene/scene.h"
#include "tests/support/frame_difference.h"
#include "tests/support/match_driver.h"
#include "tests/support/window_resize.h"

TEST(RoomShellGl, EveryFrameLooksAsDrawnObjectByObject)
{
    MatchDriver driver(1000, true); // the game's own models, headless
    driver.start(1);
    for (int i = 0; i < 150; i++) {
        driver.frame(16); // the opening flight and the computer's serve
    }

    Window window("Kalvoro", "Ruskala", 800, 600);
    Scene scene(&window, 800, 600);
    ASSERT_FALSE(scene.device.isHeadless());
    loadShippedScene(scene);
    ASSERT_TRUE(resizeWindow(window, 800, 600));
    ASSERT_EQ(2, scene.roomObject);
    // The shell is the floor, the side walls, the back wall and the ceiling;
    // not the net or its posts, and the hall is open towards the camera.
    const SceneObject& hall = scene.objects[2];
    int start = 0;
    for (int k = 0; start < hall.numFaces; ++k) {
        const std::string texture = scene.materials[hall.faces[start].material].textureName;
        const bool shell = texture.find("floor") != std::string::npos ||
                           texture.find("wall") != std::string::npos ||
                           texture.find("ceiling") != std::string::npos;
        EXPECT_EQ(shell, scene.roomShellRun[k]) << texture;
        start = scene.runEnds[2][k];
    }
    EXPECT_EQ(5, __builtin_popcount(scene.roomSides));
    copyMatchState(driver.scene, scene);

    struct Case {
        const char* what;
        double ballX, ballY;
        double playerX; // player 1's figure and shadow
        bool fog;
    };
    const Matrix servedBall = scene.objects[3].world;
    const Matrix servedPlayer = scene.objects[1].world;
    const Case cases[] = {
        {"the serve", -1000, 0, -1000, false},
        {"the serve in fog", -1000, 0, -1000, true},
        // The shadow is 30 wide: at the wall it reaches 5 into it.
        {"player 1 at the right wall, the ball at the ceiling", 99, 172, 100, false},
        {"the ball into the floor by the left wall", -100, 8, -1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.objects[3].world = servedBall;
        scene.objects[1].world = servedPlayer;
        if (c.ballX > -1000) {
            scene.objects[3].setPosition(c.ballX, c.ballY, 0);
            scene.objects[4].setPosition(c.ballX, 0.1, 0);
        }
        if (c.playerX > -1000) {
            scene.objects[1].setPosition(c.playerX, 15, 0);
            scene.objects[6].setPosition(c.playerX, 0.1, 0);
        }
        scene.device.setRenderState(D3DRS_FOGENABLE, c.fog ? 1 : 0);
        scene.device.setRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
        scene.device.setRenderState(D3DRS_FOGSTART, floatBits(10.0f));
        scene.device.setRenderState(D3DRS_FOGEND, floatBits(600.0f));

        // The processor draws the shell first, so that it keeps its
        // textures when the renderer draws them too.
        scene.drawFrame(3, 11, -1);
        ASSERT_TRUE(scene.device.drewOnProcessor());
        scene.roomObject = -1;
        scene.device.clearDepthBySlices(false);
        scene.drawFrame(3, 11, -1);
        scene.drawFrame(3, 11, -1);
        ASSERT_TRUE(scene.device.drewIntoWindow());
        const std::vector<uint8_t> designed = scene.device.readBackBuffer();

        scene.roomObject = 2;
        scene.device.clearDepthBySlices(true);
        // The first frame after a real clear, the last slice, and a frame
        // after the slices have gone round. In between the ball and a
        // figure fly about, so the depth they leave lies where the checked
        // frames draw other things. The shell drawn by the renderer (as on
        // a processor without AVX2), then on the processor, whose filtering
        // rounds a little differently (see processor_layer_gl_test).
        const Matrix ball = scene.objects[3].world;
        const Matrix figure = scene.objects[0].world;
        for (int frame = 0; frame < 140; frame++) {
            const bool onProcessor = frame >= 70;
            scene.device.drawOnProcessor(onProcessor);
            if (frame == 70) {
                scene.device.clearDepthBySlices(false);
                scene.drawFrame(3, 11, -1); // a real clear, and the slices begin again
                scene.device.clearDepthBySlices(true);
            }
            const bool checked = frame % 70 == 0 || frame % 70 == 63 || frame % 70 == 69;
            scene.objects[3].world = ball;
            scene.objects[0].world = figure;
            if (!checked) {
                scene.objects[3].setPosition(-100 + 3 * (frame % 60), 40 + frame % 50, 0);
                scene.objects[0].setPosition(-90 + frame % 70, 15 + frame % 30, 0);
            }
            scene.drawFrame(3, 11, -1);
            if (checked) {
                EXPECT_EQ(onProcessor, scene.device.drewOnProcessor()) << "frame " << frame;
                const FrameDifference d = frameDifference(designed, scene.device.readBackBuffer());
                EXPECT_LE(d.meanAbs, onProcessor ? 0.05 : 0.002) << "frame " << frame;
                EXPECT_LE(d.far, onProcessor ? 20 : 8) << "frame " << frame;
            }
        }
        scene.objects[3].world = ball;
        scene.objects[0].world = figure;
    }
    scene.device.drawOnProcessor(true);
}
