#pragma once
// A headless match for tests and benchmarks: the Game on a headless Scene
// with the hand-made models of match_scene.h (or the game's own models), a driven clock, an injected
// keyboard, and a fresh working folder that holds a "cpu.cfg" (so no
// measurement runs) and a link to the game's data (so the sound samples load).
//
//   MatchDriver match;               // clock driven from 1000 ms
//   match.start(2);
//   match.frame(32, {DIK_LEFT});     // one frame of 32 ms with Left held
//
// The driver is the runner's part for a local match: the keys of the
// snapshot (and F9's press) go into the frame, and the view carries out what
// the frame leaves (the models placed, the digit morphed, the sounds played,
// a measured calibration kept in "cpu.cfg").
#include <unistd.h>

#include "tests/support/temp_folder.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "app/app.h"
#include "game/game.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "platform/clock.h"
#include "scene/scene.h"
#include "tests/support/kept_calibration.h"
#include "tests/support/match_scene.h"
#include "view/view.h"

// Makes a new working folder and goes back (removing it) at destruction.
class MatchFolder {
public:
    explicit MatchFolder(const char* calibration = "40\n0.5\n")
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            previous = cwd;
        }
        char pattern[] = "/tmp/kalvoro-match-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
        if (!path.empty() && chdir(path.c_str()) == 0) {
#ifdef KALVORO_SOURCE_DIR
            if (symlink(KALVORO_SOURCE_DIR "/data", "data") != 0) {
                // no data: the samples fail to load and play nothing
            }
#endif
            if (calibration != nullptr) {
                FILE* file = std::fopen("cpu.cfg", "w");
                if (file != nullptr) {
                    std::fputs(calibration, file);
                    std::fclose(file);
                }
            }
        }
        // No sound card in test runs: SDL's dummy driver takes the audio.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
    ~MatchFolder() { leaveAndRemoveFolder(previous, path); }
    MatchFolder(const MatchFolder&) = delete;
    MatchFolder& operator=(const MatchFolder&) = delete;

    std::string path;
    std::string previous;
};

// Takes the clock over for the driver's lifetime. autoStep 1 lets the
// one-second freeze at the end of a match finish.
class MatchClock {
public:
    explicit MatchClock(uint32_t startMs) { clockDrive(startMs, 1); }
    ~MatchClock() { clockRelease(); }
    MatchClock(const MatchClock&) = delete;
    MatchClock& operator=(const MatchClock&) = delete;
};

class MatchScene {
public:
    explicit MatchScene(bool shippedModels)
    {
        if (shippedModels) {
            loadShippedScene(scene);
        } else {
            buildMatchScene(scene);
        }
    }
    Scene scene{nullptr, 800, 600};
};

// A rally in the middle of the court for the step tests: players standing
// at -50 and 50, the ball at (ballX, 120) at rest, one tick per frame.
inline void matchSetUpRally(Game& game, double ballX)
{
    game.state = Rally;
    game.timeFactor = 1;
    game.players[0] = Player{};
    game.players[1] = Player{};
    game.players[0].x = -50;
    game.players[1].x = 50;
    game.players[0].y = game.players[1].y = 15;
    game.ball = Ball{};
    game.ball.x = ballX;
    game.ball.y = 120;
}

class MatchDriver {
public:
    // shippedModels: the game's own models from data\mesh in place of the
    // hand-made ones.
    // calibration: the "cpu.cfg" the run finds (null: none, the first run).
    explicit MatchDriver(uint32_t clockStartMs = 1000, bool shippedModels = false,
                         const char* calibration = "40\n0.5\n")
        : folder(calibration), clock(clockStartMs), match(shippedModels)
    {
    }

    // One pass of the match loop: a key snapshot (the keys held), the clock
    // moved on, and the Game's frame step.
    void frame(int elapsedMs, std::initializer_list<int> keysHeld = {})
    {
        keyboard.injectClear();
        for (int key : keysHeld) {
            keyboard.injectKey(key, true);
        }
        keyboard.update();
        clockAdvance(static_cast<uint32_t>(elapsedMs));
        step(elapsedMs);
    }

    // A frame with an arbitrary key set (a 256-entry down flag table).
    void frameWithKeys(int elapsedMs, const bool down[256])
    {
        keyboard.injectClear();
        for (int key = 0; key < 256; key++) {
            if (down[key]) {
                keyboard.injectKey(key, true);
            }
        }
        keyboard.update();
        clockAdvance(static_cast<uint32_t>(elapsedMs));
        step(elapsedMs);
    }

    // Starts a match as the game does: seeded from the clock.
    void start(int mode) { startSeeded(mode, timeGetTime()); }
    void startSeeded(int mode, uint32_t seed, ComputerLevel level = ComputerLevel::Normal)
    {
        view.abandon();
        game.startMatch(mode, seed, level);
        view.apply(game);
    }
    // One frame step on the keyboard's snapshot as it stands.
    void step(int elapsedMs)
    {
        uint16_t keys = snapshotKeys(keyboard);
        if (keyboard.wasPressed(DIK_F9)) {
            keys |= KeySlowMotion;
        }
        game.frameStep(FrameInput{elapsedMs, keys}, game.calibrated ? 0 : timeGetTime());
        view.apply(game);
        keepMeasuredCalibration(game, calibrationWriter);
    }
    // Carries out what a step called on its own left (a sound, a display).
    void flush() { view.apply(game); }

    // Frames of 32 ms with no key until the state is the one asked for, at
    // most limit frames; returns the frames run.
    int runUntil(MatchState wanted, int limit = 10000, int elapsedMs = 32)
    {
        int frames = 0;
        while (game.state != wanted && frames < limit) {
            frame(elapsedMs);
            frames++;
        }
        return frames;
    }

    MatchFolder folder;
    MatchClock clock;
    MatchScene match;
    Scene& scene = match.scene;
    Game game = loadGame();
    MatchView view{scene};
    Keyboard keyboard{nullptr};
    CalibrationWriter calibrationWriter; // joined before the folder goes
};
