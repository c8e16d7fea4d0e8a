// The hall's floor, walls and ceiling drawn on the processor and handed to
// the software renderer as a copy (under Xvfb with Mesa's llvmpipe): each
// frame must look as the renderer draws it itself, wherever the camera
// pans and tilts in a match, in the slow motion's fog, straight into the
// window and through the off-screen picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "graphics/processor_layer.h"
#include "platform/window.h"
#include "scene/scene.h"
#include "tests/support/frame_difference.h"
#include "tests/support/match_driver.h"
#include "tests/support/window_resize.h"

TEST(ProcessorLayerGl, HallLooksAsTheRendererDrawsIt)
{
    if (!processorLayerRuns()) {
        GTEST_SKIP() << "this processor has no AVX2 and FMA: the renderer draws the hall itself";
    }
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
    copyMatchState(driver.scene, scene);

    struct Case {
        const char* what;
        float cameraX, pitch, yaw; // as a match moves the camera
        bool fog;
        bool throughPicture;
    };
    const Case cases[] = {
        {"the serve", driver.scene.camera.position[0], -0.2f, 0.0f, false, false},
        {"the ball high at the left wall", 40, -0.16f, 0.04f, false, false},
        {"the ball low at the right wall", -40, -0.21f, -0.04f, false, false},
        {"in the slow motion's fog", 20, -0.18f, 0.02f, true, false},
        {"through the off-screen picture", -20, -0.19f, -0.02f, false, true},
        {"fog through the off-screen picture", 0, -0.17f, 0.01f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.device.setRenderState(D3DRS_FOGENABLE, c.fog ? 1 : 0);
        scene.device.setRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
        scene.device.setRenderState(D3DRS_FOGSTART, floatBits(10.0f));
        scene.device.setRenderState(D3DRS_FOGEND, floatBits(600.0f));
        scene.device.drawThroughPicture(c.throughPicture);
        std::vector<uint8_t> frames[2];
        // On the processor first: a texture GL draws before the processor
        // does is GL's alone from then on.
        for (int onProcessor = 1; onProcessor >= 0; onProcessor--) {
            scene.device.drawOnProcessor(onProcessor == 1);
            // A frame unlike the one shown, so that the next is drawn anew.
            scene.camera.position[0] = c.cameraX + 50;
            scene.camera.setRotation(c.pitch, c.yaw, 0);
            scene.drawFrame(3, 11, -1);
            scene.camera.position[0] = c.cameraX;
            scene.camera.setRotation(c.pitch, c.yaw, 0);
            scene.drawFrame(3, 11, -1);
            EXPECT_EQ(!c.throughPicture, scene.device.drewIntoWindow());
            EXPECT_EQ(onProcessor == 1, scene.device.drewOnProcessor());
            frames[onProcessor] = scene.device.readBackBuffer();
        }
        const FrameDifference d = frameDifference(frames[0], frames[1]);
        // The same picture but for rounding (a mean of 0.01 to 0.03 a
        // channel) and a few pixels where a block's level or a texel
        // falls the other way (0 to 4 seen).
        EXPECT_LE(d.meanAbs, 0.05);
        EXPECT_LE(d.far, 12);
    }
    scene.device.drawOnProcessor(true);
    scene.device.drawThroughPicture(false);
}
