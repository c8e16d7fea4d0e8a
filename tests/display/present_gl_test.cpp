// How a match frame reaches the screen (under Xvfb with Mesa's software
// renderer). Where the window shows the picture at its own size, or a little
// larger, the frame is drawn straight into the window; the screen must show
// what it showed when every frame went through the off-screen picture and was
// copied onto the window. The scene is a headless match's state after a few
// seconds against the computer, drawn once each way with the game's models.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window.h"
#include "scene/scene.h"
#include "tests/support/match_driver.h"
#include "tests/support/window_resize.h"

namespace {

// The root window as import writes it: width x height RGB, top row first.
struct ScreenGrab {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

ScreenGrab grabScreen(const std::string& folder)
{
    ScreenGrab screen;
    const std::string path = folder + "/screen.rgb";
    const std::string command = "import -window root -depth 8 rgb:" + path + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        return screen;
    }
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
        return screen;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return screen;
    }
    screen.width = desktop.w;
    screen.height = desktop.h;
    screen.rgb.resize(size_t(screen.width) * screen.height * 3);
    if (std::fread(screen.rgb.data(), 1, screen.rgb.size(), file) != screen.rgb.size()) {
        screen.rgb.clear();
    }
    std::fclose(file);
    return screen;
}

struct Difference {
    double meanAbs = 0;  // over every channel of every pixel
    double farShare = 0; // share of pixels with a channel more than 16 apart
};

Difference compare(const ScreenGrab& a, const ScreenGrab& b, int left, int top, int width, int height)
{
    Difference d;
    long long sum = 0;
    long long far = 0;
    for (int y = top; y < top + height; y++) {
        for (int x = left; x < left + width; x++) {
            const uint8_t* p = a.at(x, y);
            const uint8_t* q = b.at(x, y);
            int most = 0;
            for (int c = 0; c < 3; c++) {
                int diff = std::abs(int(p[c]) - int(q[c]));
                sum += diff;
                most = std::max(most, diff);
            }
            far += most > 16 ? 1 : 0;
        }
    }
    const double pixels = double(width) * height;
    d.meanAbs = sum / (pixels * 3);
    d.farShare = far / pixels;
    return d;
}

// Pixels of the rectangle that are not black.
long long litPixels(const ScreenGrab& s, int left, int top, int width, int height)
{
    long long lit = 0;
    for (int y = top; y < top + height; y++) {
        for (int x = left; x < left + width; x++) {
            const uint8_t* p = s.at(x, y);
            lit += (p[0] > 8 || p[1] > 8 || p[2] > 8) ? 1 : 0;
        }
    }
    return lit;
}

} // namespace

TEST(PresentGl, EveryWayOfShowingTheFrameLooksAsTheFilteredCopy)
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
    copyMatchState(driver.scene, scene);
    const int leftScore = driver.game.players[0].score;
    const int rightScore = driver.game.players[1].score;

    struct Case {
        int windowWidth, windowHeight;
        bool fog;          // the white mist of slow motion
        bool intoWindow;   // drawn straight into the window, else scaled on the processor
        double meanAbs;    // at most, per channel
        double farShare;   // at most
        const char* what;
    };
    // Against the textured quad GL filters the picture onto the window
    // with: shown at its own size the frame is the same but for rounding,
    // and scaled on the processor it is filtered alike (8-bit weights on
    // both sides). Odd widths and heights that are no whole number of the
    // scaler's stripes are among them.
    const Case cases[] = {
        {800, 600, false, true, 0.5, 0.002, "800 x 600"},
        {800, 600, true, true, 0.5, 0.002, "800 x 600 in fog"},
        {1000, 600, false, true, 0.5, 0.002, "800 x 600 with bars at the sides"},
        {800, 700, false, true, 0.5, 0.002, "800 x 600 with bars above and below"},
        {1024, 768, false, false, 0.5, 0.002, "1024 x 768, scaled up"},
        {1024, 768, true, false, 0.5, 0.002, "1024 x 768 in fog, scaled up"},
        {1024, 701, false, false, 0.5, 0.002, "934 x 701 with bars at the sides, scaled up"},
        {1023, 767, false, false, 0.5, 0.002, "1023 x 767, scaled up"},
        {640, 480, false, false, 0.5, 0.002, "640 x 480, scaled down"},
    };
    SDL_DisplayMode desktop;
    ASSERT_EQ(0, SDL_GetDesktopDisplayMode(0, &desktop));
    int checked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.windowWidth > desktop.w || c.windowHeight > desktop.h) {
            std::printf("%s: skipped, the screen is only %d x %d\n", c.what, desktop.w, desktop.h);
            continue;
        }
        checked++;
        ASSERT_TRUE(resizeWindow(window, c.windowWidth, c.windowHeight));
        int shownWidth = std::min(c.windowWidth, c.windowHeight * 4 / 3);
        int shownHeight = std::min(c.windowHeight, c.windowWidth * 3 / 4);
        int left = (c.windowWidth - shownWidth) / 2;
        int top = (c.windowHeight - shownHeight) / 2;
        scene.device.setRenderState(D3DRS_FOGENABLE, c.fog ? 1 : 0);
        scene.device.setRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
        scene.device.setRenderState(D3DRS_FOGSTART, floatBits(10.0f));
        scene.device.setRenderState(D3DRS_FOGEND, floatBits(600.0f));

        // A frame's way is chosen at its first clear or draw, so the way is
        // changed, a frame drawn to close the one under way, and the frame
        // drawn again in full (as after the window was uncovered).
        auto show = [&](bool throughPicture) {
            scene.device.drawThroughPicture(throughPicture);
            scene.drawFrame(leftScore, rightScore, -1);
            window.exposed = true;
            scene.drawFrame(leftScore, rightScore, -1);
            EXPECT_EQ(!throughPicture && c.intoWindow, scene.device.drewIntoWindow());
            return grabScreen(driver.folder.path);
        };
        ScreenGrab before = show(true);
        ScreenGrab now = show(false);
        ASSERT_FALSE(before.rgb.empty());
        ASSERT_FALSE(now.rgb.empty());
        ASSERT_TRUE(now.width >= c.windowWidth && now.height >= c.windowHeight);

        // A hall, not an empty frame, and black bars.
        EXPECT_GT(litPixels(now, left, top, shownWidth, shownHeight), shownWidth * shownHeight * 9 / 10);
        EXPECT_EQ(0, litPixels(now, 0, 0, left, c.windowHeight)) << "left bar";
        EXPECT_EQ(0, litPixels(now, left + shownWidth, 0, c.windowWidth - left - shownWidth,
                               c.windowHeight))
            << "right bar";
        EXPECT_EQ(0, litPixels(now, 0, 0, c.windowWidth, top)) << "top bar";
        EXPECT_EQ(0, litPixels(now, 0, top + shownHeight, c.windowWidth,
                               c.windowHeight - top - shownHeight))
            << "bottom bar";

        Difference d = compare(before, now, left, top, shownWidth, shownHeight);
        EXPECT_LE(d.meanAbs, c.meanAbs);
        EXPECT_LE(d.farShare, c.farShare);
        std::printf("%s: mean difference %.3f, %.3f%% of pixels more than 16 apart\n", c.what,
                    d.meanAbs, 100 * d.farShare);
    }
    EXPECT_GT(checked, 0) << "no window size fits a " << desktop.w << " x " << desktop.h << " screen";
}
