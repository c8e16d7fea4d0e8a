#!/usr/bin/env bash
# A match's CPU against a peer game's and against the software renderer's
# floor, on Mesa's software renderer under Xvfb, run on demand. The peer is
# Debian's Blobby Volley 2 (package blobby), the 2D ball game a player
# without a 3D driver would most likely pick instead; it is only a measuring
# stick, installed here when it is missing and nowhere else. The floor is
# bench/floor_quad (one full-screen bilinear mipmapped quad a frame on one
# drawing thread, 60 frames a second).
#
# For each screen size (800 x 600 and 1024 x 768, one Xvfb each) the three
# take turns, KALVORO_RUNS rounds (5 by default), the order turning round by
# round: our match against the computer (F1, nobody at the keys, no
# LP_NUM_THREADS), the peer's match (its START, nobody at the keys) and the
# floor. The X server, the script and every program run pinned to the same
# cores (KALVORO_CORES, 11-14 by default; "" for none). Each turn measures the
# process's CPU time (all threads, user and system) from /proc and the frames
# it presented (a preloaded counter of SDL_GL_SwapWindow and
# SDL_RenderPresent) over KALVORO_MEASURE_SECONDS (10 by default) after the
# match has settled. Every program gets a home and XDG folders of its own.
# It prints every turn, each program's median and spread (lowest to highest)
# of CPU, frames a second and CPU per frame, and the ratios of the medians:
# ours per frame over the peer's (goal at most 0.6 at 800 x 600), ours over
# the peer's (at most 0.7 at 1024 x 768), ours over the floor (at most 1.2 at
# 800 x 600 and 1.3 at 1024 x 768).
#
#   bench/peer_cpu.sh [program] [floor]  (default build/kalvoro build/floor_quad)
#   KALVORO_RUNS=7 KALVORO_MEASURE_SECONDS=10 KALVORO_SIZES=800x600 bench/peer_cpu.sh
#
# With KALVORO_AGAINST=another-build the peer's turns run that build of the
# game instead, in the same way as ours: two builds in paired, alternating
# turns ("peer" in the output is then the other build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${KALVORO_RUNS:-5}
measureSeconds=${KALVORO_MEASURE_SECONDS:-10}
sizes=${KALVORO_SIZES:-"800x600 1024x768"}
cores=${KALVORO_CORES-11-14}
peer=/usr/games/blobby

# One screen's turns, inside its own Xvfb: peer_cpu.sh --screen program floor size.
if [ "${1:-}" != --screen ]; then
    program=$(realpath "${1:-$root/build/kalvoro}")
    floor=$(realpath "${2:-$root/build/floor_quad}")
    [ -x "$floor" ] || { echo "no floor program at $floor (build the benchmarks)" >&2; exit 1; }
    [ -z "${KALVORO_AGAINST:-}" ] || KALVORO_AGAINST=$(realpath "$KALVORO_AGAINST")
    export KALVORO_AGAINST
    if [ -z "${KALVORO_AGAINST:-}" ] && [ ! -x "$peer" ]; then
        echo "installing the peer game (Debian package blobby) for the comparison"
        apt-get install -y blobby >/dev/null || { echo "can't install blobby" >&2; exit 1; }
    fi
    pin=()
    [ -n "$cores" ] && pin=(taskset -c "$cores")
    for size in $sizes; do
        "${pin[@]}" xvfb-run -a -s "-screen 0 ${size}x24" "$0" --screen "$program" "$floor" "$size"
    done
    exit 0
fi
program=$2
floor=$3
size=$4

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
mkdir "$work/ours"
cp -r "$root/data" "$work/ours/"
[ -f "$root/serves.bri" ] && cp "$root/serves.bri" "$work/ours/"
printf '40\n0.5\n' > "$work/ours/cpu.cfg" # a calibrated machine: no measuring run
userCache=${XDG_CACHE_HOME:-$HOME/.cache}
# Folders of their own: nothing of the player's is read or written (the
# game's settings, its renderer trial record, the peer's configuration).
export HOME=$work/home
export XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
unset XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# Mesa's shader cache stays the user's, as for a player's later starts.
export MESA_SHADER_CACHE_DIR=${MESA_SHADER_CACHE_DIR:-$userCache/mesa_shader_cache}

# The frame counter every program is started with: a count of presented
# frames in a file, read before and after the measured stretch.
cat > "$work/frames.c" <<'CODE'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
static volatile uint64_t* counter;
__attribute__((constructor)) static void openCounter(void)
{
    const char* path = getenv("KALVORO_FRAME_COUNTER");
    int fd = path ? open(path, O_RDWR | O_CREAT, 0600) : -1;
    if (fd < 0 || ftruncate(fd, 8) != 0) return;
    void* map = mmap(0, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map != MAP_FAILED) counter = map;
}
static void counted(void) { if (counter) __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED); }
void SDL_GL_SwapWindow(void* window)
{
    static void (*real)(void*);
    if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    real(window);
    counted();
}
void SDL_RenderPresent(void* renderer)
{
    static void (*real)(void*);
    if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    real(renderer);
    counted();
}
CODE
cc -O2 -shared -fPIC -o "$work/frames.so" "$work/frames.c" -ldl
counterFile=$work/frames.count

