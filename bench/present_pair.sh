#!/usr/bin/env bash
# Two builds of present_bench's match frame in paired, alternating turns on
# the software renderer: for a change to the drawing code, the build before
# it against the build with it. Each turn runs matchFrames (300 frames paced
# at 60 a second) and prints the process's share of a core; the order turns
# round by round. Pinned to KALVORO_CORES (11-14 by default) with its Xvfb.
#
#   bench/present_pair.sh before/present_bench after/present_bench [rounds, 10]
set -euo pipefail
if [ "${1:-}" != --screen ]; then
    [ $# -ge 2 ] || { echo "usage: $0 before/present_bench after/present_bench [rounds]" >&2; exit 1; }
    cores=${KALVORO_CORES-11-14}
    pin=()
    [ -n "$cores" ] && pin=(taskset -c "$cores")
    exec "${pin[@]}" xvfb-run -a -s "-screen 0 800x600x24" "$0" --screen "$(realpath "$1")" "$(realpath "$2")" "${3:-10}"
fi
before=$2
after=$3
rounds=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CACHE_HOME=$work/.cache XDG_CONFIG_HOME=$work/.config
export LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy
share() {
    "$1" --benchmark_filter=matchFrames 2>/dev/null |
        awk '/^matchFrames/ { for (k = 1; k <= NF; k++) if ($k ~ /^core_share=/) { sub("core_share=", "", $k); print $k } }'
}
order=(before after)
: > "$work/turns"
for round in $(seq "$rounds"); do
    line="round $round:"
    for name in "${order[@]}"; do
        value=$(share "${!name}")
        echo "$name $value" >> "$work/turns"
        line+=" $name $value;"
    done
    echo "$line"
    order=("${order[1]}" "${order[0]}")
done
for name in before after; do
    awk -v n="$name" '$1 == n { print $2 }' "$work/turns" | sort -g |
        awk -v n="$name" '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s: median %.3f of a core (%s to %s)\n", n, m, v[1], v[NR] }'
done
