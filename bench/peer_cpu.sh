#!/usr/bin/env bash
# A match's CPU against a peer game's, on Mesa's software renderer under Xvfb,
# run on demand. The peer is Debian's Blobby Volley 2 (package blobby), the
# 2D ball game a player without a 3D driver would most likely pick instead;
# it is only a measuring stick, installed here when it is missing and nowhere
# else.
#
# For each screen size (800 x 600 and 1024 x 768, one Xvfb each) the two
# games take turns, KALVORO_RUNS times each (5 by default): our match against the
# computer (F1, nobody at the keys, no LP_NUM_THREADS) and the
# peer's match (its START, nobody at the keys). Each turn measures the
# process's CPU time (all threads, user and system) from /proc over
# KALVORO_MEASURE_SECONDS (10 by default) after the match has settled; our
# turns also report the frames presented a second (KALVORO_REPORT_FRAMES),
# to show that the rate holds.
# It prints every turn and the medians, and the ratio of the medians (goal:
# at most 0.6 at 800 x 600 and 0.8 at 1024 x 768).
#
#   bench/peer_cpu.sh [program]          (default build/kalvoro)
#   KALVORO_RUNS=7 KALVORO_MEASURE_SECONDS=10 KALVORO_SIZES=800x600 bench/peer_cpu.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${KALVORO_RUNS:-5}
measureSeconds=${KALVORO_MEASURE_SECONDS:-10}
sizes=${KALVORO_SIZES:-"800x600 1024x768"}
peer=/usr/games/blobby

# One screen's turns, inside its own Xvfb: peer_cpu.sh --screen program.
if [ "${1:-}" != --screen ]; then
    program=$(realpath "${1:-$root/build/kalvoro}")
    if [ ! -x "$peer" ]; then
        echo "installing the peer game (Debian package blobby) for the comparison"
        apt-get install -y blobby >/dev/null || { echo "can't install blobby" >&2; exit 1; }
    fi
    for size in $sizes; do
        xvfb-run -a -s "-screen 0 ${size}x24" "$0" --screen "$program" "$size"
    done
    exit 0
fi
program=$2
size=$3

unset LP_NUM_THREADS # what a player gets by default
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export KALVORO_NO_MESSAGE_BOX=1

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && stop
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/ours" "$work/home"
cp -r "$root/data" "$work/ours/"
[ -f "$root/serves.bri" ] && cp "$root/serves.bri" "$work/ours/"
printf '40\n0.5\n' > "$work/ours/cpu.cfg" # a calibrated machine: no measuring run

fail() {
    echo "$1" >&2
    [ -f "${2:-}" ] && cat "$2" >&2
    exit 1
}
cpuTicks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
nowNs() { date +%s%N; }

# Puts the CPU share of $pid over the measured stretch in $cpu (percent of
# one core).
measure() {
    local before after t0 t1
    before=$(cpuTicks "$pid")
    t0=$(nowNs)
    sleep "$measureSeconds"
    after=$(cpuTicks "$pid")
    t1=$(nowNs)
    cpu=$(awk -v t="$((after - before))" -v hz="$hz" -v ns="$((t1 - t0))" \
        'BEGIN { printf "%.1f", 100 * t / hz / (ns / 1e9) }')
}

# Asks the process to end and, when it hasn't within 3 s, ends it.
stop() {
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 30); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
}

# The first window of $pid, waited for (10 s at most), in $window.
findWindow() {
    window=
    for _ in $(seq 100); do
        window=$(xdotool search --pid "$pid" 2>/dev/null | head -1 || true)
        [ -n "$window" ] && return 0
        sleep 0.1
    done
    return 1
}

oursTurn() {
    (cd "$work/ours" && KALVORO_REPORT_FRAMES=1 exec "$program" 2>"$work/ours.txt") &
    pid=$!
    sleep 3 # start-up and the menu
    kill -0 "$pid" 2>/dev/null || fail "the game did not start" "$work/ours.txt"
    window=$(xdotool search --class Ruskala | head -1)
    [ -n "$window" ] || fail "no game window" "$work/ours.txt"
    xdotool windowfocus "$window"
    sleep 0.3
    xdotool keydown F1
    sleep 0.3
    xdotool keyup F1
    sleep 3 # the opening flight and the first serve
    measure
    # The rate over the last five seconds of the measured stretch.
    fps=$(sed -n 's/^kalvoro: \([0-9.]*\) frames a second presented$/\1/p' "$work/ours.txt" | tail -1)
    stop
}

peerTurn() {
    (cd "$work" && HOME="$work/home" exec "$peer" >"$work/peer.txt" 2>&1) &
    pid=$!
    sleep 4 # start-up and the menu
    findWindow || fail "the peer game showed no window" "$work/peer.txt"
    # Its menu's START, clicked where an 800 x 600 window shows it.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" $((490 * WIDTH / 800)) $((390 * HEIGHT / 600))
    sleep 0.3
    xdotool mousedown 1
    sleep 0.15
    xdotool mouseup 1
    sleep 3
    measure
    stop
}

median() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ours=()
peers=()
rates=()
for run in $(seq "$runs"); do
    oursTurn
    ours+=("$cpu")
    rates+=("$fps")
    peerTurn
    peers+=("$cpu")
    echo "$size run $run: ours ${ours[-1]}% at about ${rates[-1]} frames/s, peer ${peers[-1]}%"
done
oursMedian=$(median "${ours[@]}")
peerMedian=$(median "${peers[@]}")
goal=0.6
[ "$size" = 800x600 ] || goal=0.8
ratio=$(awk -v a="$oursMedian" -v b="$peerMedian" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "within" : "OVER" }')
echo "$size: ours median ${oursMedian}% (${ours[*]}), $(median "${rates[@]}") frames/s;" \
    "peer median ${peerMedian}% (${peers[*]})"
echo "$size: ratio ${ratio}; goal at most ${goal}: $verdict"
