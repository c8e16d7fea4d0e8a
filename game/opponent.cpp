// The computer opponent: player 0 in mode 1 (and, in matches between levels,
// player 1 as well). It acts through the same two means a human has, a push
// on vx and a jump. When it serves it replays a recorded serve; otherwise it
// runs to where the ball will come down and jumps at it when the ball comes
// low and close.
//
// Normal is the opponent as designed: it sees the ball as it is every frame.
// Easy looks at the ball's new course only a while after each header, stands
// off it by a random few units, moves slower than it could, serves without
// the recordings and now and then does not jump at all. Hard heads the ball
// where the other side is not: it comes to the ball at a human's full speed,
// reckons where the ball will meet its head rather than the floor, and picks
// the spot on its head from where the other player stands. Their random
// choices come from the match's own random numbers, so a match at any level
// plays the same from the same start.
//
// The step reckons in its own side's terms (u = x on the left, -x on the
// right): its side is u < 0, its back wall u = -100. For the left side that
// is the match's own x, so Normal's arithmetic there is the design's to the
// last bit.
#include <cmath>
#include <cstring>

#include "game/game.h"

namespace {
constexpr double predictionGravity = 0.25; // the ball's gravity per tick
constexpr double backWallX = -100;
constexpr double homeX = -50;
constexpr float steeringGain = 0.07f;  // per tick
constexpr float steeringLimit = 1.2f;  // per tick
constexpr double keyPush = 1.2;        // a held move key, per frame
constexpr int touchLimit = 3;

// How a level other than Normal plays.
struct LevelStyle {
    double reactionTicks;  // after a header, the old course is followed this long ...
    double reactionSpread; // ... and up to this much longer, at random
    double aimSpread;      // each new course, it stands up to this far off it
    double steeringGain;   // per tick (the push is limited as the design's)
    int missedJumps;       // of 100 courses, at how many it does not jump
    bool recordedServes;   // serves as recorded; otherwise plays the hanging ball
    bool aims;             // picks where on its head the ball meets it
};

constexpr LevelStyle easyStyle = {4, 4, 5, 0.07, 15, false, false};
constexpr LevelStyle hardStyle = {0, 0, 0, 0.12, 0, true, true};

const LevelStyle* styleOf(ComputerLevel level)
{
    switch (level) {
    case ComputerLevel::Easy:
        return &easyStyle;
    case ComputerLevel::Hard:
        return &hardStyle;
    default:
        return nullptr; // Normal: the design's own play
    }
}

// Ticks until a ball at height y rising at vy comes down to height h: the
// later root of y + vy t - g/2 t^2 = h; 0 when it never gets that low.
double ticksDownTo(double y, double vy, double h)
{
    const double d = vy * vy + 2 * predictionGravity * (y - h);
    if (d < 0) {
        return 0;
    }
    const double t = (vy + std::sqrt(d)) / predictionGravity;
    return t > 0 ? t : 0;
}

// Where a ball now at u moving at vu comes after t ticks, off its own back
// wall and folded onto its own side of the net.
double landingAfter(double u, double vu, double t)
{
    double landing = u + vu * t;
    if (landing < backWallX) {
        landing = 2 * backWallX - landing;
    }
    if (landing > 0) {
        landing = -landing;
    }
    return landing;
}

// Whether the ball took a new course in the last frame: a header, a bounce
// off a wall, the net or the floor. In flight its velocity only falls by the
// gravity (and bends a little with its spin).
bool newCourse(const Ball& ball, const ComputerMind& mind, double timeFactor)
{
    const double expectedVy = mind.seenVy - predictionGravity * timeFactor;
    return std::fabs(ball.vx - mind.seenVx) > 0.5 || std::fabs(ball.vy - expectedVy) > 0.5;
}

// Where on its head a Hard computer lets the ball meet it: how far the ball
// stands net-wards of its head at the contact (u), so that the header sends
// the ball deep where the other player is near the net and short where it is
// back, at the range a header's speed gives at that angle.
double aimedOffset(const Game& game, int side, double contactU)
{
    const double dir = side == 0 ? 1.0 : -1.0;
    const double otherU = dir * game.players[1 - side].x; // > 0: on the other side
    const double aimU = otherU < 55 ? 85 : 30;
    const double range = aimU - contactU;
    const double speed = 0.8 * 9; // a header at the speed cap
    double sin2 = range * predictionGravity / (speed * speed);
    if (sin2 > 1) {
        sin2 = 1;
    }
    // The lower of the two angles that reach so far, raised until the ball
    // clears the net: steep enough that at u = 0 it is above 100.
    double angle = 0.5 * std::asin(sin2);
    const double steep = gameHalfPi - angle;
    for (int i = 0; i < 8 && angle < steep; i++) {
        const double vx = speed * std::cos(angle);
        const double vy = speed * std::sin(angle);
        const double ticks = -contactU / vx;
        const double heightAtNet = 32 + vy * ticks - 0.5 * predictionGravity * ticks * ticks;
        if (heightAtNet > 105) {
            break;
        }
        angle += (steep - angle) / 4;
    }
    const double reach = 18;
    return reach * std::cos(angle);
}

// A level's own choice of where to stand, from the design's target: Easy
// follows the course it last saw, off by its aim; Hard meets the ball at its
// head's height and aims.
double styledTarget(Game& game, int side, const LevelStyle& style, double designTarget)
{
    ComputerMind& mind = game.computers[side];
    const double dir = side == 0 ? 1.0 : -1.0;
    const Ball& ball = game.ball;
    const bool inPlay = game.state == Serving || game.state == Rally;
    const bool ballHere = dir * ball.x <= 0;

    double target = designTarget;
    if (style.aims && inPlay && ballHere) {
        const double contactHeight = game.players[side].y + 17;
        const double t = ticksDownTo(ball.y, ball.vy, contactHeight);
        if (t > 0) {
            const double contactU = landingAfter(dir * ball.x, dir * ball.vx, t);
            target = contactU - aimedOffset(game, side, contactU);
        }
    }

    if (style.reactionTicks > 0 || style.aimSpread > 0 || style.missedJumps > 0) {
        // A header, a bounce, or the ball coming over the net: a course to
        // take in, a spot to misjudge and perhaps a jump to miss.
        if (inPlay && (newCourse(ball, mind, game.timeFactor) || (ballHere && !mind.ballWasHere))) {
            mind.lookTicks = style.reactionTicks + style.reactionSpread * game.random.below(100) / 100.0;
            mind.aimOffset = style.aimSpread * (game.random.below(201) - 100) / 100.0;
            mind.jumpMissed = game.random.below(100) < style.missedJumps;
        }
        mind.seenVx = ball.vx;
        mind.seenVy = ball.vy;
        mind.ballWasHere = ballHere;
        if (!inPlay) {
            mind.lookTicks = 0;
            mind.targetX = target;
        } else if (mind.lookTicks > 0) {
            mind.lookTicks -= game.timeFactor;
            target = mind.targetX; // still on the old course
        } else {
            target += mind.aimOffset;
            mind.targetX = target;
        }
    }
    return target;
}

} // namespace

