// The match record and its flow: construction and destruction, the start of a
// match, the per-frame order of work, and the per-frame step and end of the
// point display (the display's set-up is in point_display.cpp).
#include "game/game.h"

#include "input/keyboard.h"
#include "input/scancodes.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "scene/scene.h"

namespace {

// Scene objects the match moves, by index.
constexpr int ballObject = 3;
constexpr int ballShadowObject = 4;
constexpr int firstPlayerShadowObject = 5; // 5 and 6: the shadows of players 0 and 1

const char* const samplePaths[6] = {
    "data\\sound\\head_03.wav",  "data\\sound\\head_04.wav",  "data\\sound\\head_05.wav",
    "data\\sound\\floor_01.wav", "data\\sound\\floor_02.wav", "data\\sound\\cong.wav",
};

// The white fog of slow motion, set (or switched off) every frame.
void setFog(Scene& scene, bool on)
{
    Device& device = scene.device;
    if (on) {
        device.setRenderState(D3DRS_FOGENABLE, 1);
        device.setRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
        device.setRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device.setRenderState(D3DRS_FOGSTART, floatBits(10.0f));
        device.setRenderState(D3DRS_FOGEND, floatBits(600.0f));
    } else {
        device.setRenderState(D3DRS_FOGENABLE, 0);
    }
}

double serveSpotX(int side) { return side == 0 ? -50.0 : 50.0; }

} // namespace

Game::Game(Scene&)
{
    readCalibration(); // calibrationFileFound, calibrated, speedFactor
    displayFrames = 40; // whatever the calibration file held
    soundInit(44100, 32, 0);
    for (const char* path : samplePaths) {
        // A failed load keeps its place (handle 0), so the indices never move.
        samples.push_back(soundSampleLoad(-1, path, SOUND_LOOP_OFF, 0));
    }
    ball.x = 0; // ball at (0, 0): no match has been played yet
    ball.y = 0;
    slowMotion = false;
    loadServes();
}

Game::~Game()
{
    soundStop(SOUND_ALL_CHANNELS);
    soundClose(); // also frees the samples
}

void Game::startMatch(Scene& scene, int matchMode) { startMatchSeeded(scene, matchMode, timeGetTime()); }

void Game::startMatchSeeded(Scene& scene, int matchMode, uint32_t seed)
{
    // A match abandoned during its point display still holds the display's
    // arrays and the vertex buffer's lock: give them back before a new set-up.
    abandonPointDisplay(scene);

    randomSeed(seed);
    for (Player& player : players) {
        player.score = 0;
        player.touches = 0;
    }
    ball.wx = ball.wy = ball.wz = 0;
    mode = matchMode;
    replaying = false;
    pointWinner = randomBelow(2); // the side that serves first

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
            scene.objects[p].setPosition(player.x, player.y, player.z);
        }
    }

    ball.vx = ball.vy = ball.vz = 0;
    for (Player& player : players) {
        player.vx = 0;
        player.vy = 0;
    }
    state = GameOver; // tells the display below that no point is awarded
    frameCounter = 0;
    beginPointDisplay(scene);

    // Undo the sideways camera pan of the last match.
    scene.camera.translate(-scene.camera.position[0], 0, 0);
}

void Game::frameStep(Scene& scene, Keyboard& keyboard, int elapsedMs)
{
    // 1. The automatic serve, on the previous frame's timeFactor.
    if (state == Serving && frameCounter > 120 / timeFactor) {
        state = Rally;
    }
    // 2, 3. The point display, and its end in the frame of its last step.
    if (state == PointDisplay) {
        pointDisplayStep(scene);
    }
    if (state == PointDisplay && displayFrame >= displayFrames) {
        endPointDisplay(scene);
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
    setFog(scene, slowMotion);
    // 8. The speed measurement of a run without a calibration file.
    if (!calibrated) {
        measureSpeed();
    }
    // 9. Movement and collisions.
    if (state != GameOver) {
        physicsStep(scene, keyboard);
        collide();
    }
    // 10. F9 toggles slow motion from the next frame on.
    if (keyboard.wasPressed(DIK_F9)) {
        slowMotion = !slowMotion;
    }
}

void Game::beginPointDisplay(Scene& scene)
{
    ball.vx = ball.vy = ball.vz = 0;
    ball.resting = false;
    scene.objects[ballObject].setPosition(ball.x, ball.y, ball.z);
    scene.objects[ballShadowObject].setPosition(ball.x, 0.1, ball.z);
    for (int p = 0; p < 2; p++) {
        scene.objects[firstPlayerShadowObject + p].setPosition(players[p].x, 0.1, 0);
    }
    for (Player& player : players) {
        player.touches = 0;
    }
    setUpPointDisplay(scene, state != GameOver);
    serveIndex = randomBelow(static_cast<int>(serves.size()));
}

// One frame of the display: the ball flies, the winner's digit morphs.
void Game::pointDisplayStep(Scene& scene)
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
        ball.x = ballPathX[n];
        ball.y = ballPathY[n];
    }

    // The weights rise from 0 to 2 over the first half and fall back over the
    // second; over an even length they add up to exactly the length.
    double w;
    if (n <= length / 2.0) {
        w = 4.0 * n / length;
    } else {
        w = 2 - 4.0 * (n - length / 2) / length;
    }

    float* region = digitVertices + static_cast<size_t>(scene.totalFaces) * 3 * 8;
    const int cornerCount = digitFaceCount * 3;
    for (int j = 0; j < cornerCount; j++) {
        float* vertex = region + static_cast<size_t>(j) * 8; // 32-byte vertices
        vertex[0] = static_cast<float>(vertex[0] + w * morphDx[j]);
        vertex[1] = static_cast<float>(vertex[1] + w * morphDy[j]);
        vertex[2] = static_cast<float>(vertex[2] + w * morphDz[j]);
    }

    ball.wz = ball.wz * 0.95;
    displayFrame += 1;
    ball.vx = ball.vy = ball.vz = 0;
}

// Gives back the display's arrays and lock, and its tripled length.
static void releaseDisplay(Game& game, Scene& scene)
{
    if (game.displayOpen) {
        scene.device.unlockVertexBuffer(scene.vertexBuffer);
        game.displayOpen = false;
    }
    game.digitVertices = nullptr;
    std::vector<double>().swap(game.morphDx);
    std::vector<double>().swap(game.morphDy);
    std::vector<double>().swap(game.morphDz);
    std::vector<double>().swap(game.ballPathX);
    std::vector<double>().swap(game.ballPathY);
    if (game.displayTripled) {
        game.displayFrames = game.displayFrames / 3;
        game.displayTripled = false;
    }
}

void Game::endPointDisplay(Scene& scene)
{
    ball.x = serveSpotX(pointWinner); // the winner's serve spot
    ball.y = 50;
    if (players[0].score >= 15 || players[1].score >= 15) {
        state = GameOver;
        waitMilliseconds(1000); // the last frame stays up for a second
    } else {
        state = Serving;
    }
    releaseDisplay(*this, scene);
    frameCounter = 0;
    ball.wx = ball.wy = ball.wz = 0;
    ball.vx = ball.vy = ball.vz = 0;
    hitCooldown = -1;
}

void Game::abandonPointDisplay(Scene& scene) { releaseDisplay(*this, scene); }
