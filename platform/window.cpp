// The game window on SDL2 with an OpenGL compatibility context.
#include "platform/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include "core/error.h"
#include "platform/desktop_size.h"
#include "platform/icon.h"
#include "platform/trial_record.h"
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

// The software renderers, by the names their GL drivers give.
bool isSoftwareRenderer()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return renderer != nullptr && (std::strstr(renderer, "llvmpipe") != nullptr ||
                                   std::strstr(renderer, "softpipe") != nullptr ||
                                   std::strstr(renderer, "Software Rasterizer") != nullptr);
}

// Alt+Enter, as SDL queues it, whoever pumps the events (the keyboard pumps
// too, and drops the key events it finds).
int watchSwitchKey(void* window, SDL_Event* event)
{
    if (event->type == SDL_KEYDOWN && event->key.repeat == 0 &&
        (event->key.keysym.scancode == SDL_SCANCODE_RETURN ||
         event->key.keysym.scancode == SDL_SCANCODE_KP_ENTER) &&
        (event->key.keysym.mod & KMOD_ALT) != 0) {
        static_cast<Window*>(window)->switchRequested = true;
    }
    return 1;
}

// The drawing threads the game chose itself (-1: the player's LP_NUM_THREADS
// or not chosen yet).
int gameDrawThreads = -1;

// The last trial's record where it gave those threads, to be checked against
// the renderer once it has started (empty renderer: none).
TrialRecord recordedTrial;

// The renderer and its version, as a trial record names them.
std::string rendererName()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string(renderer != nullptr ? renderer : "unknown") + ", " +
           (version != nullptr ? version : "unknown");
}

// One 800 x 600 trial layer over this many milliseconds is a processor too
// slow for the threads chosen by size (softwareDrawThreadsAfterTrial).
constexpr double slowLayerMs = 7.5;
// A trial whose runs spread further than this (the middle one's time over
// the fastest's) was measured while something else took the processor.
constexpr double cleanSpread = 0.1;
// A record's layer over this many milliseconds is not a processor's figure
// but a trial under a load it could not see.
constexpr double implausibleLayerMs = 100.0;

// The desktop's size the drawing threads were chosen for (0 x 0: unknown),
// as a trial record names it.
int trialScreenWidth = 0;
int trialScreenHeight = 0;

constexpr int minWindowWidth = 320;
constexpr int minWindowHeight = 240;
constexpr int maxDrawingWidth = 4096;

} // namespace

PictureRect fitPicture(int screenWidth, int screenHeight, int pictureWidth, int pictureHeight)
{
    PictureRect rect;
    if (screenWidth <= 0 || screenHeight <= 0 || pictureWidth <= 0 || pictureHeight <= 0) {
        return rect;
    }
    rect.width = screenWidth;
    rect.height = screenHeight;
    if (int64_t(screenWidth) * pictureHeight > int64_t(screenHeight) * pictureWidth) {
        rect.width = static_cast<int>(int64_t(screenHeight) * pictureWidth / pictureHeight);
    } else {
        rect.height = static_cast<int>(int64_t(screenWidth) * pictureHeight / pictureWidth);
    }
    rect.x = (screenWidth - rect.width) / 2;
    rect.y = (screenHeight - rect.height) / 2;
    return rect;
}

void chooseDrawingSize(int screenWidth, int screenHeight, bool softwareRenderer, int settingWidth,
                       int settingHeight, int* width, int* height)
{
    int w = 800;
    if (settingWidth > 0 && settingHeight > 0) {
        *width = settingWidth;
        *height = settingHeight;
        return;
    }
    if (!softwareRenderer) {
        // Whole steps of 4 x 3 keep the shape exact.
        PictureRect shown = fitPicture(screenWidth, screenHeight, 4, 3);
        w = std::min(shown.width / 4 * 4, maxDrawingWidth);
        if (w < 4) {
            w = 800; // no screen to measure
        }
    }
    *width = w;
    *height = w / 4 * 3;
}

