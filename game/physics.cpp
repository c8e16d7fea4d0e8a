// The physics step: the players' keys (and the computer opponent), the
// movement of players and ball, the net-plane fault, and where the moving
// models and the camera are to stand. Collisions follow in collide.cpp on the
// positions this step leaves.
//
// Players' values are floats and the ball's doubles; every expression is
// evaluated in double precision and stored at its field's width.
#include "game/game.h"

#include <cmath>


namespace {

// Per player: 0 plays on the left, 1 on the right.
constexpr uint16_t moveLeftKey[2] = {KeyLeftLeft, KeyRightLeft};
constexpr uint16_t moveRightKey[2] = {KeyLeftRight, KeyRightRight};
constexpr uint16_t jumpKey[2] = {KeyLeftJump, KeyRightJump};
constexpr int lowestX[2] = {-100, 15};
constexpr int highestX[2] = {-15, 100};

constexpr double keyAcceleration = 1.2; // per frame, not scaled by timeFactor
constexpr double playerFriction = 0.8;  // vx kept per frame
constexpr double playerGravity = 0.375; // per tick
constexpr float standingHeight = 15;
constexpr double ballGravity = 0.25; // per tick
constexpr double spinDeflection = 0.06;

} // namespace

void Game::jump(int player)
{
    players[player].vy = 4.5f;
    players[player].onGround = false;
}

// The end of the pause after a point, the human keys and the computer.
void Game::controlPlayers(uint16_t keys)
{
    if (state == PointScored && 20 / timeFactor < pointFrames) {
        beginPointDisplay();
    }
    // Mode 1: player 1 only is human; mode 2: both. Both move keys cancel out.
    const int firstHuman = 2 - mode;
    for (int p = firstHuman; p <= 1; p++) {
        Player& player = players[p];
        if ((keys & moveLeftKey[p]) != 0) {
            player.vx = static_cast<float>(player.vx - keyAcceleration);
        }
        if ((keys & moveRightKey[p]) != 0) {
            player.vx = static_cast<float>(player.vx + keyAcceleration);
        }
    }
    // A held jump key jumps again in the frame the player lands.
    for (int p = firstHuman; p <= 1; p++) {
        if ((keys & jumpKey[p]) != 0 && players[p].onGround) {
            jump(p);
        }
    }
    if (mode == 1) {
        computerStep();
    }
    if (rightComputer) {
        computerStep(1);
    }
}

namespace {

// Friction, the side limits and the vertical move with last frame's vy.
void movePlayer(Player& player, int side, double timeFactor)
{
    player.vx = static_cast<float>(player.vx * playerFriction);
    const double nx = player.x + player.vx * timeFactor;
    if (lowestX[side] < nx && nx < highestX[side]) {
        player.x = static_cast<float>(nx);
    } else {
        // Exactly on a limit, x keeps its value; the player stops either way.
        if (nx > highestX[side]) {
            player.x = static_cast<float>(highestX[side]);
        }
        if (nx < lowestX[side]) {
            player.x = static_cast<float>(lowestX[side]);
        }
        player.vx = 0;
    }
    player.y = static_cast<float>(player.y + player.vy * timeFactor);
}

void fallPlayer(Player& player, double timeFactor)
{
    player.vy = static_cast<float>(player.vy - playerGravity * timeFactor);
    if (player.vy < 0 && player.y <= standingHeight) {
        player.vy = 0;
        player.y = standingHeight;
        player.onGround = true;
    }
}

// The spin's effect on the velocity: a resting ball rolls; a flying one is
// pushed sideways to its flight, to the left of it for wz > 0.
void spinBall(Ball& ball, double timeFactor)
{
    if (ball.resting) {
        if (ball.wx != 0 || (ball.wy != 0 && ball.x != 99 && ball.x != -99)) {
            ball.vx = ball.vx * 0.6;
        }
        ball.wx = 0;
        ball.wy = 0;
        ball.wz = -ball.vx * timeFactor / 10;
        return;
    }
    if (ball.vx == 0 || ball.vy == 0 || ball.wz == 0) {
        return; // straight horizontal or vertical flight, or no spin: no push
    }
    double a = std::atan(ball.vy / ball.vx);
    if (ball.vx < 0) {
        a += gamePi;
    }
    const double p = ball.wz > 0 ? a + gameHalfPi : a - gameHalfPi;
    const double k = std::fabs(ball.wz) * std::sqrt(ball.vx * ball.vx + ball.vy * ball.vy) *
                     timeFactor * spinDeflection;
    const double vx = ball.vx;
    const double vy = ball.vy;
    ball.vx = vx + std::cos(p) * k;
    ball.vy = vy + std::sin(p) * k;
}

} // namespace

void Game::physicsStep(uint16_t keys)
{
    // 1. Keys, jumps, the computer opponent.
    controlPlayers(keys);

    // 2, 3. The players.
    for (int p = 0; p < 2; p++) {
        movePlayer(players[p], p, timeFactor);
    }
    for (Player& player : players) {
        fallPlayer(player, timeFactor);
    }

    // 4. The ball; in a point display the display step moves it instead.
    if (state != PointDisplay) {
        const double ox = ball.x;
        if (-100 < ball.x && ball.x < 100) {
            ball.x = ball.x + ball.vx * timeFactor;
        } else {
            // At or past a side wall: held there for the wall bounce to turn.
            if (ball.x < 0) {
                ball.x = -100;
            }
            if (ball.x > 0) {
                ball.x = 100;
            }
        }
        const double ny = ball.y + ball.vy * timeFactor;
        ball.y = ny > 0 ? ny : 10; // the floor guard
        ball.z = ball.z + ball.vz * timeFactor;

        // Through the net plane: high above the net the touches start afresh;
        // under the net's lower edge the side it enters wins the rally.
        if (ox * ball.x < 0) {
            if (ball.y > 90) {
                players[0].touches = 0;
                players[1].touches = 0;
            } else if (ball.y < 50 && state != PointScored) {
                awardPoint(ball.x > 0 ? 1 : 0, PointReason::UnderNet);
            }
        }

        if (state != Serving && !ball.resting) {
            ball.vy = ball.vy - ballGravity * timeFactor;
        }
        spinBall(ball, timeFactor);
    }

    // 5. The moving models stand where the movement left them.
    MatchPose& pose = events.pose;
    events.moved = true;
    for (int p = 0; p < 2; p++) {
        pose.players[p][0] = players[p].x;
        pose.players[p][1] = players[p].y;
        pose.players[p][2] = players[p].z;
    }
    pose.ball[0] = ball.x;
    pose.ball[1] = ball.y;
    pose.ball[2] = ball.z;
    pose.ballSpin[0] = ball.wx;
    pose.ballSpin[1] = ball.wy;
    pose.ballSpin[2] = ball.wz;

    // 6. The camera drifts sideways towards -ball x / 5, smoothed by its last step.
    const double t = ((-ball.x / 5 - cameraX) * 0.5 + cameraPanStep * 0.5) / 10;
    cameraPanStep = static_cast<float>(t * timeFactor);
    cameraX += static_cast<float>(t * timeFactor);
    pose.cameraX = cameraX;

    // 7. The camera tilts with the ball's height and turns with its side.
    followBall();

    // 8.
    if (hitCooldown > 0) {
        hitCooldown = hitCooldown - 1;
    }
}

void Game::followBall()
{
    events.pose.cameraPitch = static_cast<float>((ball.y - 250) / 9000 - 0.18);
    events.pose.cameraYaw = static_cast<float>(-ball.x / 5000);
}
