#pragma once
// The input stream of a match, and the replay files made of it.
//
// A match is a pure function of its start values and, frame by frame, of the
// elapsed milliseconds and the keys of both sides: the match reads nothing
// else (its random numbers come from the seed, the clock only during the
// speed measurement of an uncalibrated first run, which the stream carries as
// clock readings). So a recorded stream played into a fresh Game gives the
// same match to the last bit, which the state hash proves.
//
// The replay file ("*.kvr") is little-endian binary:
//   "KVRP" magic, u16 format version, the game's version (u8 length + text),
//   the start values (in version 2 followed by one byte, the computer's
//   level; version 1, which every match against the Normal computer and
//   every two-player match still writes, has none and means Normal), then a
//   stream of tagged items:
//     frame:      one frame's elapsed ms and keys
//     clock:      the clock reading the next frame's speed measurement made
//     checkpoint: the state hash after a frame (about once a second)
//     end:        the final state hash and frame count
//   A file cut short (a crash, a kill) reads up to its last whole item.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/game.h"
#include "replay/match_files.h"

// ---- the start values ----

// Everything a match reads from outside at its start, or carries over from
// the match before it.
struct MatchStart {
    int32_t mode = 1;
    uint32_t seed = 0;          // the clock reading startMatch seeds the random numbers with
    Player players[2];          // as the previous match left them (or the first run's)
    Ball ball;
    double timeFactor = 0;
    double speedFactor = 0;     // the calibration
    int32_t displayFrames = 40;
    bool calibrated = false;
    bool slowMotion = false;    // slow motion carries over from the last match
    int32_t hitCooldown = 0;
    double predictedLandingX = 0;
    uint32_t measureStart = 0xFFFFFFFFu; // the speed measurement's progress
    uint32_t measureEnd = 0xFFFFFFFFu;
    uint64_t servesHash = 0;    // of the serve recordings as resampled at the start
    uint32_t clockAtStart = 0;  // the clock when the match began
    // The computer's level in mode 1. Not among the bytes below: a replay
    // of version 2 carries it after them; the network plays mode 2 only.
    ComputerLevel level = ComputerLevel::Normal;
};

// The start values as bytes, little-endian, as replay files and network
// matches carry them.
constexpr size_t matchStartBytes = 193;
void writeMatchStart(const MatchStart& start, uint8_t (&bytes)[matchStartBytes]);
// False when a yes-or-no byte is neither 0 nor 1.
bool readMatchStart(const uint8_t (&bytes)[matchStartBytes], MatchStart& start);
// Whether a match can start from the values: a mode of 1 or 2, finite values
// in the court's range, counters a real match reaches. False with the reason.
bool plausibleMatchStart(const MatchStart& start, std::string& reason);

// Reads the start values off a Game about to start a match of the mode with
// the seed and the computer's level (call right before startMatchSeeded;
// level counts in mode 1 only).
MatchStart captureMatchStart(const Game& game, int mode, uint32_t seed,
                             ComputerLevel level = ComputerLevel::Normal);

// Puts the start values into a Game (whose serve recordings are then
// resampled for the recorded calibration) and starts the match. Returns false
// with a reason when the serve recordings here differ from the recorded ones.
bool startRecordedMatch(Game& game, const MatchStart& start, std::string& reason);

// ---- recording ----

// Writes a match to a replay file as it is played: the header at begin, each
// frame's record as it runs, flushed to the file about once a second (so a
// crash loses at most the last second), the final hash at finish. Nothing is
// allocated per frame. A file that cannot be written turns recording off
// (with one warning); the match plays on.
class MatchRecorder {
public:
    MatchRecorder() = default;
    ~MatchRecorder();
    MatchRecorder(const MatchRecorder&) = delete;
    MatchRecorder& operator=(const MatchRecorder&) = delete;

    // Opens path (replacing it) and writes the header and the start values.
    bool begin(const std::string& path, const MatchStart& start);
    // Call around each frameStep: before, with the frame's keys; after, with
    // the game, to learn the F9 toggle and any clock readings.
    void beforeFrame(const Game& game, int elapsedMs, uint16_t keys);
    void afterFrame(const Game& game);
    // Writes the end item with the final hash and closes the file.
    void finish(const Game& game);
    bool recording() const { return file != nullptr; }
    int frames() const { return frameCount; }

private:
    void writeBytes(const void* data, size_t size);
    void writeHashItem(uint8_t kind, uint64_t hash); // a checkpoint or the end
    void flushIfDue();

    FILE* file = nullptr;
    std::string path;
    uint8_t buffer[4096];
    size_t used = 0;
    int frameCount = 0;
    int sinceFlush = 0;
    FrameInput pending;
    bool slowMotionBefore = false;
    uint32_t measureStartBefore = 0;
    uint32_t measureEndBefore = 0;
};

// ---- reading ----

struct ReplayItem {
    enum Kind : uint8_t { Frame = 1, Clock = 2, Checkpoint = 3, End = 4 };
    Kind kind = Frame;
    FrameInput frame;      // Frame
    uint32_t clock = 0;    // Clock: the reading
    uint64_t hash = 0;     // Checkpoint, End
    int32_t frameIndex = 0; // Checkpoint, End: frames run before it
};

struct Replay {
    uint16_t formatVersion = 0;
    std::string gameVersion;
    MatchStart start;
    std::vector<ReplayItem> items;
    bool complete = false; // ends with an End item
    std::string cutShortReason; // why the reading stopped early, if it did
};

constexpr uint16_t replayFormatVersion = 1;
// The version that carries a computer level other than Normal.
constexpr uint16_t replayLevelFormatVersion = 2;

// Reads a replay from memory (of either version). Returns false with a
// message for a file that is not a replay, of another format version, with a
// computer level this game does not know, or broken before its first frame;
// a file cut short later reads as far as it goes (complete false).
bool parseReplay(const uint8_t* data, size_t size, Replay& replay, std::string& error);
// The same for a file (a regular file, of at most maxReplayFileBytes).
bool readReplayFile(const std::string& path, Replay& replay, std::string& error);
constexpr size_t maxReplayFileBytes = 64u * 1024 * 1024;

// ---- playing back ----

// Steps a replayed match, item by item: each frame with its recorded keys
// and length, and the clock the recorded readings give (the start's clock,
// moved on by each frame's length and set by each reading). step() runs the
// next frame and returns false when the stream is over; checkpoints and the
// end hash are compared on the way and the first disagreement is kept in
// mismatch.
class ReplayPlayer {
public:
    ReplayPlayer(const Replay& replay, Game& game);
    bool step();
    int framesRun() const { return frameIndex; }
    const FrameInput& lastFrame() const { return last; }
    bool mismatched() const { return !mismatch.empty(); }
    const std::string& mismatchMessage() const { return mismatch; }
    bool reachedEnd() const { return endSeen; }

private:
    const Replay& replay;
    Game& game;
    uint32_t clock = 0;
    size_t next = 0;
    int frameIndex = 0;
    FrameInput last;
    bool endSeen = false;
    std::string mismatch;
};

// ---- the replay folder ----

// "replays/last.kvr" and the dated copies beside it, the newest 20 kept.
constexpr int keptReplays = 20;
// Where the next match is recorded: replays/<date-time>.kvr (made unique).
// Creates the folder. Returns an empty string when it cannot be made.
std::string nextReplayPath(const std::string& folder = "replays");
// After a match: copies the finished file to folder/last.kvr (atomically)
// and removes the oldest dated replays beyond keptReplays.
void keepReplay(const std::string& finishedPath, const std::string& folder = "replays");
