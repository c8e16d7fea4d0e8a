#include "platform/desktop_size.h"

#include <cstdlib>

#include <X11/Xlib.h>

bool desktopSizeBeforeVideo(int* width, int* height)
{
    if (std::getenv("DISPLAY") == nullptr) {
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    const int screen = DefaultScreen(display);
    *width = DisplayWidth(display, screen);
    *height = DisplayHeight(display, screen);
    XCloseDisplay(display);
    return *width > 0 && *height > 0;
}
