#!/usr/bin/env bash
# Starts the game many times without a session bus and checks that every
# start reaches its menu: the start-up must never hang (a helper process that
# SDL forks while another thread of ours holds an allocator lock could).
#
#   tests/sanitizer/starts.sh [program] [starts] [at once]
#
# Default: build-asan/kalvoro (the sanitizer build, where the hang showed),
# 200 starts, 4 at a time (a busy machine). Each start has 60 seconds to show
# its first menu frame and is then ended; one that does not is a hang, and
# the script fails. Runs under xvfb-run when there is no display.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$(realpath "${1:-$root/build-asan/kalvoro}")
starts=${2:-200}
together=${3:-4}

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$0" "$program" "$starts" "$together"
fi
unset DBUS_SESSION_BUS_ADDRESS
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export KALVORO_NO_MESSAGE_BOX=1 KALVORO_REPORT_STARTUP=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} # ended by a signal anyway

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A home of its own: the starts write the renderer's trial record, and
# nothing of the player's may change.
mkdir -p "$work/home"
export HOME=$work/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
cp -r "$root/data" "$work/"
cp "$root/serves.bri" "$work/"
printf '40\n0.5\n' > "$work/cpu.cfg" # no measuring run

# One start in its own folder (they share the data); prints "ok" or "hang".
start() {
    local folder=$work/run-$1 pid
    mkdir -p "$folder"
    ln -s "$work/data" "$folder/data"
    cp "$work/serves.bri" "$work/cpu.cfg" "$folder/"
    cd "$folder" || return 1
    "$program" 2>errors.txt &
    pid=$!
    for _ in $(seq 600); do
        if grep -q '^kalvoro: first menu frame presented' errors.txt 2>/dev/null; then
            kill -KILL "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            echo ok
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "hang (or failure) in start $1:"
    cat errors.txt
    return 1
}

hangs=0
results=$work/results.txt
for ((first = 1; first <= starts; first += together)); do
    for ((i = first; i < first + together && i <= starts; ++i)); do
        start "$i" >>"$results" &
    done
    wait
done
ok=$(grep -c '^ok$' "$results")
hangs=$((starts - ok))
grep -v '^ok$' "$results" | head -40
echo "starts without a session bus: $ok of $starts reached the menu, $hangs did not"
[ "$hangs" -eq 0 ]
