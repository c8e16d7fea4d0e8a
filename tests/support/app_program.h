#pragma once
// Running the real game under the test's X display (Xvfb): a working folder
// with a copy of the game's data, the program started in it, keys sent the
// way a keyboard sends them (xdotool, through the XTest extension), the
// screen read back with XGetImage, and the window closed as a window manager
// closes it (WM_DELETE_WINDOW).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "graphics/jpeg_decode.h"
#include "platform/files.h"

namespace appfs = std::filesystem;

inline void appSleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A fresh working folder holding a copy of the repository's data/ (and its
// serves.bri when there is one); removed at destruction.
class AppGameFolder {
public:
    AppGameFolder()
    {
        char pattern[] = "/tmp/kalvoro-program-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
        appfs::path source = KALVORO_SOURCE_DIR;
        appfs::copy(source / "data", appfs::path(path) / "data", appfs::copy_options::recursive);
        if (appfs::exists(source / "serves.bri")) {
            appfs::copy_file(source / "serves.bri", appfs::path(path) / "serves.bri");
        }
    }
    ~AppGameFolder()
    {
        std::error_code ignored;
        appfs::remove_all(path, ignored);
    }
    AppGameFolder(const AppGameFolder&) = delete;
    AppGameFolder& operator=(const AppGameFolder&) = delete;

    void remove(const std::string& relative) { appfs::remove(appfs::path(path) / relative); }
    bool has(const std::string& relative) const { return appfs::exists(appfs::path(path) / relative); }

    std::string path;
};

