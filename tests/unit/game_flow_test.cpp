// The match flow: the random helpers, the match start, the frame step's timed
// transitions (automatic serve, pause after a point), the point display with
// its digit morph and ball flight, slow motion, and the faults the flow
// mends (a display of no frames, a match abandoned during a display, a
// refused vertex buffer lock).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "tests/support/match_driver.h"

namespace {

TEST(MatchRandom, OwnGeneratorGivesTheSameSequenceEverywhere)
{
    MatchRandom random;
    random.state = 1;
    const int want[5] = {41, 18467, 6334, 26500, 19169};
    for (int w : want) {
        EXPECT_EQ(random.raw15(), w);
    }
    // below(n) = floor(r x n / 32768), and n = 0 still takes a draw.
    random.state = 1;
    EXPECT_EQ(random.below(100), 41 * 100 / 32768);
    EXPECT_EQ(random.below(2), 1); // 18467 x 2 / 32768
    EXPECT_EQ(random.below(0), 0);
    EXPECT_EQ(random.raw15(), 26500);
    random.state = 1;
    EXPECT_DOUBLE_EQ(random.sign(0.1), -0.1); // 41 -> 0
    EXPECT_DOUBLE_EQ(random.sign(0.1), 0.1);  // 18467 -> 1
    for (int i = 0; i < 1000; i++) {
        const int r = random.below(3);
        ASSERT_TRUE(r >= 0 && r < 3);
    }
}

TEST(MatchRandom, SignOf)
{
    const double values[] = {2.5, -0.001, 0.0, -0.0, 1e-300};
    const int signs[] = {1, -1, 0, 0, 1};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(signOf(values[i]), signs[i]) << values[i];
    }
}

class Flow : public ::testing::Test {
protected:
    void frames(int count, int elapsedMs = 32)
    {
        for (int i = 0; i < count; i++) {
            match.frame(elapsedMs);
        }
    }
    // Starts a match and plays its opening display to the first serve.
    void startToServe(int mode = 2)
    {
        match.start(mode);
        match.runUntil(Serving);
    }
    // Drops the ball onto the loser's floor; returns after the deciding frame.
    void scorePoint(int winner)
    {
        Game& g = match.game;
        g.state = Rally;
        g.ball.x = winner == 0 ? 30 : -30;
        g.ball.y = 9.5;
        g.ball.vx = 0;
        g.ball.vy = -1;
        match.frame(32);
        ASSERT_EQ(g.state, PointScored);
        ASSERT_EQ(g.pointWinner, winner);
    }
    // Scores a point and waits for its display to begin.
    void scoreAndDisplay(int winner)
    {
        scorePoint(winner);
        match.runUntil(PointDisplay, 100);
    }

    MatchDriver match;
};

TEST_F(Flow, FirstMatchPlacesEverybodyAndOpensWithADisplay)
{
    Game& g = match.game;
    EXPECT_EQ(g.displayFrames, 40);
    EXPECT_EQ(g.state, GameOver);
    g.players[0].score = 7;
    match.start(2);
    EXPECT_EQ(g.state, PointDisplay);
    EXPECT_EQ(g.players[0].score, 0);
    EXPECT_FLOAT_EQ(g.players[0].x, -50);
    EXPECT_FLOAT_EQ(g.players[1].x, 50);
    EXPECT_FLOAT_EQ(g.players[0].y, 15);
    EXPECT_DOUBLE_EQ(g.ball.x, g.pointWinner == 0 ? -50 : 50);
    EXPECT_DOUBLE_EQ(g.ball.y, 50);
    EXPECT_TRUE(match.scene.device.isLocked(match.scene.vertexBuffer));

    // The opening display changes no score and ends in its 40th frame; the
    // first of them shows the players where the match placed them.
    frames(1);
    EXPECT_DOUBLE_EQ(match.scene.objects[0].position[0], -50);
    EXPECT_DOUBLE_EQ(match.scene.objects[1].position[0], 50);
    frames(38);
    EXPECT_EQ(g.state, PointDisplay);
    frames(1);
    EXPECT_EQ(g.state, Serving);
    EXPECT_EQ(g.players[0].score + g.players[1].score, 0);
    EXPECT_EQ(g.frameCounter, 1);
    EXPECT_EQ(g.hitCooldown, -1);
    EXPECT_FALSE(match.scene.device.isLocked(match.scene.vertexBuffer));
    EXPECT_FALSE(g.displayOpen);
}

