// Whole matches, played headless by scripted keys (tests/support/
// match_script.h): a mode-2 match to 15 with points decided all three ways, a
// second match that starts where the first ended, Esc during a point display,
// slow motion around the displays, and the pinned outcome of a seeded match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/support/match_script.h"

namespace {

char causeLetter(PointCause cause)
{
    switch (cause) {
    case PointCause::FourthTouch:
        return 't';
    case PointCause::Floor:
        return 'f';
    case PointCause::UnderNet:
        return 'u';
    default:
        return '?';
    }
}

// "t f u ..." and "1 0 1 ..." for a compact comparison.
std::string causes(const MatchScript& script)
{
    std::string text;
    for (const ScriptedPoint& p : script.points) {
        text += causeLetter(p.cause);
    }
    return text;
}

std::string winners(const MatchScript& script)
{
    std::string text;
    for (const ScriptedPoint& p : script.points) {
        text += static_cast<char>('0' + p.winner);
    }
    return text;
}

// Every point follows the same road: serve, rally, point, display.
void expectPointRoad(const MatchScript& script, size_t firstState)
{
    const std::vector<MatchState>& s = script.states;
    ASSERT_GE(s.size(), firstState + 2);
    EXPECT_EQ(s[firstState], PointDisplay); // the opening display
    size_t i = firstState + 1;
    for (size_t point = 0; point < script.points.size(); point++) {
        ASSERT_LT(i + 3, s.size());
        EXPECT_EQ(s[i], Serving) << "point " << point;
        EXPECT_EQ(s[i + 1], Rally) << "point " << point;
        EXPECT_EQ(s[i + 2], PointScored) << "point " << point;
        EXPECT_EQ(s[i + 3], PointDisplay) << "point " << point;
        i += 4;
    }
    ASSERT_LT(i, s.size());
    EXPECT_EQ(s[i], GameOver);
}

// Scores go up by one for the winner of each point, and the match ends at 15.
void expectScores(const MatchScript& script, const Game& game)
{
    int left = 0;
    int right = 0;
    for (const ScriptedPoint& p : script.points) {
        (p.winner == 0 ? left : right)++;
        EXPECT_EQ(p.leftScore, left);
        EXPECT_EQ(p.rightScore, right);
    }
    EXPECT_EQ(game.players[0].score, left);
    EXPECT_EQ(game.players[1].score, right);
    EXPECT_EQ(std::max(left, right), 15);
    EXPECT_LT(std::min(left, right), 15);
}

TEST(Match, TwoHumansPlayToFifteen)
{
    MatchDriver driver(5000);
    MatchScript script(driver);
    script.startMatch(2);
    script.playMatch();
    const Game& g = driver.game;
    EXPECT_EQ(g.state, GameOver);
    expectScores(script, g);
    expectPointRoad(script, 0);

    // The receiver wins every planned point, so the serve changes hands each
    // time; the plans take turns, so each way of deciding a rally occurs.
    const std::string c = causes(script);
    for (size_t i = 0; i < c.size(); i++) {
        EXPECT_EQ(c[i], "tfu"[i % 3]) << "point " << i;
    }
    const std::string w = winners(script);
    for (size_t i = 1; i < w.size(); i++) {
        EXPECT_NE(w[i], w[i - 1]);
    }
    // Every display ran its 40 steps, the last (15th) point's included.
    EXPECT_EQ(script.displaySteps.size(), script.points.size() + 1);
    for (int steps : script.displaySteps) {
        EXPECT_EQ(steps, 40);
    }
    EXPECT_FALSE(driver.scene.device.isLocked(driver.scene.vertexBuffer));
}

// With the game's own models: after every display the morph region holds the
// winner's new units digit (40 steps: the morph arrives exactly).
TEST(Match, ShippedDigitsMorphIntoTheNewScore)
{
    MatchDriver driver(5000, true);
    MatchScript script(driver);
    script.startMatch(2);
    Scene& scene = driver.scene;
    const Game& g = driver.game;
    int displaysChecked = 0;
    while (g.state != GameOver) {
        const MatchState before = g.state;
        script.frame(32);
        if (before != PointDisplay || g.state == PointDisplay) {
            continue;
        }
        const SceneObject& digit = scene.objects[scene.runObjectCount + g.players[g.pointWinner].score % 10];
        const SceneVertex* region = matchMorphRegion(scene);
        float worst = 0;
        for (int f = 0; f < digit.numFaces; f++) {
            const Face& face = digit.faces[f];
            const int corners[3] = {face.a, face.b, face.c};
            for (int c = 0; c < 3; c++) {
                const Vec3f& p = digit.positions[corners[c]];
                const SceneVertex& v = region[3 * f + c];
                worst = std::max({worst, std::fabs(v.x - p.x), std::fabs(v.y - p.y), std::fabs(v.z - p.z)});
            }
        }
        EXPECT_LT(worst, 1e-3f) << "after point " << script.points.size();
        displaysChecked++;
    }
    EXPECT_EQ(displaysChecked, static_cast<int>(script.points.size()) + 1);
    expectScores(script, g);
}

// A seeded match (the clock seeds the generator at the match start) plays the
// same on every build: its winners, its causes and its length are pinned.
TEST(Match, SeededMatchIsPinned)
{
    MatchDriver driver(5000);
    MatchScript script(driver);
    script.startMatch(2);
    const int frames = script.playMatch();
    EXPECT_EQ(winners(script), "10101010101010101010101010101");
    EXPECT_EQ(causes(script), "tfutfutfutfutfutfutfutfutfutf");
    EXPECT_EQ(frames, 6346);

    // And again, from the same clock: the same match, frame for frame.
    MatchDriver again(5000);
    MatchScript replay(again);
    replay.startMatch(2);
    EXPECT_EQ(replay.playMatch(), frames);
    EXPECT_EQ(winners(replay), winners(script));
    EXPECT_DOUBLE_EQ(again.game.ball.x, driver.game.ball.x);
    EXPECT_FLOAT_EQ(again.game.players[0].x, driver.game.players[0].x);
}

TEST(Match, SecondMatchStartsWhereTheFirstEnded)
{
    MatchDriver driver(777);
    MatchScript script(driver);
    script.startMatch(2);
    script.playMatch();
    ASSERT_EQ(driver.game.state, GameOver);
    const Game& g = driver.game;
    const float left = g.players[0].x;
    const float right = g.players[1].x;
    const double ballX = g.ball.x;

    MatchScript second(driver);
    second.startMatch(2);
    EXPECT_EQ(g.players[0].score + g.players[1].score, 0);
    EXPECT_FLOAT_EQ(g.players[0].x, left);
    EXPECT_FLOAT_EQ(g.players[1].x, right);
    EXPECT_DOUBLE_EQ(g.ball.x, ballX); // at the last server's spot
    EXPECT_FLOAT_EQ(g.cameraX, 0);       // the last match's pan undone
    second.playMatch();
    EXPECT_EQ(g.state, GameOver);
    expectScores(second, g);
    expectPointRoad(second, 0);
}

TEST(Match, EscDuringAPointDisplayThenANewMatch)
{
    MatchDriver driver(4242);
    MatchScript script(driver);
    script.startMatch(2);
    // Play into the fifth point's display, ten steps in.
    while (script.points.size() < 5 || driver.game.state != PointDisplay ||
           driver.game.displayFrame < 10) {
        script.frame(32);
    }
    ASSERT_EQ(driver.game.state, PointDisplay);
    EXPECT_EQ(driver.game.players[0].score + driver.game.players[1].score, 5);

    MatchScript fresh(driver);
    fresh.startMatch(2);
    EXPECT_EQ(driver.game.players[0].score + driver.game.players[1].score, 0);
    EXPECT_EQ(driver.game.displayFrame, 0);
    fresh.playMatch();
    EXPECT_EQ(driver.game.state, GameOver);
    expectScores(fresh, driver.game);
    expectPointRoad(fresh, 0);
    EXPECT_FALSE(driver.scene.device.isLocked(driver.scene.vertexBuffer));
}

TEST(Match, SlowMotionInsideAndOutsideADisplay)
{
    MatchDriver driver(99);
    MatchScript script(driver);
    script.startMatch(2);
    const Game& g = driver.game;
    auto playUntil = [&](MatchState wanted) {
        while (g.state != wanted) {
            script.frame(32);
        }
    };

    // Point 1: F9 while the point is decided, outside a display: the display
    // is tripled; F9 again inside it: it keeps its length.
    playUntil(PointScored);
    script.pressF9 = true;
    script.frame(32);
    playUntil(PointDisplay);
    EXPECT_TRUE(g.slowMotion);
    EXPECT_EQ(g.displayFrames, 120);
    script.pressF9 = true;
    script.frame(32);
    playUntil(Serving);
    EXPECT_FALSE(g.slowMotion);
    EXPECT_EQ(g.displayFrames, 40);

    // Point 2: F9 on and off inside its display: no change to that one.
    playUntil(PointDisplay);
    script.pressF9 = true;
    for (int i = 0; i < 5; i++) {
        script.frame(32);
    }
    EXPECT_TRUE(g.slowMotion);
    script.pressF9 = true;
    script.frame(32);
    playUntil(Serving);
    EXPECT_FALSE(g.slowMotion);

    script.playMatch();
    ASSERT_GE(script.displayLengths.size(), 3u);
    EXPECT_EQ(script.displayLengths[0], 40); // the opening display
    EXPECT_EQ(script.displayLengths[1], 120);
    EXPECT_EQ(script.displaySteps[1], 120);
    EXPECT_EQ(script.displayLengths[2], 40);
    EXPECT_EQ(script.displaySteps[2], 40);
    for (size_t i = 3; i < script.displayLengths.size(); i++) {
        EXPECT_EQ(script.displayLengths[i], 40);
    }
    EXPECT_EQ(g.state, GameOver);
    expectScores(script, g);
}

// F1: the computer plays the left side. The script's left keys do nothing
// in mode 1; the match still runs to its end.
TEST(Match, ComputerOpponentMatchEnds)
{
    MatchDriver driver(31337);
    MatchScript script(driver);
    script.startMatch(1);
    const int frames = script.playMatch(32, 100000);
    EXPECT_EQ(driver.game.state, GameOver) << frames << " frames";
    expectScores(script, driver.game);
    int computerPoints = 0;
    for (const ScriptedPoint& p : script.points) {
        computerPoints += p.winner == 0 ? 1 : 0;
    }
    EXPECT_GT(computerPoints, 0);
}

} // namespace
