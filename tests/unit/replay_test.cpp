// The input stream and replay files: a match is a pure function of its start
// values and its frames, so a stream played twice, or saved and replayed,
// ends in the same state; a changed frame does not. Broken files are refused
// or read as far as they go, with a message that says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "replay/replay.h"
#include "tests/support/app_loops.h"
#include "tests/support/match_driver.h"

namespace {

// One recorded frame as the game's runner plays it: the snapshot's keys
// (and F9's press) into the frame, the recorder around its step, the view
// after it.
void recordedFrame(MatchDriver& driver, MatchRecorder& recorder, int elapsedMs)
{
    Game& game = driver.game;
    uint16_t keys = snapshotKeys(driver.keyboard);
    if (driver.keyboard.wasPressed(DIK_F9)) {
        keys |= KeySlowMotion;
    }
    recorder.beforeFrame(game, elapsedMs, keys);
    game.frameStep(FrameInput{elapsedMs, keys}, game.calibrated ? 0 : timeGetTime());
    driver.flush();
    recorder.afterFrame(game);
}

// How a stream's frames are timed.
enum class Timing { Fixed32, Display60, Jittery };

struct StreamCase {
    const char* name;
    int mode;
    bool calibrated; // false: the first run, which measures its speed mid-match
    uint32_t keySeed;
    Timing timing;
    bool idle; // no keys at all
    ComputerLevel level = ComputerLevel::Normal; // of the computer in mode 1
};

// The keys and frame times of a stream, from its own random numbers.
class StreamKeys {
public:
    explicit StreamKeys(const StreamCase& c) : c(c), state(c.keySeed) {}

