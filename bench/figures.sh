#!/usr/bin/env bash
# The game's figures under Xvfb with Mesa's software renderer, run on demand:
#   start-up   process start to the first menu frame presented, median of 10
#              runs (target: at most 250 ms)
#   memory     peak resident memory in a match, against that of glxgears (a
#              bare OpenGL program) under the same driver in the same run
#              (target: at most 30 MB above it)
#   match CPU  CPU use in a two-player match with nobody at the keys, at the
#              game's 60 frames per second (target: at most 25% of one core)
#
#   bench/figures.sh [program]        (default build/kalvoro)
#
# The game is started in a scratch folder with a copy of data/, serves.bri and
# a speed calibration, so that no run measures the machine first. Mesa's
# shader cache and the renderer's trial record stay the user's (under
# ~/.cache), as for a player's later starts; on a slow processor the first
# start ever draws the trial and starts its video twice (about 130 ms more).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/kalvoro}")

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export KALVORO_NO_MESSAGE_BOX=1

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$root/data" "$work/"
[ -f "$root/serves.bri" ] && cp "$root/serves.bri" "$work/"
printf '40\n0.5\n' > "$work/cpu.cfg" # a calibrated machine: no measuring run
cd "$work"

nowNs() { date +%s%N; }
fail() {
    echo "$1" >&2
    [ -f "${2:-}" ] && cat "$2" >&2
    exit 1
}
# A key held over several frames: the game reads the keyboard once a frame.
hold() { xdotool keydown "$1"; sleep 0.4; xdotool keyup "$1"; sleep 0.2; }

# Starts the game with its start-up report on, into $pid; waits (10 s at
# most) for the report and puts the reported wall-clock time in $shown.
startGame() {
    local errors=$1
    KALVORO_REPORT_STARTUP=1 "$program" 2>"$errors" &
    pid=$!
    shown=
    for _ in $(seq 400); do
        shown=$(sed -n 's/^kalvoro: first menu frame presented at \([0-9]*\) ns$/\1/p' "$errors" 2>/dev/null)
        [ -n "$shown" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.025
    done
    return 1
}

stopGame() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
}

# ---- start-up ----
# Each run has its own error file: a reused one could still hold the last
# run's report when the new process has not yet opened it.
startups=()
for run in $(seq 10); do
    errors="$work/startup-$run.txt"
    start=$(nowNs)
    startGame "$errors" || fail "run $run: no menu frame reported" "$errors"
    stopGame
    startups+=($(((shown - start) / 1000000)))
done
median=$(printf '%s\n' "${startups[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "within" : "OVER" }'; }
echo "start-up to first menu frame: median ${median} ms over 10 runs (${startups[*]} ms);" \
    "target 250 ms: $(verdict "$median" 250)"

peakKb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
cpuTicks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; } # all threads, user + system

# ---- the bare OpenGL program under the same driver ----
glxgears >/dev/null 2>&1 &
gears=$!
sleep 5
kill -0 "$gears" 2>/dev/null || fail "glxgears did not run"
gearsKb=$(peakKb "$gears")
kill "$gears"
wait "$gears" 2>/dev/null || true

# ---- a two-player match with nobody at the keys ----
# Serves, automatic serves, points and point displays for a while.
errors="$work/match.txt"
startGame "$errors" || fail "the game did not reach its menu" "$errors"
window=$(xdotool search --class Ruskala | head -1)
[ -n "$window" ] || fail "no game window" "$errors"
xdotool windowfocus "$window"
sleep 0.3
hold F2
sleep 3 # the opening flight and the first serve
hz=$(getconf CLK_TCK)
before=$(cpuTicks "$pid")
t0=$(nowNs)
sleep 10
after=$(cpuTicks "$pid")
t1=$(nowNs)
gameKb=$(peakKb "$pid")
cpu=$(awk -v t="$((after - before))" -v hz="$hz" -v ns="$((t1 - t0))" \
    'BEGIN { printf "%.1f", 100 * t / hz / (ns / 1e9) }')
seconds=$(awk -v ns="$((t1 - t0))" 'BEGIN { printf "%.1f", ns / 1e9 }')

# Back to the menu and out, as a player quits.
hold Escape
sleep 0.5
hold Escape
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
code=0
wait "$pid" || code=$?
pid=
[ "$code" = 0 ] || fail "the game ended the match session with code $code" "$errors"

above=$(((gameKb - gearsKb) / 1024))
echo "peak resident memory: game in a match $((gameKb / 1024)) MB, glxgears $((gearsKb / 1024)) MB," \
    "difference ${above} MB; target 30 MB above: $(verdict "$above" 30)"
echo "match CPU: ${cpu}% of one core over ${seconds} s; target 25%: $(verdict "$cpu" 25)"
