// How fast the match replays on its own: each pinned replay read once, then
// stepped from its start values to its final hash, as --verify does, but
// without the process around it. The counter "x real time" is the match's
// played time over the time the replaying took.
//
//   ./replay_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string>

#include "replay/replay.h"

namespace {

const char* const pinned[] = {"computer.kvr", "first_run.kvr", "two_players.kvr"};

void replayPinned(benchmark::State& state)
{
    const std::string path =
        std::string(KALVORO_SOURCE_DIR) + "/tests/fixtures/replays/" + pinned[state.range(0)];
    Replay replay;
    std::string error;
    if (!readReplayFile(path, replay, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The serve recordings as the game reads them, from the source folder.
    FILE* file = std::fopen(KALVORO_SOURCE_DIR "/serves.bri", "r");
    auto rows = std::make_shared<const ServeRows>(readServeRows(file));
    if (file != nullptr) {
        std::fclose(file);
    }
    long long playedMs = 0;
    for (const ReplayItem& item : replay.items) {
        playedMs += item.kind == ReplayItem::Frame ? item.frame.elapsedMs : 0;
    }
    bool verified = true;
    for (auto _ : state) {
        Game game(nullptr, rows);
        if (!startRecordedMatch(game, replay.start, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        ReplayPlayer player(replay, game);
        while (player.step()) {
        }
        verified = verified && player.reachedEnd() && !player.mismatched();
        benchmark::DoNotOptimize(game.players[0].score);
    }
    if (!verified) {
        state.SkipWithError("the replay did not verify");
        return;
    }
    state.SetLabel(pinned[state.range(0)]);
    state.counters["x real time"] = benchmark::Counter(static_cast<double>(playedMs) / 1000 * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(replayPinned)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
