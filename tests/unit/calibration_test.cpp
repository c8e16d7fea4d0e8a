// The speed calibration "cpu.cfg": reading it at start-up, the measurement of
// the frame time during the first serve of a run without it, and writing it.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "replay/match_files.h"
#include "tests/support/cpu_files.h"
#include "tests/support/cpu_match.h"

namespace {

// The disk's flush as the calibration's writer meets it: the real one, one
// that fails, or one held until the test lets it go (for at most a minute).
enum class DiskFlush { Real, Fails, Held };
std::atomic<DiskFlush> flushes{DiskFlush::Real};
std::atomic<bool> flushHeld{false};

} // namespace

// Linked in place of the C library's, for every fsync of this program.
extern "C" int fsync(int fd)
{
    if (flushes == DiskFlush::Fails) {
        errno = EIO;
        return -1;
    }
    for (int wait = 0; wait < 60000 && flushes == DiskFlush::Held; wait++) {
        flushHeld = true;
        usleep(1000);
    }
    flushHeld = false;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

// Files beside "cpu.cfg" whose names start with it: a write's temporary
// file left behind.
int temporaryFilesLeft()
{
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        left += name.rfind("cpu.cfg.", 0) == 0 ? 1 : 0;
    }
    return left;
}

// Runs the measurement as a frame does while not calibrated, and keeps what
// it measured as the runner does: frames with frameCounter firstFrame ..
// lastFrame, each frameMs after the one before.
void measureFrames(CpuMatch& match, int firstFrame, int lastFrame, uint32_t frameMs)
{
    Game& game = match.game;
    for (int fc = firstFrame; fc <= lastFrame; ++fc) {
        game.frameCounter = fc;
        game.events.clear();
        game.measureSpeed(timeGetTime());
        keepMeasuredCalibration(game, match.calibrationWriter);
        clockAdvance(frameMs);
    }
}

class CalibrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.ok());
        clockDrive(100000);
    }
    void TearDown() override
    {
        flushes = DiskFlush::Real;
        clockRelease();
    }

    CpuTempFolder folder;
};

} // namespace

TEST(CalibrationFile, ReadsTwoLines)
{
    struct Case {
        const char* text;
        int displayFrames;
        double speedFactor;
    };
    const Case cases[] = {
        {"68\n0.5\n", 68, 0.5},
        {"115\r\n0.294118\r\n", 115, 0.294118},
        {"23\n1.47059", 23, 1.47059},        // no newline at the end
        {"", 0, 0},                           // empty: speedFactor 0
        {"abc\nxyz\n", 0, 0},                 // no numbers
        {"40\n", 40, 0},                      // no line 2
        {"40\n  2.5e-1 junk\n", 40, 0.25},    // like atof
        {"  7x\n-1\n", 7, -1},
    };
    for (const Case& c : cases) {
        FILE* file = cpuTextFile(c.text);
        CalibrationValues values = readCalibrationValues(file);
        std::fclose(file);
        EXPECT_EQ(values.displayFrames, c.displayFrames) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(values.speedFactor, c.speedFactor) << '"' << c.text << '"';
    }
    // A first line longer than 98 characters ends the reading: line 2 is empty.
    FILE* file = cpuTextFile(std::string(99, '1') + "\n0.5\n");
    EXPECT_EQ(readCalibrationValues(file).speedFactor, 0);
    std::fclose(file);
    file = cpuTextFile(std::string(97, ' ') + "5\n0.5\n"); // exactly 98
    CalibrationValues values = readCalibrationValues(file);
    std::fclose(file);
    EXPECT_EQ(values.displayFrames, 5);
    EXPECT_EQ(values.speedFactor, 0.5);
}

