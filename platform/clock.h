#pragma once
// The game's millisecond clock: unsigned 32-bit milliseconds that wrap after
// about 49.7 days, like the system timer the game was designed around.
//
// Tests can take the clock over ("drive" it): readings then come from a
// counter that only moves when the test moves it, or by autoStep on every
// reading, so that busy waits on the clock still finish.
#include <cstdint>

uint32_t timeGetTime();

// Gives the processor away for about ms milliseconds. On a driven clock it
// advances the clock by ms instead of sleeping.
void sleepMilliseconds(uint32_t ms);

void clockDrive(uint32_t startMs, uint32_t autoStep = 0);
void clockSet(uint32_t ms);
void clockAdvance(uint32_t ms);
void clockRelease(); // back to the real clock
bool clockDriven();
