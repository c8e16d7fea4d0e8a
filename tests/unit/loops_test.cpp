// The menu and match screens, run for real on a headless Scene with an
// injected keyboard and a driven clock (see tests/support/app_loops.h for
// the event letters), and the reporting of failures that end the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "app/app.h"
#include "tests/support/app_loops.h"
#include "view/view.h"

namespace {

struct MenuCase {
    const char* name;
    std::vector<AppKeys> steps; // keys held in each snapshot
    const char* events;         // what the loops did
    int menuPasses;             // menu passes until it asked to quit
};

class MenuScripts : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuScripts, RunAsAPlayerWouldExpect)
{
    const MenuCase& c = GetParam();
    AppLoops& loops = AppLoops::shared();
    int passes = loops.runMenu(appSteps(c.steps));
    EXPECT_EQ(loops.events, c.events);
    EXPECT_EQ(passes, c.menuPasses);
    EXPECT_TRUE(loops.quitAsked);
}

const int esc = DIK_ESCAPE;
const int f1 = DIK_F1;
const int f2 = DIK_F2;
const int p = DIK_P;

INSTANTIATE_TEST_SUITE_P(
    Loops, MenuScripts,
    ::testing::Values(
        MenuCase{"EscInTheMenuQuitsWithoutAMatch", {{esc}, {}}, "M+.M+.", 2},
        // Esc in a match goes back to the menu (Esc is tested at the top of
        // a pass, against the last snapshot); the next Esc quits.
        MenuCase{"F2StartsAMatchAndEscReturnsToTheMenu",
                 {{f2}, {}, {}, {}, {esc}, {}, {esc}, {}},
                 "M+.M+.2.F.F.F.FM+.M+.", 4},
        // Keys act when released: F1 held for three passes starts nothing.
        MenuCase{"F1StartsAComputerMatchOnlyWhenReleased",
                 {{f1}, {f1}, {f1}, {}, {esc}, {}, {esc}, {}},
                 "M+.M+.M+.M+.1.F.FM+.M+.", 6},
        // Both released in the same snapshot: mode 1, then at once mode 2,
        // with no menu picture in between.
        MenuCase{"F1AndF2TogetherRunMode1ThenMode2",
                 {{f1, f2}, {}, {}, {esc}, {}, {}, {esc}, {}, {esc}, {}},
                 "M+.M+.1.F.F.F2.F.F.FM+.M+.", 4},
        // Paused: snapshots go on, nothing is stepped and the frame drawn
        // again is the one on screen ('='); P resumes.
        MenuCase{"PPausesAndPResumes",
                 {{f2}, {}, {p}, {}, {}, {}, {p}, {}, {}, {esc}, {}, {esc}, {}},
                 "M+.M+.2.F.F.=.=.=.=.F.F.FM+.M+.", 4},
        MenuCase{"EscWhilePausedAbandonsTheMatch",
                 {{f2}, {}, {p}, {}, {}, {esc}, {}, {esc}, {}},
                 "M+.M+.2.F.F.=.=.=M+.M+.", 4}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

TEST(Loops, ElapsedTimeIsOnePassEvenAfterALongPause)
{
    AppLoops& loops = AppLoops::shared();
    const int pauseAt = 4;    // P down in snapshot 2, up in 3: paused from pass 4
    const int resumeAt = 56;  // P down in 54, up in 55: running again in pass 56
    std::vector<int> framesSeen;
    std::vector<double> elapsedSeen; // the previous step's elapsed milliseconds
    loops.watch = [&](int pass) {
        framesSeen.push_back(loops.game.frameCounter);
        elapsedSeen.push_back(loops.game.timeFactor * 32);
        if (pass > pauseAt && pass < resumeAt - 2) {
            clockAdvance(1000); // a pause of about fifty seconds
        }
    };
    loops.runMatch(2, [&](int pass, const Game&) {
        if (pass == 2 || pass == resumeAt - 2) {
            return AppKeys{p};
        }
        if (pass == resumeAt + 2) {
            return AppKeys{esc};
        }
        return AppKeys{};
    });

    ASSERT_EQ(framesSeen.size(), static_cast<size_t>(resumeAt + 4));
    // The first step comes right after the match start: close to 0 ms.
    EXPECT_LE(elapsedSeen[1], 3.0);
    // Running passes get one frame of the driven clock (16 ms and the
    // readings in between).
    EXPECT_GE(elapsedSeen[3], 16.0);
    EXPECT_LE(elapsedSeen[3], 20.0);
    // No step while paused.
    for (int pass = pauseAt; pass <= resumeAt; ++pass) {
        EXPECT_EQ(framesSeen[pass], framesSeen[pauseAt]) << pass;
    }
    EXPECT_EQ(framesSeen[resumeAt + 1], framesSeen[pauseAt] + 1);
    // The first step after the pause gets one pass (the frame, the paused
    // pass's rest and a few readings), not fifty seconds.
    EXPECT_GE(elapsedSeen[resumeAt + 1], 16.0);
    EXPECT_LE(elapsedSeen[resumeAt + 1], 40.0);
    // Nothing new on screen while paused either: four frames, the paused
    // passes drawing the same frame again, then the frames of passes 56 to 59.
    std::string expected = "2.";
    for (int pass = 1; pass <= pauseAt; ++pass) {
        expected += "F.";
    }
    for (int pass = pauseAt; pass < resumeAt; ++pass) {
        expected += "=.";
    }
    expected += "F.F.F.F";
    EXPECT_EQ(loops.events, expected);
}

TEST(Loops, ElapsedTimeWrapsWithTheClock)
{
    AppLoops& loops = AppLoops::shared();
    clockSet(0xFFFFFFFFu - 40);
    std::vector<double> elapsedSeen;
    loops.watch = [&](int) { elapsedSeen.push_back(loops.game.timeFactor * 32); };
    loops.runMatch(2, appSteps({{}, {}, {}, {}, {}, {esc}, {}}));
    ASSERT_GE(elapsedSeen.size(), 6u);
    for (size_t pass = 2; pass < 6; ++pass) {
        EXPECT_GE(elapsedSeen[pass], 16.0) << pass;
        EXPECT_LE(elapsedSeen[pass], 20.0) << pass;
    }
    EXPECT_LT(timeGetTime(), 1000u); // the clock did wrap during the match
}

TEST(Loops, AMatchEndsByItselfAfterItsLastFrameAndAHeldEscQuitsFromTheMenu)
{
    AppLoops& loops = AppLoops::shared();
    loops.frameMs = 32;
    bool sawGameOver = false;
    // Right before the pass of the match's last frame the clock is set to
    // just before its wrap: the last frame's second is held across it.
    int lastPass = -1;
    std::vector<uint32_t> clockAt; // at each snapshot
    loops.watch = [&](int pass) {
        const Game& g = loops.game;
        if (lastPass < 0 && g.state == PointDisplay && std::max(g.players[0].score, g.players[1].score) == 15 &&
            g.displayFrame == g.displayFrames - 1) {
            clockSet(0xFFFFFFFFu - 200);
            lastPass = pass;
        }
        clockAt.push_back(timeGetTime());
    };
    int passes = loops.runMenu(
        [&](int pass, const Game& game) {
            if (pass == 0) {
                return AppKeys{f1}; // the computer against nobody
            }
            if (game.state == GameOver && pass > 1) {
                sawGameOver = true;
                return AppKeys{}; // Esc comes up in the menu
            }
            if (std::max(game.players[0].score, game.players[1].score) >= 14 || pass > 200000) {
                return AppKeys{esc}; // pressed before the end, still down when it comes
            }
            return AppKeys{};
        },
        10);
    loops.frameMs = 16;

    ASSERT_TRUE(sawGameOver);
    EXPECT_EQ(std::max(loops.game.players[0].score, loops.game.players[1].score), 15);
    // From the last frame's snapshot to the menu's: the frame and its second.
    ASSERT_GT(lastPass, 0);
    ASSERT_GT(clockAt.size(), static_cast<size_t>(lastPass + 1));
    EXPECT_GE(clockAt[lastPass + 1] - clockAt[lastPass], 1000u + 32u);
    EXPECT_LT(clockAt[lastPass + 1], 2000u); // the clock did wrap meanwhile
    EXPECT_TRUE(loops.quitAsked);
    EXPECT_EQ(passes, 3);
    // Every pass of the match stepped and drew, the last one included, and the
    // menu picture came right after the final frame.
    const std::string& events = loops.events;
    ASSERT_GT(events.size(), 12u);
    EXPECT_EQ(events.substr(0, 8), "M+.M+.1.");
    EXPECT_EQ(events.substr(events.size() - 4), "FM+.");
    std::string match = events.substr(8, events.size() - 12);
    std::string everyPassDrew;
    for (size_t i = 0; i < match.size() / 2; ++i) {
        everyPassDrew += "F.";
    }
    EXPECT_EQ(match, everyPassDrew);
}

// ---- failures that end the program ----

class StageReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("KALVORO_NO_MESSAGE_BOX", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
};

TEST_F(StageReports, AMissingMenuPictureIsReportedAndEndsWithCode1)
{
    EXPECT_EXIT(
        {
            // No "data\texture\menu.jpg" here.
            if (chdir("/") != 0) {
                std::exit(3);
            }
            Scene scene(nullptr, 800, 600);
            Game game;
            MatchView view(scene);
            Keyboard keyboard(nullptr);
            App app(scene, keyboard, game, view, false);
            app.menuRound();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "ScreenPicture: Error in kalvoro.jpg loading!");
}

TEST_F(StageReports, EveryFailureOfAStageIsReportedUnderItsCaption)
{
    EXPECT_EXIT(runStage("match", nullptr,
                         [] { throw Error("Error in KeybDevice->GetDeviceState"); }),
                ::testing::ExitedWithCode(1), "match: Error in KeybDevice->GetDeviceState");
    // Other exceptions too, cut to the 99 characters of an Error.
    EXPECT_EXIT(runStage("Scene", nullptr, [] { throw std::runtime_error(std::string(150, 'x')); }),
                ::testing::ExitedWithCode(1), "Scene: x{99}\n");
    EXPECT_EXIT(runStage("Game", nullptr, [] { throw 7; }), ::testing::ExitedWithCode(1),
                "Game: Unexpected failure");
}

TEST_F(StageReports, AStageThatSucceedsGivesItsResult)
{
    EXPECT_EQ(runStage("Keyboard", nullptr, [] { return 42; }), 42);
    int ran = 0;
    runStage("addObject", nullptr, [&ran] { ran++; });
    EXPECT_EQ(ran, 1);
}

} // namespace
