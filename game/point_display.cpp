// The set-up of a point display: the winner's score goes up, the units digit
// is to morph from the old digit into the new one (the view draws it), and
// the ball's flight to the winner's serve spot is planned. The per-frame step
// is in game.cpp.
#include "game/game.h"

#include <algorithm>

namespace {

// The cubic Hermite segment from p0 (tangent t0) to p1 (tangent t1).
double hermite(double t, double p0, double t0, double p1, double t1)
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * t0 + (-2 * t3 + 3 * t2) * p1 +
           (t3 - t2) * t1;
}

} // namespace

// Up from where the ball is to (0, 150) above the net, then down to the
// serve spot on the other side; the first segment starts at rest.
void ballPathAt(int i, int length, double x0, double y0, int ballSide, double* x, double* y)
{
    const double bendX = ballSide == 0 ? 50 - x0 : -50 - x0;
    const double bendY = 50 - y0;
    const double landX = ballSide == 0 ? 50 : -50;
    const double landTangentX = ballSide == 0 ? -80 : 80;
    const int half = length / 2;
    if (i < half) {
        const double t = i * 2.0 / length;
        *x = hermite(t, x0, 0, 0, bendX);
        *y = hermite(t, y0, 0, 150, bendY);
    } else {
        const double t = (i - half) * 2.0 / length;
        *x = hermite(t, 0, bendX, landX, landTangentX);
        *y = hermite(t, 150, bendY, 50, 0);
    }
}

void Game::setUpPointDisplay(bool award)
{
    state = PointDisplay;
    displayTripled = slowMotion;
    if (slowMotion) {
        displayFrames = displayFrames * 3; // given back when the display ends
    }
    const int length = displayFrames;

    if (award) {
        players[pointWinner].score += 1;
    }

    // The winner's units digit morphs from the old digit to the new one; a
    // display of no frames has no steps and shows the new digit at once.
    const int score = players[pointWinner].score;
    GameEvent begun;
    begun.kind = GameEvent::DisplayBegun;
    begun.side = pointWinner;
    begun.toDigit = score % 10;
    begun.digit = award ? (score - 1) % 10 : score % 10;
    begun.frames = length;
    events.add(begun);
    displayOpen = true;

    // The ball's flight. On the winner's side already, it glides straight to
    // the serve spot; otherwise it follows the path over the net.
    if (ball.x < 0) {
        ballSide = 0;
    } else if (ball.x > 0) {
        ballSide = 1;
    }
    const double spotX = pointWinner == 0 ? -50.0 : 50.0;
    if (ballSide == pointWinner && length > 0) {
        ballStepY = (50 - ball.y) / length;
        ballStepX = (spotX - ball.x) / length;
    } else if (ballSide == pointWinner) {
        ballStepX = ballStepY = 0;
    }
    pathStartX = ball.x;
    pathStartY = ball.y;

    displayFrame = 0;
}