// The frame time measured over the ten frames of the first serve gives the
// speed factor (frame time / 34 ms) and the display length (1156 ms of frames),
// written to "cpu.cfg" as an integer and in %g style.
TEST_F(CalibrationTest, MeasuredValuesAndFileText)
{
    struct Case {
        uint32_t frameMs;
        double speedFactor;
        int displayFrames;
        const char* file;
    };
    const Case cases[] = {
        {10, 100.0 / 340, 115, "115\n0.294118\n"},
        {17, 0.5, 68, "68\n0.5\n"},
        {20, 200.0 / 340, 57, "57\n0.588235\n"},
        {34, 1.0, 34, "34\n1\n"},
        {50, 500.0 / 340, 23, "23\n1.47059\n"},
    };
    for (const Case& c : cases) {
        std::remove("cpu.cfg");
        CpuMatch match;
        Game& g = match.game;
        ASSERT_FALSE(g.calibrated);
        g.state = Serving;
        measureFrames(match, 1, 10, c.frameMs);
        EXPECT_FALSE(g.calibrated);
        EXPECT_FALSE(cpuFileExists("cpu.cfg"));
        measureFrames(match, 11, 11, c.frameMs);
        EXPECT_TRUE(g.calibrated) << c.frameMs;
        EXPECT_DOUBLE_EQ(g.speedFactor, c.speedFactor) << c.frameMs;
        EXPECT_EQ(g.displayFrames, c.displayFrames) << c.frameMs;
        // The frame that ends the measurement says so, with what it measured.
        ASSERT_EQ(g.events.count, 1) << c.frameMs;
        EXPECT_EQ(g.events.list[0].kind, GameEvent::Calibrated);
        EXPECT_EQ(g.events.list[0].frames, c.displayFrames);
        EXPECT_DOUBLE_EQ(g.events.list[0].speedFactor, c.speedFactor);
        EXPECT_TRUE(match.calibrationWriter.wait());
        EXPECT_EQ(cpuReadFile("cpu.cfg"), c.file) << c.frameMs;
        EXPECT_EQ(temporaryFilesLeft(), 0);
    }
}

TEST_F(CalibrationTest, MeasuresOnlyInServingOrRally)
{
    CpuMatch match;
    Game& g = match.game;
    // frameCounter 1 in a display does not start the measurement...
    g.state = PointDisplay;
    measureFrames(match, 1, 12, 17);
    EXPECT_EQ(g.measureStart, 0xFFFFFFFFu);
    EXPECT_FALSE(g.calibrated);
    // ...and a serve that is interrupted ends it at the next frame of play
    // past 10, with the divisor of that frame: 240 ms over 12 frames of 34.
    clockSet(200000);
    g.state = Serving;
    measureFrames(match, 1, 1, 0);
    g.state = PointScored;
    clockSet(200000 + 200);
    measureFrames(match, 2, 12, 0);
    EXPECT_FALSE(g.calibrated);
    g.state = Rally;
    clockSet(200000 + 240);
    measureFrames(match, 13, 13, 0);
    EXPECT_TRUE(g.calibrated);
    EXPECT_DOUBLE_EQ(g.speedFactor, 240.0 / (12 * 34));
    // Taken once per run: a later serve changes nothing.
    g.calibrated = false;
    measureFrames(match, 1, 11, 50);
    EXPECT_DOUBLE_EQ(g.speedFactor, 240.0 / (12 * 34));
}

// Ten frames within one millisecond measure nothing: the displays keep their
// 40 frames, no file is written and the next serve measures again.
TEST_F(CalibrationTest, ZeroMillisecondsMeasuresAgainLater)
{
    CpuMatch match;
    Game& g = match.game;
    g.state = Serving;
    measureFrames(match, 1, 11, 0);
    EXPECT_FALSE(g.calibrated);
    EXPECT_EQ(g.displayFrames, 40);
    EXPECT_EQ(g.speedFactor, 0);
    EXPECT_FALSE(cpuFileExists("cpu.cfg"));
    measureFrames(match, 12, 30, 0); // the rest of that serve
    EXPECT_FALSE(g.calibrated);

    measureFrames(match, 1, 11, 20); // the next serve
    EXPECT_TRUE(g.calibrated);
    EXPECT_EQ(g.displayFrames, 57);
    match.calibrationWriter.wait();
    EXPECT_EQ(cpuReadFile("cpu.cfg"), "57\n0.588235\n");
}

TEST_F(CalibrationTest, FailedWriteIsNotReportedAndKeepsTheOldFile)
{
    // The disk refuses the file's flush.
    flushes = DiskFlush::Fails;
    CpuMatch match;
    Game& g = match.game;
    g.state = Serving;
    measureFrames(match, 1, 11, 17);
    EXPECT_TRUE(g.calibrated); // the measured values hold for this run
    EXPECT_EQ(g.displayFrames, 68);
    EXPECT_FALSE(match.calibrationWriter.wait());
    EXPECT_FALSE(cpuFileExists("cpu.cfg"));
    EXPECT_EQ(temporaryFilesLeft(), 0);

    // Writing over an existing file replaces it whole, or not at all.
    cpuWriteFile("cpu.cfg", "40\n0.5\n");
    EXPECT_FALSE(writeCalibrationFile("cpu.cfg", 57, 0.588235));
    EXPECT_EQ(cpuReadFile("cpu.cfg"), "40\n0.5\n");
    flushes = DiskFlush::Real;
    EXPECT_TRUE(writeCalibrationFile("cpu.cfg", 57, 200.0 / 340));
    EXPECT_EQ(cpuReadFile("cpu.cfg"), "57\n0.588235\n");
    EXPECT_EQ(temporaryFilesLeft(), 0);
}