const char* computerLevelName(ComputerLevel level)
{
    switch (level) {
    case ComputerLevel::Easy:
        return "easy";
    case ComputerLevel::Hard:
        return "hard";
    default:
        return "normal";
    }
}

bool computerLevelFromName(const char* name, ComputerLevel* level)
{
    for (int i = 0; i < computerLevelCount; i++) {
        const ComputerLevel candidate = static_cast<ComputerLevel>(i);
        if (std::strcmp(name, computerLevelName(candidate)) == 0) {
            *level = candidate;
            return true;
        }
    }
    return false;
}

void Game::letComputerPlayRight(ComputerLevel level)
{
    rightComputer = true;
    rightComputerLevel = level;
    computers[1] = ComputerMind{};
    computers[1].level = level;
}

void Game::computerStep(int side)
{
    Player& computer = players[side];
    if (computer.touches >= touchLimit) {
        return; // three touches: the ball must go over by itself
    }
    ComputerMind& mind = computers[side];
    const LevelStyle* style = styleOf(mind.level);
    bool& replayingNow = side == 0 ? replaying : mind.replaying;
    double& landing = side == 0 ? predictedLandingX : mind.landingX;
    const double dir = side == 0 ? 1.0 : -1.0; // from the match's x to our own u
    const double ballU = dir * ball.x;
    const double ballVu = dir * ball.vx;
    const double playerU = dir * computer.x;

    replayingNow = (state == Serving || state == Rally) && pointWinner == side && !serves().empty() &&
                   serveIndex >= 0 && serveIndex < static_cast<int>(serves().size()) &&
                   frameCounter < serves()[static_cast<size_t>(serveIndex)].rowCount && ballU < 0 &&
                   (style == nullptr || style->recordedServes);
    if (replayingNow) {
        playServeRow(side);
        return;
    }

    // Time to the floor in ticks: the later root of y + vy t - g/2 t^2 = 0,
    // ignoring walls, net, spin and the ball's size.
    const double t =
        (ball.vy + std::sqrt(ball.vy * ball.vy + 2 * predictionGravity * ball.y)) / predictionGravity;
    landing = ballU + ballVu * t;
    if (landing < backWallX) {
        landing = 2 * backWallX - landing; // off the back wall
    }
    if (landing > 0) {
        landing = -landing; // mirrored onto our side
    }
    double target = landing + ballU / 100 * 10; // stand a little behind it
    if (state == PointDisplay || ballU > 0) {
        target = homeX;
    }

    double gain = steeringGain;
    bool mayJump = true;
    if (style != nullptr) {
        target = styledTarget(*this, side, *style, target);
        gain = style->steeringGain;
        mayJump = !mind.jumpMissed;
    }

    double move = gain * (target - playerU) * timeFactor;
    if (std::fabs(move) > steeringLimit * timeFactor) {
        move = signOf(move) * steeringLimit * timeFactor;
    }
    computer.vx = static_cast<float>(computer.vx + dir * move);

    if (mayJump && state == Rally && ball.y < 50 && computer.onGround && computer.y < 20 &&
        std::fabs(ball.x - computer.x) < 25) {
        jump(side);
    }
}

void Game::playServeRow(int side)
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
    Player& computer = players[side];
    const double dir = side == 0 ? 1.0 : -1.0; // the recordings are the left side's
    if (row.leftKey != 0) {
        computer.vx = static_cast<float>(computer.vx - dir * keyPush);
    }
    if (row.rightKey != 0) {
        computer.vx = static_cast<float>(computer.vx + dir * keyPush);
    }
    if (row.jumpKey != 0 && computer.onGround) {
        jump(side);
    }
}
