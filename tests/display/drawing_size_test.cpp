// The back buffer follows the window: on graphics hardware the scene is
// drawn at the size it is shown, and switching between the window and the
// full screen makes the device's back buffer that size between two frames;
// on a software renderer it stays at 800 x 600. Under Xvfb the GL is always
// Mesa's software renderer, so the hardware case is the window told it runs
// on hardware: the same code path the game takes there.
#include <gtest/gtest.h>

#include "graphics/device.h"
#include "platform/window.h"
#include "tests/support/window_resize.h"

namespace {

// One frame cleared to the colour, shown.
void showColour(Device& device, uint32_t argb)
{
    device.clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, argb, 1.0f, 0);
    device.present();
}

bool allPixelsAre(const std::vector<uint8_t>& rgba, uint8_t r, uint8_t g, uint8_t b)
{
    for (size_t i = 0; i + 3 < rgba.size(); i += 4 * 97) {
        if (rgba[i] != r || rgba[i + 1] != g || rgba[i + 2] != b) {
            return false;
        }
    }
    return !rgba.empty();
}

} // namespace

TEST(DrawingSize, OnHardwareTheBackBufferFollowsTheShownSize)
{
    Window window("Kalvoro", "Ruskala", 640, 480, false);
    window.softwareRenderer = false; // as on a graphics card
    int w = 0;
    int h = 0;
    window.drawingSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    Device device;
    ASSERT_EQ(device.create(&window, w, h), D3D_OK);
    showColour(device, 0xFFFF0000u);
    EXPECT_EQ(device.backBufferWidth(), 640);

    // Full screen on the 1024 x 768 screen: the next frame is drawn at 1024 x 768.
    window.setFullScreen(true);
    ASSERT_TRUE(waitForDrawable(window, 1024, 768));
    showColour(device, 0xFF00FF00u);
    EXPECT_EQ(device.backBufferWidth(), 1024);
    EXPECT_EQ(device.backBufferHeight(), 768);
    std::vector<uint8_t> pixels = device.readBackBuffer();
    EXPECT_EQ(pixels.size(), size_t(1024) * 768 * 4);
    EXPECT_TRUE(allPixelsAre(pixels, 0, 255, 0));

    // Back to the window: 640 x 480 again, and still drawn right.
    window.setFullScreen(false);
    ASSERT_TRUE(waitForDrawable(window, 640, 480));
    showColour(device, 0xFF0000FFu);
    EXPECT_EQ(device.backBufferWidth(), 640);
    EXPECT_EQ(device.backBufferHeight(), 480);
    EXPECT_TRUE(allPixelsAre(device.readBackBuffer(), 0, 0, 255));
}

TEST(DrawingSize, TheSoftwareRendererAndASettingKeepTheirSize)
{
    Window window("Kalvoro", "Ruskala", 640, 480, false);
    ASSERT_TRUE(window.softwareRenderer) << "the tests run on Mesa's software renderer";
    int w = 0;
    int h = 0;
    window.drawingSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    Device device;
    ASSERT_EQ(device.create(&window, w, h), D3D_OK);
    window.setFullScreen(true);
    ASSERT_TRUE(waitForDrawable(window, 1024, 768));
    showColour(device, 0xFF00FF00u);
    EXPECT_EQ(device.backBufferWidth(), 800);

    // A drawing size set on hardware holds through a switch as well.
    window.softwareRenderer = false;
    window.drawingSettingWidth = 1440;
    window.drawingSettingHeight = 1080;
    showColour(device, 0xFF00FF00u);
    EXPECT_EQ(device.backBufferWidth(), 1440);
    window.setFullScreen(false);
    ASSERT_TRUE(waitForDrawable(window, 640, 480));
    showColour(device, 0xFF00FF00u);
    EXPECT_EQ(device.backBufferWidth(), 1440);
    EXPECT_EQ(device.backBufferHeight(), 1080);
}
