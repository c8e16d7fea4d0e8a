// The game under Wayland (SDL's Wayland driver): a Weston compositor runs
// inside the test's X display, the game is started with
// SDL_VIDEODRIVER=wayland and no X display of its own, shows its menu through
// the compositor, and quits with Esc.
//
// Weston's X11 back end is used rather than its headless one: the headless
// compositor has no seat (no keyboard, no pointer), and SDL 2.26 (Debian 12)
// crashes in its Wayland start-up without one. Where Weston is missing or
// cannot start, the test is skipped and says why.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/app_program.h"

namespace {

constexpr double showsPicture = 12.0;

// Weston on the test's X display, with its own runtime folder and socket.
class Weston {
public:
    Weston()
    {
        char pattern[] = "/tmp/kalvoro-wayland-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        runtimeDir = pattern;
        chmod(runtimeDir.c_str(), 0700);
        socket = "kalvoro-test-" + std::to_string(getpid());
        const std::string logPath = runtimeDir + "/weston.log";
        pid = fork();
        if (pid == 0) {
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            const std::string socketOption = "--socket=" + socket;
            const std::string logOption = "--log=" + logPath;
            execlp("weston", "weston", "--backend=x11-backend.so", "--use-pixman", "--width=1024",
                   "--height=768", "--idle-time=0", "--no-config", "--shell=kiosk-shell.so",
                   socketOption.c_str(), logOption.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int waited = 0; waited < 10000 && !ready(); waited += 50) {
            appSleepMs(50);
        }
    }
    ~Weston()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!runtimeDir.empty()) {
            std::error_code ignored;
            appfs::remove_all(runtimeDir, ignored);
        }
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // The compositor listens: its socket is there and it still runs.
    bool ready()
    {
        if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return access((runtimeDir + "/" + socket).c_str(), F_OK) == 0;
    }

    std::string log() const
    {
        std::ifstream file(runtimeDir + "/weston.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    pid_t pid = -1;
    std::string runtimeDir;
    std::string socket;
};

bool westonInstalled() { return std::system("command -v weston >/dev/null 2>&1") == 0; }

// The compositor's own window on the X display.
unsigned long westonWindow()
{
    FILE* pipe = popen("xdotool search --class weston 2>/dev/null | head -1", "r");
    unsigned long id = 0;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%lu", &id) != 1) {
            id = 0;
        }
        pclose(pipe);
    }
    return id;
}

} // namespace

TEST(Wayland, TheGameShowsItsMenuThroughAWaylandCompositorAndQuits)
{
    AppScreen screen;
    ASSERT_TRUE(screen.open()) << "no X display";
    if (!westonInstalled()) {
        GTEST_SKIP() << "weston is not installed (Debian package weston): no Wayland compositor to run";
    }
    Weston weston;
    if (!weston.ready()) {
        GTEST_SKIP() << "Weston could not start a compositor here:\n" << weston.log();
    }
    AppImage menu = appLoadJpeg(std::string(KALVORO_SOURCE_DIR) + "/data/texture/menu.jpg");
    ASSERT_GT(menu.width, 0);

    AppGameFolder folder;
    AppGameProcess game(folder.path, {{"SDL_VIDEODRIVER", "wayland"},
                                      {"WAYLAND_DISPLAY", weston.socket},
                                      {"XDG_RUNTIME_DIR", weston.runtimeDir},
                                      {"DISPLAY", ""}});
    bool held = false;
    AppImage image = appWaitForScreen(
        screen, 20000,
        [&menu](const AppImage& grab) { return appDifferenceFromPicture(grab, menu) < showsPicture; },
        &held);
    ASSERT_TRUE(held) << "difference " << appDifferenceFromPicture(image, menu) << "\n"
                      << game.errorText() << "\nWeston:\n" << weston.log();
    EXPECT_TRUE(game.running());

    // Keys reach it through the compositor's seat.
    const unsigned long window = westonWindow();
    ASSERT_NE(window, 0u);
    screen.focus(window);
    // The compositor hands its keyboard to the game's surface once it has
    // mapped it: on a loaded machine a first key can come before that, and
    // is asked again (at most three times, four seconds apart).
    for (int press = 0; press < 3 && game.running(); ++press) {
        appPressKey("Escape");
        for (int waited = 0; waited < 4000 && game.running(); waited += 50) {
            appSleepMs(50);
        }
    }
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText() << "\nWeston:\n" << weston.log();
}
