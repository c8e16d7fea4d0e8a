// The captions in the real game under Xvfb, as a player meets them: a match
// against the computer left alone loses point after point, and each point
// puts its reason and its winner in a box above the court; P shows "Paused"
// and the keys in the one frame it presents; at 15 the winner and the score
// stand in the middle of the freeze; the menu then shows the result under
// its keys. With --no-captions, and with "captions = off" in the settings,
// the same moments show the hall alone. On a wide and on a tall screen the
// words stay inside the 4:3 picture.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/app_captions.h"
#include "tests/support/app_program.h"
#include "tests/support/own_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

class CaptionSession : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(screen.open()) << "no X display";
        menu = appLoadJpeg(folder.path + "/data/texture/menu.jpg");
        ASSERT_GT(menu.width, 0);
    }

    // Waits for the menu picture and gives the game the keyboard.
    void reachMenu(AppGameProcess& game)
    {
        bool held = false;
        appWaitForScreen(screen, 20000, [this](const AppImage& s) {
            return appDifferenceFromPicture(s, menu) < 12.0;
        }, &held);
        ASSERT_TRUE(held) << game.errorText();
        unsigned long window = screen.waitForGameWindow(5000);
        ASSERT_NE(window, 0u);
        screen.focus(window);
    }

    AppImage waitFor(int timeoutMs, const std::function<bool(const AppImage&)>& test, bool* held)
    {
        return appWaitForScreen(screen, timeoutMs, test, held);
    }

    AppScreen screen;
    AppGameFolder folder;
    AppImage menu;
};

// With the words turned off, a match against the computer left alone well
// past its first point, a pause, and the menu after leaving with Esc.
void expectNoWords(CaptionSession& session, AppGameProcess& game, int watchMs);

// A match left alone has had its first point by then, or the words of the
// first test would not have come in time.
constexpr int noWordsWatchMs = 30000;

