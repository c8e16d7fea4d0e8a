// The game window on SDL2 with an OpenGL compatibility context.
#include "platform/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>

#include "app/error.h"
#include "platform/desktop_size.h"
#include "platform/window_manager.h"

namespace {

[[noreturn]] void raiseWindowError(SDL_Window* window)
{
    Error error = Error::format("Can't open the game window: %s", SDL_GetError());
    if (window != nullptr) {
        SDL_DestroyWindow(window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw error;
}

} // namespace

void Window::prepareEnvironment(const char* windowClass)
{
    // SDL's X11 driver reads the window class when video starts.
    if (windowClass != nullptr) {
        setenv("SDL_VIDEO_X11_WMCLASS", windowClass, 1);
    }
    // Mesa's software renderer reads its number of drawing threads when the
    // driver loads, so before the window is made; hardware drivers ignore
    // it. The player's own setting stands.
    if (std::getenv("LP_NUM_THREADS") == nullptr) {
        int width = 0;
        int height = 0;
        if (!desktopSizeBeforeVideo(&width, &height)) {
            width = 0;
            height = 0;
        }
        int threads = std::min(softwareDrawThreads(width, height), std::max(1, SDL_GetCPUCount()));
        setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
    }
}

int Window::softwareDrawThreads(int desktopWidth, int desktopHeight)
{
    // Left to itself the renderer starts a thread for every processor, and
    // handing a frame's work around them costs more than it saves. Measured
    // in a match against the computer under Xvfb, the fewest that hold 60
    // frames a second: one for a picture shown at 800 x 600 (7% less
    // processor time than 2, 11% less than 4), two for one drawn at a
    // larger shown size (one falls short of 60 at 1024 x 768 now and then),
    // four where the picture is drawn at 800 x 600 and copied onto a large
    // screen. Unknown, two.
    if (desktopWidth <= 0 || desktopHeight <= 0) {
        return 2;
    }
    // The picture's 4:3 place on the desktop.
    const int64_t shownWidth = std::min<int64_t>(desktopWidth, int64_t(desktopHeight) * 4 / 3);
    const int64_t shownHeight = std::min<int64_t>(desktopHeight, int64_t(desktopWidth) * 3 / 4);
    const int64_t shown = shownWidth * shownHeight;
    const int64_t picture = 800 * 600;
    if (shown <= picture) {
        return 1;
    }
    if (shown * 2 <= picture * 5) {
        return 2;
    }
    return 4;
}

Window::Window(const char* title, const char* windowClass, int width, int height)
{
    prepareEnvironment(windowClass);
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        raiseWindowError(nullptr);
    }
    // With no display SDL falls back to drawing off screen, where the game
    // would run unseen; unless that was asked for, it is no window at all.
    const char* driver = SDL_GetCurrentVideoDriver();
    bool unseen = driver != nullptr &&
                  (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (unseen && std::getenv("SDL_VIDEODRIVER") == nullptr) {
        SDL_SetError("no display to show it on");
        raiseWindowError(nullptr);
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Where the window shows the picture at its own size the game draws
    // straight into it, with the window's depth buffer.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);

    // Made the size of the desktop from the start: full screen is the window
    // manager's business, and where there is none (a bare X server) the
    // window would otherwise stay at its first size in a corner.
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
        width = desktop.w;
        height = desktop.h;
    }
    // Made hidden, so that full screen is asked for (or not) before it shows.
    SDL_Window* window = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS |
                                              SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        raiseWindowError(nullptr);
    }
    if (answersFullScreen(window)) {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    SDL_ShowWindow(window);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        raiseWindowError(window);
    }
    SDL_GL_MakeCurrent(window, context);
    SDL_ShowCursor(SDL_DISABLE);
    sdlWindow = window;
    glContext = context;
}

Window::~Window()
{
    if (glContext != nullptr) {
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(glContext));
    }
    if (sdlWindow != nullptr) {
        SDL_DestroyWindow(static_cast<SDL_Window*>(sdlWindow));
    }
    SDL_ShowCursor(SDL_ENABLE);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Only the application and window events are taken from the queue; key
// events are left for the keyboard. Mouse, joystick and the like, which
// nothing reads, are dropped so the queue never fills up.
void Window::pumpMessages()
{
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_SYSWMEVENT) > 0) {
        if (event.type == SDL_QUIT) {
            quitRequested = true;
        } else if (event.type == SDL_WINDOWEVENT) {
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                quitRequested = true;
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                       event.window.event == SDL_WINDOWEVENT_RESTORED ||
                       event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                exposed = true;
            }
        }
    }
    SDL_FlushEvents(SDL_MOUSEMOTION, SDL_LASTEVENT);
}

void Window::swapBuffers() { SDL_GL_SwapWindow(static_cast<SDL_Window*>(sdlWindow)); }

void Window::drawableSize(int* width, int* height) const
{
    int w = 0;
    int h = 0;
    if (sdlWindow != nullptr) {
        SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(sdlWindow), &w, &h);
    }
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
}

void showMessageBox(const Window* owner, const char* caption, const char* text)
{
    const char* safeCaption = caption != nullptr ? caption : "";
    const char* safeText = text != nullptr ? text : "";
    std::fprintf(stderr, "%s: %s\n", safeCaption, safeText);
    std::fflush(stderr);
    if (std::getenv("KALVORO_NO_MESSAGE_BOX") != nullptr) {
        return;
    }
    SDL_Window* parent = owner != nullptr ? static_cast<SDL_Window*>(owner->sdlWindow) : nullptr;
    // Without a display the box can't be shown; standard error has it.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, safeCaption, safeText, parent);
}
