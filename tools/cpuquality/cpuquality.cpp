// cpuquality: how well the computer plays when nobody is at the keys.
//
// Plays headless matches in mode 1 (the computer on the left, a human on the
// right who never presses a key), each with its own random seed, at a chosen
// frame time, with the recordings of "serves.bri" in the working folder
// resampled to it. Reports the share of its own serves on which the computer
// scores, and whether every match ended at 15 points.
//
// Usage: cpuquality [matches] [frame time in tenths of ms: 85, 170, 340]
// Exit code 0 when the share is at least 80% and every match ended at 15.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/cpu_match.h"

namespace {

struct MatchReport {
    bool ended = false; // reached 15 points
    int leftScore = 0, rightScore = 0;
    int computerServes = 0, computerServesWon = 0;
    int replayedServes = 0;
    long frames = 0;
};

MatchReport playMatch(uint32_t seedClock, int frameTenths)
{
    MatchReport report;
    clockDrive(seedClock, 1); // startMatch seeds the match from the clock
    CpuMatch match;
    Game& g = match.game;
    // The frame time is known: no measurement and no "cpu.cfg" written.
    g.calibrated = true;
    g.speedFactor = frameTenths / 340.0;
    g.loadServes();

    match.start(1);
    bool serveOpen = false; // a computer serve whose rally is not decided yet
    bool replayed = false;
    const long frameLimit = 2000000; // far beyond any finished match
    while (g.state != GameOver && report.frames < frameLimit) {
        const MatchState before = g.state;
        const int elapsed = frameTenths == 85 ? 8 + static_cast<int>(report.frames & 1) : frameTenths / 10;
        match.frame(elapsed);
        ++report.frames;
        if (before == PointDisplay && g.state == Serving && g.pointWinner == 0) {
            serveOpen = true;
            replayed = false;
            ++report.computerServes;
        }
        replayed = replayed || (serveOpen && g.replaying);
        if (serveOpen && g.state != Serving && g.state != Rally) {
            serveOpen = false;
            report.computerServesWon += g.pointWinner == 0 ? 1 : 0;
            report.replayedServes += replayed ? 1 : 0;
        }
    }
    report.leftScore = g.players[0].score;
    report.rightScore = g.players[1].score;
    report.ended = g.state == GameOver && (report.leftScore == 15 || report.rightScore == 15);
    clockRelease();
    return report;
}

} // namespace

int main(int argc, char** argv)
{
    const int matches = argc > 1 ? std::atoi(argv[1]) : 50;
    const int frameTenths = argc > 2 ? std::atoi(argv[2]) : 170;
    if (matches < 1 || (frameTenths != 85 && frameTenths % 10 != 0) || frameTenths <= 0) {
        std::fprintf(stderr, "usage: cpuquality [matches] [frame time in tenths of ms: 85, 170, 340]\n");
        return 2;
    }
    int serves = 0, servesWon = 0, replayed = 0, ended = 0, computerWins = 0;
    for (int m = 0; m < matches; ++m) {
        const uint32_t seedClock = 100000u + 7919u * static_cast<uint32_t>(m);
        const MatchReport r = playMatch(seedClock, frameTenths);
        serves += r.computerServes;
        servesWon += r.computerServesWon;
        replayed += r.replayedServes;
        ended += r.ended ? 1 : 0;
        computerWins += r.leftScore == 15 ? 1 : 0;
        std::printf("match %2d: %2d : %2d  %s  computer serves %2d, scored on %2d (%d replayed)  %ld frames\n",
                    m + 1, r.leftScore, r.rightScore, r.ended ? "ended" : "STALLED", r.computerServes,
                    r.computerServesWon, r.replayedServes, r.frames);
    }
    const double share = serves > 0 ? 100.0 * servesWon / serves : 0;
    std::printf("\n%d matches at %.1f ms frames: the computer scored on %d of its %d serves (%.1f%%), "
                "%d of them replayed; %d of %d matches ended at 15 (computer won %d)\n",
                matches, frameTenths / 10.0, servesWon, serves, share, replayed, ended, matches, computerWins);
    return share >= 80 && ended == matches ? 0 : 1;
}
