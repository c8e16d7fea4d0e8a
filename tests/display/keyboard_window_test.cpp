// The keyboard on a real game window under Xvfb: keys sent through the X
// keyboard (xdotool) reach the snapshot under the game's scan codes, bound
// keys under their action's scan codes, a key held while the focus goes to
// another window completes no press, and a keyboard with no window to read
// from is refused with a clear message.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>

#include "core/error.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "platform/window.h"

namespace {

void runCommand(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Takes snapshots until the key shows as wanted, for at most two seconds.
bool waitForKey(Keyboard& keyboard, int key, bool down)
{
    for (int tries = 0; tries < 100; ++tries) {
        keyboard.update();
        if (keyboard.isDown(key) == down) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string firstOtherDown(const Keyboard& keyboard, int key)
{
    for (int other = 0; other < 256; ++other) {
        if (other != key && keyboard.isDown(other)) {
            return " also down: scan code " + std::to_string(other);
        }
    }
    return "";
}

struct KeyCase {
    const char* xName; // the key's X name, as xdotool takes it
    int scanCode;
};

TEST(KeyboardWindow, KeysReachTheSnapshotByTheirScanCodes)
{
    Window window("Kalvoro", "Ruskala", 800, 600);
    Keyboard keyboard(&window);
    // The game window must have the keyboard focus: SDL reads keys only then.
    runCommand("xdotool search --class Ruskala windowfocus --sync >/dev/null 2>&1 || "
               "xdotool search --class Ruskala windowfocus >/dev/null 2>&1");

    const KeyCase keys[] = {
        {"Escape", DIK_ESCAPE}, {"F1", DIK_F1},       {"F2", DIK_F2},     {"F9", DIK_F9},
        {"F12", DIK_F12},       {"p", DIK_P},         {"a", DIK_A},       {"d", DIK_D},
        {"w", DIK_W},           {"5", DIK_5},         {"Left", DIK_LEFT}, {"Right", DIK_RIGHT},
        {"Up", DIK_UP},         {"Down", DIK_DOWN},   {"space", DIK_SPACE}, {"Return", DIK_RETURN},
        {"Tab", DIK_TAB},       {"BackSpace", DIK_BACK}, {"Shift_L", DIK_LSHIFT},
        {"Control_L", DIK_LCONTROL}, {"KP_Enter", DIK_NUMPADENTER}, {"KP_Add", DIK_ADD},
    };
    for (const KeyCase& key : keys) {
        runCommand(std::string("xdotool keydown ") + key.xName);
        EXPECT_TRUE(waitForKey(keyboard, key.scanCode, true)) << key.xName;
        // Nothing else is down meanwhile.
        int alsoDown = 0;
        for (int other = 0; other < 256; ++other) {
            alsoDown += other != key.scanCode && keyboard.isDown(other) ? 1 : 0;
        }
        EXPECT_EQ(alsoDown, 0) << key.xName << firstOtherDown(keyboard, key.scanCode);
        runCommand(std::string("xdotool keyup ") + key.xName);
        EXPECT_TRUE(waitForKey(keyboard, key.scanCode, false)) << key.xName;
    }

    // A full press is reported once, on release.
    runCommand("xdotool keydown F1");
    ASSERT_TRUE(waitForKey(keyboard, DIK_F1, true));
    EXPECT_FALSE(keyboard.wasPressed(DIK_F1));
    runCommand("xdotool keyup F1");
    ASSERT_TRUE(waitForKey(keyboard, DIK_F1, false));
    EXPECT_TRUE(keyboard.wasPressed(DIK_F1));
    EXPECT_FALSE(keyboard.wasPressed(DIK_F1));

    keyboard.release();
    EXPECT_THROW(keyboard.update(), Error);
}

namespace {

// Another program's window on the same X display (xev's), to take the
// focus away as switching to another program does.
class OtherWindow {
public:
    OtherWindow()
    {
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
            }
            execlp("xev", "xev", "-name", "kalvoro-other", "-geometry", "200x200+0+0",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int tries = 0; tries < 100 && window == 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            window = findWindow("--name kalvoro-other");
        }
    }
    ~OtherWindow()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    void takeFocus() { focusOn(window); }

    // The first window xdotool finds with the search.
    static unsigned long findWindow(const std::string& search)
    {
        FILE* pipe = popen(("xdotool search " + search + " 2>/dev/null | head -1").c_str(), "r");
        unsigned long id = 0;
        if (pipe != nullptr) {
            if (std::fscanf(pipe, "%lu", &id) != 1) {
                id = 0;
            }
            pclose(pipe);
        }
        return id;
    }
    // Returns once the X server says the window has the focus (at most 5 s);
    // the window's program hears of it before any key sent after.
    static void focusOn(unsigned long target)
    {
        runCommand("timeout 5 xdotool windowfocus --sync " + std::to_string(target));
    }

    pid_t pid = -1;
    unsigned long window = 0;
};

// Takes a few snapshots, as the game's loop would while nothing happens.
void runFrames(Keyboard& keyboard, int frames)
{
    for (int i = 0; i < frames; ++i) {
        keyboard.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

TEST(KeyboardWindow, AKeyHeldWhileTheFocusGoesCompletesNoPress)
{
    Window window("Kalvoro", "Ruskala", 800, 600);
    Keyboard keyboard(&window);
    OtherWindow other;
    ASSERT_NE(other.window, 0u) << "xev's window did not show";
    const unsigned long game = OtherWindow::findWindow("--class Ruskala");
    ASSERT_NE(game, 0u);
    other.focusOn(game);

    // Esc held, the focus taken by another window, Esc let go there: no press.
    runCommand("xdotool keydown Escape");
    ASSERT_TRUE(waitForKey(keyboard, DIK_ESCAPE, true));
    EXPECT_FALSE(keyboard.wasPressed(DIK_ESCAPE));
    other.takeFocus();
    ASSERT_TRUE(waitForKey(keyboard, DIK_ESCAPE, false));
    EXPECT_FALSE(keyboard.wasPressed(DIK_ESCAPE));
    runCommand("xdotool keyup Escape");
    other.focusOn(game);
    runFrames(keyboard, 5);
    EXPECT_FALSE(keyboard.wasPressed(DIK_ESCAPE));

    // Held while the focus goes and comes back: up until let go, no press.
    runCommand("xdotool keydown Escape");
    ASSERT_TRUE(waitForKey(keyboard, DIK_ESCAPE, true));
    EXPECT_FALSE(keyboard.wasPressed(DIK_ESCAPE));
    other.takeFocus();
    runFrames(keyboard, 3);
    other.focusOn(game);
    runFrames(keyboard, 5);
    EXPECT_FALSE(keyboard.isDown(DIK_ESCAPE));
    EXPECT_FALSE(keyboard.wasPressed(DIK_ESCAPE));
    runCommand("xdotool keyup Escape");
    runFrames(keyboard, 5);
    EXPECT_FALSE(keyboard.wasPressed(DIK_ESCAPE));

    // Pressed anew in the game's window: a press, as always.
    runCommand("xdotool keydown Escape");
    ASSERT_TRUE(waitForKey(keyboard, DIK_ESCAPE, true));
    EXPECT_FALSE(keyboard.wasPressed(DIK_ESCAPE));
    runCommand("xdotool keyup Escape");
    ASSERT_TRUE(waitForKey(keyboard, DIK_ESCAPE, false));
    EXPECT_TRUE(keyboard.wasPressed(DIK_ESCAPE));
}

TEST(KeyboardWindow, BoundKeysShowUnderTheirActionsScanCodes)
{
    Window window("Kalvoro", "Ruskala", 800, 600);
    Keyboard keyboard(&window);
    SideKeys keys[2] = {defaultSideKeys(0), defaultSideKeys(1)};
    keys[0].names[Jump] = "Space";
    keys[1].names[MoveLeft] = "Keypad 4";
    keys[1].names[Jump] = "W"; // the left side's old jump key
    keyboard.bindKeys(keys);
    runCommand("xdotool search --class Ruskala windowfocus --sync >/dev/null 2>&1 || "
               "xdotool search --class Ruskala windowfocus >/dev/null 2>&1");

    struct BoundCase {
        const char* xName;
        int scanCode;  // the action's scan code the key shows under
        int notDown;   // a scan code that must stay up meanwhile
    };
    const BoundCase cases[] = {
        {"space", DIK_W, DIK_UP},
        {"KP_Left", DIK_LEFT, DIK_A},
        {"w", DIK_UP, DIK_W},     // W now jumps for the right side only
        {"Up", DIK_UP, DIK_W},    // Up is nobody's key now, and shows as nothing
        {"a", DIK_A, DIK_LEFT},   // unbound actions keep their keys
    };
    for (const BoundCase& c : cases) {
        runCommand(std::string("xdotool keydown ") + c.xName);
        const bool expectDown = std::string(c.xName) != "Up";
        EXPECT_TRUE(waitForKey(keyboard, c.scanCode, expectDown)) << c.xName;
        EXPECT_FALSE(keyboard.isDown(c.notDown)) << c.xName;
        runCommand(std::string("xdotool keyup ") + c.xName);
        EXPECT_TRUE(waitForKey(keyboard, c.scanCode, false)) << c.xName;
    }
}

TEST(KeyboardWindow, AWindowWithoutItsSdlWindowIsRefused)
{
    Window window("Kalvoro", "Ruskala", 800, 600);
    void* real = window.sdlWindow;
    window.sdlWindow = nullptr;
    std::string message;
    try {
        Keyboard keyboard(&window);
    } catch (const Error& error) {
        message = error.message;
    }
    window.sdlWindow = real;
    EXPECT_EQ(message, "Error in KeybDevice->SetCooperativeLevel: no game window");
}

} // namespace