fail() {
    echo "$1" >&2
    [ -f "${2:-}" ] && cat "$2" >&2
    exit 1
}
cpuTicks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
nowNs() { date +%s%N; }

frameCount() { od -An -t u8 -N8 "$counterFile" 2>/dev/null | tr -d ' ' || echo 0; }

# Puts the CPU share of $pid over the measured stretch in $cpu (percent of
# one core), its frames a second in $fps and its CPU per frame in $perFrame
# (milliseconds).
measure() {
    local before after t0 t1 f0 f1
    before=$(cpuTicks "$pid")
    f0=$(frameCount)
    t0=$(nowNs)
    sleep "$measureSeconds"
    after=$(cpuTicks "$pid")
    f1=$(frameCount)
    t1=$(nowNs)
    cpu=$(awk -v t="$((after - before))" -v hz="$hz" -v ns="$((t1 - t0))" \
        'BEGIN { printf "%.1f", 100 * t / hz / (ns / 1e9) }')
    fps=$(awk -v f="$((f1 - f0))" -v ns="$((t1 - t0))" 'BEGIN { printf "%.1f", f / (ns / 1e9) }')
    perFrame=$(awk -v c="$cpu" -v f="$fps" 'BEGIN { printf "%.2f", (f > 0) ? 10 * c / f : 0 }')
}

# Starts a program with the frame counter, its standard error in $2.
launch() {
    local folder=$1 errors=$2
    shift 2
    rm -f "$counterFile"
    (cd "$folder" && KALVORO_FRAME_COUNTER=$counterFile LD_PRELOAD=$work/frames.so exec "$@" >"$errors" 2>&1) &
    pid=$!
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
    launch "$work/ours" "$work/ours.txt" "${1:-$program}"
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
    stop
}

peerTurn() {
    if [ -n "${KALVORO_AGAINST:-}" ]; then
        oursTurn "$KALVORO_AGAINST"
        return
    fi
    launch "$work" "$work/peer.txt" "$peer"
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

floorTurn() {
    launch "$work" "$work/floor.txt" env LP_NUM_THREADS=1 "$floor"
    sleep 3
    kill -0 "$pid" 2>/dev/null || fail "the floor program did not start" "$work/floor.txt"
    measure
    stop
}

median() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
summary() { # name, then the turns' figures: "cpu fps perFrame" each
    local name=$1
    shift
    local cpus=() rates=() frames=()
    for turn in "$@"; do
        read -r c f p <<<"$turn"
        cpus+=("$c")
        rates+=("$f")
        frames+=("$p")
    done
    echo "$size $name: CPU median $(median "${cpus[@]}")% ($(spread "${cpus[@]}")), $(median "${rates[@]}") frames/s" \
        "($(spread "${rates[@]}")), $(median "${frames[@]}") ms CPU a frame ($(spread "${frames[@]}"))" >&2
    medianCpu=$(median "${cpus[@]}")
    medianFrame=$(median "${frames[@]}")
}

order=(ours peer floor)
results=()
for run in $(seq "$runs"); do
    line="$size run $run:"
    for name in "${order[@]}"; do
        "${name}Turn"
        results+=("$name $cpu $fps $perFrame")
        line+=" $name ${cpu}% ${fps} frames/s ${perFrame} ms/frame;"
    done
    echo "$line"
    order=("${order[@]:1}" "${order[0]}") # the next round starts with the next one
done
figures() { for r in "${results[@]}"; do read -r n c f p <<<"$r"; [ "$n" = "$1" ] && echo "$c $f $p"; done; }
mapfile -t o < <(figures ours)
mapfile -t pe < <(figures peer)
mapfile -t fl < <(figures floor)
summary ours "${o[@]}" 2>&1
oursCpu=$medianCpu oursFrame=$medianFrame
summary peer "${pe[@]}" 2>&1
peerCpu=$medianCpu peerFrame=$medianFrame
summary floor "${fl[@]}" 2>&1
floorCpu=$medianCpu
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "within" : "OVER" }'; }
perFrameRatio=$(ratio "$oursFrame" "$peerFrame")
cpuRatio=$(ratio "$oursCpu" "$peerCpu")
floorRatio=$(ratio "$oursCpu" "$floorCpu")
floorGoal=1.2
[ "$size" = 800x600 ] || floorGoal=1.3
if [ "$size" = 800x600 ]; then
    echo "$size: ours over the peer per frame ${perFrameRatio} (goal at most 0.6: $(verdict "$perFrameRatio" 0.6)), in CPU ${cpuRatio}"
else
    echo "$size: ours over the peer in CPU ${cpuRatio} (goal at most 0.7: $(verdict "$cpuRatio" 0.7)), per frame ${perFrameRatio}"
fi
echo "$size: ours over the floor ${floorRatio} (goal at most ${floorGoal}: $(verdict "$floorRatio" "$floorGoal"))"
