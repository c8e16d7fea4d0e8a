#pragma once
// The game window: an SDL window titled "Kalvoro" (X11 class "Ruskala"),
// full screen on the desktop, with an OpenGL context. The game draws an
// 800 x 600 picture; the device scales it to fill the screen at 4:3 with
// black bars where the screen is wider. The mouse cursor is hidden.
//
// SDL handles stay inside platform/ and graphics/.

class Window {
public:
    // Opens the window and its GL context. Raises Error when SDL's video or
    // the window cannot be opened. The window takes the desktop's size;
    // width and height only count where that size can't be read.
    Window(const char* title, const char* windowClass, int width, int height);
    // The environment the window's libraries read when they start (the X11
    // class, the software renderer's threads). The constructor sets it too;
    // a program that starts threads of its own sets it first, before them.
    static void prepareEnvironment(const char* windowClass);
    // The drawing threads Mesa's software renderer is given on a desktop of
    // that size (0 x 0: unknown) unless LP_NUM_THREADS says otherwise.
    static int softwareDrawThreads(int desktopWidth, int desktopHeight);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Dispatches the waiting window events. The window manager's close
    // button sets quitRequested; nothing else ends the program from here.
    void pumpMessages();
    bool quitRequested = false;
    // Set when the window system asks for the window to be painted again
    // (uncovered, restored); the device then draws its next frame in full.
    bool exposed = false;

    void swapBuffers();
    // Size of the screen area the picture is scaled into, in pixels.
    void drawableSize(int* width, int* height) const;

    void* sdlWindow = nullptr; // SDL_Window*
    void* glContext = nullptr; // SDL_GLContext
};

// Shows a message box with one OK button, owned by the window when there is
// one, and writes "caption: text" to standard error as well, so a failure
// without a display is still seen.
void showMessageBox(const Window* owner, const char* caption, const char* text);
