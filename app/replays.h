#pragma once
// Replays in the game: every match played is recorded into "replays/" in the
// working folder (replays/last.kvr and the newest dated files), a replay is
// watched on screen (--replay FILE) or checked without a window as fast as
// it can run (--replay FILE --verify).
#include <cstdint>
#include <string>

#include "replay/replay.h"

class Game;
class Keyboard;
class Scene;

// The recording of the match being played: begun right before the match
// starts, each frame recorded around its step, finished when the match loop
// leaves. A folder that cannot be written only turns recording off.
class MatchRecording {
public:
    void begin(const Game& game, int mode, uint32_t seed);
    void beforeFrame(const Game& game, int elapsedMs, const Keyboard& keyboard)
    {
        recorder.beforeFrame(game, elapsedMs, snapshotKeys(keyboard));
    }
    void beforeFrame(const Game& game, int elapsedMs, uint16_t keys)
    {
        recorder.beforeFrame(game, elapsedMs, keys);
    }
    void afterFrame(const Game& game) { recorder.afterFrame(game); }
    // Writes the final state, makes the file replays/last.kvr and drops the
    // oldest dated replays.
    void finish(const Game& game);
    const std::string& file() const { return path; }

private:
    MatchRecorder recorder;
    std::string path;
};

// Replays a recorded match on a headless scene with the game's models, as
// fast as it runs, and compares its state with the recorded checkpoints and
// final hash. Prints what it found; returns 0 when the final state matches,
// 1 otherwise (a mismatch, a file cut short, a file that is no replay).
int verifyReplay(const std::string& path);

// Plays a replay on the screen at the pace it was played, with its sounds.
// P pauses and goes on, Esc (or closing the window) leaves. The last frame
// stays up for a second when the replay reaches its end.
void watchReplay(const Replay& replay, Game& game, Scene& scene, Keyboard& keyboard, bool captions);