TEST_F(CaptionSession, PointsThePauseAndTheWinnerAreTold)
{
    {
        AppGameProcess game(folder.path);
        reachMenu(game);
        if (HasFatalFailure()) {
            return;
        }
        appPressKey("F1");
        const auto started = Clock::now();

        // ---- a point: its reason and its winner above the court ----
        bool held = false;
        AppImage point = waitFor(30000, [](const AppImage& s) { return hasWords(s, reasonBox); }, &held);
        ASSERT_TRUE(held) << "no point's words: " << describe(point, reasonBox) << "\n" << game.errorText();
        std::printf("first point after %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
        // Gone with the next serve.
        waitFor(10000, [](const AppImage& s) { return !hasWords(s, reasonBox); }, &held);
        ASSERT_TRUE(held) << "the point's words stayed on";

        // ---- the pause: one frame with words, then nothing ----
        appPressKey("p", 80);
        AppImage paused = waitFor(3000, [](const AppImage& s) { return hasPauseWords(s); }, &held);
        EXPECT_TRUE(held) << "no \"Paused\": " << describePause(paused);
        appSleepMs(1000);
        AppImage later = screen.grab();
        EXPECT_LT(appDifferenceInRegion(paused, later, 0, 0, 1, 1), 0.01) << "a paused match presented again";
        appPressKey("p", 80);
        waitFor(3000, [](const AppImage& s) { return !hasPauseWords(s); }, &held);
        EXPECT_TRUE(held) << "\"Paused\" stayed on after P";

        // ---- 15 points to the computer: the winner in the middle ----
        AppImage won = waitFor(240000, [](const AppImage& s) { return hasWords(s, winnerBox); }, &held);
        ASSERT_TRUE(held) << "no winner's words: " << describe(won, winnerBox) << "\n" << game.errorText();

        // ---- the menu, with the result under its keys ----
        AppImage back = waitFor(10000, [this](const AppImage& s) {
            return appDifferenceFromPicture(s, menu) < 12.0;
        }, &held);
        ASSERT_TRUE(held) << "the menu did not come back";
        EXPECT_GT(lookAt(back, resultBox).light, 0.05)
            << "no result line under the menu's keys: " << describe(back, resultBox);
        EXPECT_LT(lookAt(menu, resultBox).light, 0.01) << "the menu picture has something there already";

        appPressKey("Escape");
        EXPECT_EQ(game.waitExit(5000), 0);
    }
}

TEST_F(CaptionSession, NoWordsWithNoCaptions)
{
    AppGameProcess game(KALVORO_BINARY_DIR "/kalvoro", folder.path, folder.path + "/stderr.txt", {},
                        {"--no-captions"});
    expectNoWords(*this, game, noWordsWatchMs);
}

TEST_F(CaptionSession, NoWordsWithCaptionsOffInTheSettings)
{
    std::filesystem::create_directories(folder.path + "/config/kalvoro");
    std::ofstream(folder.path + "/config/kalvoro/settings.ini") << "captions = off\n";
    AppGameProcess game(folder.path);
    expectNoWords(*this, game, noWordsWatchMs);
}

void expectNoWords(CaptionSession& session, AppGameProcess& game, int watchMs)
{
    session.reachMenu(game);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    appPressKey("F1");
    const auto end = Clock::now() + std::chrono::milliseconds(watchMs);
    int grabs = 0;
    while (Clock::now() < end) {
        AppImage s = session.screen.grab();
        ASSERT_FALSE(hasWords(s, reasonBox)) << "words turned off, yet: " << describe(s, reasonBox);
        ++grabs;
        appSleepMs(100);
    }
    EXPECT_GT(grabs, 20);
    appPressKey("p", 80);
    appSleepMs(400);
    EXPECT_FALSE(hasPauseWords(session.screen.grab())) << "\"Paused\" with the words turned off";
    appPressKey("p", 80);
    appPressKey("Escape");
    bool held = false;
    AppImage menu = session.waitFor(10000, [&session](const AppImage& s) {
        return appDifferenceFromPicture(s, session.menu) < 12.0;
    }, &held);
    ASSERT_TRUE(held) << "the menu did not come back after Esc";
    EXPECT_LT(lookAt(menu, resultBox).light, 0.01) << "a result line for a match left with Esc";
    appPressKey("Escape");
    EXPECT_EQ(game.waitExit(5000), 0);
}

// ---- other screens: the picture at 4:3 with bars, the words inside it ----

int run(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs on an X screen of its own: starts a two-player match, pauses it and
// takes the screen, then leaves with Esc, Esc.
const char* const pausedShot = R"(#!/bin/bash
cd "$1" || exit 10
export XDG_CONFIG_HOME="$1/config" # settings of its own, the defaults
SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 KALVORO_NO_MESSAGE_BOX=1 timeout 60 "$2" >game.log 2>&1 &
game=$!
window=$(timeout 30 xdotool search --sync --class '^Ruskala$' | head -1)
[ -n "$window" ] || { kill $game; exit 11; }
xdotool windowfocus --sync "$window" 2>/dev/null
sleep 2
press() { xdotool keydown "$1"; sleep 0.3; xdotool keyup "$1"; sleep 0.3; }
press F2
sleep 2
press p
sleep 1
import -window root -depth 8 rgb:shot.rgb
for i in $(seq 6); do
    kill -0 $game 2>/dev/null || break
    press Escape
    sleep 0.5
done
wait $game
echo $? >exit.txt
)";

TEST(CaptionScreens, TheWordsStayInsideTheFourToThreePictureOnWideAndTallScreens)
{
    struct Size {
        int width, height;
    };
    for (Size size : {Size{1280, 720}, Size{600, 800}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        AppGameFolder folder;
        {
            std::ofstream script(folder.path + "/session.sh");
            script << pausedShot;
        }
        OwnXvfb sized(std::to_string(size.width) + "x" + std::to_string(size.height) + "x24");
        ASSERT_TRUE(sized.started()) << "no X screen of that size";
        int result = run("DISPLAY=" + sized.display() + " bash '" + folder.path + "/session.sh' '" + folder.path +
                         "' '" KALVORO_BINARY_DIR "/kalvoro' >/dev/null 2>&1");
        ASSERT_EQ(result, 0) << "session " << result;
        std::ifstream in(folder.path + "/shot.rgb", std::ios::binary);
        AppImage shot;
        shot.width = size.width;
        shot.height = size.height;
        shot.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_EQ(shot.rgb.size(), static_cast<size_t>(size.width) * size.height * 3);

        EXPECT_TRUE(hasPauseWords(shot)) << describePause(shot);
        // Nothing at all in the bars: every pixel outside the picture black.
        AppPictureRect rect = appPictureRect(size.width, size.height);
        int lit = 0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                bool inside = x >= rect.x0 - 1 && x <= rect.x0 + rect.width && y >= rect.y0 - 1 &&
                              y <= rect.y0 + rect.height;
                const uint8_t* p = shot.at(x, y);
                lit += !inside && (p[0] > 8 || p[1] > 8 || p[2] > 8) ? 1 : 0;
            }
        }
        EXPECT_EQ(lit, 0);
    }
}

} // namespace
