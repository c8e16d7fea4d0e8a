// The pads with the game's real window and keyboard under Xvfb: the keyboard
// of a window opens the pads itself, a pad's keys join the X keyboard's in
// the snapshot, and when another window takes the focus the pads press
// nothing until it comes back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "input/gamepad.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "platform/window.h"
#include "tests/support/virtual_pad.h"

namespace {

void runCommand(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Takes snapshots until the keys show as wanted, for at most three seconds.
bool waitForKeys(Keyboard& keyboard, int first, bool firstDown, int second, bool secondDown)
{
    for (int tries = 0; tries < 150; ++tries) {
        keyboard.update();
        if (keyboard.isDown(first) == firstDown && keyboard.isDown(second) == secondDown) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Another program's window (xmessage), which takes the keyboard focus when
// told; the program is ended with the test.
class OtherWindow {
public:
    OtherWindow()
    {
        char pattern[] = "/tmp/kalvoro-other-XXXXXX";
        int file = mkstemp(pattern);
        if (file < 0) {
            return;
        }
        close(file);
        pidFile = pattern;
        std::string command = "xmessage -title kalvoro-other-window 'another program' >/dev/null 2>&1 & echo $! > " +
                              pidFile;
        if (std::system(command.c_str()) == 0) {
            FILE* in = std::fopen(pidFile.c_str(), "r");
            if (in != nullptr) {
                if (std::fscanf(in, "%d", &pid) != 1) {
                    pid = 0;
                }
                std::fclose(in);
            }
        }
    }
    ~OtherWindow()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
        }
        if (!pidFile.empty()) {
            std::remove(pidFile.c_str());
        }
    }
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;

    bool takeFocus()
    {
        return std::system("xdotool search --sync --name kalvoro-other-window windowfocus --sync >/dev/null 2>&1 || "
                           "xdotool search --sync --name kalvoro-other-window windowfocus >/dev/null 2>&1") == 0;
    }

    int pid = 0;
    std::string pidFile;
};

TEST(GamepadWindow, PadsPlayBesideTheKeyboardWhileTheWindowIsInFront)
{
    PadSubsystem sdl;
    ASSERT_TRUE(sdl.ready) << SDL_GetError();
    Window window("Kalvoro", "Ruskala", 800, 600);
    Keyboard keyboard(&window);
    ASSERT_TRUE(gamepadsOpen()) << "the window's keyboard opens the pads";
    runCommand("xdotool search --class Ruskala windowfocus --sync >/dev/null 2>&1 || "
               "xdotool search --class Ruskala windowfocus >/dev/null 2>&1");

    VirtualPad pad;
    ASSERT_TRUE(pad.plugged()) << SDL_GetError();
    keyboard.update(); // taken in
    EXPECT_EQ(gamepadCount(), 1);

    // In the menu the south button is Return, beside a key of the keyboard.
    setPadMode(padMenuMode);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    runCommand("xdotool keydown Left");
    EXPECT_TRUE(waitForKeys(keyboard, DIK_RETURN, true, DIK_LEFT, true));
    runCommand("xdotool keyup Left");
    EXPECT_TRUE(waitForKeys(keyboard, DIK_RETURN, true, DIK_LEFT, false));

    // Another window in front: the pad held presses nothing.
    OtherWindow other;
    ASSERT_GT(other.pid, 0) << "xmessage could not be started";
    ASSERT_TRUE(other.takeFocus());
    EXPECT_TRUE(waitForKeys(keyboard, DIK_RETURN, false, DIK_LEFT, false)) << "the pad played in the background";
    for (int frame = 0; frame < 10; ++frame) {
        keyboard.update();
        EXPECT_FALSE(keyboard.isDown(DIK_RETURN));
    }

    // Back in front: the button held through it counts only when pressed anew.
    runCommand("xdotool search --class Ruskala windowfocus --sync >/dev/null 2>&1 || "
               "xdotool search --class Ruskala windowfocus >/dev/null 2>&1");
    for (int frame = 0; frame < 20; ++frame) {
        keyboard.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(keyboard.isDown(DIK_RETURN)) << "a press held through the focus change went on";
    }
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_TRUE(waitForKeys(keyboard, DIK_RETURN, false, DIK_LEFT, false));
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(waitForKeys(keyboard, DIK_RETURN, true, DIK_LEFT, false)) << "a fresh press after the focus came back";

    pad.pullOut();
    keyboard.update();
    EXPECT_EQ(gamepadCount(), 0);
    keyboard.release();
    EXPECT_FALSE(gamepadsOpen()) << "releasing the keyboard lets go of the pads";
}

} // namespace
