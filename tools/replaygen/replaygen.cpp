// Records a headless match with random keys into a replay file: the pinned
// replays the tests keep, and long matches for the verify benchmark.
//
//   replaygen <out.kvr> <mode 1|2> <seed> [calibrated 1|0]
//
// Run it from the game folder (data/ and serves.bri): the match plays with
// the game's serve recordings, on a driven clock, and its view on the game's
// own models; it reads "cpu.cfg" only when calibrated (0 plays the first
// run's speed measurement; the measurement is never written).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/startup.h"
#include "core/error.h"
#include "game/game.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "platform/clock.h"
#include "replay/replay.h"
#include "scene/scene.h"
#include "view/view.h"

namespace {

const int playerKeys[7] = {DIK_A, DIK_D, DIK_W, DIK_LEFT, DIK_RIGHT, DIK_UP, DIK_F9};

// The generator's own random numbers, apart from the match's.
uint32_t keyState = 1;
uint32_t nextKeyRandom()
{
    keyState = keyState * 1664525u + 1013904223u;
    return keyState >> 8;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: replaygen <out.kvr> <mode 1|2> <seed> [calibrated 1|0]\n");
        return 2;
    }
    const std::string out = argv[1];
    const int mode = std::atoi(argv[2]) == 1 ? 1 : 2;
    keyState = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const bool calibrated = argc < 5 || std::atoi(argv[4]) != 0;
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    clockDrive(100000 + keyState % 100000, 1);
    int status = 0;
    try {
        Scene scene(nullptr, 800, 600);
        loadGameModels(scene);
        placeGameScene(scene);
        MatchView view(scene);
        Game game = loadGame();
        game.writesCalibration = false;
        if (!calibrated) {
            game.calibrated = false; // a first run: nothing measured yet
            game.speedFactor = 0;
            game.loadServes();
        } else if (!game.calibrated) {
            game.calibrated = true; // no cpu.cfg here: play as a calibrated 60 Hz run
            game.speedFactor = 0.5;
            game.loadServes();
        }
        Keyboard keyboard(nullptr);
        const uint32_t seed = timeGetTime();
        MatchRecorder recorder;
        if (!recorder.begin(out, captureMatchStart(game, mode, seed))) {
            return 1;
        }
        game.startMatch(mode, seed);
        view.apply(game);
        long long frames = 0;
        while (game.state != GameOver && frames < 2000000) {
            // Keys are held for a while, as a player holds them; F9 now and then.
            for (int key : playerKeys) {
                const uint32_t odds = key == DIK_F9 ? 1500 : 8;
                if (nextKeyRandom() % odds == 0) {
                    keyboard.injectKey(key, !keyboard.isDown(key));
                }
            }
            if (keyboard.isDown(DIK_F9) && nextKeyRandom() % 4 == 0) {
                keyboard.injectKey(DIK_F9, false);
            }
            keyboard.update();
            // Mostly a 60 Hz display, with the odd late frame.
            int elapsed = 16 + static_cast<int>(nextKeyRandom() % 2);
            if (nextKeyRandom() % 200 == 0) {
                elapsed = 30 + static_cast<int>(nextKeyRandom() % 70);
            }
            clockAdvance(static_cast<uint32_t>(elapsed));
            // The frame as the game's runner makes it: the keys held, F9's press.
            FrameInput frame{elapsed, snapshotKeys(keyboard)};
            if (keyboard.wasPressed(DIK_F9)) {
                frame.keys |= KeySlowMotion;
            }
            recorder.beforeFrame(game, frame.elapsedMs, frame.keys);
            // The driven clock moves on at every reading, so it is read only
            // in the frames whose speed measurement takes it (as it was when
            // the match read the clock itself): a copy of the match tells
            // which. The same arguments record the same file as ever.
            uint32_t clockMs = 0;
            if (!game.calibrated) {
                Game probe = game.snapshot();
                probe.frameStep(frame, 0);
                if (probe.measureStart != game.measureStart || probe.measureEnd != game.measureEnd) {
                    clockMs = timeGetTime();
                }
            }
            game.frameStep(frame, clockMs);
            view.apply(game);
            recorder.afterFrame(game);
            frames++;
        }
        recorder.finish(game);
        std::printf("%s: mode %d, %lld frames, %d : %d\n", out.c_str(), mode, frames,
                    game.players[0].score, game.players[1].score);
    } catch (const Error& error) {
        std::fprintf(stderr, "replaygen: %s\n", error.message);
        status = 1;
    }
    clockRelease();
    return status;
}
