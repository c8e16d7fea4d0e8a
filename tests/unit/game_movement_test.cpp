// Player control and movement: keys, friction, jumps, side limits, the ball's
// step with its floor guard and net-plane fault, spin, the models and the
// camera. Each test puts the match in a known position and runs the physics
// step, as the frame step does once per frame.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/match_driver.h"

namespace {

class Movement : public ::testing::Test {
protected:
    void SetUp() override
    {
        matchSetUpRally(match.game, -50);
        match.game.mode = 2;
        match.game.cameraX = 0;
        match.game.cameraPanStep = 0;
        match.scene.camera = Transform{};
    }

    // One physics step with these keys held, the models and the camera then
    // placed by the view.
    void step(std::initializer_list<int> keys = {})
    {
        match.keyboard.injectClear();
        for (int key : keys) {
            match.keyboard.injectKey(key, true);
        }
        match.keyboard.update();
        match.game.events.clear();
        match.game.physicsStep(snapshotKeys(match.keyboard));
        match.flush();
    }

    MatchDriver match;
};

// A walk-through: holding a move key speeds the player up towards 4.8 units
// per tick; releasing it lets friction take 20 % a frame. With timeFactor 0
// nothing moves, so the side limits stay out of the way.
TEST_F(Movement, HeldKeyApproachesTopSpeedAndFrictionSlowsAfterwards)
{
    Game& g = match.game;
    g.timeFactor = 0;
    step({DIK_RIGHT});
    EXPECT_FLOAT_EQ(g.players[1].vx, 0.96f); // (0 + 1.2) x 0.8
    for (int i = 0; i < 80; i++) {
        step({DIK_RIGHT});
    }
    EXPECT_NEAR(g.players[1].vx, 4.8f, 1e-4);
    EXPECT_FLOAT_EQ(g.players[1].x, 50); // timeFactor 0: no move

    const float top = g.players[1].vx;
    step();
    EXPECT_FLOAT_EQ(g.players[1].vx, top * 0.8f);

    // Both keys held cancel out; player 0's keys move player 0 in mode 2.
    g.players[1].vx = 0;
    step({DIK_LEFT, DIK_RIGHT, DIK_A});
    EXPECT_NEAR(g.players[1].vx, 0, 1e-6); // -1.2 then +1.2, in floats
    EXPECT_FLOAT_EQ(g.players[0].vx, -0.96f);
}

TEST_F(Movement, JumpPeaksAt44_25AndLandsInThe25thFrame)
{
    Game& g = match.game;
    Player& p = g.players[1];
    step({DIK_UP});
    EXPECT_FALSE(p.onGround);
    EXPECT_FLOAT_EQ(p.y, 19.5f);
    float highest = p.y;
    int landing = 0;
    for (int frame = 2; frame <= 30 && landing == 0; frame++) {
        step();
        highest = std::max(highest, p.y);
        if (frame == 12) {
            EXPECT_FLOAT_EQ(p.y, 44.25f);
        }
        if (p.onGround) {
            landing = frame;
        }
    }
    EXPECT_FLOAT_EQ(highest, 44.25f);
    EXPECT_EQ(landing, 25);
    EXPECT_FLOAT_EQ(p.y, 15);
    EXPECT_FLOAT_EQ(p.vy, 0);

    // With the key held the next jump starts in the frame after landing.
    step({DIK_UP});
    EXPECT_FALSE(p.onGround);
    EXPECT_FLOAT_EQ(p.vy, 4.125f); // 4.5 less one frame's gravity
}

TEST_F(Movement, SideLimitsStopThePlayer)
{
    struct Case {
        int player;
        float startX;
        int key;
        float stopX;
    };
    const Case cases[] = {
        {0, -50, DIK_D, -15},   // player 0 at the net
        {1, 50, DIK_LEFT, 15},  // player 1 at the net
        {0, -50, DIK_A, -100},  // back walls
        {1, 50, DIK_RIGHT, 100},
    };
    for (const Case& c : cases) {
        SetUp();
        Player& p = match.game.players[c.player];
        p.x = c.startX;
        for (int i = 0; i < 40; i++) {
            step({c.key});
        }
        EXPECT_FLOAT_EQ(p.x, c.stopX) << "player " << c.player;
        // Pushing against the limit: the frame that would pass it stops the player.
        step({c.key});
        EXPECT_FLOAT_EQ(p.x, c.stopX);
        EXPECT_FLOAT_EQ(p.vx, 0);
    }
}

TEST_F(Movement, Mode1IgnoresTheLeftKeysAndMode2ReadsBoth)
{
    Game& g = match.game;
    g.mode = 1;
    g.players[0].touches = 3; // keeps the computer opponent from acting
    step({DIK_A, DIK_W, DIK_LEFT});
    EXPECT_FLOAT_EQ(g.players[0].vx, 0);
    EXPECT_TRUE(g.players[0].onGround);
    EXPECT_FLOAT_EQ(g.players[1].vx, -0.96f);

    SetUp();
    step({DIK_D, DIK_W, DIK_RIGHT, DIK_UP});
    EXPECT_FLOAT_EQ(g.players[0].vx, 0.96f);
    EXPECT_FALSE(g.players[0].onGround);
    EXPECT_FALSE(g.players[1].onGround);
}

TEST_F(Movement, BallStepHoldsAtTheWallsAndGuardsTheFloor)
{
    struct Case {
        double x, y, vx, vy;
        double wantX, wantY;
    };
    const Case cases[] = {
        {-50, 100, 3, -2, -47, 98},    // an ordinary step
        {100, 100, 3, 0, 100, 100},    // at the wall: held, no advance
        {130, 100, -3, 0, 100, 100},   // beyond it: put back on it
        {-100.5, 100, 3, 0, -100, 100},
        {-50, 4, 0, -4, -50, 10},      // would end at 0: the floor guard
        {-50, 4, 0, -9, -50, 10},      // below 0
        {-50, 4, 0, -3.9, -50, 0.1},   // just above 0 is kept
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.state = Serving; // no gravity, to read the step alone
        g.ball.x = c.x;
        g.ball.y = c.y;
        g.ball.vx = c.vx;
        g.ball.vy = c.vy;
        step();
        EXPECT_DOUBLE_EQ(g.ball.x, c.wantX) << c.x << ", " << c.y;
        EXPECT_NEAR(g.ball.y, c.wantY, 1e-12) << c.x << ", " << c.y;
    }
    // Gravity acts outside Serving, after the move.
    SetUp();
    match.game.ball.vy = 1;
    step();
    EXPECT_DOUBLE_EQ(match.game.ball.y, 121);
    EXPECT_DOUBLE_EQ(match.game.ball.vy, 0.75);
}

TEST_F(Movement, NetPlaneCrossingHeights)
{
    struct Case {
        double y;          // height after the crossing step
        MatchState before;
        MatchState after;
        int touchesAfter;
    };
    const Case cases[] = {
        {45, Rally, PointScored, 2},      // under the net: a fault
        {95, Rally, Rally, 0},            // high over the net: touches cleared
        {70, Rally, Rally, 2},            // at the net body: nothing here
        {45, PointScored, PointScored, 2} // already decided: no second point
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.state = c.before;
        g.pointWinner = 0;
        g.players[0].touches = g.players[1].touches = 2;
        g.ball.x = -2;
        g.ball.y = c.y;
        g.ball.vx = 4;
        g.ball.vy = 0.25; // gravity comes after the test
        step();
        EXPECT_EQ(g.state, c.after) << c.y;
        EXPECT_EQ(g.players[0].touches, c.touchesAfter) << c.y;
        EXPECT_EQ(g.players[1].touches, c.touchesAfter) << c.y;
        if (c.before == Rally && c.after == PointScored) {
            EXPECT_EQ(g.pointWinner, 1); // the side the ball enters
        }
    }
    // The other way gives the point to player 0.
    SetUp();
    match.game.pointWinner = 1;
    match.game.ball.x = 2;
    match.game.ball.y = 45;
    match.game.ball.vx = -4;
    step();
    EXPECT_EQ(match.game.state, PointScored);
    EXPECT_EQ(match.game.pointWinner, 0);
}

TEST_F(Movement, SpinDeflectsTheFlight)
{
    struct Case {
        double vx, vy, wz;
        double wantVx, wantVy;
    };
    const Case cases[] = {
        {3, 4, 0.1, 2.976, 4.018},
        {-3, 4, -0.1, -2.976, 4.018}, // the mirror image
        {3, 0, 0.1, 3, 0},            // horizontal: no push
        {0, 4, 0.1, 0, 4},            // vertical: no push
        {3, 4, 0, 3, 4},              // no spin
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.state = Serving; // no gravity
        g.ball.vx = c.vx;
        g.ball.vy = c.vy;
        g.ball.wz = c.wz;
        step();
        EXPECT_NEAR(g.ball.vx, c.wantVx, 1e-9) << c.vx << ", " << c.vy << ", " << c.wz;
        EXPECT_NEAR(g.ball.vy, c.wantVy, 1e-9) << c.vx << ", " << c.vy << ", " << c.wz;
    }
}

TEST_F(Movement, RestingBallRollsAndIsDampedOnceForLeftoverSpin)
{
    struct Case {
        double x, wx, wy;
        double wantVx; // after the first step
    };
    const Case cases[] = {
        {-50, 0.1, 0, 1.2},  // spin about x: damped
        {-50, 0, 0.1, 1.2},  // spin about y away from the walls: damped
        {99, 0, 0.1, 2},     // spin about y right after a wall bounce: not
        {-99, 0, 0.1, 2},
        {-50, 0, 0, 2},      // no leftover spin
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.ball.x = c.x;
        g.ball.y = 10;
        g.ball.vx = 2;
        g.ball.wx = c.wx;
        g.ball.wy = c.wy;
        g.ball.resting = true;
        g.timeFactor = 0; // keep x where it is
        step();
        EXPECT_DOUBLE_EQ(g.ball.vx, c.wantVx) << c.x;
        EXPECT_DOUBLE_EQ(g.ball.wx, 0);
        EXPECT_DOUBLE_EQ(g.ball.wy, 0);
        EXPECT_DOUBLE_EQ(g.ball.vy, 0); // no gravity while resting
    }
    // Rolling: wz follows vx, and the damping happens only once.
    SetUp();
    Game& g = match.game;
    g.ball.y = 10;
    g.ball.vx = 2;
    g.ball.wx = 0.1;
    g.ball.resting = true;
    step();
    EXPECT_DOUBLE_EQ(g.ball.wz, -1.2 / 10);
    step();
    EXPECT_DOUBLE_EQ(g.ball.vx, 1.2);
    EXPECT_DOUBLE_EQ(g.ball.wz, -1.2 / 10);
    EXPECT_DOUBLE_EQ(g.ball.x, -50 + 2 + 1.2); // moved before the damping
}

TEST_F(Movement, ModelsFollowPlayersAndBall)
{
    Game& g = match.game;
    g.state = Serving;
    g.ball.x = 20;
    g.ball.y = 60;
    g.ball.wx = 0.01;
    g.ball.wz = 0.05;
    step();
    step();
    const SceneObject* o = match.scene.objects.data();
    EXPECT_DOUBLE_EQ(o[0].position[0], -50);
    EXPECT_DOUBLE_EQ(o[0].position[1], 15);
    EXPECT_DOUBLE_EQ(o[1].position[0], 50);
    EXPECT_DOUBLE_EQ(o[3].position[0], 20);
    EXPECT_DOUBLE_EQ(o[3].position[1], 60);
    EXPECT_DOUBLE_EQ(o[3].angles[0], 0.02); // the spin turns the ball each frame
    EXPECT_DOUBLE_EQ(o[3].angles[2], 0.1);
    EXPECT_DOUBLE_EQ(o[4].position[0], 20); // the shadows lie on the floor
    EXPECT_DOUBLE_EQ(o[4].position[1], 0.1);
    EXPECT_DOUBLE_EQ(o[5].position[0], -50);
    EXPECT_DOUBLE_EQ(o[5].position[1], 0.1);
    EXPECT_DOUBLE_EQ(o[6].position[0], 50);
}

TEST_F(Movement, CameraPansTowardsTheBallAndTurnsWithIt)
{
    Game& g = match.game;
    g.state = Serving;
    g.ball.x = 50;
    const float expected[3] = {-0.5f, -0.5f, -0.475f};
    float last = 0;
    for (float move : expected) {
        step();
        const float x = match.scene.camera.position[0];
        EXPECT_NEAR(x - last, move, 1e-6);
        EXPECT_FLOAT_EQ(g.cameraPanStep, move);
        last = x;
    }
    for (int i = 0; i < 300; i++) {
        step();
    }
    EXPECT_NEAR(match.scene.camera.position[0], -10, 1e-3);

    // Ball at (0, 250): angles (-0.18, 0, 0) on the camera's position.
    SetUp();
    g.state = Serving;
    g.ball.x = 0;
    g.ball.y = 250;
    step();
    Transform want;
    want.position[0] = match.scene.camera.position[0];
    want.position[1] = match.scene.camera.position[1];
    want.position[2] = match.scene.camera.position[2];
    want.setRotation(-0.18f, 0, 0);
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_FLOAT_EQ(match.scene.camera.matrix.m[r][c], want.matrix.m[r][c]);
        }
    }
}

TEST_F(Movement, HitCooldownCountsDownToZero)
{
    Game& g = match.game;
    g.hitCooldown = 2;
    step();
    EXPECT_EQ(g.hitCooldown, 1);
    step();
    step();
    EXPECT_EQ(g.hitCooldown, 0);
    g.hitCooldown = -1; // as left by the end of a point display
    step();
    EXPECT_EQ(g.hitCooldown, -1);
}

} // namespace
