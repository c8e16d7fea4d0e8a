// The computer opponent: player 0 in mode 1. It acts through the same two
// means a human has, a push on vx and a jump. When it serves it replays a
// recorded serve; otherwise it runs to where the ball will come down and
// jumps at it when the ball comes low and close.
#include <cmath>

#include "game/game.h"

namespace {
constexpr double predictionGravity = 0.25; // the ball's gravity per tick
constexpr double backWallX = -100;
constexpr double homeX = -50;
constexpr float steeringGain = 0.07f;  // per tick
constexpr float steeringLimit = 1.2f;  // per tick
constexpr double keyPush = 1.2;        // a held move key, per frame
constexpr int touchLimit = 3;
} // namespace

void Game::computerStep()
{
    Player& computer = players[0];
    if (computer.touches >= touchLimit) {
        return; // three touches: the ball must go over by itself
    }

    replaying = (state == Serving || state == Rally) && pointWinner == 0 && !serves().empty() &&
                serveIndex >= 0 && serveIndex < static_cast<int>(serves().size()) &&
                frameCounter < serves()[static_cast<size_t>(serveIndex)].rowCount && ball.x < 0;
    if (replaying) {
        playServeRow();
        return;
    }

    // Time to the floor in ticks: the later root of y + vy t - g/2 t^2 = 0,
    // ignoring walls, net, spin and the ball's size.
    const double t =
        (ball.vy + std::sqrt(ball.vy * ball.vy + 2 * predictionGravity * ball.y)) / predictionGravity;
    predictedLandingX = ball.x + ball.vx * t;
    if (predictedLandingX < backWallX) {
        predictedLandingX = 2 * backWallX - predictedLandingX; // off the back wall
    }
    if (predictedLandingX > 0) {
        predictedLandingX = -predictedLandingX; // mirrored onto our side
    }
    double target = predictedLandingX + ball.x / 100 * 10; // stand a little behind it
    if (state == PointDisplay || ball.x > 0) {
        target = homeX;
    }

    double move = steeringGain * (target - computer.x) * timeFactor;
    if (std::fabs(move) > steeringLimit * timeFactor) {
        move = signOf(move) * steeringLimit * timeFactor;
    }
    computer.vx = static_cast<float>(computer.vx + move);

    if (state == Rally && ball.y < 50 && computer.onGround && computer.y < 20 &&
        std::fabs(ball.x - computer.x) < 25) {
        jump(0);
    }
}

void Game::playServeRow()
{
    if (serveIndex < 0 || serveIndex >= static_cast<int>(serves().size())) {
        return;
    }
    const ServeRecording& recording = serves()[static_cast<size_t>(serveIndex)];
    if (frameCounter < 0 || frameCounter >= recording.rowCount ||
        frameCounter >= static_cast<int>(recording.rows.size())) {
        return;
    }
    const ServeStep& row = recording.rows[static_cast<size_t>(frameCounter)];
    Player& computer = players[0];
    if (row.leftKey != 0) {
        computer.vx = static_cast<float>(computer.vx - keyPush);
    }
    if (row.rightKey != 0) {
        computer.vx = static_cast<float>(computer.vx + keyPush);
    }
    if (row.jumpKey != 0 && computer.onGround) {
        jump(0);
    }
}
