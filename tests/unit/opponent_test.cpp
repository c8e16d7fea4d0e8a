// The computer opponent's step: prediction, steering, jumping, the touch
// limit, and the replay of a recorded serve.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/cpu_files.h"
#include "tests/support/cpu_match.h"

namespace {

class OpponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.ok()); // no serves.bri, no cpu.cfg
        Game& g = match.game;
        g.mode = 1;
        g.state = Rally;
        g.timeFactor = 1;
        g.pointWinner = 1;
        g.players[0].x = -50;
        g.players[0].y = 15;
        g.players[0].vx = 0;
        g.players[0].vy = 0;
        g.players[0].onGround = true;
        g.players[0].touches = 0;
    }

    void placeBall(double x, double y, double vx, double vy)
    {
        match.game.ball.x = x;
        match.game.ball.y = y;
        match.game.ball.vx = vx;
        match.game.ball.vy = vy;
    }

    CpuTempFolder folder;
    CpuMatch match;
};

} // namespace

// Walk-through: the ball hangs at the computer's serve spot (-50, 50) and
// there are no recordings. It will fall for t = 20 ticks and land at -50;
// the computer aims 5 units behind it, at -55, and from -50 pushes by
// 0.07 x -5 = -0.35. The ball is not in play yet, so it does not jump.
TEST_F(OpponentTest, ServeWithoutRecordingsWalksBesideTheBall)
{
    Game& g = match.game;
    g.state = Serving;
    g.pointWinner = 0;
    placeBall(-50, 50, 0, 0);
    g.computerStep();
    EXPECT_FALSE(g.replaying);
    EXPECT_DOUBLE_EQ(g.predictedLandingX, -50);
    EXPECT_NEAR(g.players[0].vx, -0.35f, 1e-6);
    EXPECT_TRUE(g.players[0].onGround);
}

TEST_F(OpponentTest, PredictionMirrorsAndPushIsLimited)
{
    struct Case {
        double ballX, ballY, ballVx, ballVy;
        float playerX;
        double timeFactor;
        double landing; // predictedLandingX
        float push;     // vx after the step, from 0
    };
    const Case cases[] = {
        // t = 34.533: lands at -123.6, off the back wall to -76.4; aims at
        // -78.4, far enough away for the limited push.
        {-20, 80, -3, 2, -50, 1, -76.400, -1.2f},
        // t = 18.27: lands at -11.73; aims at -14.73; limited push forward.
        {-30, 60, 1, -1, -40, 1, -11.728, 1.2f},
        // Predicted on the right side at 30 while still on our side: -30.
        {-10, 50, 2, 0, -40, 1, -30.0, 0.07f * (-30 - 1 - (-40))},
        // The limit and the push scale with the frame's ticks.
        {-20, 80, -3, 2, -50, 0.5, -76.400, -0.6f},
        {-50, 50, 0, 0, -50, 0.5, -50.0, -0.175f},
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        placeBall(c.ballX, c.ballY, c.ballVx, c.ballVy);
        g.players[0].x = c.playerX;
        g.timeFactor = c.timeFactor;
        g.computerStep();
        EXPECT_NEAR(g.predictedLandingX, c.landing, 0.01) << c.ballX << ", " << c.ballY;
        EXPECT_NEAR(g.players[0].vx, c.push, 1e-5) << c.ballX << ", " << c.ballY;
    }
}

TEST_F(OpponentTest, GoesHomeWhenTheBallIsAcrossOrInADisplay)
{
    // Ball on the right: home at -50, from -35 a push of 0.07 x -15.
    Game& g = match.game;
    placeBall(40, 100, 1, 0);
    g.players[0].x = -35;
    g.computerStep();
    EXPECT_NEAR(g.players[0].vx, 0.07f * -15, 1e-5);

    SetUp();
    g.state = PointDisplay;
    placeBall(-80, 60, 0, 0);
    g.players[0].x = -40;
    g.computerStep();
    EXPECT_NEAR(g.players[0].vx, 0.07f * -10, 1e-5);
}

