#pragma once
// A short session of the real game, watched on the test's X display: the menu
// picture appears, F2 puts a match on the screen for a while, Esc goes back to
// the menu and Esc again quits. Beside it, a program started from any path
// (the installed launcher as well as the built game), in a folder, with its
// own environment, its standard error kept in a file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_program.h"

// Any program, run in a folder, with its standard error in a file.
using RobProcess = AppGameProcess;

// What a player sees of the game's menu and matches. A key is held for
// 400 ms: a press shorter than a frame would not be seen (the keyboard is
// read once a frame), and the software renderer's frames are slow.
class RobScreen {
public:
    static constexpr double showsMenu = 12.0;      // mean difference from the menu picture
    static constexpr double showsSomethingElse = 30.0;
    static constexpr int keyHoldMs = 400;

    RobScreen() : menu(appLoadJpeg(std::string(KALVORO_SOURCE_DIR) + "/data/texture/menu.jpg")) {}

    bool ready() const { return screen.open() && menu.width > 0; }

    bool menuShown(int timeoutMs)
    {
        return waitFor(timeoutMs, [this](const AppImage& grab) {
            return appDifferenceFromPicture(grab, menu) < showsMenu;
        });
    }

    bool somethingElseShown(int timeoutMs)
    {
        return waitFor(timeoutMs, [this](const AppImage& grab) {
            return appDifferenceFromPicture(grab, menu) > showsSomethingElse;
        });
    }

    // Waits for the game's window and its menu, then gives it the keyboard.
    bool reachMenu(int timeoutMs)
    {
        unsigned long window = screen.waitForGameWindow(timeoutMs);
        if (window == 0 || !menuShown(timeoutMs)) {
            return false;
        }
        return screen.focus(window);
    }

    void press(const std::string& key) { appPressKey(key, keyHoldMs); }

    // The mean difference from the menu picture at the last look.
    double lastDifference = 0;
    AppScreen screen;
    AppImage menu;

private:
    bool waitFor(int timeoutMs, const std::function<bool(const AppImage&)>& test)
    {
        bool held = false;
        AppImage image = appWaitForScreen(screen, timeoutMs, test, &held);
        lastDifference = appDifferenceFromPicture(image, menu);
        return held;
    }
};

// From the menu: matchKey (F1 or F2), a match on screen for playMs, Esc back
// to the menu, Esc to quit. Returns what went wrong, or an empty text.
// Program: anything with running().
template <class Program>
std::string robPlayShortMatch(RobScreen& screen, Program& program, const std::string& matchKey,
                              int playMs)
{
    screen.press(matchKey);
    if (!screen.somethingElseShown(10000)) {
        return "no match after " + matchKey + " (difference from the menu " +
               std::to_string(screen.lastDifference) + ")";
    }
    for (int waited = 0; waited < playMs; waited += 200) {
        if (!program.running()) {
            return "the program ended during the match";
        }
        appSleepMs(200);
    }
    screen.press("Escape");
    if (!screen.menuShown(10000)) {
        return "no menu after Esc (difference " + std::to_string(screen.lastDifference) + ")";
    }
    if (!program.running()) {
        return "Esc in the match ended the program";
    }
    screen.press("Escape");
    return "";
}
