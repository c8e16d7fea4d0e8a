// Feeds arbitrary bytes to the replay reader and plays what it accepts on a
// fresh copy of the game, its view on a headless scene with the game's own
// models (run from the game folder), at most 1,500 frames an input: a
// hostile replay must not crash, hang or make the match allocate without
// bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/startup.h"
#include "core/error.h"
#include "game/game.h"
#include "replay/replay.h"
#include "scene/scene.h"
#include "view/view.h"

namespace {

struct Headless {
    Headless()
    {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        loadGameModels(scene);
        placeGameScene(scene);
    }
    Scene scene{nullptr, 800, 600};
    MatchView view{scene};
    const Game fresh = loadGame(); // as a run of the game starts
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Replay replay;
    std::string error;
    if (!parseReplay(data, size, replay, error)) {
        if (error.empty()) {
            __builtin_trap(); // a refusal always says why
        }
        return 0;
    }
    static Headless* headless = [] {
        try {
            return new Headless;
        } catch (const Error& failure) {
            std::fprintf(stderr, "replay_fuzz: run from the game folder: %s\n", failure.message);
            std::abort();
        }
    }();
    Game game = headless->fresh;
    MatchView& view = headless->view;
    view.abandon();
    std::string reason;
    // The serve recordings' hash of an arbitrary file rarely matches: start
    // anyway, as the match's own code is what is being tried.
    if (!startRecordedMatch(game, replay.start, reason)) {
        game.startMatch(replay.start.mode, replay.start.seed, replay.start.level);
    }
    view.apply(game);
    ReplayPlayer player(replay, game);
    for (int frame = 0; frame < 1500 && player.step(); frame++) {
        view.apply(game);
    }
    return 0;
}