TEST_F(Flow, AutomaticServeAfter120Ticks)
{
    struct Case {
        int elapsedMs;
        int fallingFrame; // counted from the frame the display ended
    };
    for (const Case& c : {Case{32, 121}, Case{16, 241}}) {
        MatchDriver local;
        local.start(2);
        local.runUntil(Serving, 100, c.elapsedMs);
        ASSERT_EQ(local.game.state, Serving);
        for (int i = 1; i < c.fallingFrame; i++) {
            local.frame(c.elapsedMs);
        }
        EXPECT_EQ(local.game.state, Serving) << c.elapsedMs;
        local.frame(c.elapsedMs);
        EXPECT_EQ(local.game.state, Rally) << c.elapsedMs;
    }
}

TEST_F(Flow, PauseAfterAPointLasts20FramesThenTheDisplayBegins)
{
    Game& g = match.game;
    startToServe();
    scorePoint(0);
    frames(20);
    EXPECT_EQ(g.state, PointScored);
    EXPECT_EQ(g.pointFrames, 20);
    EXPECT_EQ(g.players[0].score, 0);
    frames(1);
    EXPECT_EQ(g.state, PointDisplay);
    EXPECT_EQ(g.players[0].score, 1);
    EXPECT_EQ(g.pointFrames, 0 + 21); // counted at the top of this frame
    frames(1);
    EXPECT_EQ(g.pointFrames, 0);
}

TEST_F(Flow, AFrameOfNoTimeMovesNothingAndTriggersNothing)
{
    Game& g = match.game;
    startToServe();
    frames(200 - 1, 0);
    EXPECT_EQ(g.state, Serving); // 120 / 0 is infinite
    const double y = g.ball.y;
    g.state = Rally;
    g.ball.vy = -3;
    frames(5, 0);
    EXPECT_DOUBLE_EQ(g.ball.y, y);
    scorePoint(1);
    frames(50, 0);
    EXPECT_EQ(g.state, PointScored); // 20 / 0 is infinite too
}

TEST_F(Flow, DigitMorphFillsTheOldDigitAndStops39_9Of40OfTheWay)
{
    Game& g = match.game;
    startToServe();
    scoreAndDisplay(0); // 0 -> 1
    ASSERT_EQ(g.players[0].score, 1);
    Scene& scene = match.scene;
    const SceneVertex* region = matchMorphRegion(scene);
    // Digit faces 0 (corners 0 1 2) and 1 (corners 2 1 3); the region holds digit 0.
    const int corners[6] = {0, 1, 2, 2, 1, 3};
    for (int j = 0; j < 6; j++) {
        const Vec3f p = matchDigitCorner(0, corners[j]);
        EXPECT_FLOAT_EQ(region[j].x, p.x);
        EXPECT_FLOAT_EQ(region[j].y, p.y);
        EXPECT_FLOAT_EQ(region[j].z, p.z);
        const TexVertex t = matchDigitTexCorner(j / 3, j % 3);
        EXPECT_FLOAT_EQ(region[j].u, t.u);
        EXPECT_FLOAT_EQ(region[j].v, t.v);
    }
    frames(39); // display steps 0 .. 38
    ASSERT_EQ(g.state, PointDisplay);
    for (int j = 0; j < 6; j++) {
        const Vec3f a = matchDigitCorner(0, corners[j]);
        const Vec3f b = matchDigitCorner(1, corners[j]);
        EXPECT_NEAR(region[j].x, a.x + (b.x - a.x) * 39.9 / 40, 1e-5) << j;
        EXPECT_NEAR(region[j].y, a.y + (b.y - a.y) * 39.9 / 40, 1e-5) << j;
        EXPECT_NEAR(region[j].z, a.z + (b.z - a.z) * 39.9 / 40, 1e-5) << j;
    }
    frames(1);
    EXPECT_EQ(g.state, Serving);
    for (int j = 0; j < 6; j++) {
        EXPECT_NEAR(region[j].x, matchDigitCorner(1, corners[j]).x, 1e-5);
    }
}

