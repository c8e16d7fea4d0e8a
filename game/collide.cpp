// The collision step: contacts and headers, the touch fault, and the bounces
// off ceiling, floor, side walls and net, with the floor deciding the rally.
// The play is two-dimensional: only the ball's x and y are tested.
#include "game/game.h"

#include <cmath>

namespace {

constexpr double reachSquared = 400; // within 20 units of a player's point
constexpr double ceilingY = 170;
constexpr double floorY = 10;
constexpr double wallX = 100;
constexpr double netHalfWidth = 10;
constexpr double edgeReachSquared = 101;
constexpr double spinLimit = 0.3; // per tick

bool inReach(const Ball& ball, const Player& player)
{
    const double dx = ball.x - player.x;
    const double dy = ball.y - player.y;
    return dx * dx + dy * dy <= reachSquared;
}

} // namespace

void Game::collide()
{
    if (state == PointDisplay) {
        return;
    }

    // Contacts count only outside the cooldown of the last header, so when
    // both players are in reach only player 0 heads the ball.
    for (int p = 0; p < 2; p++) {
        if (hitCooldown <= 0 && inReach(ball, players[p])) {
            headBall(p);
            players[p].touches += 1;
        }
        if (players[p].touches > 3 && state != PointScored) {
            awardPoint(1 - p, PointReason::FourTouches); // the fourth touch of a side
        }
    }

    if (ball.y >= ceilingY) {
        bounce(Ceiling);
    }
    if (ball.y < floorY && !ball.resting) {
        bounce(Floor);
    }
    if (ball.x <= -wallX || ball.x >= wallX) {
        bounce(SideWall);
    }
    if (-netHalfWidth <= ball.x && ball.x <= netHalfWidth) {
        const double x2 = ball.x * ball.x;
        if (50 <= ball.y && ball.y <= 90) {
            bounce(NetBody);
        } else if (90 < ball.y && ball.y < 100 && x2 + (ball.y - 90) * (ball.y - 90) <= edgeReachSquared) {
            bounce(NetTop);
        } else if (40 < ball.y && ball.y < 50 && x2 + (ball.y - 50) * (ball.y - 50) <= edgeReachSquared) {
            bounce(NetBottom);
        }
        // Below 40 the ball passes under the net; the physics step decides that.
    }

    // The ball hangs at the serve spot until a contact starts the rally, even
    // one that a bounce above brought into reach (no touch is counted here).
    if (state == Serving) {
        ball.vx = ball.vy = ball.vz = 0;
        for (int p = 0; p < 2; p++) {
            if (inReach(ball, players[p])) {
                headBall(p);
                state = Rally;
                break;
            }
        }
    }
}

void Game::bounce(BounceKind kind)
{
    if (state == PointDisplay) {
        return;
    }
    playBounceSound(kind); // from the velocity before the response

    const double s = signOf(ball.x);
    const double k = timeFactor;
    switch (kind) {
    case Ceiling:
        ball.vy = -ball.vy * 0.8;
        ball.y = ceilingY - 1;
        ball.vx = ball.vx - std::fabs(ball.vy) * ball.wz * k * 1.5;
        addSpin(0, 0, ball.vx * k);
        break;
    case Floor:
        ball.vy = -ball.vy * 0.6;
        if (std::fabs(ball.vy) < 0.7) {
            ball.vy = 0;
            ball.resting = true;
        } else {
            ball.resting = false;
        }
        if (!ball.resting) {
            addSpin(0, 0, -ball.vx * k);
            ball.vx = ball.vx + std::fabs(ball.vy) * ball.wz * k * 1.5;
            ball.wz = ball.wz * 0.6;
        }
        ball.y = floorY;
        // The side the ball lands on loses; a landing exactly on x = 0 decides nothing.
        if (state != PointScored) {
            if (ball.x > 0) {
                awardPoint(0, PointReason::Floor);
            } else if (ball.x < 0) {
                awardPoint(1, PointReason::Floor);
            }
        }
        break;
    case SideWall:
        ball.vx = -ball.vx * 0.8;
        ball.vy = ball.vy - std::fabs(ball.vx) * s * ball.wz * k * 1.5;
        addSpin(0.1, 0.1, -s * ball.vy);
        if (ball.x < 0) {
            ball.x = -(wallX - 1);
        }
        if (ball.x > 0) {
            ball.x = wallX - 1;
        }
        break;
    case NetBody:
        ball.vx = -ball.vx * 0.8;
        ball.vy = ball.vy + std::fabs(ball.vx) * s * ball.wz * k * 1.5;
        addSpin(0.12, 0.13, s * ball.vy);
        // Put back only when position and velocity agree; a ball already past
        // the plane is pushed out on its far side at the next test.
        if (ball.x > 0 && ball.vx > 0) {
            ball.x = netHalfWidth;
        } else if (ball.x < 0 && ball.vx < 0) {
            ball.x = -netHalfWidth;
        }
        break;
    case NetTop:
        bounceOffNetEdge(0, 90);
        break;
    case NetBottom:
        bounceOffNetEdge(0, 50);
        break;
    }
}

// Mirrors the velocity about the line from the edge's centre to the ball's
// centre, keeping the speed.
void Game::bounceOffNetEdge(int cx, int cy)
{
    const double nx = ball.x - cx;
    const double ny = ball.y - cy;
    double a = nx != 0 ? std::atan(ny / nx) : signOf(ny) * gameHalfPi; // the normal
    if (nx < 0) {
        a += gamePi;
    }
    double b = ball.vx != 0 ? std::atan(ball.vy / ball.vx) : signOf(ny) * -gameHalfPi;
    b += gamePi; // the direction the ball comes from
    if (ball.vx < 0) {
        b += gamePi;
    }
    const double theta = 2 * a - b;
    const double speed = std::sqrt(ball.vx * ball.vx + ball.vy * ball.vy);
    ball.vx = std::cos(theta) * speed;
    ball.vy = std::sin(theta) * speed;

    // The y sign is drawn before the x sign, as in a header.
    const double kickY = random.sign(0.1);
    const double kickX = random.sign(0.1);
    addSpin(kickX, kickY, -2 * signOf(ball.x));
}

// Halves the spin, adds a randomly perturbed kick per axis, then clamps each
// axis to 0.3 per tick.
void Game::addSpin(double ax, double ay, double az)
{
    const double k = timeFactor;
    double* spin[3] = {&ball.wx, &ball.wy, &ball.wz};
    const double kick[3] = {ax, ay, az};
    for (int i = 0; i < 3; i++) {
        const int r = random.below(100);
        *spin[i] = (kick[i] * r / 4000 + kick[i] * 0.1) * k + *spin[i] / 2;
    }
    for (double* w : spin) {
        if (std::fabs(*w) > spinLimit * k) {
            *w = signOf(*w) * spinLimit * k;
        }
    }
}

void Game::awardPoint(int winner, PointReason reason)
{
    if (state == PointDisplay) {
        return;
    }
    pointWinner = winner;
    lastPointReason = reason;
    state = PointScored;
    GameEvent point;
    point.kind = GameEvent::Point;
    point.side = winner;
    point.reason = reason;
    events.add(point);
    playPointSound();
}
