#!/usr/bin/env bash
# Prints why each test of the last ctest run in a build folder was skipped,
# from the reasons the tests gave (GTEST_SKIP() << reason); prints nothing
# when none was.
#
#   tests/skip_reasons.sh BUILD
set -euo pipefail
log=${1:?usage: $0 BUILD}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; next }
    / Skipped$/ && name != "" { reason = 1; next }
    /^\[  SKIPPED \] / { reason = 0; next }
    reason && NF > 0 { lines[++count] = name ": " $0 }
    END {
        if (count == 0) exit
        print "Skipped, and why:"
        for (i = 1; i <= count; i++) print "  " lines[i]
    }
' "$log"
