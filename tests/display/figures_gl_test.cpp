// The two figures in a real game window (under Xvfb with Mesa's software
// renderer), the game's own models at the start of a match: both are the one
// model, but the left side's wears a red shirt and the right side's a blue
// one, in a match against the computer and in one for two players alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window.h"
#include "tests/support/match_driver.h"

namespace {

using Pixels = std::vector<uint8_t>; // 800 x 600 RGBA, top row first

// Where a model-space point lands on the 800 x 600 picture.
void project(const Scene& scene, const Matrix& world, float x, float y, float z, int* px, int* py)
{
    Matrix wv;
    Matrix wvp;
    matrixMultiply(&wv, &world, &scene.camera.matrix);
    matrixMultiply(&wvp, &wv, &scene.projection);
    const float in[4] = {x, y, z, 1};
    float out[4] = {0, 0, 0, 0};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            out[column] += in[row] * wvp.m[row][column];
        }
    }
    *px = static_cast<int>((out[0] / out[3] + 1) / 2 * 800);
    *py = static_cast<int>((1 - out[1] / out[3]) / 2 * 600);
}

struct Shirt {
    int red = 0;   // pixels of a clear red
    int blue = 0;  // pixels of a clear blue
    int seen = 0;  // pixels looked at
    std::string sample;
};

// The pixels round the middle of a figure's chest (the model's body,
// above its waist): how many are clearly red and how many clearly blue.
Shirt shirtOf(const Scene& scene, const Pixels& picture, int object)
{
    int cx = 0;
    int cy = 0;
    project(scene, scene.objects[object].world, 0.3f, 0, -8.0f, &cx, &cy);
    Shirt shirt;
    for (int y = cy - 3; y <= cy + 3; ++y) {
        for (int x = cx - 3; x <= cx + 3; ++x) {
            if (x < 0 || x >= 800 || y < 0 || y >= 600) {
                continue;
            }
            const uint8_t* p = &picture[(static_cast<size_t>(y) * 800 + x) * 4];
            const int r = p[0], g = p[1], b = p[2];
            shirt.red += r > 90 && r > 2 * g && r > 2 * b ? 1 : 0;
            shirt.blue += b > 90 && b > 2 * r && b > g + 30 ? 1 : 0;
            shirt.seen++;
            if (x == cx && y == cy) {
                shirt.sample = std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + " at " +
                               std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return shirt;
}

} // namespace

TEST(FiguresGl, TheLeftSideWearsRedAndTheRightBlueInEveryMode)
{
    MatchFolder folder;
    MatchClock clock{1000};
    Window window{"Kalvoro", "Ruskala", 800, 600};
    Scene scene(&window, 800, 600);
    ASSERT_FALSE(scene.device.isHeadless());
    loadShippedScene(scene);
    Game game = loadGame();
    MatchView view(scene);
    ASSERT_EQ(scene.objects[0].numFaces, scene.objects[1].numFaces) << "both figures are the one model";

    for (int mode : {1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        view.abandon();
        game.startMatch(mode, 77);
        view.apply(game);
        for (int frame = 0; frame < 3; ++frame) {
            clockAdvance(16);
            game.frameStep(16);
            view.apply(game);
        }
        scene.drawFrame(game.players[0].score, game.players[1].score, -1);
        const Pixels picture = scene.device.readBackBuffer();
        ASSERT_EQ(picture.size(), 800u * 600u * 4u);

        const Shirt left = shirtOf(scene, picture, 0);
        const Shirt right = shirtOf(scene, picture, 1);
        ASSERT_GT(left.seen, 40);
        ASSERT_GT(right.seen, 40);
        // Most of the chest in its colour, none of it in the other side's.
        EXPECT_GT(left.red, left.seen / 2) << "left chest " << left.sample;
        EXPECT_EQ(left.blue, 0) << "left chest " << left.sample;
        EXPECT_GT(right.blue, right.seen / 2) << "right chest " << right.sample;
        EXPECT_EQ(right.red, 0) << "right chest " << right.sample;
    }
}
