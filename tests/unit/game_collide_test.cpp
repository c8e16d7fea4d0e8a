// Collisions, bounces and heading: who reaches the ball, the touch fault,
// the bounce responses off ceiling, floor, walls and net, the spin kicks and
// the header's new velocity. Random draws are replayed from the same seed.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/sound.h"
#include "tests/support/match_driver.h"

namespace {

class Collide : public ::testing::Test {
protected:
    void SetUp() override
    {
        matchSetUpRally(match.game, -30);
        match.game.hitCooldown = 0;
        match.game.random.state = 12345;
    }

    MatchDriver match;
};

// The draws below(100) that addSpin would take next.
void nextSpinDraws(uint32_t seed, int skip, int out[3])
{
    MatchRandom random;
    random.state = seed;
    for (int i = 0; i < skip; i++) {
        random.raw15();
    }
    for (int i = 0; i < 3; i++) {
        out[i] = random.below(100);
    }
}

TEST_F(Collide, ContactReachIsTwentyUnitsFromThePlayersPoint)
{
    struct Case {
        double dx, dy;
        float playerZ;
        bool headed;
    };
    const Case cases[] = {
        {20, 0, 0, true},       {0, 20, 0, true},      {12, 16, 0, true},
        {20.001, 0, 0, false},  {0, -20.001, 0, false}, {0, 20, 500, true}, // z plays no part
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.players[0].z = c.playerZ;
        g.ball.x = -50 + c.dx;
        g.ball.y = 15 + c.dy;
        g.collide();
        EXPECT_EQ(g.players[0].touches, c.headed ? 1 : 0) << c.dx << ", " << c.dy;
        EXPECT_EQ(g.hitCooldown, c.headed ? 5 : 0);
    }
}

TEST_F(Collide, CooldownCountsALingeringBallOnce)
{
    Game& g = match.game;
    std::vector<int> touches;
    for (int frame = 0; frame < 7; frame++) {
        g.physicsStep(0);
        g.ball.x = -50; // the ball stays on the player's head
        g.ball.y = 25;
        g.collide();
        touches.push_back(g.players[0].touches);
    }
    // Counted in frame 0, blocked in the four frames after, counted in the fifth.
    EXPECT_EQ(touches, (std::vector<int>{1, 1, 1, 1, 1, 2, 2}));
}

TEST_F(Collide, OnlyPlayerZeroHeadsWhenBothAreInReach)
{
    Game& g = match.game;
    g.players[0].x = -5;
    g.players[1].x = 5;
    g.ball.x = 0;
    g.ball.y = 25;
    g.collide();
    EXPECT_EQ(g.players[0].touches, 1);
    EXPECT_EQ(g.players[1].touches, 0);
}

TEST_F(Collide, ServeHeaderStartsTheRallyAndIsTheFirstTouch)
{
    Game& g = match.game;
    g.state = Serving;
    g.ball.x = -50;
    g.ball.y = 30;
    g.ball.vy = -2;
    g.collide();
    EXPECT_EQ(g.state, Rally);
    EXPECT_EQ(g.players[0].touches, 1);
    EXPECT_GT(g.ball.vy, 0);

    // Out of reach the ball hangs: its velocity is zeroed every step.
    SetUp();
    g.state = Serving;
    g.ball.x = -50;
    g.ball.y = 50;
    g.ball.vx = 1;
    g.ball.vy = -1;
    g.collide();
    EXPECT_EQ(g.state, Serving);
    EXPECT_EQ(g.ball.vx, 0);
    EXPECT_EQ(g.ball.vy, 0);

    // A contact during the cooldown still starts the rally, without a touch.
    SetUp();
    g.state = Serving;
    g.hitCooldown = 3;
    g.ball.x = -50;
    g.ball.y = 30;
    g.collide();
    EXPECT_EQ(g.state, Rally);
    EXPECT_EQ(g.players[0].touches, 0);
    EXPECT_EQ(g.hitCooldown, 5);
}

TEST_F(Collide, FourthTouchGivesThePointToTheOtherSide)
{
    Game& g = match.game;
    g.players[1].touches = 3;
    g.ball.x = 50;
    g.ball.y = 30;
    g.collide();
    EXPECT_EQ(g.state, PointScored);
    EXPECT_EQ(g.pointWinner, 0);

    // Once decided, a fifth touch awards nothing.
    g.pointWinner = 1;
    g.hitCooldown = 0;
    g.collide();
    EXPECT_EQ(g.players[1].touches, 5);
    EXPECT_EQ(g.state, PointScored);
    EXPECT_EQ(g.pointWinner, 1);

    // Three touches are allowed.
    SetUp();
    g.players[0].touches = 2;
    g.ball.x = -50;
    g.ball.y = 30;
    g.collide();
    EXPECT_EQ(g.players[0].touches, 3);
    EXPECT_EQ(g.state, Rally);
}

TEST_F(Collide, BoundsThatBounceAndBoundsThatDoNot)
{
    struct Case {
        double x, y;
        bool bounces;
    };
    const Case cases[] = {
        {-50, 170, true},   {-50, 169.99, false}, // ceiling
        {-20, 9.99, true},  {-20, 10, false},     // floor (out of the players' reach)
        {-100, 120, true},  {100, 120, true},     {-99.99, 120, false}, // walls
        {10, 70, true},     {-10, 50, true},      {10.001, 70, false},  {0, 90, true}, // net body
        {0, 95, true},      {0, 100, false},      {10, 91, true},       {10, 92, false}, // top edge
        {0, 45, true},      {10, 49, true},       {10, 48, false}, // lower edge
        {0, 40, false},     {3, 20, false},       // under the net
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.ball.x = c.x;
        g.ball.y = c.y;
        g.ball.vx = 0.5;
        g.ball.vy = -0.5;
        g.events.clear();
        soundSetTracing(true);
        soundClearTrace();
        g.collide();
        match.flush(); // the view plays the sounds the bounce left
        soundSetTracing(false);
        int plays = 0;
        for (const SoundCall& call : soundTrace()) {
            plays += call.op == "play" ? 1 : 0;
        }
        // A bounce plays a bounce sound; a floor bounce also decides the rally.
        EXPECT_GE(plays, c.bounces ? 1 : 0) << c.x << ", " << c.y;
        if (!c.bounces) {
            EXPECT_EQ(plays, 0) << c.x << ", " << c.y;
            EXPECT_DOUBLE_EQ(g.ball.vx, 0.5) << c.x << ", " << c.y;
        }
    }
}

TEST_F(Collide, BounceResponses)
{
    Game& g = match.game;
    const double wz = 0.1;
    int r[3];

    // Ceiling: vy reflected and damped, put at 169, wz couples into vx.
    g.ball.x = -30;
    g.ball.y = 172;
    g.ball.vx = 2;
    g.ball.vy = 4;
    g.ball.wz = wz;
    nextSpinDraws(77, 1, r); // the bounce sound draws the sample first
    g.random.state = 77;
    g.bounce(Ceiling);
    EXPECT_DOUBLE_EQ(g.ball.vy, -3.2);
    EXPECT_DOUBLE_EQ(g.ball.y, 169);
    const double ceilingVx = 2 - 3.2 * wz * 1.5;
    EXPECT_DOUBLE_EQ(g.ball.vx, ceilingVx);
    EXPECT_DOUBLE_EQ(g.ball.wz, (ceilingVx * r[2] / 4000 + ceilingVx * 0.1) + wz / 2);

    // Side wall at the right: vx reflected, vy gets the wall's share of wz.
    SetUp();
    g.ball.x = 101;
    g.ball.y = 120;
    g.ball.vx = 5;
    g.ball.vy = 2;
    g.ball.wz = wz;
    g.bounce(SideWall);
    EXPECT_DOUBLE_EQ(g.ball.vx, -4);
    EXPECT_DOUBLE_EQ(g.ball.vy, 2 - 4 * 1 * wz * 1.5);
    EXPECT_DOUBLE_EQ(g.ball.x, 99);
    g.ball.x = -100;
    g.bounce(SideWall);
    EXPECT_DOUBLE_EQ(g.ball.x, -99);

    // Net body: reflected, and put back on the side it now moves towards.
    SetUp();
    g.ball.x = 5;
    g.ball.y = 70;
    g.ball.vx = -3;
    g.ball.vy = 1;
    g.ball.wz = wz;
    g.bounce(NetBody);
    EXPECT_DOUBLE_EQ(g.ball.vx, 2.4);
    EXPECT_DOUBLE_EQ(g.ball.vy, 1 + 2.4 * 1 * wz * 1.5);
    EXPECT_DOUBLE_EQ(g.ball.x, 10);
    // Past the plane already (x > 0 moving left after the bounce): kept.
    g.ball.x = 3;
    g.ball.vx = 3;
    g.bounce(NetBody);
    EXPECT_DOUBLE_EQ(g.ball.x, 3);
}

TEST_F(Collide, FloorBounceDecidesTheRallyAndComesToRest)
{
    Game& g = match.game;
    // A lively bounce: reflected to 60 %, the spin couples into vx.
    g.ball.x = 30;
    g.ball.y = 8;
    g.ball.vx = 2;
    g.ball.vy = -5;
    g.ball.wz = 0.1;
    g.bounce(Floor);
    EXPECT_DOUBLE_EQ(g.ball.vy, 3);
    EXPECT_FALSE(g.ball.resting);
    EXPECT_DOUBLE_EQ(g.ball.y, 10);
    const double kicked = g.ball.wz / 0.6; // wz after the kick, before the damping
    EXPECT_NEAR(g.ball.vx, 2 + 3 * kicked * 1.5, 1e-12);
    EXPECT_EQ(g.state, PointScored);
    EXPECT_EQ(g.pointWinner, 0); // landed on player 1's side

    // A second floor contact in PointScored awards nothing.
    g.ball.x = -30;
    g.ball.y = 8;
    g.ball.vy = -5;
    g.bounce(Floor);
    EXPECT_EQ(g.pointWinner, 0);

    // A tired bounce: |vy| < 0.7 leaves the ball resting, spin untouched.
    SetUp();
    g.ball.x = -30;
    g.ball.y = 9;
    g.ball.vx = 1;
    g.ball.vy = -1.1;
    g.ball.wx = 0.05;
    g.ball.wz = 0.1;
    g.bounce(Floor);
    EXPECT_TRUE(g.ball.resting);
    EXPECT_DOUBLE_EQ(g.ball.vy, 0);
    EXPECT_DOUBLE_EQ(g.ball.vx, 1);
    EXPECT_DOUBLE_EQ(g.ball.wx, 0.05);
    EXPECT_DOUBLE_EQ(g.ball.wz, 0.1);
    EXPECT_EQ(g.pointWinner, 1); // on player 0's side
    EXPECT_EQ(g.state, PointScored);
    // Resting: no further floor test.
    g.state = Rally;
    g.ball.y = 5;
    g.collide();
    EXPECT_EQ(g.state, Rally);

    // Exactly on x = 0 nothing is decided; |vy| of exactly 0.7 keeps bouncing.
    SetUp();
    g.ball.x = 0;
    g.ball.y = 9;
    g.ball.vy = -0.7 / 0.6;
    g.bounce(Floor);
    EXPECT_EQ(g.state, Rally);
    EXPECT_EQ(g.ball.resting, std::fabs(g.ball.vy) < 0.7);
}

TEST_F(Collide, NetEdgeMirrorsTheVelocityAndKeepsTheSpeed)
{
    Game& g = match.game;
    // Falling straight down onto the top edge at (3, 98).
    g.ball.x = 3;
    g.ball.y = 98;
    g.ball.vx = 0;
    g.ball.vy = -5;
    g.bounce(NetTop);
    EXPECT_NEAR(g.ball.vx / 5, 0.658, 5e-4);
    EXPECT_NEAR(g.ball.vy / 5, 0.753, 5e-4);
    EXPECT_NEAR(std::hypot(g.ball.vx, g.ball.vy), 5, 1e-9);
    EXPECT_LT(g.ball.wz, 0); // -2 x sign of x: spun back

    // Mirrored on the left: the same numbers with x mirrored.
    SetUp();
    g.ball.x = -3;
    g.ball.y = 98;
    g.ball.vy = -5;
    g.bounce(NetTop);
    EXPECT_NEAR(g.ball.vx / 5, -0.658, 5e-4);
    EXPECT_NEAR(g.ball.vy / 5, 0.753, 5e-4);
    EXPECT_GT(g.ball.wz, 0);

    // The lower edge from below, moving right: sent back down-left.
    SetUp();
    g.ball.x = -4;
    g.ball.y = 43;
    g.ball.vx = 3;
    g.ball.vy = 4;
    g.bounce(NetBottom);
    EXPECT_NEAR(std::hypot(g.ball.vx, g.ball.vy), 5, 1e-9);
    EXPECT_LT(g.ball.vx, 0);
    EXPECT_LT(g.ball.vy, 0);
}

TEST_F(Collide, AddSpinHalvesKicksAndClamps)
{
    struct Case {
        double timeFactor;
        double spin, kick;
        double want; // nan: from the formula
    };
    const Case cases[] = {
        {1, 0.3, 10, 0.3},     // at the clamp, kicked further: stays at 0.3 k
        {1, -0.3, -10, -0.3},
        {0.5, 0.15, 10, 0.15}, // the clamp scales with k
        {1, 0.2, 0, 0.1},      // no kick: halved
        {1, 0.02, 0.5, NAN},   // an ordinary kick
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.timeFactor = c.timeFactor;
        g.ball.wx = g.ball.wy = g.ball.wz = c.spin;
        int r[3];
        nextSpinDraws(99, 0, r);
        g.random.state = 99;
        g.addSpin(c.kick, c.kick, c.kick);
        const double* spins[3] = {&g.ball.wx, &g.ball.wy, &g.ball.wz};
        for (int i = 0; i < 3; i++) {
            double want = c.want;
            if (std::isnan(want)) {
                want = (c.kick * r[i] / 4000 + c.kick * 0.1) * c.timeFactor + c.spin / 2;
            }
            EXPECT_DOUBLE_EQ(*spins[i], want) << c.spin << ", " << c.kick << ", axis " << i;
        }
    }
}

TEST_F(Collide, HeaderCases)
{
    struct Case {
        double ballX, ballY, ballVx, ballVy;
        float playerVx, playerVy;
        double wantVx, wantVy; // nan: not checked
        double wantRelativeSpeed;
    };
    const Case cases[] = {
        // Standing still under a ball falling at 5 straight onto the head: up at 4.
        {-50, 30, 0, -5, 0, 0, 0, 4, 4},
        // Jumping at 3 under a ball at rest directly above: 3 + 0.8 x 3.
        {-50, 30, 0, 0, 0, 3, 0, 5.4, 2.4},
        // Meeting at 6 each in opposite directions: 12 capped at 9, so 7.2.
        {-40, 15, -6, 0, 6, 0, 13.2, 0, 7.2},
        // A ball exactly on the player's point goes straight up.
        {-50, 15, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.ball.x = c.ballX;
        g.ball.y = c.ballY;
        g.ball.vx = c.ballVx;
        g.ball.vy = c.ballVy;
        g.players[0].vx = c.playerVx;
        g.players[0].vy = c.playerVy;
        g.headBall(0);
        EXPECT_NEAR(g.ball.vx, c.wantVx, 1e-12) << c.ballX << ", " << c.ballY;
        EXPECT_NEAR(g.ball.vy, c.wantVy, 1e-12) << c.ballX << ", " << c.ballY;
        const double rvx = g.ball.vx - c.playerVx;
        const double rvy = g.ball.vy - c.playerVy;
        EXPECT_NEAR(std::hypot(rvx, rvy), c.wantRelativeSpeed, 1e-12);
        EXPECT_EQ(g.hitCooldown, 5);
    }

    // The first case's z kick is (pi/2 - pi/2) x 5 = 0: wz is only halved.
    SetUp();
    Game& g = match.game;
    g.ball.x = -50;
    g.ball.y = 30;
    g.ball.vy = -5;
    g.ball.wz = 0.08;
    g.headBall(0);
    EXPECT_DOUBLE_EQ(g.ball.wz, 0.04);
    EXPECT_LE(std::fabs(g.ball.wx), 0.1 * (0.1 + 99 / 4000.0) + 1e-12);
    EXPECT_GE(std::fabs(g.ball.wy), 0.12 * 0.1 - 1e-12);
}

TEST_F(Collide, HeaderStartsTheRallyOnlyFromServing)
{
    const MatchState cases[][2] = {{Serving, Rally}, {Rally, Rally}, {PointScored, PointScored}};
    for (const auto& c : cases) {
        SetUp();
        Game& g = match.game;
        g.state = c[0];
        g.ball.x = -50;
        g.ball.y = 30;
        g.headBall(0);
        EXPECT_EQ(g.state, c[1]);
    }
}

TEST_F(Collide, NothingHappensInAPointDisplay)
{
    Game& g = match.game;
    g.state = PointDisplay;
    g.ball.x = 100;
    g.ball.y = 5;
    g.ball.vx = 3;
    g.players[1].x = 100;
    g.players[1].y = 10;
    g.collide();
    g.bounce(Floor);
    g.awardPoint(0);
    EXPECT_EQ(g.state, PointDisplay);
    EXPECT_DOUBLE_EQ(g.ball.vx, 3);
    EXPECT_EQ(g.players[1].touches, 0);
}

} // namespace