TEST_F(OpponentTest, JumpWindow)
{
    struct Case {
        MatchState state;
        double ballX, ballY;
        float playerY;
        bool onGround;
        bool jumps;
    };
    const Case cases[] = {
        {Rally, -26, 49, 15, true, true},
        {Rally, -74.5, 40, 19.5f, true, true},
        {Rally, -26, 50, 15, true, false},   // ball not low enough
        {Rally, -25, 40, 15, true, false},   // 25 away: out of reach
        {Rally, -75, 40, 15, true, false},
        {Rally, -40, 40, 20, true, false},   // player not low enough
        {Rally, -40, 40, 15, false, false},  // already in the air
        {Serving, -40, 40, 15, true, false}, // the ball is not in play
        {PointScored, -40, 40, 15, true, false},
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.state = c.state;
        placeBall(c.ballX, c.ballY, 0, 0);
        g.players[0].y = c.playerY;
        g.players[0].onGround = c.onGround;
        g.computerStep();
        EXPECT_EQ(g.players[0].vy == 4.5f, c.jumps) << c.state << " " << c.ballX << ", " << c.ballY;
        EXPECT_EQ(g.players[0].onGround, c.onGround && !c.jumps);
    }
}

TEST_F(OpponentTest, NothingAfterThreeTouches)
{
    Game& g = match.game;
    placeBall(-45, 30, 0, 0);
    g.players[0].touches = 3;
    g.players[0].vx = 2;
    g.replaying = true;
    g.predictedLandingX = 123;
    g.computerStep();
    EXPECT_EQ(g.players[0].vx, 2); // no push, no jump
    EXPECT_TRUE(g.players[0].onGround);
    EXPECT_TRUE(g.replaying); // not even this is updated
    EXPECT_EQ(g.predictedLandingX, 123);

    g.players[0].touches = 2;
    g.computerStep();
    EXPECT_FALSE(g.players[0].onGround);
}

TEST_F(OpponentTest, ReplaysRowFrameCounterOfTheChosenRecording)
{
    Game& g = match.game;
    ServeRecording other;
    other.rowCount = 5;
    other.rows.assign(5, ServeStep{0, 1, 1});
    ServeRecording chosen;
    chosen.rowCount = 4;
    chosen.rows = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {1, 0, 1}};
    g.setServes({other, chosen});
    g.serveIndex = 1;
    g.state = Serving;
    g.pointWinner = 0;
    placeBall(-50, 50, 0, 0);

    struct Case {
        int frameCounter;
        float vx;
        bool jumps;
    };
    const Case rows[] = {{1, -1.2f, false}, {2, 1.2f, false}, {3, -1.2f, true}};
    for (const Case& c : rows) {
        g.players[0].vx = 0;
        g.players[0].vy = 0;
        g.players[0].onGround = true;
        g.frameCounter = c.frameCounter;
        g.computerStep();
        EXPECT_TRUE(g.replaying) << c.frameCounter;
        EXPECT_FLOAT_EQ(g.players[0].vx, c.vx) << c.frameCounter;
        EXPECT_EQ(!g.players[0].onGround, c.jumps) << c.frameCounter;
    }
    // The jump row does nothing in the air; the keys act on top of vx.
    g.players[0].vx = 1;
    g.players[0].onGround = false;
    g.players[0].vy = 2;
    g.computerStep();
    EXPECT_FLOAT_EQ(g.players[0].vx, -0.2f);
    EXPECT_EQ(g.players[0].vy, 2);
}

TEST_F(OpponentTest, WhenTheReplayGivesWayToOrdinaryPlay)
{
    ServeRecording serve;
    serve.rowCount = 10;
    serve.rows.assign(10, ServeStep{1, 0, 0}); // runs left; ordinary play would go right
    struct Case {
        const char* what;
        MatchState state;
        int pointWinner;
        int frameCounter;
        double ballX;
        int serveIndex;
        bool replaying;
    };
    const Case cases[] = {
        {"serving", Serving, 0, 5, -50, 0, true},
        {"in the rally, still on our side", Rally, 0, 9, -10, 0, true},
        {"recording used up", Serving, 0, 10, -50, 0, false},
        {"the human serves", Serving, 1, 5, -50, 0, false},
        {"ball across the net", Rally, 0, 5, 0.5, 0, false},
        {"ball on the net plane", Rally, 0, 5, 0, 0, false},
        {"point decided", PointScored, 0, 5, -50, 0, false},
        {"in the display", PointDisplay, 0, 5, -50, 0, false},
        {"no such recording", Serving, 0, 5, -50, 3, false},
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.setServes({serve});
        g.state = c.state;
        g.pointWinner = c.pointWinner;
        g.frameCounter = c.frameCounter;
        g.serveIndex = c.serveIndex;
        placeBall(c.ballX, 50, 0, 0);
        g.players[0].x = -80;
        g.computerStep();
        EXPECT_EQ(g.replaying, c.replaying) << c.what;
        EXPECT_EQ(g.players[0].vx < 0, c.replaying) << c.what;
    }
}

