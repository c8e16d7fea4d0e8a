// The screen checks of the network program tests, apart from the game's
// headers: libX11 names a type Window, as the game does.
#include <string>

#include "tests/support/app_program.h"

// Whether the menu picture is on the test's X display within timeoutMs.
bool netMenuShown(int timeoutMs)
{
    static AppScreen screen;
    static const AppImage menu = appLoadJpeg(std::string(KALVORO_SOURCE_DIR) + "/data/texture/menu.jpg");
    if (!screen.open() || menu.width == 0) {
        return false;
    }
    bool held = false;
    appWaitForScreen(
        screen, timeoutMs, [](const AppImage& grab) { return appDifferenceFromPicture(grab, menu) < 12.0; }, &held);
    return held;
}