// The write waits for the disk on a thread of its own: the game's runner goes
// on with the frames after the one that ends the measurement while the
// write's flush is still held (here until the test lets it go, three frames
// later). The program's end waits for the write. An alarm ends the program
// should a frame wait after all.
TEST_F(CalibrationTest, TheWriteWaitsOffTheGameThread)
{
    flushes = DiskFlush::Held;
    alarm(60);
    int framesWhileHeld = 0;
    {
        CpuMatch match;
        Keyboard keyboard(nullptr);
        App app(match.scene, keyboard, match.game, match.view, false);
        bool released = false;
        bool escaped = false;
        keyboard.beforeInjectedUpdate = [&] {
            keyboard.injectClear();
            clockAdvance(17);
            if (released && !escaped) {
                keyboard.injectKey(DIK_ESCAPE, true); // down, and up at the next
                escaped = true;
            } else if (!released && match.game.calibrated) {
                // The measuring frame started the write: wait for it to be
                // held, then count the frames that run meanwhile.
                for (int poll = 0; poll < 10000 && !flushHeld; poll++) {
                    usleep(1000);
                }
                framesWhileHeld += flushHeld ? 1 : 0;
                if (framesWhileHeld == 3) {
                    EXPECT_FALSE(cpuFileExists("cpu.cfg"));
                    flushes = DiskFlush::Real;
                    released = true;
                }
            }
        };
        EXPECT_EQ(app.playLocalMatch(1), MatchEnd::Left);
    }
    alarm(0);
    EXPECT_EQ(framesWhileHeld, 3);
    EXPECT_EQ(cpuReadFile("cpu.cfg"), "68\n0.5\n");
    EXPECT_EQ(temporaryFilesLeft(), 0);
}

TEST_F(CalibrationTest, ConstructionReadsTheFile)
{
    struct Case {
        const char* text; // null: no file
        bool found;
        double speedFactor;
    };
    const Case cases[] = {
        {nullptr, false, 0},
        {"115\n0.294118\n", true, 0.294118},
        {"7\n1\n", true, 1.0},   // line 1 has no effect
        {"", true, 0},           // empty: calibrated, but no replays
        {"fast\nvery\n", true, 0},
    };
    for (const Case& c : cases) {
        std::remove("cpu.cfg");
        if (c.text != nullptr) {
            cpuWriteFile("cpu.cfg", c.text);
        }
        cpuWriteFile("serves.bri", "1\n4\n1 0 0\n1 0 0\n0 1 1\n0 1 0\n");
        CpuMatch match;
        const Game& g = match.game;
        EXPECT_EQ(g.calibrationFileFound, c.found);
        EXPECT_EQ(g.calibrated, c.found);
        EXPECT_DOUBLE_EQ(g.speedFactor, c.speedFactor);
        EXPECT_EQ(g.displayFrames, 40);
        ASSERT_EQ(g.serves().size(), 1u);
        // Recordings resampled with the file's factor; none before it is known.
        const int rows = c.speedFactor > 0 ? static_cast<int>(4 / (c.speedFactor / 0.5)) : 0;
        EXPECT_EQ(g.serves()[0].rowCount, rows) << (c.text ? c.text : "(none)");
    }
}

namespace {

// Plays frames of frameMs until the state is no longer `from`; returns how
// many frames that took (at most limit).
int framesWhile(CpuMatch& match, MatchState from, int frameMs, int limit = 5000)
{
    int frames = 0;
    while (match.game.state == from && frames < limit) {
        match.frame(frameMs);
        ++frames;
    }
    return frames;
}

// Plays until the next point display begins (or the limit).
void playToNextDisplay(CpuMatch& match, int frameMs, int limit = 5000)
{
    for (int i = 0; i < limit && match.game.state != PointDisplay; ++i) {
        match.frame(frameMs);
    }
}

} // namespace

