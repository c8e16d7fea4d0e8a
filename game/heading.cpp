// Heading: the ball leaves along the line from the player's point to the
// ball's centre, carried by the player's own motion, with a speed that grows
// with how fast both were moving and is capped.
#include "game/game.h"

#include <cmath>

namespace {
constexpr double speedCap = 9;
constexpr double speedShare = 0.8;
} // namespace

void Game::headBall(int p)
{
    const Player& player = players[p];
    const double px = player.x;
    const double py = player.y;
    const double pvx = player.vx;
    const double pvy = player.vy;

    hitCooldown = 5;
    // The loudness comes from the speed against the player before the header.
    const double rvx = ball.vx - pvx;
    const double rvy = ball.vy - pvy;
    playHeaderSound(std::sqrt(rvx * rvx + rvy * rvy));

    // Direction from the player's point to the ball; straight up (or down)
    // when the ball is exactly above (or below) it, and up when on it.
    const double dx = ball.x - px;
    const double dy = ball.y - py;
    double c;
    double s;
    if (dx == 0) {
        c = 0;
        s = dy >= 0 ? 1 : -1;
    } else {
        const double length = std::sqrt(dx * dx + dy * dy);
        c = dx / length;
        s = dy / length;
    }

    // Only the magnitudes of the old velocities count: they add up whatever
    // their directions.
    const double sx = std::fabs(ball.vx) + std::fabs(pvx);
    const double sy = std::fabs(ball.vy) + std::fabs(pvy);
    double speed = std::sqrt(sx * sx + sy * sy);
    if (speed > speedCap) {
        speed = speedCap;
    }
    ball.vx = pvx + speedShare * speed * c;
    ball.vy = pvy + speedShare * speed * s;

    if (state == Serving) {
        state = Rally;
    }

    // Spin about z from the angle between the player's motion and the line to
    // the ball, scaled by the new speed.
    double alpha = pvx != 0 ? std::atan(pvy / pvx) : gameHalfPi;
    if (pvx < 0) {
        alpha += gamePi;
    }
    double beta = dx != 0 ? std::atan(dy / dx) : signOf(dy) * gameHalfPi;
    if (dx < 0) {
        beta += gamePi;
    }
    const double g = std::sqrt(ball.vx * ball.vx + ball.vy * ball.vy) + 1;
    const double kickY = random.sign(0.12); // drawn before the x kick's sign
    const double kickX = random.sign(0.1);
    addSpin(kickX, kickY, (beta - alpha) * g);
}
