// Soak run: plays many headless matches with random key snapshots in both
// modes and checks that every match ends, that no position, velocity or spin
// ever becomes NaN or infinite, and (under the sanitizers) that nothing leaks.
//
//   soak <game folder> [matches] [seed]
//
// The game folder holds data/ (and serves.bri); the run works in a fresh
// temporary folder linked to it, so no cpu.cfg is left behind.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/app.h"
#include "app/startup.h"
#include "core/error.h"
#include "game/game.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "platform/clock.h"
#include "scene/scene.h"
#include "view/view.h"

namespace {

const int playerKeys[6] = {DIK_A, DIK_D, DIK_W, DIK_LEFT, DIK_RIGHT, DIK_UP};

// The soak's own generator, apart from the game's, so the keys do not
// disturb the match's random sequence.
uint32_t soakState = 1;
uint32_t soakNext()
{
    soakState = soakState * 1664525u + 1013904223u;
    return soakState >> 8;
}

bool finite(double v) { return std::isfinite(v); }

bool allFinite(const Game& game)
{
    const Ball& b = game.ball;
    if (!finite(b.x) || !finite(b.y) || !finite(b.z) || !finite(b.vx) || !finite(b.vy) ||
        !finite(b.vz) || !finite(b.wx) || !finite(b.wy) || !finite(b.wz)) {
        return false;
    }
    for (const Player& p : game.players) {
        if (!finite(p.x) || !finite(p.y) || !finite(p.vx) || !finite(p.vy)) {
            return false;
        }
    }
    return finite(game.timeFactor);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: soak <game folder> [matches] [seed]\n");
        return 2;
    }
    const std::string gameFolder = argv[1];
    const int matches = argc > 2 ? std::atoi(argv[2]) : 1000;
    soakState = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1u;

    char workFolder[] = "/tmp/kalvoro-soak-XXXXXX";
    if (mkdtemp(workFolder) == nullptr || chdir(workFolder) != 0) {
        std::fprintf(stderr, "soak: can't make a working folder: %s\n", std::strerror(errno));
        return 2;
    }
    if (symlink((gameFolder + "/data").c_str(), "data") != 0) {
        std::fprintf(stderr, "soak: can't link %s/data\n", gameFolder.c_str());
        return 2;
    }
    if (symlink((gameFolder + "/serves.bri").c_str(), "serves.bri") != 0) {
        std::fprintf(stderr, "soak: can't link %s/serves.bri\n", gameFolder.c_str());
    }

    // A driven clock: the matches' seeds and the first run's speed
    // measurement read it.
    clockDrive(1000000, 1);
    int failures = 0;
    long long totalFrames = 0;
    try {
        Scene scene(nullptr, 800, 600);
        Game game = loadGame();
        Keyboard keyboard(nullptr);
        loadGameModels(scene);
        placeGameScene(scene);
        MatchView view(scene); // carries out what each frame leaves, as in the game

        for (int match = 0; match < matches; ++match) {
            const int mode = 1 + match % 2;
            clockAdvance(soakNext() % 100000);
            view.abandon();
            game.startMatch(mode, timeGetTime());
            view.apply(game);
            long long frames = 0;
            const long long frameLimit = 2000000; // far beyond any real match
            while (game.state != GameOver && frames < frameLimit) {
                // Each frame every player key flips with a small chance, so keys are
                // held for a while like a player's; now and then F9 is pressed.
                for (int key : playerKeys) {
                    if (soakNext() % 8 == 0) {
                        keyboard.injectKey(key, !keyboard.isDown(key));
                    }
                }
                keyboard.injectKey(DIK_F9, soakNext() % 3000 == 0);
                keyboard.update();
                const int elapsed = static_cast<int>(8 + soakNext() % 40);
                clockAdvance(static_cast<uint32_t>(elapsed));
                uint16_t keys = snapshotKeys(keyboard);
                if (keyboard.wasPressed(DIK_F9)) {
                    keys |= KeySlowMotion;
                }
                game.frameStep(FrameInput{elapsed, keys}, game.calibrated ? 0 : timeGetTime());
                view.apply(game);
                ++frames;
                if (!allFinite(game)) {
                    std::fprintf(stderr, "soak: match %d frame %lld: a value is not finite\n", match,
                                 frames);
                    ++failures;
                    break;
                }
            }
            totalFrames += frames;
            if (game.state != GameOver) {
                std::fprintf(stderr, "soak: match %d (mode %d) did not end in %lld frames (%d : %d)\n",
                             match, mode, frames, game.players[0].score, game.players[1].score);
                ++failures;
            } else if (game.players[0].score < 15 && game.players[1].score < 15) {
                std::fprintf(stderr, "soak: match %d ended at %d : %d\n", match,
                             game.players[0].score, game.players[1].score);
                ++failures;
            }
        }
    } catch (const Error& error) {
        std::fprintf(stderr, "soak: %s\n", error.message);
        ++failures;
    }
    clockRelease();
    std::printf("soak: %d matches, %lld frames, %d failures\n", matches, totalFrames, failures);
    if (chdir("/") == 0) {
        std::string cleanup = std::string(workFolder);
        unlink((cleanup + "/data").c_str());
        unlink((cleanup + "/serves.bri").c_str());
        unlink((cleanup + "/cpu.cfg").c_str());
        rmdir(cleanup.c_str());
    }
    return failures == 0 ? 0 : 1;
}