// A program (the built game unless told otherwise, or the installed
// launcher) running in a folder; its standard error goes to a file. A
// program still running at destruction is killed. environment: variables to
// set for it (an empty value removes the variable); arguments: its command
// line. Its settings are those of folder/config (XDG_CONFIG_HOME) and its
// cache folder is folder/cache (XDG_CACHE_HOME, which holds the renderer's
// trial record) unless the environment says otherwise, never the user's own;
// Mesa's shader cache stays the one the test program was given (the tests'
// own, kept for the build: tests/support/test_main.cpp), so that no run
// builds every program anew.
class AppGameProcess {
public:
    explicit AppGameProcess(const std::string& folder,
                            const std::vector<std::pair<std::string, std::string>>& environment = {},
                            const std::vector<std::string>& arguments = {})
        : AppGameProcess(KALVORO_BINARY_DIR "/kalvoro", folder, folder + "/stderr.txt", environment,
                         arguments)
    {
    }
    // arguments: the command line after the program's name.
    AppGameProcess(const std::string& program, const std::string& folder, const std::string& errorFile,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::vector<std::string>& arguments = {})
        : errorPath(errorFile)
    {
        const std::string config = folder + "/config";
        const std::string cache = folder + "/cache";
        const std::string shaderCache =
            std::getenv("MESA_SHADER_CACHE_DIR") == nullptr ? userFolder("XDG_CACHE_HOME", ".cache") : "";
        pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0) {
                _exit(125);
            }
            int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) {
                dup2(err, 2);
                close(err);
            }
            // A box nobody can click would hold the program forever.
            setenv("KALVORO_NO_MESSAGE_BOX", "1", 1);
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            if (!shaderCache.empty()) {
                setenv("MESA_SHADER_CACHE_DIR", shaderCache.c_str(), 1);
            }
            for (const auto& [name, value] : environment) {
                if (value.empty()) {
                    unsetenv(name.c_str());
                } else {
                    setenv(name.c_str(), value.c_str(), 1);
                }
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(126);
        }
    }
    ~AppGameProcess()
    {
        if (pid > 0 && exitCode == unfinished) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    AppGameProcess(const AppGameProcess&) = delete;
    AppGameProcess& operator=(const AppGameProcess&) = delete;

    // The exit code, or -1 when the program was still running after timeoutMs
    // (it is then killed), or 128 + signal when a signal ended it.
    int waitExit(int timeoutMs)
    {
        if (exitCode != unfinished) {
            return exitCode;
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitCode;
            }
            appSleepMs(20);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        exitCode = -1;
        return exitCode;
    }

    bool running()
    {
        if (exitCode != unfinished) {
            return false;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }

    std::string errorText() const
    {
        std::ifstream file(errorPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    pid_t pid = -1;

private:
    static constexpr int unfinished = -1000;
    int exitCode = unfinished;
    std::string errorPath;
};

// An RGB picture of the screen (or of a JPEG file).
struct AppImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // width * height * 3, top row first

    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

inline AppImage appLoadJpeg(const std::string& path)
{
    AppImage image;
    JpegImage decoded;
    if (decodeJpegFile(path, &decoded) != JpegResult::Ok) {
        return image;
    }
    image.width = decoded.width;
    image.height = decoded.height;
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
        for (int c = 0; c < 3; ++c) {
            image.rgb[i * 3 + c] = decoded.rgba[i * 4 + c];
        }
    }
    return image;
}

// One connection for the whole test program: an X server resets when its
// last client goes, and would refuse the next test's connection meanwhile.
// Errors about the game's windows are let by: a window can go between the
// tests' search finding it and asking about it (the game opens its video
// twice on a slow software renderer), and Xlib's own handler would end the
// whole test program, leaving its game running.
inline int appIgnoreXError(Display*, XErrorEvent*) { return 0; }

inline Display* appSharedDisplay()
{
    static Display* display = [] {
        XSetErrorHandler(appIgnoreXError);
        return XOpenDisplay(nullptr);
    }();
    return display;
}

// The X display the tests run under.
class AppScreen {
public:
    AppScreen() : display(appSharedDisplay()) {}
    AppScreen(const AppScreen&) = delete;
    AppScreen& operator=(const AppScreen&) = delete;

    bool open() const { return display != nullptr; }

    AppImage grab()
    {
        AppImage image;
        Window root = DefaultRootWindow(display);
        XWindowAttributes attributes;
        XGetWindowAttributes(display, root, &attributes);
        XImage* x = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (x == nullptr) {
            return image;
        }
        image.width = attributes.width;
        image.height = attributes.height;
        image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
        // 32-bit pixels (Xvfb at depth 24) are read straight from the image:
        // XGetPixel for every pixel made a grab slow enough to miss a picture
        // that is on screen for a few frames only.
        const bool direct = x->bits_per_pixel == 32 && x->byte_order == LSBFirst;
        for (int y = 0; y < image.height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(x->data + size_t(y) * x->bytes_per_line);
            for (int xx = 0; xx < image.width; ++xx) {
                unsigned long pixel = direct ? row[xx] : XGetPixel(x, xx, y);
                uint8_t* out = &image.rgb[(static_cast<size_t>(y) * image.width + xx) * 3];
                out[0] = static_cast<uint8_t>((pixel & x->red_mask) >> shiftOf(x->red_mask));
                out[1] = static_cast<uint8_t>((pixel & x->green_mask) >> shiftOf(x->green_mask));
                out[2] = static_cast<uint8_t>((pixel & x->blue_mask) >> shiftOf(x->blue_mask));
            }
        }
        XDestroyImage(x);
        return image;
    }

    // The game's window: the top-level window of class "Ruskala" that is on
    // screen; 0 if none.
    Window findGameWindow()
    {
        Window found = 0;
        searchClass(DefaultRootWindow(display), &found);
        return found;
    }

    Window waitForGameWindow(int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            Window window = findGameWindow();
            if (window != 0) {
                return window;
            }
            appSleepMs(50);
        }
        return 0;
    }

    // Gives the window the keyboard focus, as clicking it would, and waits
    // (at most 2 s) until the server says it has it. The game hears of it
    // before any key sent after: X delivers its events in order.
    bool focus(Window window)
    {
        for (int tries = 0; tries < 100; ++tries) {
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            XSync(display, False);
            Window focused = 0;
            int revertTo = 0;
            XGetInputFocus(display, &focused, &revertTo);
            if (focused == window) {
                return true;
            }
            appSleepMs(20);
        }
        return false;
    }

    // Asks the window to close, as a window manager's close button does.
    void close(Window window)
    {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }

    Display* display;

private:
    static int shiftOf(unsigned long mask)
    {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            shift++;
        }
        return shift;
    }

    void searchClass(Window window, Window* found)
    {
        XClassHint hint;
        if (XGetClassHint(display, window, &hint) != 0) {
            bool match = (hint.res_class != nullptr && std::strcmp(hint.res_class, "Ruskala") == 0) ||
                         (hint.res_name != nullptr && std::strcmp(hint.res_name, "Ruskala") == 0);
            if (hint.res_name != nullptr) {
                XFree(hint.res_name);
            }
            if (hint.res_class != nullptr) {
                XFree(hint.res_class);
            }
            // Only once it is on screen: the game makes its window hidden
            // and shows it when its renderer is ready, and an unmapped
            // window can't take the focus (X answers BadMatch).
            XWindowAttributes attributes;
            if (match && XGetWindowAttributes(display, window, &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                *found = window;
                return;
            }
            if (match) {
                return;
            }
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
            return;
        }
        for (unsigned i = 0; i < count && *found == 0; ++i) {
            searchClass(children[i], found);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
};

// A key pressed and released on the keyboard (xdotool key names: "F2",
// "Escape", "p", "Right"). Held long enough for several frames to see it.
inline void appPressKey(const std::string& key, int holdMs = 150)
{
    std::string down = "xdotool keydown " + key;
    std::string up = "xdotool keyup " + key;
    if (std::system(down.c_str()) != 0) {
        return;
    }
    appSleepMs(holdMs);
    if (std::system(up.c_str()) != 0) {
        return;
    }
    appSleepMs(150);
}

inline void appHoldKey(const std::string& key, bool down)
{
    std::string command = std::string("xdotool ") + (down ? "keydown " : "keyup ") + key;
    if (std::system(command.c_str()) != 0) {
        return;
    }
}

// Where an 800 x 600 picture lands on the screen: scaled to fit at 4:3,
// centred, with black bars on the longer sides.
struct AppPictureRect {
    double x0, y0, width, height;
};

inline AppPictureRect appPictureRect(int screenWidth, int screenHeight)
{
    double scale = std::fmin(screenWidth / 800.0, screenHeight / 600.0);
    double width = 800 * scale;
    double height = 600 * scale;
    return AppPictureRect{(screenWidth - width) / 2, (screenHeight - height) / 2, width, height};
}

// Mean difference (0 to 255 per channel) between the screen's upper band
// (the menu picture's title, above the panel the menus write their words
// on) and the picture scaled onto it, on a grid of samples.
inline double appDifferenceFromPicture(const AppImage& screen, const AppImage& picture)
{
    if (screen.width == 0 || picture.width == 0) {
        return 255;
    }
    AppPictureRect rect = appPictureRect(screen.width, screen.height);
    double total = 0;
    int samples = 0;
    for (int gy = 0; gy < 30; ++gy) {
        for (int gx = 0; gx < 40; ++gx) {
            double fx = 0.1 + 0.8 * (gx + 0.5) / 40;
            double fy = 0.03 + 0.24 * (gy + 0.5) / 30;
            int sx = static_cast<int>(rect.x0 + fx * rect.width);
            int sy = static_cast<int>(rect.y0 + fy * rect.height);
            int px = static_cast<int>(fx * picture.width);
            int py = static_cast<int>(fy * picture.height);
            const uint8_t* s = screen.at(sx, sy);
            const uint8_t* p = picture.at(px, py);
            for (int c = 0; c < 3; ++c) {
                total += std::abs(static_cast<int>(s[c]) - static_cast<int>(p[c]));
            }
            samples += 3;
        }
    }
    return total / samples;
}

// Mean difference between two screens over a region given in fractions of
// the picture's place (0,0 its top-left, 1,1 its bottom-right).
inline double appDifferenceInRegion(const AppImage& a, const AppImage& b, double left, double top,
                                    double right, double bottom)
{
    if (a.width != b.width || a.height != b.height || a.width == 0) {
        return 255;
    }
    AppPictureRect rect = appPictureRect(a.width, a.height);
    int x0 = static_cast<int>(rect.x0 + left * rect.width);
    int x1 = static_cast<int>(rect.x0 + right * rect.width);
    int y0 = static_cast<int>(rect.y0 + top * rect.height);
    int y1 = static_cast<int>(rect.y0 + bottom * rect.height);
    double total = 0;
    long samples = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < 3; ++c) {
                total += std::abs(static_cast<int>(a.at(x, y)[c]) - static_cast<int>(b.at(x, y)[c]));
            }
            samples += 3;
        }
    }
    return samples > 0 ? total / samples : 255;
}

// Grabs the screen until the test holds or timeoutMs pass; returns the last grab.
inline AppImage appWaitForScreen(AppScreen& screen, int timeoutMs,
                                 const std::function<bool(const AppImage&)>& test, bool* held)
{
    AppImage image;
    *held = false;
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
        image = screen.grab();
        if (test(image)) {
            *held = true;
            return image;
        }
        appSleepMs(100);
    }
    return image;
}