// A first run: the match opens with a 40-frame display, the first serve is
// measured over its first ten frames, "cpu.cfg" appears in the frame that
// ends the measurement, and later displays last the measured length.
TEST_F(CalibrationTest, FirstRunMeasuresDuringTheFirstServe)
{
    cpuWriteFile("serves.bri", "1\n4\n1 0 0\n1 0 0\n0 1 1\n0 1 0\n");
    CpuMatch match;
    Game& g = match.game;
    ASSERT_FALSE(g.calibrationFileFound);
    ASSERT_EQ(g.serves().size(), 1u);
    EXPECT_EQ(g.serves()[0].rowCount, 0); // not known yet: no replays
    match.start(1);
    EXPECT_EQ(framesWhile(match, PointDisplay, 17), 40);
    ASSERT_EQ(g.state, Serving);
    EXPECT_EQ(g.frameCounter, 1); // that frame began the serve and the measurement
    while (g.frameCounter < 10) {
        match.frame(17);
        ASSERT_FALSE(cpuFileExists("cpu.cfg")) << g.frameCounter;
    }
    match.frame(17);
    EXPECT_EQ(g.frameCounter, 11);
    EXPECT_TRUE(g.calibrated);
    match.calibrationWriter.wait();
    EXPECT_EQ(cpuReadFile("cpu.cfg"), "68\n0.5\n");
    EXPECT_EQ(g.displayFrames, 68);
    EXPECT_EQ(g.serves()[0].rowCount, 4); // resampled again at 17 ms per frame

    playToNextDisplay(match, 17);
    ASSERT_EQ(g.state, PointDisplay);
    EXPECT_EQ(framesWhile(match, PointDisplay, 17), 68);
}

TEST_F(CalibrationTest, RunWithTheFileNeverWritesIt)
{
    cpuWriteFile("cpu.cfg", "7\n0.5\n");
    CpuMatch match;
    Game& g = match.game;
    match.start(1);
    for (int point = 0; point < 2; ++point) {
        EXPECT_EQ(framesWhile(match, PointDisplay, 17), 40); // whatever line 1 says
        playToNextDisplay(match, 17);
    }
    EXPECT_EQ(g.measureStart, 0xFFFFFFFFu);
    EXPECT_EQ(cpuReadFile("cpu.cfg"), "7\n0.5\n");
    EXPECT_EQ(temporaryFilesLeft(), 0);
}

// A file without a number on line 2: calibrated, factor 0, and the computer
// never replays, even with recordings beside it.
TEST_F(CalibrationTest, FileWithoutANumberMeansNoReplays)
{
    const char* texts[] = {"", "fast\nvery\n"};
    for (const char* text : texts) {
        cpuWriteFile("cpu.cfg", text);
        cpuWriteFile("serves.bri", "1\n4\n1 0 0\n1 0 0\n0 1 1\n0 1 0\n");
        CpuMatch match;
        Game& g = match.game;
        EXPECT_TRUE(g.calibrated);
        EXPECT_EQ(g.speedFactor, 0);
        bool replayed = false;
        int computerServes = 0;
        match.start(1);
        for (int i = 0; i < 3000 && g.state != GameOver; ++i) {
            if (g.state == Serving && g.frameCounter == 1 && g.pointWinner == 0) {
                ++computerServes;
            }
            match.frame(17);
            replayed = replayed || g.replaying;
        }
        EXPECT_GT(computerServes, 0) << '"' << text << '"';
        EXPECT_FALSE(replayed) << '"' << text << '"';
        EXPECT_EQ(cpuReadFile("cpu.cfg"), text);
    }
}

// The game's own runner keeps a first run's measurement in "cpu.cfg" (frames
// of 17 ms: 68 frames and 0.5); a run that found the file leaves it alone.
TEST_F(CalibrationTest, TheGameKeepsAFirstRunsMeasurementInTheFile)
{
    const char* found[] = {nullptr, "7\n0.5\n"};
    for (const char* text : found) {
        std::remove("cpu.cfg");
        if (text != nullptr) {
            cpuWriteFile("cpu.cfg", text);
        }
        {
            CpuMatch match;
            Keyboard keyboard(nullptr);
            App app(match.scene, keyboard, match.game, match.view, false);
            // The opening display, the ten measured frames of the first
            // serve and one more; then Esc, down and up.
            int snapshots = 0;
            keyboard.beforeInjectedUpdate = [&] {
                keyboard.injectClear();
                if (++snapshots == 40 + 13) {
                    keyboard.injectKey(DIK_ESCAPE, true);
                }
                clockAdvance(17);
            };
            EXPECT_EQ(app.playLocalMatch(1), MatchEnd::Left);
            EXPECT_TRUE(match.game.calibrated);
        }
        EXPECT_EQ(cpuReadFile("cpu.cfg"), text != nullptr ? text : "68\n0.5\n");
        EXPECT_EQ(temporaryFilesLeft(), 0);
    }
}