    int next(Keyboard& keyboard)
    {
        static const int keys[] = {DIK_A, DIK_D, DIK_W, DIK_LEFT, DIK_RIGHT, DIK_UP};
        if (!c.idle) {
            for (int key : keys) {
                if (draw() % 8 == 0) {
                    keyboard.injectKey(key, !keyboard.isDown(key));
                }
            }
            // F9 now and then, held for a few frames: slow motion toggles.
            keyboard.injectKey(DIK_F9, draw() % 400 < 3);
        }
        keyboard.update();
        switch (c.timing) {
        case Timing::Fixed32:
            return 32;
        case Timing::Display60:
            return 16 + static_cast<int>(draw() % 2);
        case Timing::Jittery:
            return draw() % 100 == 0 ? 250 : 5 + static_cast<int>(draw() % 55);
        }
        return 32;
    }

private:
    uint32_t draw()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    StreamCase c;
    uint32_t state;
};

struct Outcome {
    uint64_t hash = 0;
    int frames = 0;
    int score0 = 0, score1 = 0;
    bool slowMotionSeen = false;
    bool measured = false; // the speed measurement finished during the match
};

const char* calibrationOf(const StreamCase& c) { return c.calibrated ? "40\n0.5\n" : nullptr; }

// Plays the stream in a fresh headless game, recording it to path unless empty.
Outcome playStream(const StreamCase& c, const std::string& path)
{
    MatchDriver driver(5000, false, calibrationOf(c)); // a new run of the program
    StreamKeys stream(c);
    const uint32_t seed = 90000 + c.keySeed;
    MatchRecorder recorder;
    if (!path.empty()) {
        EXPECT_TRUE(recorder.begin(path, captureMatchStart(driver.game, c.mode, seed, c.level)));
    }
    Game& game = driver.game;
    const bool wasCalibrated = game.calibrated;
    driver.startSeeded(c.mode, seed, c.level);
    Outcome out;
    while (game.state != GameOver && out.frames < 200000) {
        const int elapsed = stream.next(driver.keyboard);
        clockAdvance(static_cast<uint32_t>(elapsed));
        recordedFrame(driver, recorder, elapsed);
        out.frames++;
        out.slowMotionSeen = out.slowMotionSeen || game.slowMotion;
    }
    recorder.finish(game);
    out.hash = matchStateHash(game);
    out.score0 = game.players[0].score;
    out.score1 = game.players[1].score;
    out.measured = !wasCalibrated && game.calibrated;
    return out;
}

// Replays a parsed replay in a fresh game whose own run looks nothing like
// the recorded one (another clock, the other calibration, a measurement of
// its own), with the view carried out as the game shows it.
struct ReplayOutcome {
    Outcome outcome;
    bool mismatched = false;
    bool reachedEnd = false;
    std::string message;
};

ReplayOutcome replayStream(const Replay& replay, const char* calibration)
{
    MatchDriver driver(777777, false, calibration);
    driver.game.measureStart = driver.game.measureEnd = 12345; // whatever this run had measured
    std::string reason;
    EXPECT_TRUE(startRecordedMatch(driver.game, replay.start, reason)) << reason;
    driver.flush();
    ReplayPlayer player(replay, driver.game);
    while (player.step()) {
        driver.flush();
    }
    ReplayOutcome out;
    out.outcome.hash = matchStateHash(driver.game);
    out.outcome.frames = player.framesRun();
    out.outcome.score0 = driver.game.players[0].score;
    out.outcome.score1 = driver.game.players[1].score;
    out.mismatched = player.mismatched();
    out.reachedEnd = player.reachedEnd();
    out.message = player.mismatchMessage();
    return out;
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder for the files a test writes.
class Scratch {
public:
    Scratch()
    {
        char pattern[] = "/tmp/kalvoro-replay-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
    }
    ~Scratch() { leaveAndRemoveFolder("", path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

const StreamCase streamCases[] = {
    {"ComputerAgainstNobody", 1, true, 1, Timing::Fixed32, true},
    {"ComputerAgainstRandomKeys", 1, true, 2, Timing::Display60, false},
    {"TwoPlayersRandomKeys", 2, true, 3, Timing::Display60, false},
    {"TwoPlayersJitteryFrames", 2, true, 4, Timing::Jittery, false},
    {"FirstRunMeasuresItsSpeed", 2, false, 5, Timing::Display60, false},
    {"FirstRunAgainstTheComputer", 1, false, 6, Timing::Jittery, false},
    {"EasyComputerAgainstRandomKeys", 1, true, 7, Timing::Display60, false, ComputerLevel::Easy},
    {"HardComputerOnAFirstRun", 1, false, 8, Timing::Jittery, false, ComputerLevel::Hard},
    // Two players: a level asked for has no computer to play.
    {"TwoPlayersWithALevelAskedFor", 2, true, 9, Timing::Display60, false, ComputerLevel::Hard},
};

class Streams : public ::testing::TestWithParam<StreamCase> {};

} // namespace

TEST_P(Streams, PlayTheSameTwiceAndAcrossASaveAndReplay)
{
    const StreamCase& c = GetParam();
    Scratch scratch;
    const std::string path = scratch.file("match.kvr");

    const Outcome recorded = playStream(c, path);
    ASSERT_EQ(std::max(recorded.score0, recorded.score1), 15) << "the stream plays a whole match";
    if (!c.calibrated) {
        EXPECT_TRUE(recorded.measured) << "the speed measurement ran during the match";
    }
    if (!c.idle) {
        EXPECT_TRUE(recorded.slowMotionSeen);
    }

    const Outcome again = playStream(c, "");
    EXPECT_EQ(again.hash, recorded.hash);
    EXPECT_EQ(again.frames, recorded.frames);

    Replay replay;
    std::string error;
    ASSERT_TRUE(readReplayFile(path, replay, error)) << error;
    EXPECT_TRUE(replay.complete);
    EXPECT_EQ(replay.gameVersion, KALVORO_VERSION);
    // Only a computer other than Normal takes the newer format.
    const bool levelPlayed = c.mode == 1 && c.level != ComputerLevel::Normal;
    EXPECT_EQ(replay.formatVersion, levelPlayed ? replayLevelFormatVersion : replayFormatVersion);
    EXPECT_EQ(replay.start.level, levelPlayed ? c.level : ComputerLevel::Normal);
    EXPECT_EQ(fileBytes(path)[4], levelPlayed ? 2 : 1);
    // Replayed on a run with the other calibration file and another clock.
    const ReplayOutcome replayed = replayStream(replay, c.calibrated ? nullptr : "40\n0.5\n");
    EXPECT_FALSE(replayed.mismatched) << replayed.message;
    EXPECT_TRUE(replayed.reachedEnd);
    EXPECT_EQ(replayed.outcome.hash, recorded.hash);
    EXPECT_EQ(replayed.outcome.frames, recorded.frames);
    EXPECT_EQ(replayed.outcome.score0, recorded.score0);
    EXPECT_EQ(replayed.outcome.score1, recorded.score1);

    // The frames from the 300th on told a little differently: the match goes
    // another way, and the first checkpoint after the change says so.
    Replay changed = replay;
    int frame = 0;
    for (ReplayItem& item : changed.items) {
        if (item.kind == ReplayItem::Frame && ++frame >= 300) {
            item.frame.elapsedMs += 3;
        }
    }
    const ReplayOutcome diverged = replayStream(changed, calibrationOf(c));
    EXPECT_TRUE(diverged.mismatched);
    EXPECT_NE(diverged.message.find("another way than recorded"), std::string::npos) << diverged.message;
    EXPECT_NE(diverged.outcome.hash, recorded.hash);
}

INSTANTIATE_TEST_SUITE_P(Replay, Streams, ::testing::ValuesIn(streamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// F1 in the menu plays the computer at the level the settings or the
// command line chose, and the replay of the match says which.
TEST(Replay, TheMenusComputerMatchPlaysAndRecordsTheChosenLevel)
{
    AppLoops& loops = AppLoops::shared();
    struct Restore {
        App& app;
        ~Restore() { app.computerLevel = ComputerLevel::Normal; }
    } restore{loops.app};
    for (ComputerLevel level : {ComputerLevel::Easy, ComputerLevel::Hard, ComputerLevel::Normal}) {
        SCOPED_TRACE(computerLevelName(level));
        loops.app.computerLevel = level;
        ComputerLevel played = ComputerLevel::Normal;
        loops.watch = [&loops, &played](int) { played = loops.game.computers[0].level; };
        loops.runMenu(appSteps({{DIK_F1}, {}, {}, {}, {DIK_ESCAPE}, {}, {DIK_ESCAPE}, {}}));
        loops.watch = nullptr;
        EXPECT_EQ(played, level);
        Replay replay;
        std::string error;
        ASSERT_TRUE(readReplayFile(loops.folder.path + "/replays/last.kvr", replay, error)) << error;
        EXPECT_EQ(replay.start.mode, 1);
        EXPECT_EQ(replay.start.level, level);
        EXPECT_EQ(replay.formatVersion, level == ComputerLevel::Normal ? 1 : 2);
    }
}

// What `kalvoro --replay FILE --verify` says of a match against the Hard
// computer: verified; the level is part of what is replayed, so the same
// file told the computer was Easy goes another way, and a level this game
// does not know is refused.
TEST(Replay, AMatchAgainstTheHardComputerVerifies)
{
    Scratch scratch;
    const std::string path = scratch.file("hard.kvr");
    const StreamCase hard{"Hard", 1, true, 11, Timing::Display60, false, ComputerLevel::Hard};
    const Outcome played = playStream(hard, path);
    ASSERT_EQ(std::max(played.score0, played.score1), 15);

    std::vector<uint8_t> bytes = fileBytes(path);
    const size_t levelAt = 4 + 2 + 1 + bytes[6] + matchStartBytes;
    ASSERT_EQ(bytes[levelAt], static_cast<uint8_t>(ComputerLevel::Hard));
    const auto rewritten = [&](uint8_t level) {
        std::vector<uint8_t> b = bytes;
        b[levelAt] = level;
        const std::string file = scratch.file("level" + std::to_string(level) + ".kvr");
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), out);
        std::fclose(out);
        return file;
    };
    const std::string toldEasy = rewritten(static_cast<uint8_t>(ComputerLevel::Easy));
    const std::string unknown = rewritten(7);

    MatchFolder folder; // a run like the one that played it: the same serve recordings
    EXPECT_EQ(verifyReplay(path), 0);
    EXPECT_EQ(verifyReplay(toldEasy), 1);
    EXPECT_EQ(verifyReplay(unknown), 2);
    Replay replay;
    std::string error;
    EXPECT_FALSE(readReplayFile(unknown, replay, error));
    EXPECT_NE(error.find("computer level 7 is not one this game knows"), std::string::npos) << error;
}

TEST(Replay, TheMatchLoopRecordsEveryMatchIntoTheReplaysFolder)
{
    AppLoops& loops = AppLoops::shared();
    loops.runMatch(2, [](int pass, const Game&) {
        // The right side walks left for a while, then stands; the left jumps.
        AppKeys keys;
        if (pass % 90 < 40) {
            keys.push_back(DIK_LEFT);
        }
        if (pass % 50 < 5) {
            keys.push_back(DIK_W);
        }
        return keys;
    });
    ASSERT_EQ(loops.game.state, GameOver);
    const uint64_t finalHash = matchStateHash(loops.game);

    Replay replay;
    std::string error;
    ASSERT_TRUE(readReplayFile(loops.folder.path + "/replays/last.kvr", replay, error)) << error;
    ASSERT_TRUE(replay.complete);
    EXPECT_EQ(replay.items.back().hash, finalHash);
    EXPECT_EQ(replay.start.mode, 2);
    const ReplayOutcome replayed = replayStream(replay, "40\n0.5\n");
    EXPECT_FALSE(replayed.mismatched) << replayed.message;
    EXPECT_EQ(replayed.outcome.hash, finalHash);
}

TEST(Replay, TheFolderKeepsLastAndTheNewestTwenty)
{
    Scratch scratch;
    const std::string folder = scratch.file("replays");
    std::vector<std::string> made;
    for (int i = 0; i < 25; i++) {
        std::string path = nextReplayPath(folder);
        ASSERT_FALSE(path.empty());
        // Dated names sort in the order the matches were played.
        char name[64];
        std::snprintf(name, sizeof name, "/2026-01-%02d_10-00-00.kvr", i + 1);
        path = folder + name;
        writeBytes(path, {static_cast<uint8_t>(i)});
        made.push_back(path);
    }
    keepReplay(made.back(), folder);
    struct stat info {};
    for (int i = 0; i < 25; i++) {
        EXPECT_EQ(::stat(made[i].c_str(), &info) == 0, i >= 5) << made[i];
    }
    EXPECT_EQ(fileBytes(folder + "/last.kvr"), std::vector<uint8_t>{24});
    // A second match replaces last.kvr, never leaving it half written.
    const std::string another = nextReplayPath(folder);
    EXPECT_NE(another, made.back());
    writeBytes(another, {99});
    keepReplay(another, folder);
    EXPECT_EQ(fileBytes(folder + "/last.kvr"), std::vector<uint8_t>{99});
}

// ---- broken, cut short and hostile files ----

class ReplayFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A short match, left with Esc after 200 frames: header, start
        // values, frames, three checkpoints and the end.
        const std::string path = scratch.file("short.kvr");
        MatchDriver driver;
        MatchRecorder recorder;
        ASSERT_TRUE(recorder.begin(path, captureMatchStart(driver.game, 2, 31337)));
        driver.startSeeded(2, 31337);
        for (int i = 0; i < 200; i++) {
            driver.keyboard.injectKey(DIK_LEFT, i % 30 < 10);
            driver.keyboard.update();
            recordedFrame(driver, recorder, 16);
        }
        recorder.finish(driver.game);
        good = fileBytes(path);
        ASSERT_GT(good.size(), 200u);
    }

    bool parse(const std::vector<uint8_t>& bytes, Replay& replay, std::string& error)
    {
        return parseReplay(bytes.data(), bytes.size(), replay, error);
    }

    Scratch scratch;
    std::vector<uint8_t> good;
};

TEST_F(ReplayFiles, AWholeFileReadsCompleteAndCutShortFilesReadAsFarAsTheyGo)
{
    Replay replay;
    std::string error;
    ASSERT_TRUE(parse(good, replay, error)) << error;
    EXPECT_TRUE(replay.complete);
    EXPECT_TRUE(replay.cutShortReason.empty());
    int frames = 0;
    for (const ReplayItem& item : replay.items) {
        frames += item.kind == ReplayItem::Frame ? 1 : 0;
    }
    EXPECT_EQ(frames, 200);

    // Cut anywhere after the start values: every whole frame before the cut
    // is there, and the reason is given.
    size_t previousFrames = 0;
    for (size_t cut = good.size() - 1; cut > good.size() - 400; cut -= 37) {
        std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<long>(cut));
        ASSERT_TRUE(parse(part, replay, error)) << cut;
        EXPECT_FALSE(replay.complete);
        EXPECT_NE(replay.cutShortReason.find("cut short"), std::string::npos) << replay.cutShortReason;
        size_t n = 0;
        for (const ReplayItem& item : replay.items) {
            n += item.kind == ReplayItem::Frame ? 1 : 0;
        }
        if (previousFrames != 0) {
            EXPECT_LE(n, previousFrames);
        }
        previousFrames = n;
        EXPECT_GT(n, 100u);
    }
}

TEST_F(ReplayFiles, BrokenFilesAreRefusedWithAMessageThatSaysWhy)
{
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage;
        const char* messagePart;
    };
    const Case cases[] = {
        {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }, "not a Kalvoro replay"},
        {"other magic", [](std::vector<uint8_t> b) { b[3] = 'X'; return b; }, "not a Kalvoro replay"},
        {"another format version", [](std::vector<uint8_t> b) { b[4] = 3; return b; },
         "format version 3; this game reads versions 1 and 2"},
        {"cut in the header", [](std::vector<uint8_t> b) { b.resize(5); return b; }, "inside its header"},
        {"version text past the end", [](std::vector<uint8_t> b) { b.resize(7); return b; },
         "inside its header"},
        {"cut in the start values", [](std::vector<uint8_t> b) { b.resize(40); return b; },
         "inside its start values"},
        {"impossible mode", [](std::vector<uint8_t> b) { b[6 + 1 + b[6]] = 7; return b; }, "mode 7"},
    };
    for (const Case& c : cases) {
        Replay replay;
        std::string error;
        EXPECT_FALSE(parse(c.damage(good), replay, error)) << c.name;
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.name << ": " << error;
    }
}

