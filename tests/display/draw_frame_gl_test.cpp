// One match frame drawn by drawFrame in a real game window (under Xvfb with
// Mesa's software renderer): the fixture models show in their textures' colours
// where the camera sees them, the score digits stand in their places, and the
// rest of the picture is black.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window.h"
#include "scene/scene.h"
#include "tests/support/scene_data.h"

namespace {

struct Rgb {
    int r, g, b;
};

// Where a model-space point lands on the 800 x 600 picture.
void project(const Scene& scene, const Matrix& world, float x, float y, float z, int* px, int* py)
{
    Matrix wv;
    Matrix wvp;
    matrixMultiply(&wv, &world, &scene.camera.matrix);
    matrixMultiply(&wvp, &wv, &scene.projection);
    float in[4] = {x, y, z, 1};
    float out[4] = {0, 0, 0, 0};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            out[column] += in[row] * wvp.m[row][column];
        }
    }
    *px = static_cast<int>((out[0] / out[3] + 1) / 2 * 800);
    *py = static_cast<int>((1 - out[1] / out[3]) / 2 * 600);
}

Rgb pixel(const std::vector<uint8_t>& rgba, int x, int y)
{
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * 800 + x) * 4];
    return {p[0], p[1], p[2]};
}

void expectColour(Rgb want, Rgb got, const std::string& what)
{
    const int tolerance = 16;
    EXPECT_TRUE(std::abs(want.r - got.r) <= tolerance && std::abs(want.g - got.g) <= tolerance &&
                std::abs(want.b - got.b) <= tolerance)
        << what << ": got " << got.r << " " << got.g << " " << got.b;
}

} // namespace

TEST(DrawFrameGl, FrameShowsTheModelsAndTheScore)
{
    SceneDataFolder folder;
    Window window("Kalvoro", "Ruskala", 800, 600);
    Scene scene(&window, 800, 600);
    ASSERT_FALSE(scene.device.isHeadless());
    sceneLoadFixtureScene(scene, folder);
    // The start-up camera: eye at (0, 120, -270), looking along +z, tilted down.
    scene.camera.translate(0, -120, 270);
    scene.camera.setRotation(-0.2f, 0, 0);
    scene.objects[0].setPosition(-45, 70, 0);
    scene.objects[1].setPosition(40, 70, 0);
    scene.objects[2].setPosition(0, 20, 0);
    scene.sceneReady(3);

    scene.drawFrame(7, 12, -1);
    std::vector<uint8_t> rgba = scene.device.readBackBuffer();
    ASSERT_EQ(rgba.size(), 800u * 600u * 4u);

    struct Spot {
        int object;
        float x, y, z; // model coordinates
        Rgb colour;
        const char* what;
    };
    // Triangle centroids of the strip (A A B B A: red red green green red) and the quad.
    const Spot spots[] = {
        {0, -20, 10.0f / 3, 0, {255, 0, 0}, "strip, triangle 0 (red)"},
        {0, 0, 10.0f / 3, 0, {0, 255, 0}, "strip, triangle 2 (green)"},
        {0, 20, 10.0f / 3, 0, {255, 0, 0}, "strip, triangle 4 (red)"},
        {1, 0, 0, 0, {0, 0, 255}, "quad (blue)"},
        {2, 10, 20.0f / 3, 0, {0, 255, 0}, "second strip, triangle 3 (green)"},
    };
    for (const Spot& spot : spots) {
        int x = 0;
        int y = 0;
        project(scene, scene.objects[spot.object].world, spot.x, spot.y, spot.z, &x, &y);
        ASSERT_TRUE(x > 0 && x < 800 && y > 0 && y < 600) << spot.what << " at " << x << ", " << y;
        expectColour(spot.colour, pixel(rgba, x, y), spot.what);
    }

    // 7 : 12 puts digits in the left units, right tens and right units places;
    // the left tens place stays empty.
    const Rgb yellow = {255, 255, 0};
    const Rgb black = {0, 0, 0};
    const Rgb expected[4] = {black, yellow, yellow, yellow};
    for (int place = 0; place < 4; ++place) {
        int x = 0;
        int y = 0;
        // Inside triangle 1 of every digit model, above its middle.
        project(scene, scene.digitWorld[place], 0, 0, 4, &x, &y);
        expectColour(expected[place], pixel(rgba, x, y), "digit place " + std::to_string(place));
    }
    expectColour(black, pixel(rgba, 10, 590), "background");
}