namespace {

constexpr int iconSize = 64;

// The game's icon for the window manager (on X, _NET_WM_ICON), drawn once
// a run. A picture that can't be drawn leaves the window without one.
void giveGameIcon(SDL_Window* window)
{
    static std::vector<uint8_t> pixels;
    static bool drawn = false;
    if (!drawn) {
        drawn = true;
        std::string error;
        if (!drawIcon(gameIconSvg, iconSize, &pixels, &error)) {
            std::fprintf(stderr, "kalvoro: the window's icon can't be drawn: %s\n", error.c_str());
            pixels.clear();
        }
    }
    if (pixels.empty()) {
        return;
    }
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), iconSize, iconSize, 32, iconSize * 4,
                                                           SDL_PIXELFORMAT_RGBA32);
    if (icon != nullptr) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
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
        const int processors = std::max(1, SDL_GetCPUCount());
        int threads = std::min(softwareDrawThreads(width, height), processors);
        trialScreenWidth = width;
        trialScreenHeight = height;
        // A processor the last trial found too slow for them starts with the
        // threads it gave, without drawing the trial again. A record of this
        // processor that no longer fits (another screen, a trial its own
        // rule would not keep) is taken away, and this start measures again;
        // another processor's (a home shared between machines) is left to it.
        const std::string path = trialRecordPath();
        const std::string processor = thisProcessor();
        TrialRecord record;
        if (readTrialRecord(path, &record)) {
            if (trialRecordFits(record, processor, width, height, processors)) {
                threads = record.threads;
                recordedTrial = record;
            } else if (record.processor == processor) {
                unlink(path.c_str());
            }
        }
        setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
        gameDrawThreads = threads;
    }
}

bool Window::trialRecordFits(const TrialRecord& record, const std::string& processor, int desktopWidth,
                             int desktopHeight, int processors)
{
    if (record.processor != processor || record.screenWidth != desktopWidth ||
        record.screenHeight != desktopHeight || record.layerMs > implausibleLayerMs) {
        return false;
    }
    TrialTiming timing;
    timing.layerMs = record.layerMs;
    timing.spread = record.spread;
    const int bySize = std::min(softwareDrawThreads(desktopWidth, desktopHeight), processors);
    const int afterTrial = std::min(softwareDrawThreadsAfterTrial(bySize, record.layerMs), processors);
    return keepsTrialRecord(timing) && afterTrial != bySize && record.threads == afterTrial;
}

int Window::softwareDrawThreads(int desktopWidth, int desktopHeight)
{
    // Left to itself the renderer starts a thread for every processor, and
    // handing a frame's work around them costs more than it saves: two
    // threads spend 20 to 50% more processor time on the same frame than
    // one. The picture is drawn at 800 x 600 and, shown larger or smaller,
    // scaled on the game's own thread, so one drawing thread holds 60 frames
    // a second up to about 1280 x 960 (at 1024 x 768 a match against the
    // computer took 77% of a core against 117% with two). Above that the
    // scaling on the game's thread grows with the screen and the renderer
    // must finish sooner: two up to 3 times the picture's pixels (1280 x
    // 1024: 60 frames a second, where one made 50 to 56), four above
    // (1920 x 1080: 60 at 175% of a core, where two made 57 to 59). Unknown,
    // two.
    if (desktopWidth <= 0 || desktopHeight <= 0) {
        return 2;
    }
    // The picture's 4:3 place on the desktop.
    const PictureRect place = fitPicture(desktopWidth, desktopHeight, 800, 600);
    const int64_t shown = int64_t(place.width) * place.height;
    const int64_t picture = 800 * 600;
    // Shown at most at its own size, no scaling waits for the renderer, and
    // none of its threads: the renderer draws on the game's own thread (at
    // 800 x 600 a match took 58 to 61% of a core against 60 to 65% on one
    // drawing thread, paired turns, 60 frames a second either way).
    if (shown <= picture) {
        return 0;
    }
    if (shown * 2 <= picture * 5) {
        return 1;
    }
    return shown <= picture * 3 ? 2 : 4;
}