TEST_F(Flow, DisplayWeightsOfAnOddLengthStopOneStepShort)
{
    Game& g = match.game;
    startToServe();
    g.displayFrames = 5;
    g.players[1].score = 9; // 9 -> 10: the units morph from 9 to 0
    scoreAndDisplay(1);
    EXPECT_EQ(g.players[1].score, 10);
    // Corner 0 of face 0 (x = d) moves by w x (0 - 9) / 5 at each step.
    const SceneVertex* region = matchMorphRegion(match.scene);
    const double weights[5] = {0, 0.8, 1.6, 1.2, 0.4};
    double sum = 0;
    for (double w : weights) {
        frames(1);
        sum += w;
        if (g.state == PointDisplay) {
            EXPECT_NEAR(region[0].x, 9 + sum * (0.0 - 9) / 5, 1e-5);
        }
    }
    EXPECT_EQ(g.state, Serving);
    EXPECT_DOUBLE_EQ(sum, 4); // L - 1 of L
}

TEST_F(Flow, BallFliesOverTheNetOrGlidesToTheServeSpot)
{
    Game& g = match.game;
    startToServe();
    // Decided on player 1's side in favour of player 0: over the net.
    scoreAndDisplay(0);
    EXPECT_EQ(g.ballSide, 1);
    ASSERT_EQ(g.displayFrames, 40);
    auto pathAt = [&g](int i, double* x, double* y) {
        ballPathAt(i, g.displayFrames, g.pathStartX, g.pathStartY, g.ballSide, x, y);
    };
    double x = 0, y = 0;
    pathAt(20, &x, &y);
    EXPECT_DOUBLE_EQ(x, 0); // the top of the path, above the net
    EXPECT_DOUBLE_EQ(y, 150);
    pathAt(39, &x, &y);
    EXPECT_NEAR(y, 50, 1); // coming down on the far side
    double highest = 0;
    for (int i = 0; i < 39; i++) {
        frames(1);
        pathAt(i, &x, &y);
        EXPECT_DOUBLE_EQ(g.ball.x, x);
        EXPECT_DOUBLE_EQ(g.ball.y, y);
        highest = std::max(highest, g.ball.y);
    }
    EXPECT_GE(highest, 150); // well above the net
    frames(1);
    EXPECT_DOUBLE_EQ(g.ball.x, -50);
    EXPECT_DOUBLE_EQ(g.ball.y, 50);

    // Decided on player 0's side... for player 1, with the ball already at
    // x > 0: a straight glide to (50, 50).
    g.state = Rally;
    g.ball.x = 30;
    g.ball.y = 12;
    g.ball.vy = 0;
    g.awardPoint(1);
    match.runUntil(PointDisplay, 100);
    const double x0 = g.ball.x;
    const double y0 = g.ball.y;
    frames(10);
    EXPECT_NEAR(g.ball.x, x0 + 10 * (50 - x0) / 40, 1e-9);
    EXPECT_NEAR(g.ball.y, y0 + 10 * (50 - y0) / 40, 1e-9);
}

