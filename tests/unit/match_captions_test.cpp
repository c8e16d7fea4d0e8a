// The words over a match, worked out from matches driven headless: each of
// the three ways a point is decided gives its reason and the side that won
// it for the whole pause after the point, the last point gives the winner
// and the final score, the menu's line tells the result, and the display
// that opens a match tells nothing. The loops with captions: the pause
// presents one frame with words and then nothing, and the menu's line lasts
// until the next match.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/match_captions.h"
#include "tests/support/app_loops.h"
#include "tests/support/match_driver.h"

namespace {

std::vector<std::string> texts(const TextOverlay& overlay)
{
    std::vector<std::string> out;
    for (const Caption& line : overlay.lines) {
        out.push_back(line.text);
    }
    return out;
}

using Strings = std::vector<std::string>;

// A rally about to end on the floor at x, too soon for anyone to reach it.
void matchComingDown(Game& game, double x)
{
    matchSetUpRally(game, x);
    game.ball.y = 12;
    game.ball.vy = -4;
}

// Runs frames of 32 ms with no key, following the point with a PointWatch,
// until the state is wanted; the captions of every frame go to seen.
void runWatching(MatchDriver& match, PointWatch& watch, MatchState wanted, std::vector<Strings>* seen,
                 int limit = 2000)
{
    TextOverlay overlay;
    for (int i = 0; i < limit && match.game.state != wanted; ++i) {
        match.frame(32);
        watch.update(match.game);
        buildMatchCaptions(match.game, watch, &overlay);
        seen->push_back(texts(overlay));
    }
}

struct ReasonCase {
    const char* name;
    std::function<void(Game&)> setUp; // a rally about to be decided
    PointReason reason;
    int winner;
    Strings twoPlayers; // the words in mode 2
    Strings computer;   // and in mode 1
};

class PointReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(PointReasons, TellWhyAndWhoForTheWholePauseAfterThePoint)
{
    const ReasonCase& c = GetParam();
    for (int mode : {2, 1}) {
        SCOPED_TRACE(mode);
        MatchDriver match;
        Game& game = match.game;
        match.start(mode);
        PointWatch watch;
        std::vector<Strings> seen;
        runWatching(match, watch, Serving, &seen);
        // The display that opens the match follows no point: no words.
        for (const Strings& frame : seen) {
            ASSERT_TRUE(frame.empty());
        }
        c.setUp(game);
        seen.clear();
        runWatching(match, watch, PointScored, &seen, 20);
        ASSERT_EQ(game.state, PointScored);
        EXPECT_EQ(game.lastPointReason, c.reason);
        EXPECT_EQ(game.pointWinner, c.winner);
        const Strings& expected = mode == 2 ? c.twoPlayers : c.computer;
        EXPECT_EQ(seen.back(), expected);
        // The same words until the next serve, then none.
        seen.clear();
        runWatching(match, watch, Serving, &seen);
        ASSERT_EQ(game.state, Serving);
        ASSERT_GT(seen.size(), 20u);
        for (size_t i = 0; i + 1 < seen.size(); ++i) {
            ASSERT_EQ(seen[i], expected) << "frame " << i << " after the point";
        }
        EXPECT_TRUE(seen.back().empty());
        EXPECT_EQ(matchResultText(game), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Captions, PointReasons,
    ::testing::Values(
        // Coming down on the right side's court, out of the figures' reach.
        ReasonCase{"OnTheFloor", [](Game& g) { matchComingDown(g, 15); }, PointReason::Floor, 0,
                   {"On the floor", "Point to the left side"}, {"On the floor", "Point to the computer"}},
        // The left figure's fourth header in a row.
        ReasonCase{"FourTouches",
                   [](Game& g) {
                       matchSetUpRally(g, -50);
                       g.ball.y = 30;
                       g.hitCooldown = 0;
                       g.players[0].touches = 3;
                   },
                   PointReason::FourTouches, 1, {"Four touches", "Point to the right side"},
                   {"Four touches", "Point to you"}},
        // Low and fast from the left, through under the net's lower edge.
        ReasonCase{"UnderTheNet",
                   [](Game& g) {
                       matchSetUpRally(g, -3);
                       g.ball.y = 30;
                       g.ball.vx = 5;
                   },
                   PointReason::UnderNet, 1, {"Under the net", "Point to the right side"},
                   {"Under the net", "Point to you"}}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

struct EndCase {
    int mode;
    double ballX; // where the last ball lands, out of the figures' reach
    int leftScore, rightScore;
    Strings words;
    const char* result;
};

TEST(Captions, TheLastPointTellsTheWinnerAndTheScoreAndTheMenuKeepsTheResult)
{
    const EndCase cases[] = {
        {1, -15, 9, 14, {"You win", "15 : 9"}, "Last match: you won 15 : 9"},
        {1, 15, 14, 3, {"The computer wins", "15 : 3"}, "Last match: the computer won 15 : 3"},
        {2, 15, 14, 12, {"Left side wins", "15 : 12"}, "Last match: the left side won 15 : 12"},
        {2, -15, 0, 14, {"Right side wins", "15 : 0"}, "Last match: the right side won 15 : 0"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.result);
        MatchDriver match;
        Game& game = match.game;
        match.start(c.mode);
        PointWatch watch;
        std::vector<Strings> seen;
        runWatching(match, watch, Serving, &seen);
        game.players[0].score = c.leftScore;
        game.players[1].score = c.rightScore;
        matchComingDown(game, c.ballX);
        game.players[0].score = c.leftScore; // the rally starts the players afresh
        game.players[1].score = c.rightScore;
        seen.clear();
        runWatching(match, watch, PointDisplay, &seen);
        // The point's reason while it is decided, then the winner through the
        // display, the freeze and the last frame.
        EXPECT_EQ(seen.back(), c.words);
        EXPECT_EQ(seen[seen.size() - 2][0], "On the floor");
        runWatching(match, watch, GameOver, &seen);
        ASSERT_EQ(game.state, GameOver);
        EXPECT_EQ(seen.back(), c.words);
        EXPECT_EQ(matchResultText(game), c.result);
        TextOverlay menu;
        buildMenuCaptions(matchResultText(game), &menu);
        EXPECT_EQ(texts(menu), Strings{c.result});
    }
    TextOverlay menu;
    buildMenuCaptions("", &menu);
    EXPECT_TRUE(menu.empty());
}

TEST(Captions, ThePauseCaptionStandsAwayFromTheBallAndSlowMotionIsLabelled)
{
    Game game;
    game.ball.y = 150; // high: the caption goes over the floor
    const float high = pauseCaptionTop(game);
    game.ball.y = 20; // low: under the ceiling
    const float low = pauseCaptionTop(game);
    EXPECT_GT(high, 300);
    EXPECT_LT(low, 300);
    TextOverlay overlay;
    addPauseCaptions(&overlay, {"P: play on      Esc: back to the replays", "Left, Right: 5 s back, on"}, low);
    EXPECT_EQ(overlay.lines.size(), 3u);
    EXPECT_EQ(overlay.lines[0].y, low);
    EXPECT_LT(overlay.lines[1].y, overlay.lines[2].y);

    overlay.clear();
    addSlowMotionLabel(game, &overlay);
    EXPECT_TRUE(overlay.empty()) << "a label without the fog";
    game.events.fog = true;
    addSlowMotionLabel(game, &overlay);
    EXPECT_EQ(texts(overlay), (Strings{"Slow motion"}));
}

TEST(Captions, APausedFrameSaysPausedAndHowToGoOnOverWhateverElseIsSaid)
{
    TextOverlay overlay;
    overlay.add("On the floor", 400, 56, 44, 0xFFFFFFFFu, TextAlign::Centre);
    addPauseCaptions(&overlay);
    EXPECT_EQ(texts(overlay), (Strings{"On the floor", "Paused", "P: play on      Esc: leave the match"}));
    for (const Caption& line : overlay.lines) {
        // Within the 800 x 600 picture.
        float width = textWidth(line.text, line.height);
        EXPECT_GE(line.x - width / 2, 0);
        EXPECT_LE(line.x + width / 2, 800);
        EXPECT_GE(line.y, 0);
        EXPECT_LE(line.y + line.height, 600);
    }
}

// ---- the loops with captions ----

const int esc = DIK_ESCAPE;
const int f2 = DIK_F2;
const int p = DIK_P;

TEST(CaptionLoops, ThePausePresentsOneFrameWithWordsAndThenNothing)
{
    AppLoops& loops = AppLoops::shared();
    const std::vector<AppKeys> steps = {{f2}, {}, {}, {p}, {}, {}, {}, {p}, {}, {}, {esc}, {}, {esc}, {}};
    loops.captions = false;
    loops.runMenu(appSteps(steps));
    const std::string without = loops.events;
    loops.captions = true;
    loops.runMenu(appSteps(steps));
    const std::string with = loops.events;
    loops.captions = false;
    // The same passes; where the pause began the last frame comes again
    // with words, and the other paused passes show nothing new ('=').
    EXPECT_EQ(without, "M+.M+.2.F.F.F.=.=.=.=.F.F.FM+.M+.");
    EXPECT_EQ(with, "M+.M+.2.F.F.F.F+.=.=.=.F.F.FM+.M+.");
}

TEST(CaptionLoops, AFinishedMatchsResultShowsUnderTheMenuUntilTheNextMatch)
{
    AppLoops& loops = AppLoops::shared();
    loops.captions = true;
    // Nobody plays: every serve falls, and the match runs to its end.
    loops.runMatch(2, [](int, const Game&) { return AppKeys{}; });
    ASSERT_EQ(loops.game.state, GameOver);
    ASSERT_TRUE(loops.game.players[0].score == 15 || loops.game.players[1].score == 15);
    // Point words showed, and the last frames showed the winner.
    EXPECT_NE(loops.events.find("F+"), std::string::npos);
    EXPECT_EQ(loops.events.substr(loops.events.size() - 3), ".F+");

    // The menu shows the line; a match left with Esc takes it away.
    loops.runMenu(appSteps({{}, {f2}, {}, {esc}, {}, {esc}, {}}));
    EXPECT_EQ(loops.events, "M+.M+.M+.2.F.FM+.M+.");
    loops.captions = false;
}

} // namespace