Window::Window(const char* title, const char* windowClass, int width, int height, bool fullScreen,
               RendererTrial trial)
{
    prepareEnvironment(windowClass);
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    open(title, width, height, fullScreen);
    // The window shows at once, as a bare GL window would: nothing is
    // drawn on it before the first frame, and the trial below (10 to 40 ms
    // of start-up, most of it the renderer building its program) draws only
    // on its back buffer, never swapped.
    SDL_ShowWindow(static_cast<SDL_Window*>(sdlWindow));
    // The threads chosen by size hold 60 frames a second on a processor like
    // the one they were measured on. The renderer draws a trial; where it is
    // too slow for them, the video is started again with four (the renderer
    // reads its threads when it starts), and that window shows instead.
    // Only on X: under Wayland (Weston) the window of the second start never
    // got the keyboard, and the game could not be played or left.
    const int processors = std::max(1, SDL_GetCPUCount());
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool onX = driver != nullptr && std::strcmp(driver, "x11") == 0;
    // A record of the last trial holds while the renderer is the one it was
    // drawn on. One drawn on another (a new Mesa or LLVM) is taken away, and
    // the next start measures again; this one keeps the recorded threads,
    // which hold 60 frames a second wherever fewer did.
    const bool fromRecord = !recordedTrial.renderer.empty();
    if (fromRecord && softwareRenderer) {
        if (rendererName() != recordedTrial.renderer) {
            unlink(trialRecordPath().c_str());
        }
        trialLayerMs = recordedTrial.layerMs;
        trialSpread = recordedTrial.spread;
    } else if (trial != nullptr && softwareRenderer && onX && gameDrawThreads >= 0 &&
               gameDrawThreads < std::min(4, processors)) {
        const TrialTiming timing = trial();
        trialLayerMs = timing.layerMs;
        trialSpread = timing.spread;
        const int threads = std::min(softwareDrawThreadsAfterTrial(gameDrawThreads, trialLayerMs), processors);
        if (threads != gameDrawThreads && keepsTrialRecord(timing)) {
            TrialRecord record;
            record.processor = thisProcessor();
            record.renderer = rendererName();
            record.screenWidth = trialScreenWidth;
            record.screenHeight = trialScreenHeight;
            record.layerMs = trialLayerMs;
            record.spread = trialSpread;
            record.threads = threads;
            if (!writeTrialRecord(trialRecordPath(), record)) {
                std::fprintf(stderr, "kalvoro: can't keep the renderer's trial in %s; it is drawn again next time\n",
                             trialRecordPath().empty() ? "a cache folder (no HOME)" : trialRecordPath().c_str());
            }
        }
        if (threads != gameDrawThreads) {
            // The GL driver SDL loaded stays loaded for the second start:
            // loading it again costs time, and what it allocated stays
            // reachable from its own globals.
            keepLoadedLibraries();
            close();
            setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
            gameDrawThreads = threads;
            open(title, width, height, fullScreen);
            SDL_ShowWindow(static_cast<SDL_Window*>(sdlWindow));
        }
    }
    if (std::getenv("KALVORO_REPORT_FRAMES") != nullptr && softwareRenderer) {
        std::fprintf(stderr, "kalvoro: renderer %s\n", rendererName().c_str());
        std::fprintf(stderr, "kalvoro: trial layer %.1f ms%s, runs %.0f%% apart, %s drawing threads\n",
                     trialLayerMs, fromRecord ? " (the last trial's)" : "", 100.0 * trialSpread,
                     std::getenv("LP_NUM_THREADS") != nullptr ? std::getenv("LP_NUM_THREADS") : "the renderer's");
    }
    SDL_ShowCursor(fullScreen ? SDL_DISABLE : SDL_ENABLE);
    SDL_AddEventWatch(watchSwitchKey, this);
}

void keepLoadedLibraries()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
                // The reference taken here is never given back.
                dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

int Window::softwareDrawThreadsAfterTrial(int chosen, double layerMs)
{
    // One 800 x 600 layer of a bilinear texture takes about 5 ms on one
    // drawing thread on the processor the sizes were chosen on (llvmpipe's
    // filtered copy of the picture: 10 ns a pixel), and 11 to 17 ms on one
    // (a 2 GHz Xeon) where a match made 34 frames a second on one thread at
    // 800 x 600 and at 1024 x 768, 58 and 47 on two, and held 60 on four
    // (59.4 at 1024 x 768).
    return layerMs > slowLayerMs && chosen < 4 ? 4 : chosen;
}

bool Window::keepsTrialRecord(const TrialTiming& timing)
{
    // Kept only where the verdict is clear and the runs agreed: a fast
    // processor caught once under another program's load would otherwise
    // keep four threads (and their cost) for good. 14 to 18 ms on the 2 GHz
    // Xeon.
    return timing.layerMs > 1.5 * slowLayerMs && timing.layerMs <= implausibleLayerMs &&
           timing.spread >= 0.0 && timing.spread <= cleanSpread;
}

