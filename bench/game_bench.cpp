// The match's cost: one frame step in a rally (which must allocate nothing),
// the same with the view carrying out what it leaves (the models placed and
// the sounds played, as the game does each frame), and whole headless
// matches of scripted play in frames per second.
//
//   ./game_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "replay/replay.h"
#include "tests/support/match_script.h"

#if defined(__GNUC__) && !defined(__clang__)
// Our replacement new and delete pair malloc with free; GCC cannot see that
// across the replaced operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Every allocation of the process is counted, so the benchmark can show that
// the frame step allocates nothing.
namespace {
long allocationCount = 0;
} // namespace

void* operator new(std::size_t size)
{
    allocationCount++;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// Puts the ball back into play: a lob from player 0's side over the net.
void serveRally(Game& game)
{
    game.state = Rally;
    game.ball.x = -60;
    game.ball.y = 60;
    game.ball.vx = 2.5;
    game.ball.vy = 3;
    game.ball.resting = false;
    game.players[0].touches = 0;
    game.players[1].touches = 0;
}

// Frames of a rally with player 1 walking; withView: the view applies each.
void frameStepsInARally(benchmark::State& state, bool withView)
{
    MatchDriver match;
    Game& game = match.game;
    match.start(2);
    match.runUntil(Serving);
    serveRally(game);
    match.keyboard.injectClear();
    match.keyboard.injectKey(DIK_LEFT, true); // player 1 walks: keys are read
    match.keyboard.update();
    const FrameInput frame{32, snapshotKeys(match.keyboard)};

    long frames = 0;
    long rallies = 0;
    const long before = allocationCount;
    for (auto _ : state) {
        if (game.state != Rally) {
            serveRally(game); // the rally was decided: start another
            rallies++;
        }
        game.frameStep(frame);
        if (withView) {
            match.view.apply(game);
        }
        frames++;
    }
    const long allocations = allocationCount - before;
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(frames > 0 ? frames : 1);
    state.counters["rallies"] = static_cast<double>(rallies);
    if (allocations != 0) {
        // The match code itself allocates nothing in a rally; what shows here
        // comes from the layers the view calls (the sound layer's call recording).
        std::fprintf(stderr, "frame step%s: %ld allocations in %ld frames\n", withView ? " and view" : "",
                     allocations, frames);
    }
    benchmark::DoNotOptimize(frames);
}

void BM_FrameStepInARally(benchmark::State& state) { frameStepsInARally(state, false); }
BENCHMARK(BM_FrameStepInARally);

void BM_FrameStepAndViewInARally(benchmark::State& state) { frameStepsInARally(state, true); }
BENCHMARK(BM_FrameStepAndViewInARally);

// The same rally recorded into a replay file as the match loop records it:
// the recording's cost per frame, and its allocations (none).
void BM_RecordedFrameStepInARally(benchmark::State& state)
{
    MatchDriver match;
    Game& game = match.game;
    MatchRecorder recorder;
    recorder.begin(match.folder.path + "/bench.kvr", captureMatchStart(game, 2, 1234));
    match.startSeeded(2, 1234);
    match.runUntil(Serving);
    serveRally(game);
    match.keyboard.injectClear();
    match.keyboard.injectKey(DIK_LEFT, true);
    match.keyboard.update();
    const FrameInput frame{32, snapshotKeys(match.keyboard)};

    long frames = 0;
    const long before = allocationCount;
    for (auto _ : state) {
        if (game.state != Rally) {
            serveRally(game);
        }
        recorder.beforeFrame(game, frame.elapsedMs, frame.keys);
        game.frameStep(frame);
        recorder.afterFrame(game);
        frames++;
    }
    const long allocations = allocationCount - before;
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(frames > 0 ? frames : 1);
    recorder.finish(game);
}
BENCHMARK(BM_RecordedFrameStepInARally);

void BM_WholeScriptedMatch(benchmark::State& state)
{
    MatchDriver match(5000);
    long frames = 0;
    for (auto _ : state) {
        MatchScript script(match);
        script.startMatch(2);
        frames += script.playMatch();
        if (match.game.state != GameOver) {
            state.SkipWithError("the match did not end");
        }
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeScriptedMatch)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
