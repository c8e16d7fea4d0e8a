// The match record and its flow: construction, the start of a match, the
// per-frame order of work, and the per-frame step and end of the point
// display (the display's set-up is in point_display.cpp).
#include "game/game.h"

namespace {

double serveSpotX(int side) { return side == 0 ? -50.0 : 50.0; }

} // namespace

Game::Game(const CalibrationValues* calibration, std::shared_ptr<const ServeRows> rows)
    : serveRows(std::move(rows))
{
    // A run that finds the calibration file takes its speed factor; line 1
    // has no effect: such a run shows point displays of 40 frames.
    calibrationFileFound = calibration != nullptr;
    calibrated = calibrationFileFound;
    if (calibration != nullptr) {
        speedFactor = calibration->speedFactor;
    }
    displayFrames = 40;
    ball.x = 0; // ball at (0, 0): no match has been played yet
    ball.y = 0;
    slowMotion = false;
    loadServes();
}

void Game::startMatch(int matchMode, uint32_t seed, ComputerLevel level)
{
    events.clear();
    // A match abandoned during its point display ends that display first.
    abandonPointDisplay();

    random.state = seed;
    for (Player& player : players) {
        player.score = 0;
        player.touches = 0;
    }
    ball.wx = ball.wy = ball.wz = 0;
    mode = matchMode;
    replaying = false;
    // The computers start the match with nothing seen; only mode 1 has one
    // on the left.
    computers[0] = ComputerMind{};
    computers[0].level = matchMode == 1 ? level : ComputerLevel::Normal;
    computers[1] = ComputerMind{};
    computers[1].level = rightComputerLevel;
    pointWinner = random.below(2); // the side that serves first

    // Only the first match of a run places everybody; later matches start
    // where the last one left the players and the ball.
    if (ball.x == 0 && ball.y == 0) {
        ball.x = serveSpotX(pointWinner);
        ball.y = 50;
        ball.z = 0;
        for (int p = 0; p < 2; p++) {
            Player& player = players[p];
            player.x = p == 0 ? -50.0f : 50.0f;
            player.y = 15;
            player.z = 0;
        }
    }

    ball.vx = ball.vy = ball.vz = 0;
    for (Player& player : players) {
        player.vx = 0;
        player.vy = 0;
    }
    state = GameOver; // tells the display below that no point is awarded
    frameCounter = 0;
    beginPointDisplay();

    // Undo the sideways camera pan of the last match.
    cameraX += -cameraX;
}

void Game::frameStep(const FrameInput& input, uint32_t clockMs)
{
    events.clear();
    events.stepped = true;
    const int elapsedMs = input.elapsedMs;
    // 1. The automatic serve, on the previous frame's timeFactor.
    if (state == Serving && frameCounter > 120 / timeFactor) {
        state = Rally;
    }
    // 2, 3. The point display, and its end in the frame of its last step.
    if (state == PointDisplay) {
        pointDisplayStep();
    }
    if (state == PointDisplay && displayFrame >= displayFrames) {
        endPointDisplay();
    }
    // 4, 5. Frame counts.
    if (state == PointScored) {
        pointFrames += 1;
    } else {
        pointFrames = 0;
    }
    frameCounter += 1;
    // 6, 7. This frame's ticks, slow motion and its fog.
    timeFactor = static_cast<double>(elapsedMs) / 32;
    if (slowMotion) {
        timeFactor = timeFactor / 3;
    }
    events.fog = slowMotion;
    // 8. The speed measurement of a run without a calibration file.
    if (!calibrated) {
        measureSpeed(clockMs);
    }
    // 9. Movement and collisions.
    if (state != GameOver) {
        physicsStep(input.keys);
        collide();
    }
    // 10. F9 toggles slow motion from the next frame on.
    if ((input.keys & KeySlowMotion) != 0) {
        slowMotion = !slowMotion;
    }
}

void Game::beginPointDisplay()
{
    ball.vx = ball.vy = ball.vz = 0;
    ball.resting = false;
    for (Player& player : players) {
        player.touches = 0;
    }
    setUpPointDisplay(state != GameOver);
    serveIndex = random.below(static_cast<int>(serves().size()));
}

// One frame of the display: the ball flies, the winner's digit morphs.
void Game::pointDisplayStep()
{
    // A display without steps (displayFrames 0) has nothing to morph; the
    // frame step ends it at once.
    if (displayFrame >= displayFrames) {
        return;
    }
    const int n = displayFrame;
    const int length = displayFrames;

    if (pointWinner == ballSide) {
        ball.x += ballStepX;
        ball.y += ballStepY;
    } else {
        ballPathAt(n, length, pathStartX, pathStartY, ballSide, &ball.x, &ball.y);
    }

    // The digit's morph step, drawn by the view.
    GameEvent morph;
    morph.kind = GameEvent::DisplayStepped;
    morph.side = pointWinner;
    morph.frame = n;
    morph.frames = length;
    events.add(morph);

    ball.wz = ball.wz * 0.95;
    displayFrame += 1;
    ball.vx = ball.vy = ball.vz = 0;
}

// Ends the display: its morph, and its tripled length.
static void releaseDisplay(Game& game)
{
    if (game.displayOpen) {
        game.displayOpen = false;
        GameEvent ended;
        ended.kind = GameEvent::DisplayEnded;
        game.events.add(ended);
    }
    if (game.displayTripled) {
        game.displayFrames = game.displayFrames / 3;
        game.displayTripled = false;
    }
}

void Game::endPointDisplay()
{
    ball.x = serveSpotX(pointWinner); // the winner's serve spot
    ball.y = 50;
    if (players[0].score >= 15 || players[1].score >= 15) {
        state = GameOver;
        GameEvent over;
        over.kind = GameEvent::MatchOver; // the last frame stays up for a second
        events.add(over);
    } else {
        state = Serving;
    }
    releaseDisplay(*this);
    frameCounter = 0;
    ball.wx = ball.wy = ball.wz = 0;
    ball.vx = ball.vy = ball.vz = 0;
    hitCooldown = -1;
}

void Game::abandonPointDisplay() { releaseDisplay(*this); }
