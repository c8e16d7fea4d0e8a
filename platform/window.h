#pragma once
// The game window: an SDL window titled "Kalvoro" (X11 class "Ruskala"),
// full screen on the desktop or a window like any other (resized, moved and
// closed by the window manager), with an OpenGL context. Alt+Enter switches
// between the two. The game draws a 4:3 picture (drawingSize); the device
// scales it into the window at 4:3 with black bars where the window has
// another shape (fitPicture), never stretched. Over the full screen the
// mouse cursor is hidden.
//
// SDL handles stay inside platform/ and graphics/.
#include <functional>
#include <string>

// A rectangle of the window, in pixels from its bottom-left corner (as GL
// counts them).
struct PictureRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where a picture of the given shape goes in a screen area: as large as fits,
// centred, with bars at the sides of a wider area or above and below in a
// taller one.
PictureRect fitPicture(int screenWidth, int screenHeight, int pictureWidth, int pictureHeight);

// The size the scene is drawn at. A setting (settingWidth x settingHeight,
// 0 x 0 for none) is taken as it is. Otherwise, on a software renderer the
// picture is drawn at 800 x 600, which the processor can fill 60 times a
// second, and scaled to the screen; on graphics hardware it is drawn at the
// size it is shown, the largest 4:3 area of the screen (1440 x 1080 on a
// 1920 x 1080 screen), at most 4096 x 3072. Always exactly 4:3.
void chooseDrawingSize(int screenWidth, int screenHeight, bool softwareRenderer, int settingWidth,
                       int settingHeight, int* width, int* height);

struct TrialRecord;

// What the software renderer's trial measured: one 800 x 600 textured layer
// in milliseconds (its fastest run), and how far its runs spread (the
// middle run's time over the fastest's, less one: 0.05 for 5%).
struct TrialTiming {
    double layerMs = 0.0;
    double spread = 0.0;
};

// Draws the software renderer's trial on the current GL context, unseen, and
// gives its timing (graphics/renderer_trial.h draws it; the window only runs
// it and acts on the time).
using RendererTrial = TrialTiming (*)();

class Window {
public:
    // Opens the window and its GL context. Raises Error when SDL's video or
    // the window cannot be opened. Full screen, the window takes the
    // desktop's size (width and height only count where that size can't be
    // read); otherwise it is a width x height window (at most the desktop's
    // size) in the middle of the screen. On a software renderer whose
    // threads chosen by size may be too few, the window draws `trial` (on
    // its back buffer, as it shows) and starts the video again with the
    // threads the trial gives
    // (softwareDrawThreadsAfterTrial); with no trial the threads chosen by
    // size, or by the last trial's record, stand.
    Window(const char* title, const char* windowClass, int width, int height, bool fullScreen = true,
           RendererTrial trial = nullptr);
    // The environment the window's libraries read when they start (the X11
    // class, the software renderer's threads). The constructor sets it too;
    // a program that starts threads of its own sets it first, before them.
    static void prepareEnvironment(const char* windowClass);
    // The drawing threads Mesa's software renderer is given on a desktop of
    // that size (0 x 0: unknown) unless LP_NUM_THREADS says otherwise; 0
    // has it draw on the thread that calls GL.
    static int softwareDrawThreads(int desktopWidth, int desktopHeight);
    // The drawing threads once the renderer has drawn a trial picture, one
    // 800 x 600 textured layer in layerMs milliseconds on the threads chosen
    // by size: a processor too slow for them gets four.
    static int softwareDrawThreadsAfterTrial(int chosen, double layerMs);
    // Whether a trial that gave more threads is kept for the next start: only
    // one clearly over the line, whose runs agreed (a trial measured while
    // other programs took the processor is drawn again next time).
    static bool keepsTrialRecord(const TrialTiming& timing);
    // Whether the last trial's record (platform/trial_record.h) still gives
    // this start its drawing threads: drawn on this processor for a desktop
    // of this size, one the keeping rule would keep, with the threads a
    // trial of its time gives here. One that doesn't fit is measured again.
    static bool trialRecordFits(const TrialRecord& record, const std::string& processor, int desktopWidth,
                                int desktopHeight, int processors);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Dispatches the waiting window events. The window manager's close
    // button sets quitRequested; nothing else ends the program from here.
    // Alt+Enter, seen since the last pump, switches between the window and
    // the full screen and then calls onScreenChange.
    void pumpMessages();
    bool quitRequested = false;
    // Set when the window system asks for the window to be painted again
    // (uncovered, restored); the device then draws its next frame in full.
    bool exposed = false;

    void swapBuffers();
    // Size of the screen area the picture is scaled into, in pixels.
    void drawableSize(int* width, int* height) const;
    // chooseDrawingSize for the window as it is now, with drawingSetting.
    void drawingSize(int* width, int* height) const;

    // Full screen (true) or a window, as asked; the window's size is kept
    // for when it comes back.
    void setFullScreen(bool on);
    // The window's size when not full screen; a window on screen takes it
    // at once (the window manager may give it less).
    void setWindowSize(int width, int height);
    bool fullScreen = true;
    // The window's size when not full screen: as made, then as last resized.
    int windowWidth = 800;
    int windowHeight = 600;
    // Called after Alt+Enter has switched the screen (the settings keep it).
    std::function<void()> onScreenChange;
    // The drawing size the settings ask for; 0 x 0 lets drawingSize choose.
    int drawingSettingWidth = 0;
    int drawingSettingHeight = 0;
    // The GL driver draws on the processor (Mesa's llvmpipe or softpipe).
    bool softwareRenderer = false;
    // The software renderer's trial layer in milliseconds (0: none drawn),
    // or the last trial's where its record gave the drawing threads; and
    // how far its runs spread.
    double trialLayerMs = 0.0;
    double trialSpread = 0.0;
    // Set by the window's event watch on Alt+Enter; taken by pumpMessages.
    bool switchRequested = false;

    void* sdlWindow = nullptr; // SDL_Window*
    void* glContext = nullptr; // SDL_GLContext

private:
    // SDL's video, the window and its GL context, as the constructor asks.
    void open(const char* title, int width, int height, bool fullScreen);
    void close();
};

// Keeps every shared library loaded now in memory to the end of the
// process, whoever unloads it later.
void keepLoadedLibraries();

// Shows a message box with one OK button, owned by the window when there is
// one, and writes "caption: text" to standard error as well, so a failure
// without a display is still seen.
void showMessageBox(const Window* owner, const char* caption, const char* text);
