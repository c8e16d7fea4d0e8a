#pragma once
// The runner's part that keeps a run's speed measurement: when a frame's
// events say the measurement has ended, and the measurement is this run's
// (not a replayed or network match's), "cpu.cfg" is written on the writer's
// thread, as the game's runner does after each step.
#include "game/game.h"
#include "replay/match_files.h"

inline void keepMeasuredCalibration(const Game& match, CalibrationWriter& writer)
{
    for (const GameEvent& event : match.events) {
        if (event.kind == GameEvent::Calibrated && match.writesCalibration) {
            writer.write("cpu.cfg", event.frames, event.speedFactor);
        }
    }
}
