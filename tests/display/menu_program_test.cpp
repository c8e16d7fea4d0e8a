// The menus in the real program under Xvfb, driven by keys only: every
// screen of the menu opens and Esc comes back to the menu as it was; a match
// against the Easy computer starts from the menu; Options takes Space for
// the right side's jump (refusing P, one of the game's own keys), writes it
// to settings.ini at once and a match then jumps with Space; the replay
// browser watches the newest replay, seeks in it and Esc goes back to it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "replay/replay.h"
#include "tests/support/app_program.h"

namespace {

// Mean colour difference under which two grabs show the same screen (the
// software renderer draws the same words the same way), and over which they
// show different ones.
constexpr double sameScreen = 0.02;
constexpr double otherScreen = 0.1;
// In a match the hall stands still: the ball and the figures alone move.
constexpr double otherFrame = 0.003;

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class MenuProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screen.open()) << "no X display"; }

    // Starts the game (in a window of its own size, so that the grabs hold
    // the whole picture) and waits for its menu to stand still, focused.
    void start(AppGameProcess& game)
    {
        window = screen.waitForGameWindow(20000);
        ASSERT_NE(window, 0u) << game.errorText();
        screen.focus(window);
        ASSERT_TRUE(settled()) << game.errorText();
    }

    // Waits until two grabs a few frames apart agree; keeps the last one.
    bool settled(int timeoutMs = 15000)
    {
        AppImage before = screen.grab();
        for (int waited = 0; waited < timeoutMs; waited += 200) {
            appSleepMs(200);
            AppImage now = screen.grab();
            if (appDifferenceInRegion(before, now, 0, 0, 1, 1) < 0.01) {
                shown = now;
                return true;
            }
            before = now;
        }
        shown = before;
        return false;
    }

    // Waits for a grab that differs from than (a match or a page coming
    // up); keeps it.
    bool differsFrom(const AppImage& than, double by = otherScreen, int timeoutMs = 15000)
    {
        bool held = false;
        shown = appWaitForScreen(
            screen, timeoutMs,
            [&](const AppImage& grab) { return appDifferenceInRegion(than, grab, 0, 0, 1, 1) > by; },
            &held);
        return held;
    }
    // A page other than the one given, standing still.
    bool showsOther(const AppImage& than, double by = otherScreen) { return differsFrom(than, by) && settled(); }
    // The screen given again.
    bool showsSame(const AppImage& as, int timeoutMs = 15000)
    {
        bool held = false;
        shown = appWaitForScreen(
            screen, timeoutMs,
            [&](const AppImage& grab) { return appDifferenceInRegion(as, grab, 0, 0, 1, 1) < sameScreen; },
            &held);
        return held;
    }

    void keys(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            appPressKey(name);
        }
    }

    AppScreen screen;
    AppImage shown;
    unsigned long window = 0;
};

} // namespace

TEST_F(MenuProgram, EveryScreenOpensAndEscComesBackToTheMenu)
{
    AppGameFolder folder;
    AppGameProcess game(folder.path);
    start(game);
    struct Way {
        const char* name;
        std::vector<const char*> there; // from the menu's item before
    };
    // Network, its Join by address, then the replays and the options.
    const Way ways[] = {{"Network", {"Down", "Down"}}, {"Watch a replay", {"Down"}}, {"Options", {"Down"}}};
    for (const Way& way : ways) {
        for (const char* key : way.there) {
            appPressKey(key);
        }
        ASSERT_TRUE(settled());
        const AppImage menu = shown;
        appPressKey("Return");
        EXPECT_TRUE(showsOther(menu)) << way.name << " did not open";
        const AppImage page = shown;
        if (std::string(way.name) == "Network") {
            keys({"Down", "Return"}); // Join by address, and back to the network menu
            EXPECT_TRUE(showsOther(page)) << "Join by address did not open";
            keys({"Escape", "Up"});
            EXPECT_TRUE(showsSame(page)) << "Esc did not go back to the network menu";
        }
        appPressKey("Escape");
        EXPECT_TRUE(showsSame(menu)) << "Esc from " << way.name << " did not come back to the menu";
        EXPECT_TRUE(game.running()) << way.name;
    }
    appPressKey("Escape");
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
}

