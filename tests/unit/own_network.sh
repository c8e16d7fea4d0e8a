#!/usr/bin/env bash
# Runs a test program in a network namespace of its own with only its
# loopback device up, where one can be made (as root, or in a user namespace
# of its own): a test that must use the game's fixed port then never meets
# another run of the tests on the same machine. Elsewhere the program runs
# as it is.
#
#   tests/unit/own_network.sh PROGRAM [ARGUMENTS]
for how in "--net" "--net --map-root-user"; do
    # shellcheck disable=SC2086 # $how is two options or one
    if unshare $how true 2>/dev/null; then
        exec unshare $how sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
    fi
done
exec "$@"
