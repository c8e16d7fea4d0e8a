#!/usr/bin/env bash
# CPU use of the game while it shows its menu, under Xvfb with Mesa's software
# renderer: starts the game (build/kalvoro, or the program given) in a scratch
# folder holding a copy of data/, waits for the menu, then reads the process's
# CPU time from /proc/<pid>/stat over a measured stretch (10 s by default,
# KALVORO_MEASURE_SECONDS to change). Afterwards it counts the frames presented
# for 3 s by the pacing waits (one per frame, seen with strace) to show the rate.
# With KALVORO_MEASURE_MATCH=1 it presses F2 first and measures a two-player
# match with nobody at the keys instead.
#
#   bench/menu_cpu.sh [program]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/kalvoro}")
seconds=${KALVORO_MEASURE_SECONDS:-10}

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$root/data" "$work/"
[ -f "$root/serves.bri" ] && cp "$root/serves.bri" "$work/"

cd "$work"
LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1} KALVORO_NO_MESSAGE_BOX=1 "$program" 2>"$work/stderr.txt" &
pid=$!
sleep 4 # start-up and the first menu frames
if ! kill -0 "$pid" 2>/dev/null; then
    echo "the game did not start:" >&2
    cat "$work/stderr.txt" >&2
    exit 1
fi

where=menu
if [ "${KALVORO_MEASURE_MATCH:-0}" = 1 ]; then
    where=match
    window=$(xdotool search --class Ruskala | head -1)
    xdotool windowfocus "$window"
    sleep 0.3
    xdotool keydown F2
    sleep 0.2
    xdotool keyup F2
    sleep 2
fi

cpuTicks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(cpuTicks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(cpuTicks)
end=$(date +%s.%N)
awk -v w="$where" -v t="$((after - before))" -v hz="$hz" -v s="$start" -v e="$end" \
    'BEGIN { printf "%s CPU: %.1f%% of one core over %.1f s\n", w, 100 * t / hz / (e - s), e - s }'

if command -v strace >/dev/null 2>&1; then
    waits=$( (timeout -s INT 3 strace -p "$pid" -e trace=clock_nanosleep 2>&1 || true) |
        grep -c '^clock_nanosleep' || true)
    echo "$where frames: about $((waits / 3)) per second (pacing waits seen in 3 s)"
fi
