// The match's small helpers: its own random numbers and signs.
//
// The random numbers come from a 15-bit linear congruential generator of our
// own rather than the C library's rand, so that a seeded match plays the same
// on every platform and every build. Its state is part of the match's value.
#include "game/game.h"

int MatchRandom::raw15()
{
    state = state * 214013u + 2531011u; // wraps modulo 2^32
    return static_cast<int>((state >> 16) & 0x7FFFu);
}

// floor(r * n / 32768): 0 .. n - 1 for n >= 1, and 0 for n = 0 (a draw is
// still taken, so the sequence does not depend on n).
int MatchRandom::below(int n)
{
    int64_t r = raw15();
    return static_cast<int>(r * n / 32768);
}

double MatchRandom::sign(double x) { return below(2) == 0 ? -x : x; }

// +1 above zero, -1 below, and 0 for zero (and for NaN): a ball exactly on the
// net plane or on an edge's centre has no side.
int signOf(double x)
{
    if (x > 0) {
        return 1;
    }
    if (x < 0) {
        return -1;
    }
    return 0;
}
