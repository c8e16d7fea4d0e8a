// The real program under Xvfb, as a player meets it: it starts and shows the
// menu picture, F2 starts a match and Esc goes back to the menu, Esc in the
// menu quits with exit code 0, the window's close button ends it with 0, and
// a missing start-up file is reported and ends it with 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/app_program.h"

namespace {

// Mean colour difference under which the screen shows the menu picture, and
// over which it shows something else. The picture's own texture filtering
// and JPEG noise stay well under the first.
constexpr double showsPicture = 12.0;
constexpr double showsSomethingElse = 30.0;

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.open()) << "no X display";
        menu = appLoadJpeg(std::string(KALVORO_SOURCE_DIR) + "/data/texture/menu.jpg");
        ASSERT_GT(menu.width, 0) << "the menu picture could not be read";
    }

    // Waits for the menu picture on the screen; records the difference seen.
    bool menuShown(int timeoutMs = 20000)
    {
        bool held = false;
        AppImage image = appWaitForScreen(
            screen, timeoutMs,
            [this](const AppImage& grab) { return appDifferenceFromPicture(grab, menu) < showsPicture; },
            &held);
        lastDifference = appDifferenceFromPicture(image, menu);
        return held;
    }

    bool somethingElseShown(int timeoutMs = 10000)
    {
        bool held = false;
        AppImage image = appWaitForScreen(
            screen, timeoutMs,
            [this](const AppImage& grab) {
                return appDifferenceFromPicture(grab, menu) > showsSomethingElse;
            },
            &held);
        lastDifference = appDifferenceFromPicture(image, menu);
        return held;
    }

    // Starts the game and waits until its menu is on screen, focused.
    void startToMenu(AppGameProcess& game)
    {
        gameWindow = screen.waitForGameWindow(20000);
        ASSERT_NE(gameWindow, 0u) << game.errorText();
        ASSERT_TRUE(menuShown()) << "difference " << lastDifference << "\n" << game.errorText();
        screen.focus(gameWindow);
    }

    AppScreen screen;
    AppImage menu;
    double lastDifference = 0;
    unsigned long gameWindow = 0;
};

TEST_F(Program, ShowsTheMenuPlaysAMatchAndQuitsWithEsc)
{
    AppGameFolder folder;
    AppGameProcess game(folder.path);
    startToMenu(game);

    appPressKey("F2");
    EXPECT_TRUE(somethingElseShown()) << "no match after F2; difference " << lastDifference;
    EXPECT_TRUE(game.running());

    appPressKey("Escape");
    EXPECT_TRUE(menuShown(10000)) << "no menu after Esc; difference " << lastDifference;
    EXPECT_TRUE(game.running()) << "Esc in a match must not quit";

    appPressKey("Escape");
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
}

struct CloseCase {
    const char* name;
    bool inMatch;
};

class ProgramClose : public Program, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ProgramClose, TheWindowsCloseButtonEndsTheProgramWithCode0)
{
    AppGameFolder folder;
    AppGameProcess game(folder.path);
    startToMenu(game);
    if (GetParam().inMatch) {
        appPressKey("F2");
        ASSERT_TRUE(somethingElseShown()) << "difference " << lastDifference;
    }
    screen.close(gameWindow);
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramClose,
                         ::testing::Values(CloseCase{"InTheMenu", false}, CloseCase{"InAMatch", true}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             return std::string(info.param.name);
                         });

struct MissingCase {
    const char* file;    // removed from the copy of the data
    const char* message; // what standard error (and the box) says
};

class ProgramMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(ProgramMissing, IsReportedAndEndsWithCode1)
{
    AppGameFolder folder;
    folder.remove(GetParam().file);
    AppGameProcess game(folder.path);
    EXPECT_EQ(game.waitExit(30000), 1);
    EXPECT_NE(game.errorText().find(GetParam().message), std::string::npos) << game.errorText();
}

INSTANTIATE_TEST_SUITE_P(
    Program, ProgramMissing,
    ::testing::Values(
        MissingCase{"data/texture/menu.jpg", "ScreenPicture: Error in kalvoro.jpg loading!"},
        MissingCase{"data/texture/kalvoro.jpg", "ScreenPicture: Error in kalvoro.jpg loading!"},
        MissingCase{"data/mesh/vpallo.ase", "addObject: "},
        MissingCase{"data/mesh/num_9.ase", "addObject: "}),
    [](const ::testing::TestParamInfo<MissingCase>& info) {
        std::string name = info.param.file;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

TEST(ProgramWithoutDisplay, TheWindowFailureIsReportedAndEndsWithCode1)
{
    AppGameFolder folder;
    AppGameProcess game(folder.path, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(game.waitExit(30000), 1);
    EXPECT_NE(game.errorText().find("Window: "), std::string::npos) << game.errorText();
}

} // namespace
