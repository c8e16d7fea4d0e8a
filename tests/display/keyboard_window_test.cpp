// The keyboard on a real game window under Xvfb: keys sent through the X
// keyboard (xdotool) reach the snapshot under the game's scan codes, and a
// keyboard with no window to read from is refused with a clear message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/error.h"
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
