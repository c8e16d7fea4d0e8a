// Full screen is asked of the window manager only where one that follows the
// freedesktop conventions names itself on the root window; a bare X server
// (the tests' Xvfb) has none, and the game's window then simply covers it.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/window_manager.h"

namespace {

struct SdlWindow {
    SDL_Window* window = nullptr;
    Display* display = nullptr;
    Atom check = None;

    SdlWindow()
    {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            return;
        }
        window = SDL_CreateWindow("window manager test", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (window != nullptr && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
            display = info.info.x11.display;
            check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        }
    }
    ~SdlWindow()
    {
        if (display != nullptr) {
            XDeleteProperty(display, DefaultRootWindow(display), check);
            XSync(display, False);
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Names a window on the root window as the window manager's, as a
    // running one would (with the given property type).
    void claim(Atom type)
    {
        unsigned long self = DefaultRootWindow(display);
        XChangeProperty(display, DefaultRootWindow(display), check, type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&self), 1);
        XSync(display, False);
    }
};

} // namespace

TEST(WindowManager, FullScreenIsAskedOnlyOfAWindowManagerThatNamesItself)
{
    SdlWindow sdl;
    ASSERT_NE(nullptr, sdl.window) << SDL_GetError();
    ASSERT_NE(nullptr, sdl.display) << "not an X11 display";

    EXPECT_FALSE(answersFullScreen(sdl.window)) << "the tests' Xvfb runs no window manager";

    sdl.claim(XA_WINDOW);
    EXPECT_TRUE(answersFullScreen(sdl.window));

    // A property of another type is not a window manager's.
    sdl.claim(XA_CARDINAL);
    EXPECT_FALSE(answersFullScreen(sdl.window));

    XDeleteProperty(sdl.display, DefaultRootWindow(sdl.display), sdl.check);
    XSync(sdl.display, False);
    EXPECT_FALSE(answersFullScreen(sdl.window));
}
