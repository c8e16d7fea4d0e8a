// Where the picture goes in the window, and the size the scene is drawn at:
// 4:3 always, bars where the window has another shape, the shown size on
// graphics hardware and 800 x 600 on a software renderer unless a setting
// says otherwise.
#include <gtest/gtest.h>

#include "platform/window.h"

TEST(WindowSize, ThePictureFitsAt4By3WithBars)
{
    struct Case {
        int screenWidth, screenHeight, pictureWidth, pictureHeight;
        PictureRect expected;
    };
    const Case cases[] = {
        {800, 600, 800, 600, {0, 0, 800, 600}},       // the same shape: no bars
        {1920, 1080, 800, 600, {240, 0, 1440, 1080}}, // wider: bars at the sides
        {1024, 768, 800, 600, {0, 0, 1024, 768}},
        {600, 700, 800, 600, {0, 125, 600, 450}},     // taller: bars above and below
        {1921, 1080, 1440, 1080, {240, 0, 1440, 1080}},
        {321, 240, 4, 3, {0, 0, 320, 240}},           // the odd pixel goes to the bar
        {0, 600, 800, 600, {0, 0, 0, 0}},             // nothing to show on
        {800, 600, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        PictureRect r = fitPicture(c.screenWidth, c.screenHeight, c.pictureWidth, c.pictureHeight);
        SCOPED_TRACE(std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight));
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

TEST(WindowSize, TheSceneIsDrawnAtTheShownSizeOnHardwareOnly)
{
    struct Case {
        int screenWidth, screenHeight;
        bool software;
        int settingWidth, settingHeight;
        int width, height;
    };
    const Case cases[] = {
        {1920, 1080, false, 0, 0, 1440, 1080}, // a sharp hall on a big screen
        {1024, 768, false, 0, 0, 1024, 768},
        {1023, 700, false, 0, 0, 932, 699},    // whole steps of 4 x 3
        {3840, 2160, false, 0, 0, 2880, 2160},
        {7680, 4320, false, 0, 0, 4096, 3072}, // at most 4096 wide
        {640, 480, false, 0, 0, 640, 480},     // a small window: no more than shown
        {0, 0, false, 0, 0, 800, 600},         // no size known
        {1920, 1080, true, 0, 0, 800, 600},    // the software renderer keeps its cost
        {640, 480, true, 0, 0, 800, 600},
        {1920, 1080, true, 1440, 1080, 1440, 1080}, // the setting, either way
        {1920, 1080, false, 640, 480, 640, 480},
    };
    for (const Case& c : cases) {
        int w = 0;
        int h = 0;
        chooseDrawingSize(c.screenWidth, c.screenHeight, c.software, c.settingWidth, c.settingHeight, &w, &h);
        SCOPED_TRACE(std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight) +
                     (c.software ? " software" : " hardware"));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(w * 3, h * 4);
    }
}
