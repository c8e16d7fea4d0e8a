#include "app/replays.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/loops.h"
#include "app/match_captions.h"
#include "app/startup.h"
#include "game/game.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "scene/scene.h"

void MatchRecording::begin(const Game& game, int mode, uint32_t seed)
{
    path = nextReplayPath();
    if (path.empty()) {
        return; // no replays folder: the match is not recorded
    }
    if (!recorder.begin(path, captureMatchStart(game, mode, seed))) {
        path.clear();
    }
}

void MatchRecording::finish(const Game& game)
{
    if (!recorder.recording()) {
        return;
    }
    recorder.finish(game);
    keepReplay(path);
}

namespace {

// The replay's stream keyboard, its driven clock and the start: what both
// ways of playing a replay share. Returns false (with the reason printed)
// when the match cannot start here.
bool startReplay(const std::string& name, const Replay& replay, Game& game, Scene& scene)
{
    if (replay.gameVersion != KALVORO_VERSION) {
        std::fprintf(stderr, "kalvoro: %s was recorded by version %s of the game, this is %s\n",
                     name.c_str(), replay.gameVersion.c_str(), KALVORO_VERSION);
    }
    clockDrive(replay.start.clockAtStart, 0);
    std::string reason;
    if (!startRecordedMatch(game, scene, replay.start, reason)) {
        clockRelease();
        std::fprintf(stderr, "kalvoro: %s: %s\n", name.c_str(), reason.c_str());
        return false;
    }
    return true;
}

} // namespace

int verifyReplay(const std::string& path)
{
    Replay replay;
    std::string error;
    if (!readReplayFile(path, replay, error)) {
        std::fprintf(stderr, "kalvoro: %s\n", error.c_str());
        return 1;
    }
    // No window and nothing to hear: SDL's silent audio driver unless the
    // player chose one.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    int status = 1;
    try {
        Scene scene(nullptr, 800, 600);
        loadGameModels(scene);
        placeGameScene(scene);
        Game game(scene);
        Keyboard streamKeyboard(nullptr);
        if (!startReplay(path, replay, game, scene)) {
            return 1;
        }
        ReplayPlayer player(replay, game, scene, streamKeyboard);
        long long playedMs = 0; // how long the match took when it was played
        while (player.step()) {
            playedMs += player.lastFrame().elapsedMs;
        }
        clockRelease();
        if (player.mismatched()) {
            std::fprintf(stderr, "kalvoro: %s: %s\n", path.c_str(), player.mismatchMessage().c_str());
        } else if (!player.reachedEnd()) {
            std::fprintf(stderr,
                         "kalvoro: %s: %s; %d frames replayed, but there is no final state to compare\n",
                         path.c_str(), replay.cutShortReason.c_str(), player.framesRun());
        } else {
            std::printf("%s: verified, %d frames, %.1f s of play, final score %d : %d\n", path.c_str(),
                        player.framesRun(), static_cast<double>(playedMs) / 1000, game.players[0].score,
                        game.players[1].score);
            status = 0;
        }
        game.abandonPointDisplay(scene);
    } catch (const Error& failure) {
        clockRelease();
        std::fprintf(stderr, "kalvoro: can't replay %s: %s\n", path.c_str(), failure.message);
        return 1;
    }
    return status;
}

void watchReplay(const Replay& replay, Game& game, Scene& scene, Keyboard& keyboard, bool captions)
{
    Keyboard streamKeyboard(nullptr);
    // The match's words, as they were shown when it was played: they read
    // the match and change nothing in it.
    PointWatch watch;
    TextOverlay overlay;
    TextOverlay* words = captions ? &overlay : nullptr;
    if (captions) {
        scene.text.prepare(scene.device); // the font read now, not in the first point's frame
    }
    if (!startReplay("the replay", replay, game, scene)) {
        return;
    }
    ReplayPlayer player(replay, game, scene, streamKeyboard);
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now();
    bool paused = false;
    bool finished = false;
    // The viewer's own keys: P and Esc act when released, as in a match.
    while (!finished) {
        if (keyboard.wasPressed(DIK_ESCAPE)) {
            break;
        }
        pumpMessages(scene.window);
        if (scene.window != nullptr && scene.window->quitRequested) {
            break;
        }
        if (keyboard.wasPressed(DIK_P)) {
            paused = !paused;
        }
        keyboard.update();
        if (paused) {
            // The frame again, with "Paused": presented only when it changed
            // or the window needs it (after Alt+Enter, a resize or being
            // uncovered), otherwise the pass waits out a display refresh.
            if (captions) {
                buildMatchCaptions(game, watch, &overlay);
                addPauseCaptions(&overlay);
            }
            scene.drawFrame(game.players[0].score, game.players[1].score,
                            game.state == PointDisplay ? game.pointWinner : -1, words);
            due = Clock::now(); // the match goes on where it stopped
            continue;
        }
        if (!player.step()) {
            finished = true;
            break;
        }
        if (captions) {
            watch.update(game);
            buildMatchCaptions(game, watch, &overlay);
        }
        scene.drawFrame(game.players[0].score, game.players[1].score,
                        game.state == PointDisplay ? game.pointWinner : -1, words);
        // Each frame stays up for as long as it took when it was played.
        due += std::chrono::milliseconds(player.lastFrame().elapsedMs);
        const Clock::time_point now = Clock::now();
        if (due > now) {
            std::this_thread::sleep_for(due - now);
        } else if (now - due > std::chrono::milliseconds(250)) {
            due = now; // fell behind (a stall): don't rush to catch up
        }
    }
    clockRelease();
    if (finished) {
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the last frame stays up
    }
    game.abandonPointDisplay(scene);
}