TEST_F(OpponentTest, StepRunsOnlyInModeOne)
{
    Game& g = match.game;
    placeBall(-20, 80, -3, 2);
    g.mode = 2;
    g.replaying = true;
    g.controlPlayers(0);
    EXPECT_EQ(g.players[0].vx, 0); // nobody at A, D, W and no computer
    EXPECT_TRUE(g.replaying);

    g.mode = 1;
    g.controlPlayers(0);
    EXPECT_FLOAT_EQ(g.players[0].vx, -1.2f);
    EXPECT_FALSE(g.replaying);
}

// A recording of 40 rows is played in the 39 frames with frameCounter 1 to
// 39 of the computer's serve: the display's last frame has counter 0.
TEST(OpponentServe, FortyRowsAreThirtyNineFrames)
{
    CpuTempFolder folder;
    ASSERT_TRUE(folder.ok());
    std::string text = "1\n40\n";
    for (int i = 0; i < 40; ++i) {
        text += "0 0 0\n";
    }
    cpuWriteFile("serves.bri", text);
    cpuWriteFile("cpu.cfg", "68\n0.5\n");
    clockDrive(1000);
    CpuMatch match;
    Game& g = match.game;
    ASSERT_EQ(g.serves().size(), 1u);
    ASSERT_EQ(g.serves()[0].rowCount, 40);
    // Find a start of the clock at which the computer serves first.
    for (uint32_t t = 1000; g.pointWinner != 0 || g.state != PointDisplay; t += 7) {
        clockSet(t);
        match.start(1);
    }
    int replayed = 0;
    int first = -1;
    int last = -1;
    for (int i = 0; i < 200 && (g.state == PointDisplay || g.state == Serving); ++i) {
        match.frame(17);
        if (g.state != PointDisplay && g.replaying) {
            ++replayed;
            last = g.frameCounter;
            if (first < 0) {
                first = g.frameCounter;
            }
        }
    }
    EXPECT_EQ(replayed, 39);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 39);
    clockRelease();
}

// Without "serves.bri" the computer serves with its ordinary play: it walks
// beside the hanging ball and heads it when the automatic serve drops it.
TEST(OpponentServe, WithoutRecordingsServesWithOrdinaryPlay)
{
    CpuTempFolder folder;
    ASSERT_TRUE(folder.ok());
    cpuWriteFile("cpu.cfg", "68\n0.5\n");
    clockDrive(1000, 1);
    CpuMatch match;
    Game& g = match.game;
    EXPECT_TRUE(g.serves().empty());
    match.start(1);
    int computerServes = 0;
    int servesHeaded = 0;
    bool replayed = false;
    bool wasServing = false;
    bool serveOpen = false; // a computer serve whose rally is not decided yet
    for (int i = 0; i < 20000 && g.state != GameOver; ++i) {
        match.frame(17);
        replayed = replayed || g.replaying;
        const bool computerServing = g.state == Serving && g.pointWinner == 0;
        if (computerServing && !wasServing) {
            ++computerServes;
            serveOpen = true;
        }
        if (serveOpen && g.players[0].touches > 0) {
            ++servesHeaded;
            serveOpen = false;
        }
        if (g.state != Serving && g.state != Rally) {
            serveOpen = false;
        }
        wasServing = computerServing;
    }
    EXPECT_EQ(g.state, GameOver); // the match was played to its end
    EXPECT_GT(computerServes, 0);
    EXPECT_EQ(servesHeaded, computerServes);
    EXPECT_FALSE(replayed);
    clockRelease();
}