TEST_F(ReplayFiles, DamagedItemsEndTheReadingThereAndNothingIsMadeUp)
{
    Replay whole;
    std::string error;
    ASSERT_TRUE(parse(good, whole, error));
    // The first frame item's offset: right after the fixed-size start values.
    const size_t headerEnd = good.size() - [&] {
        size_t bytes = 0;
        for (const ReplayItem& item : whole.items) {
            bytes += item.kind == ReplayItem::Frame ? 4 : item.kind == ReplayItem::Clock ? 5 : 13;
        }
        return bytes;
    }();
    ASSERT_EQ(good[headerEnd], ReplayItem::Frame);

    struct Case {
        const char* name;
        std::vector<uint8_t> item; // put in place of the first frame
        const char* reasonPart;
    };
    const Case cases[] = {
        {"unknown tag", {0x09, 0, 0, 16}, "unknown item"},
        {"unknown key bits", {0x01, 0x00, 0x80, 16}, "unknown key bits"},
        {"endless elapsed", {0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "cut short"},
        {"checkpoint of another frame", {0x03, 5, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "names frame 5"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(headerEnd));
        bytes.insert(bytes.end(), c.item.begin(), c.item.end());
        bytes.insert(bytes.end(), good.begin() + static_cast<long>(headerEnd), good.end());
        Replay replay;
        ASSERT_TRUE(parse(bytes, replay, error)) << c.name << ": " << error;
        EXPECT_FALSE(replay.complete) << c.name;
        EXPECT_TRUE(replay.items.empty()) << c.name;
        EXPECT_NE(replay.cutShortReason.find(c.reasonPart), std::string::npos)
            << c.name << ": " << replay.cutShortReason;
    }

    // Trailing bytes after the end: the match is whole, the rest is named.
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0x01);
    Replay replay;
    ASSERT_TRUE(parse(trailing, replay, error));
    EXPECT_TRUE(replay.complete);
    EXPECT_NE(replay.cutShortReason.find("after the end"), std::string::npos);
}

TEST_F(ReplayFiles, OnlyRegularFilesAreRead)
{
    Replay replay;
    std::string error;
    EXPECT_FALSE(readReplayFile(scratch.file("missing.kvr"), replay, error));
    EXPECT_NE(error.find("can't open"), std::string::npos) << error;

    EXPECT_FALSE(readReplayFile(scratch.path, replay, error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;

    // A named pipe with no writer: refused at once instead of waiting.
    const std::string pipe = scratch.file("pipe.kvr");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(readReplayFile(pipe, replay, error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;

    writeBytes(scratch.file("good.kvr"), good);
    EXPECT_TRUE(readReplayFile(scratch.file("good.kvr"), replay, error)) << error;
}