TEST_F(MenuProgram, AMatchAgainstTheEasyComputerStartsFromTheMenu)
{
    AppGameFolder folder;
    {
        AppGameProcess game(folder.path);
        start(game);
        const AppImage normal = shown;
        appPressKey("Left"); // Normal to Easy
        EXPECT_TRUE(showsOther(normal)) << "the level did not change on the screen";
        const AppImage easy = shown;
        appPressKey("Return");
        EXPECT_TRUE(differsFrom(easy)) << "no match";
        appSleepMs(1500);
        keys({"Escape", "Escape"});
        ASSERT_EQ(game.waitExit(10000), 0) << game.errorText();
    }
    EXPECT_NE(readText(folder.path + "/config/kalvoro/settings.ini").find("computer = easy"), std::string::npos);
    Replay played;
    std::string error;
    ASSERT_TRUE(readReplayFile(folder.path + "/replays/last.kvr", played, error)) << error;
    EXPECT_EQ(played.start.mode, 1);
    EXPECT_EQ(played.start.level, ComputerLevel::Easy);
}

TEST_F(MenuProgram, OptionsTakeSpaceForTheRightJumpAndAMatchJumpsWithIt)
{
    AppGameFolder folder;
    const std::string settingsPath = folder.path + "/config/kalvoro/settings.ini";
    {
        AppGameProcess game(folder.path);
        start(game);
        keys({"Down", "Down", "Down", "Down", "Return"}); // Options
        ASSERT_TRUE(settled());
        // P is one of the game's own keys: refused, the file keeps Left.
        keys({"Return", "p"});
        ASSERT_TRUE(settled());
        EXPECT_EQ(readText(settingsPath).find("right.left = P"), std::string::npos);
        // Space for the right side's jump, written at once.
        keys({"Down", "Down", "Return", "space"});
        bool written = false;
        for (int waited = 0; waited < 5000 && !written; waited += 100) {
            written = readText(settingsPath).find("right.jump = Space") != std::string::npos;
            appSleepMs(100);
        }
        EXPECT_TRUE(written) << readText(settingsPath);
        EXPECT_NE(readText(settingsPath).find("right.left = Left"), std::string::npos) << readText(settingsPath);
        // Back to the menu, up to the match against the computer.
        keys({"Escape", "Up", "Up", "Up", "Up", "Return"});
        appSleepMs(1500);
        keys({"space"});
        appSleepMs(500);
        appHoldKey("Up", true); // a second of the old key: no jump
        appSleepMs(1000);
        appHoldKey("Up", false);
        appSleepMs(300);
        keys({"Escape", "Escape"});
        ASSERT_EQ(game.waitExit(10000), 0) << game.errorText();
    }
    Replay played;
    std::string error;
    ASSERT_TRUE(readReplayFile(folder.path + "/replays/last.kvr", played, error)) << error;
    int jumpFrames = 0;
    for (const ReplayItem& item : played.items) {
        if (item.kind == ReplayItem::Frame && (item.frame.keys & KeyRightJump) != 0) {
            jumpFrames++;
        }
    }
    // Space jumped (held about 150 ms); Up, held a second but no longer
    // bound, did not.
    EXPECT_GT(jumpFrames, 0);
    EXPECT_LT(jumpFrames, 30);
}

TEST_F(MenuProgram, TheReplayBrowserWatchesSeeksAndGoesBack)
{
    AppGameFolder folder;
    AppGameProcess game(folder.path);
    start(game);
    // A match of a few seconds to watch.
    appPressKey("F2");
    appSleepMs(6000);
    appPressKey("Escape");
    ASSERT_TRUE(settled());
    keys({"Down", "Down", "Down", "Return"}); // Watch a replay
    ASSERT_TRUE(settled());
    const AppImage browser = shown;
    appPressKey("Return");
    EXPECT_TRUE(differsFrom(browser)) << "the replay did not start";
    // Paused, the frame stands; Left goes 5 s back and shows another frame.
    appSleepMs(2500);
    appPressKey("p");
    ASSERT_TRUE(settled());
    const AppImage paused = shown;
    appPressKey("Left");
    EXPECT_TRUE(showsOther(paused, otherFrame)) << "seeking showed nothing new";
    appPressKey("p");
    EXPECT_TRUE(differsFrom(shown, otherFrame)) << "the replay did not play on";
    appPressKey("Escape");
    EXPECT_TRUE(showsSame(browser)) << "Esc did not go back to the replay browser";
    EXPECT_NE(game.errorText().find("watching replays/"), std::string::npos) << game.errorText();
    keys({"Escape", "Escape"});
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
}
