#!/usr/bin/env bash
# How much faster than real time `kalvoro --replay FILE --verify` replays a
# whole match: the pinned replays, each checked five times, the best wall
# time against the time the match took when it was played.
#   bench/replay_verify.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for replay in tests/fixtures/replays/*.kvr; do
    best=""
    for _ in 1 2 3 4 5; do
        start=$(date +%s%N)
        line=$(SDL_AUDIODRIVER=dummy "$build/kalvoro" --replay "$replay" --verify)
        end=$(date +%s%N)
        ms=$(( (end - start) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    played=$(sed -n 's/.*, \([0-9.]*\) s of play,.*/\1/p' <<< "$line")
    awk -v name="$replay" -v played="$played" -v ms="$best" \
        'BEGIN { printf "%-40s %7.1f s of play in %5d ms: %6.0f times real time\n", name, played, ms, played * 1000 / (ms > 0 ? ms : 1) }'
done