TEST_F(Flow, SlowMotionFogsTriplesTheNextDisplayAndGivesItsLengthBack)
{
    Game& g = match.game;
    startToServe();
    Device& device = match.scene.device;
    device.setTracing(true);
    device.clearTrace();
    match.frame(32, {DIK_F9});
    match.frame(32); // released: slow motion from the next frame
    EXPECT_TRUE(g.slowMotion);
    device.clearTrace();
    match.frame(32);
    EXPECT_DOUBLE_EQ(g.timeFactor, 1.0 / 3);
    std::vector<std::vector<int64_t>> fog;
    for (const DeviceCall& call : device.trace()) {
        if (call.op == "setRenderState") {
            fog.push_back(call.args);
        }
    }
    const std::vector<std::vector<int64_t>> fogOn = {
        {D3DRS_FOGENABLE, 1},
        {D3DRS_FOGCOLOR, 0x00FFFFFF},
        {D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR},
        {D3DRS_FOGSTART, floatBits(10.0f)},
        {D3DRS_FOGEND, floatBits(600.0f)},
    };
    EXPECT_EQ(fog, fogOn);

    scoreAndDisplay(0);
    EXPECT_EQ(g.displayFrames, 120);
    // F9 during the display: slow motion goes off, this display keeps its
    // length, and its ball flies the path of 120 steps.
    match.frame(32, {DIK_F9});
    double x = 0, y = 0;
    ballPathAt(0, 120, g.pathStartX, g.pathStartY, g.ballSide, &x, &y);
    EXPECT_DOUBLE_EQ(g.ball.x, x);
    EXPECT_DOUBLE_EQ(g.ball.y, y);
    match.frame(32);
    EXPECT_FALSE(g.slowMotion);
    device.clearTrace();
    match.frame(32);
    ASSERT_FALSE(device.trace().empty());
    EXPECT_EQ(device.trace()[0].args, (std::vector<int64_t>{D3DRS_FOGENABLE, 0}));
    frames(116);
    EXPECT_EQ(g.state, PointDisplay);
    frames(1);
    EXPECT_EQ(g.state, Serving);
    EXPECT_EQ(g.displayFrames, 40);
    device.setTracing(false);

    // Turned on during a serve and off again before the point: a normal display.
    match.frame(32, {DIK_F9});
    match.frame(32);
    match.frame(32, {DIK_F9});
    match.frame(32);
    EXPECT_FALSE(g.slowMotion);
    scoreAndDisplay(1);
    EXPECT_EQ(g.displayFrames, 40);
}

TEST_F(Flow, DisplayOfNoFramesEndsAtOnceWithTheNewDigit)
{
    Game& g = match.game;
    startToServe();
    g.displayFrames = 0;
    scoreAndDisplay(0);
    ASSERT_EQ(g.state, PointDisplay);
    const SceneVertex* region = matchMorphRegion(match.scene);
    const int corners[6] = {0, 1, 2, 2, 1, 3};
    for (int j = 0; j < 6; j++) {
        EXPECT_FLOAT_EQ(region[j].x, matchDigitCorner(1, corners[j]).x);
        EXPECT_TRUE(std::isfinite(region[j].y) && std::isfinite(region[j].z));
    }
    frames(1);
    EXPECT_EQ(g.state, Serving);
    EXPECT_DOUBLE_EQ(g.ball.x, -50);
    EXPECT_DOUBLE_EQ(g.ball.y, 50);
    EXPECT_FALSE(match.scene.device.isLocked(match.scene.vertexBuffer));
    EXPECT_EQ(g.players[0].score, 1);
}

TEST_F(Flow, AbandoningADisplayGivesBackItsLockArraysAndLength)
{
    Game& g = match.game;
    Scene& scene = match.scene;
    startToServe();
    match.frame(32, {DIK_F9});
    match.frame(32);
    scoreAndDisplay(1);
    frames(30);
    ASSERT_EQ(g.state, PointDisplay);
    ASSERT_EQ(g.displayFrames, 120);

    // Esc in the match, then F2: just a new match. The match ends the old
    // display itself, and the view gives its lock back for the new one.
    g.startMatch(2, timeGetTime());
    match.flush();
    EXPECT_EQ(g.state, PointDisplay);
    EXPECT_EQ(g.displayFrames, 120); // slow motion is still on: tripled once
    EXPECT_TRUE(g.displayOpen);
    EXPECT_TRUE(scene.device.isLocked(scene.vertexBuffer));
    frames(120);
    EXPECT_EQ(g.state, Serving);
    EXPECT_EQ(g.displayFrames, 40);
    // One unlock was enough: the old display's lock was given back.
    EXPECT_FALSE(scene.device.isLocked(scene.vertexBuffer));
}

