#!/usr/bin/env bash
# The renderer trial's choice of drawing threads over many starts, run on
# demand: for each screen size (one Xvfb each) the game is started
# KALVORO_STARTS times (10 by default), each with a cache folder of its own
# (no record: every start draws the trial), and its reported trial layer,
# spread and drawing threads are printed, with how many starts chose each
# number of threads. KALVORO_LOAD=N keeps N busy loops running meanwhile (a
# loaded machine); KALVORO_CORES pins the game, its X server and the loops
# (taskset).
#
#   bench/trial_starts.sh [program]          (default build/kalvoro)
#   KALVORO_LOAD=12 KALVORO_SIZES="800x600 1920x1080" bench/trial_starts.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
starts=${KALVORO_STARTS:-10}
sizes=${KALVORO_SIZES:-"800x600 1024x768"}
load=${KALVORO_LOAD:-0}
pin=()
[ -n "${KALVORO_CORES:-}" ] && pin=(taskset -c "$KALVORO_CORES")

if [ "${1:-}" != --screen ]; then
    program=$(realpath "${1:-$root/build/kalvoro}")
    loaders=()
    for _ in $(seq "$load"); do
        "${pin[@]}" bash -c 'while :; do :; done' &
        loaders+=($!)
    done
    trap '[ ${#loaders[@]} -gt 0 ] && kill "${loaders[@]}" 2>/dev/null' EXIT
    for size in $sizes; do
        "${pin[@]}" xvfb-run -a -s "-screen 0 ${size}x24" "$0" --screen "$program" "$size"
    done
    exit 0
fi
program=$2
size=$3
unset LP_NUM_THREADS
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export KALVORO_NO_MESSAGE_BOX=1 KALVORO_REPORT_FRAMES=1
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$root/data" "$work/"
[ -f "$root/serves.bri" ] && cp "$root/serves.bri" "$work/"
printf '40\n0.5\n' > "$work/cpu.cfg"
export HOME=$work/home
export XDG_CONFIG_HOME=$work/config
unset XDG_DATA_HOME XDG_STATE_HOME
cd "$work"
chosen=()
for run in $(seq "$starts"); do
    export XDG_CACHE_HOME=$work/cache-$run
    "${pin[@]}" "$program" 2>"$work/err-$run.txt" &
    pid=$!
    line=
    for _ in $(seq 200); do
        line=$(grep '^kalvoro: trial layer' "$work/err-$run.txt" || true)
        [ -n "$line" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    [ -n "$line" ] || { echo "start $run: no trial reported" >&2; cat "$work/err-$run.txt" >&2; exit 1; }
    kept=no
    [ -f "$XDG_CACHE_HOME/kalvoro/renderer-trial" ] && kept=yes
    echo "$size start $run: ${line#kalvoro: }; record kept: $kept"
    chosen+=("$(sed -n 's/.*, \([0-9]*\) drawing threads$/\1/p' <<<"$line")")
done
echo "$size: threads chosen $(printf '%s\n' "${chosen[@]}" | sort | uniq -c | awk '{ printf "%s%d x %s", s, $1, $2; s = ", " }')" \
    "in $starts starts"
