#pragma once
// Replays every recording of a "serves.bri" through the real Game: a match in
// mode 1 with nobody at the keys, at a chosen frame time, in which each
// computer serve is made to use the next recording in turn. Used by the
// replay test and the play-quality tool.
#include <string>
#include <vector>

#include "replay/match_files.h"
#include "tests/support/cpu_files.h"
#include "tests/support/cpu_match.h"

struct ServeReplayResult {
    int recordings = 0;
    std::vector<bool> landedRight; // per recording: came down on the right side
    std::vector<float> startX;     // per recording: where the computer stood at the start
    int landedRightCount() const
    {
        int count = 0;
        for (bool right : landedRight) {
            count += right ? 1 : 0;
        }
        return count;
    }
};

// Runs in the working folder, which must hold the serves file to test; writes
// "cpu.cfg" there for the frame time. frameTenths: 85, 170 or 340 (8.5 ms
// frames alternate 8 and 9 ms).
inline ServeReplayResult replayAllServes(int frameTenths, uint32_t clockStart = 1000)
{
    ServeReplayResult result;
    const double frameMs = frameTenths / 10.0;
    cpuWriteFile("cpu.cfg", formatCalibration(40, frameMs / 34));
    clockDrive(clockStart, 1);
    CpuMatch match;
    Game& g = match.game;
    result.recordings = static_cast<int>(g.serves().size());
    result.landedRight.assign(g.serves().size(), false);
    result.startX.assign(g.serves().size(), 0);

    int next = 0;        // recording for the next computer serve
    int current = -1;    // recording of the serve in play
    bool chosen = false; // this display's serve has its recording
    long frame = 0;
    match.start(1);
    while (next < result.recordings || chosen || current >= 0) {
        if (g.state == GameOver) {
            match.start(1);
        }
        if (g.state == PointDisplay && !chosen && g.pointWinner == 0 && next < result.recordings) {
            g.serveIndex = next++;
            chosen = true;
        }
        const int elapsed = frameTenths == 85 ? 8 + static_cast<int>(frame & 1) : frameTenths / 10;
        const MatchState before = g.state;
        match.frame(elapsed);
        ++frame;
        if (before == PointDisplay && g.state == Serving && chosen) {
            current = g.serveIndex;
            result.startX[static_cast<size_t>(current)] = g.players[0].x;
            chosen = false;
        }
        if (current >= 0 && (g.state == PointScored || g.state == PointDisplay || g.state == GameOver)) {
            result.landedRight[static_cast<size_t>(current)] = g.pointWinner == 0 && g.ball.x > 0;
            current = -1;
        }
        if (frame > 2000000) {
            break; // a match that never ends; the caller sees missing results
        }
    }
    clockRelease();
    return result;
}