void Window::open(const char* title, int width, int height, bool fullScreen)
{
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

    // Full screen, made the size of the desktop from the start: full screen
    // is the window manager's business, and where there is none (a bare X
    // server) the window would otherwise stay at its first size in a corner.
    SDL_DisplayMode desktop;
    const bool haveDesktop =
        SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0;
    windowWidth = std::max(width, minWindowWidth);
    windowHeight = std::max(height, minWindowHeight);
    if (haveDesktop) {
        windowWidth = std::min(windowWidth, desktop.w);
        windowHeight = std::min(windowHeight, desktop.h);
    }
    if (fullScreen && haveDesktop) {
        width = desktop.w;
        height = desktop.h;
    }
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    flags |= fullScreen ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
    if (!fullScreen) {
        width = windowWidth;
        height = windowHeight;
    }
    // Made hidden, so that full screen is asked for (or not) before it shows.
    SDL_Window* window = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (window == nullptr) {
        raiseWindowError(nullptr);
    }
    if (!fullScreen) {
        SDL_SetWindowMinimumSize(window, minWindowWidth, minWindowHeight);
    }
    giveGameIcon(window);
    if (fullScreen && answersFullScreen(window)) {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    // The context is made before the window shows: it is ready for the
    // first frame (or the renderer's trial) as the window maps.
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        raiseWindowError(window);
    }
    SDL_GL_MakeCurrent(window, context);
    sdlWindow = window;
    glContext = context;
    this->fullScreen = fullScreen;
    softwareRenderer = isSoftwareRenderer();
}

void Window::close()
{
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(glContext));
    SDL_DestroyWindow(static_cast<SDL_Window*>(sdlWindow));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    glContext = nullptr;
    sdlWindow = nullptr;
}

Window::~Window()
{
    if (sdlWindow != nullptr) {
        SDL_DelEventWatch(watchSwitchKey, this);
    }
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
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && !fullScreen) {
                windowWidth = event.window.data1;
                windowHeight = event.window.data2;
            }
        }
    }
    SDL_FlushEvents(SDL_MOUSEMOTION, SDL_LASTEVENT);
    if (switchRequested) {
        switchRequested = false;
        setFullScreen(!fullScreen);
        if (onScreenChange) {
            onScreenChange();
        }
    }
}

void Window::setWindowSize(int width, int height)
{
    windowWidth = std::max(width, minWindowWidth);
    windowHeight = std::max(height, minWindowHeight);
    SDL_DisplayMode desktop;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 &&
        desktop.h > 0) {
        windowWidth = std::min(windowWidth, std::max(desktop.w, minWindowWidth));
        windowHeight = std::min(windowHeight, std::max(desktop.h, minWindowHeight));
    }
    SDL_Window* window = static_cast<SDL_Window*>(sdlWindow);
    if (window != nullptr && !fullScreen) {
        SDL_SetWindowSize(window, windowWidth, windowHeight);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        exposed = true;
    }
}

// To the window: the size it had, bordered and resizable, in the middle of
// the screen. To full screen: as at the start, asked of the window manager
// where one answers, otherwise a borderless window over the whole desktop.
void Window::setFullScreen(bool on)
{
    SDL_Window* window = static_cast<SDL_Window*>(sdlWindow);
    if (window == nullptr || on == fullScreen) {
        return;
    }
    fullScreen = on;
    exposed = true;
    if (!on) {
        if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0) {
            SDL_SetWindowFullscreen(window, 0);
        }
        SDL_SetWindowBordered(window, SDL_TRUE);
        SDL_SetWindowResizable(window, SDL_TRUE);
        SDL_SetWindowMinimumSize(window, minWindowWidth, minWindowHeight);
        SDL_SetWindowSize(window, windowWidth, windowHeight);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        SDL_ShowCursor(SDL_ENABLE);
        return;
    }
    SDL_ShowCursor(SDL_DISABLE);
    if (answersFullScreen(window)) {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    SDL_SetWindowResizable(window, SDL_FALSE);
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_DisplayMode desktop;
    int display = SDL_GetWindowDisplayIndex(window);
    if (SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &desktop) == 0) {
        SDL_SetWindowPosition(window, 0, 0);
        SDL_SetWindowSize(window, desktop.w, desktop.h);
    }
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

void Window::drawingSize(int* width, int* height) const
{
    int screenWidth = 0;
    int screenHeight = 0;
    drawableSize(&screenWidth, &screenHeight);
    chooseDrawingSize(screenWidth, screenHeight, softwareRenderer, drawingSettingWidth,
                      drawingSettingHeight, width, height);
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
