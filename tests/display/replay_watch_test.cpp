// Replays in the real program under Xvfb: a match played from the menu is
// recorded into replays/ and checks out with --verify; --replay FILE shows a
// moving match, P freezes it and lets it go on, Esc leaves with code 0, and
// watching records nothing; the match's words show as they did when it was
// played, and none with --no-captions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/app_captions.h"
#include "tests/support/app_program.h"

namespace {

std::string pinned(const char* name) { return std::string(KALVORO_SOURCE_DIR "/tests/fixtures/replays/") + name; }

double difference(const AppImage& a, const AppImage& b)
{
    return appDifferenceInRegion(a, b, 0, 0, 1, 1);
}

// Waits (at most 20 s) until the screen shows one of the game's pictures
// (data/texture/NAME.jpg) or, with shown false, something else that is
// not the black of a window not yet drawn.
bool waitForPicture(AppScreen& screen, const char* name, bool shown)
{
    const AppImage picture = appLoadJpeg(std::string(KALVORO_SOURCE_DIR "/data/texture/") + name + ".jpg");
    bool held = false;
    appWaitForScreen(screen, 20000, [&](const AppImage& grab) {
        if (shown) {
            return appDifferenceFromPicture(grab, picture) < 12.0;
        }
        long light = 0;
        for (uint8_t channel : grab.rgb) {
            light += channel;
        }
        const bool lit = !grab.rgb.empty() && light / static_cast<long>(grab.rgb.size()) > 20;
        return lit && appDifferenceFromPicture(grab, picture) > 30.0;
    }, &held);
    return held;
}

} // namespace

TEST(ReplayProgram, AMatchPlayedIsRecordedAndVerifies)
{
    AppScreen screen;
    ASSERT_TRUE(screen.open()) << "no X display";
    AppGameFolder folder;
    {
        AppGameProcess game(folder.path);
        const unsigned long window = screen.waitForGameWindow(20000);
        ASSERT_NE(window, 0u) << game.errorText();
        ASSERT_TRUE(waitForPicture(screen, "menu", true)) << game.errorText();
        screen.focus(window);
        appPressKey("F1");
        appSleepMs(300);
        appHoldKey("Left", true); // the right player walks for a while
        appSleepMs(1500);
        appHoldKey("Left", false);
        appPressKey("Up");
        appSleepMs(1000);
        appPressKey("Escape"); // back to the menu
        ASSERT_TRUE(waitForPicture(screen, "menu", true)) << game.errorText();
        appPressKey("Escape"); // quit
        ASSERT_EQ(game.waitExit(10000), 0) << game.errorText();
    }
    ASSERT_TRUE(folder.has("replays/last.kvr"));

    AppGameProcess check(KALVORO_BINARY_DIR "/kalvoro", folder.path, folder.path + "/verify.txt", {},
                         {"--replay", "replays/last.kvr", "--verify"});
    EXPECT_EQ(check.waitExit(30000), 0) << check.errorText();
}

TEST(ReplayProgram, WatchingPausesWithPAndLeavesWithEsc)
{
    AppScreen screen;
    ASSERT_TRUE(screen.open()) << "no X display";
    AppGameFolder folder;
    AppGameProcess game(KALVORO_BINARY_DIR "/kalvoro", folder.path, folder.path + "/stderr.txt", {},
                        {"--replay", pinned("computer.kvr")});
    const unsigned long window = screen.waitForGameWindow(20000);
    ASSERT_NE(window, 0u) << game.errorText();
    ASSERT_TRUE(waitForPicture(screen, "kalvoro", false)) << "no match after the splash\n" << game.errorText();
    screen.focus(window);

    // The match moves by itself.
    AppImage a = screen.grab();
    appSleepMs(700);
    AppImage b = screen.grab();
    EXPECT_GT(difference(a, b), 0.05) << "the replay does not move";

    // P freezes it: nothing changes on screen while paused.
    appPressKey("p");
    appSleepMs(400);
    a = screen.grab();
    appSleepMs(700);
    b = screen.grab();
    EXPECT_LT(difference(a, b), 0.01) << "the replay moved while paused";

    appPressKey("p");
    appSleepMs(700);
    AppImage c = screen.grab();
    EXPECT_GT(difference(b, c), 0.05) << "the replay did not go on after P";

    appPressKey("Escape");
    EXPECT_EQ(game.waitExit(8000), 0) << game.errorText();
    EXPECT_FALSE(folder.has("replays")) << "watching a replay recorded a match";
}

// The pinned match against the computer loses its first point about seven
// seconds in: its reason stands above the court, and P puts "Paused" over
// the frame. With --no-captions the same stretch shows the hall alone.
TEST(ReplayProgram, WatchingShowsTheMatchsWordsUnlessTurnedOff)
{
    AppScreen screen;
    ASSERT_TRUE(screen.open()) << "no X display";
    for (bool captions : {true, false}) {
        SCOPED_TRACE(captions ? "captions" : "--no-captions");
        AppGameFolder folder;
        std::vector<std::string> arguments = {"--replay", pinned("computer.kvr")};
        if (!captions) {
            arguments.push_back("--no-captions");
        }
        AppGameProcess game(KALVORO_BINARY_DIR "/kalvoro", folder.path, folder.path + "/stderr.txt", {},
                            arguments);
        const unsigned long window = screen.waitForGameWindow(20000);
        ASSERT_NE(window, 0u) << game.errorText();
        screen.focus(window);
        bool sawReason = false;
        for (int waited = 0; waited < 16000 && !sawReason; waited += 250) {
            appSleepMs(250);
            sawReason = hasWords(screen.grab(), reasonBox);
        }
        EXPECT_EQ(sawReason, captions) << "a point's reason while watching";
        appPressKey("p");
        appSleepMs(500);
        AppImage paused = screen.grab();
        EXPECT_EQ(hasPauseWords(paused), captions) << describePause(paused);
        appPressKey("Escape");
        EXPECT_EQ(game.waitExit(8000), 0) << game.errorText();
    }
}

TEST(ReplayProgram, AFileThatIsNoReplayEndsWithCode1BeforeAnyWindow)
{
    AppGameFolder folder;
    AppGameProcess game(KALVORO_BINARY_DIR "/kalvoro", folder.path, folder.path + "/stderr.txt", {},
                        {"--replay", folder.path + "/serves.bri"});
    EXPECT_EQ(game.waitExit(10000), 1);
    EXPECT_NE(game.errorText().find("not a Kalvoro replay"), std::string::npos) << game.errorText();
}
