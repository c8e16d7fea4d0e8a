// The pads' cost in a match: the keyboard update with two pads plugged in
// (SDL's joystick update, the look for pads plugged in or pulled out, the
// pads' keys), and a whole frame of the game's own work with them: update,
// frame step, the view's work and the scene's drawing calls on the headless
// device, which leaves out only what a graphics driver does with them.
//
//   ./gamepad_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "input/gamepad.h"
#include "tests/support/match_driver.h"
#include "tests/support/virtual_pad.h"

namespace {

// Two pads in a two-player match, their sticks and buttons moving.
struct TwoPads {
    TwoPads()
    {
        openGamepads();
        setPadMode(2);
        match.keyboard.update(); // takes the pads in
    }
    ~TwoPads() { closeGamepads(); }

    void move(long frame)
    {
        first.stickX(frame % 40 < 20 ? -30000 : 30000);
        second.button(SDL_CONTROLLER_BUTTON_A, frame % 30 < 3);
    }

    PadSubsystem sdl;
    MatchDriver match;
    VirtualPad first;
    VirtualPad second;
};

void BM_KeyboardUpdateWithTwoPads(benchmark::State& state)
{
    TwoPads pads;
    long frame = 0;
    for (auto _ : state) {
        pads.move(frame++);
        pads.match.keyboard.update();
    }
    state.counters["pads"] = gamepadCount();
}
BENCHMARK(BM_KeyboardUpdateWithTwoPads);

void BM_MatchFrameWithTwoPads(benchmark::State& state)
{
    TwoPads pads;
    MatchDriver& match = pads.match;
    match.start(2);
    long frame = 0;
    for (auto _ : state) {
        if (match.game.state == GameOver) {
            match.start(2);
        }
        pads.move(frame++);
        match.keyboard.update();
        match.step(16);
        match.view.draw(match.game, nullptr);
    }
    state.counters["pads"] = gamepadCount();
}
BENCHMARK(BM_MatchFrameWithTwoPads);

} // namespace

BENCHMARK_MAIN();
