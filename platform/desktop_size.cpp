#include "platform/desktop_size.h"

#include <cstdlib>

#include <X11/Xlib.h>

bool desktopSizeBeforeVideo(int* width, int* height)
{
    if (std::getenv("DISPLAY") == nullptr) {
        return false;
    }
    // The connection stays open for the program's life. Closed now, it would
    // often be the display's only client, and a bare X server (Xvfb) resets
    // when its last client goes: the window's own connection a moment later
    // would wait some 25 ms for the reset.
    static Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    const int screen = DefaultScreen(display);
    *width = DisplayWidth(display, screen);
    *height = DisplayHeight(display, screen);
    return *width > 0 && *height > 0;
}
