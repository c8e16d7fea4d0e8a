#!/usr/bin/env bash
# Start-up against a bare SDL GL window, on Mesa's software renderer under
# Xvfb, run on demand. KALVORO_STARTS rounds (10 by default), taking turns:
# the game (to its window mapped, and to its first menu frame presented, as
# KALVORO_REPORT_STARTUP reports it) and bench/floor_quad, whose window is a
# bare SDL GL window (SDL's video, the window and its GL context, shown as
# made). The time a window is mapped is the X server's MapNotify, seen by a
# small watcher on the root window. The X server, the script and the
# programs run pinned to KALVORO_CORES (11-14 by default; "" for none);
# every start has a home and XDG folders of the run's own, kept from start
# to start as a player's are (Mesa's shader cache stays the user's).
# Prints every round, the medians and spreads, the ratio of the mapped
# medians (goal at most 1.15) and how many first menu frames came within
# 250 ms (goal: all).
#
#   bench/startup.sh [program] [floor]  (default build/kalvoro build/floor_quad)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
starts=${KALVORO_STARTS:-10}
size=${KALVORO_SIZE:-1024x768}
cores=${KALVORO_CORES-11-14}

if [ "${1:-}" != --screen ]; then
    program=$(realpath "${1:-$root/build/kalvoro}")
    floor=$(realpath "${2:-$root/build/floor_quad}")
    pin=()
    [ -n "$cores" ] && pin=(taskset -c "$cores")
    exec "${pin[@]}" xvfb-run -a -s "-screen 0 ${size}x24" "$0" --screen "$program" "$floor"
fi
program=$2
floor=$3
unset LP_NUM_THREADS
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export KALVORO_NO_MESSAGE_BOX=1 KALVORO_REPORT_STARTUP=1

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$root/data" "$work/"
[ -f "$root/serves.bri" ] && cp "$root/serves.bri" "$work/"
printf '40\n0.5\n' > "$work/cpu.cfg" # a calibrated machine: no measuring run
export MESA_SHADER_CACHE_DIR=${MESA_SHADER_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/mesa_shader_cache}
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
unset XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

# Prints "ready", then the wall-clock time (ns) of the first window mapped
# on the root window, and ends.
cat > "$work/mapped.c" <<'CODE'
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>
int main(void)
{
    Display* d = XOpenDisplay(0);
    if (!d) return 1;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) {
            struct timespec t;
            clock_gettime(CLOCK_REALTIME, &t);
            printf("%lld\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
            return 0;
        }
    }
}
CODE
cc -O2 -o "$work/mapped" "$work/mapped.c" -lX11

nowNs() { date +%s%N; }
# Starts a program ($@) and puts the ms from its start to its window mapped
# in $mappedMs, and to its first menu frame in $menuMs (the game only).
timedStart() {
    local watcher=$work/watch.txt errors=$work/errors.txt start mapped shown=
    rm -f "$watcher" "$errors"
    "$work/mapped" >"$watcher" &
    local watcherPid=$!
    for _ in $(seq 200); do grep -q ready "$watcher" 2>/dev/null && break; sleep 0.01; done
    start=$(nowNs)
    (cd "$work" && exec "$@" 2>"$errors") &
    pid=$!
    for _ in $(seq 400); do
        [ "$(wc -l <"$watcher")" -ge 2 ] && [ "$1" != "$program" ] && break
        shown=$(sed -n 's/^kalvoro: first menu frame presented at \([0-9]*\) ns$/\1/p' "$errors" 2>/dev/null)
        [ -n "$shown" ] && break
        sleep 0.025
    done
    for _ in $(seq 200); do [ "$(wc -l <"$watcher")" -ge 2 ] && break; sleep 0.01; done
    mapped=$(sed -n 2p "$watcher")
    kill -9 "$pid" "$watcherPid" 2>/dev/null || true
    wait "$pid" "$watcherPid" 2>/dev/null || true
    pid=
    [ -n "$mapped" ] || { echo "no window mapped: $*" >&2; cat "$errors" >&2; exit 1; }
    mappedMs=$(((mapped - start) / 1000000))
    menuMs=
    [ -n "$shown" ] && menuMs=$(((shown - start) / 1000000))
    return 0
}

median() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

timedStart "$program" # the first start ever may build shader programs; not counted
oursMapped=()
oursMenu=()
bareMapped=()
for run in $(seq "$starts"); do
    timedStart "$program"
    [ -n "$menuMs" ] || { echo "run $run: no first menu frame reported" >&2; exit 1; }
    oursMapped+=("$mappedMs")
    oursMenu+=("$menuMs")
    timedStart "$floor"
    bareMapped+=("$mappedMs")
    echo "run $run: game mapped at ${oursMapped[-1]} ms, first menu frame ${oursMenu[-1]} ms; bare window mapped at ${bareMapped[-1]} ms"
done
om=$(median "${oursMapped[@]}")
bm=$(median "${bareMapped[@]}")
within=$(printf '%s\n' "${oursMenu[@]}" | awk '$1 <= 250 { n++ } END { print n + 0 }')
echo "game mapped: median ${om} ms ($(spread "${oursMapped[@]}")); bare SDL GL window: median ${bm} ms ($(spread "${bareMapped[@]}"))"
echo "mapped ratio $(awk -v a="$om" -v b="$bm" 'BEGIN { printf "%.2f", a / b }') (goal at most 1.15)"
echo "first menu frame: median $(median "${oursMenu[@]}") ms ($(spread "${oursMenu[@]}")); ${within} of ${starts} within 250 ms"
