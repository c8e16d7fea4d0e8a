/*
 * Tells the time in milliseconds and sleeps, either by the steady clock or, once driven, by a
 * counter that moves only through the calls here.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace {
bool driven = false;
uint32_t drivenNow = 0;
uint32_t drivenStep = 0;
const auto processStart = std::chrono::steady_clock::now();
} // namespace

uint32_t timeGetTime()
{
    if (driven) {
        uint32_t now = drivenNow;
        // Each reading moves the time on: after clockDrive(1000, 16) the calls return 1000, 1016,
        // 1032.
        drivenNow += drivenStep;
        return now;
    }
    auto sinceStart = std::chrono::steady_clock::now() - processStart;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
    // Start the count away from zero, as a system that has been up a while would.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) + 100000u);
}

void sleepMilliseconds(uint32_t ms)
{
    if (driven) {
        // Returns at once; the whole wait passes in driven time.
        drivenNow += ms;
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void clockDrive(uint32_t startMs, uint32_t autoStep)
{
    driven = true;
    drivenNow = startMs;
    drivenStep = autoStep;
}

void clockSet(uint32_t ms) { drivenNow = ms; }
void clockAdvance(uint32_t ms) { drivenNow += ms; }
// Readings go back to real time, which may be lower than the last driven one.
void clockRelease() { driven = false; }
bool clockDriven() { return driven; }