TEST_F(Flow, RefusedLockRaisesFromStartMatchAndFromTheFrameStep)
{
    match.scene.device.failNext("lockVertexBuffer", E_FAIL);
    try {
        match.start(2);
        ADD_FAILURE() << "no Error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.message, "Error in locking VertexBuffer!");
    }

    match.start(2); // a new match after the failure works
    match.runUntil(Serving);
    scorePoint(0);
    frames(20);
    match.scene.device.failNext("lockVertexBuffer", E_FAIL);
    EXPECT_THROW(match.frame(32), Error);
}

TEST_F(Flow, FifteenthPointEndsTheMatchAfterItsDisplayAndASecond)
{
    Game& g = match.game;
    startToServe();
    g.players[0].score = 14;
    g.players[1].score = 14;
    scoreAndDisplay(1);
    auto overSaid = [&g] {
        int said = 0;
        for (const GameEvent& event : g.events) {
            said += event.kind == GameEvent::MatchOver ? 1 : 0;
        }
        return said;
    };
    for (int i = 0; i < 39; i++) {
        frames(1);
        EXPECT_EQ(overSaid(), 0);
    }
    EXPECT_EQ(g.state, PointDisplay);
    frames(1);
    EXPECT_EQ(g.state, GameOver);
    EXPECT_EQ(overSaid(), 1); // the runner holds this last frame for a second
    EXPECT_EQ(g.players[1].score, 15);
    EXPECT_EQ(g.players[0].score, 14);
    // GameOver: the frame step moves nothing.
    const double x = g.ball.x;
    g.ball.vx = 3;
    frames(3);
    EXPECT_DOUBLE_EQ(g.ball.x, x);
    EXPECT_EQ(overSaid(), 0);
}

TEST_F(Flow, SecondMatchStartsWhereTheFirstLeftOff)
{
    Game& g = match.game;
    startToServe();
    g.players[0].x = -80;
    g.players[1].x = 33;
    g.ball.x = 50;
    g.ball.y = 50;
    g.cameraX = -7; // the last match's sideways pan
    match.start(2);
    EXPECT_FLOAT_EQ(g.players[0].x, -80);
    EXPECT_FLOAT_EQ(g.players[1].x, 33);
    EXPECT_DOUBLE_EQ(g.ball.x, 50); // the display flies it to the new server
    EXPECT_FLOAT_EQ(g.cameraX, 0);
    match.runUntil(Serving);
    EXPECT_DOUBLE_EQ(g.ball.x, g.pointWinner == 0 ? -50 : 50);
}

// A run without "cpu.cfg" measures its speed in the first serve and writes
// the file; in mode 1 the computer moves player 0 with no key pressed.
TEST(FlowCalibration, FirstServeOfARunWithoutTheFileMeasuresTheSpeed)
{
    MatchDriver match(1000, false, nullptr);
    Game& game = match.game;
    EXPECT_FALSE(game.calibrated);
    match.start(1);
    for (int i = 0; i < 40 + 11; i++) {
        match.frame(32);
    }
    EXPECT_TRUE(game.calibrated);
    EXPECT_TRUE(match.calibrationWriter.wait());
    FILE* file = std::fopen("cpu.cfg", "r");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        std::fclose(file);
    }
    // The computer serves (the seed from the clock at 1000 ms draws side 0)
    // and steps towards its target next to the hanging ball, at -55.
    ASSERT_EQ(game.pointWinner, 0);
    EXPECT_LT(game.players[0].x, -51.0f);
    EXPECT_FLOAT_EQ(game.players[1].x, 50.0f);
}

} // namespace
