// The match's small helpers: its own random numbers, signs and the busy wait.
//
// The random numbers come from a 15-bit linear congruential generator of our
// own rather than the C library's rand, so that a seeded match plays the same
// on every platform and every build.
#include "game/game.h"

#include "platform/clock.h"

namespace {
uint32_t randomState = 1; // advanced by every draw; set by randomSeed
} // namespace

void randomSeed(uint32_t seed) { randomState = seed; }

uint32_t randomStateNow() { return randomState; }

int randomRaw15()
{
    randomState = randomState * 214013u + 2531011u; // wraps modulo 2^32
    return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

// floor(r * n / 32768): 0 .. n - 1 for n >= 1, and 0 for n = 0 (a draw is
// still taken, so the sequence does not depend on n).
int randomBelow(int n)
{
    int64_t r = randomRaw15();
    return static_cast<int>(r * n / 32768);
}

double randomSign(double x) { return randomBelow(2) == 0 ? -x : x; }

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

// A busy wait on the game clock: no messages, no drawing, no keyboard.
void waitMilliseconds(unsigned ms)
{
    // Nothing else happens meanwhile (no messages, no drawing, no keys), but the
    // wait gives the processor away between readings instead of spinning, and
    // on a driven test clock each nap moves the clock on.
    uint32_t start = timeGetTime();
    while (timeGetTime() - start < ms) {
        sleepMilliseconds(1);
    }
}
