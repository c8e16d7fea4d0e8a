// The drawing threads the game gives Mesa's software renderer: by the size
// the picture is shown at on the desktop, by the last trial's record where
// it asked for more, and never over the player's own LP_NUM_THREADS.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/trial_record.h"
#include "platform/window.h"

namespace {

// A scratch cache folder (XDG_CACHE_HOME) for one test, the old value put
// back and the folder removed at the end.
class ScratchCache {
public:
    ScratchCache()
    {
        char pattern[] = "/tmp/kalvoro-cache-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
        const char* old = std::getenv("XDG_CACHE_HOME");
        hadOld = old != nullptr;
        oldValue = old != nullptr ? old : "";
        setenv("XDG_CACHE_HOME", path.c_str(), 1);
    }
    ~ScratchCache()
    {
        if (hadOld) {
            setenv("XDG_CACHE_HOME", oldValue.c_str(), 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;

private:
    bool hadOld = false;
    std::string oldValue;
};

TrialRecord slowXeon()
{
    TrialRecord record;
    record.processor = "Intel(R) Xeon(R) Processor @ 2.00GHz, 15 threads";
    record.renderer = "llvmpipe (LLVM 15.0.6, 256 bits), 4.5 (Compatibility Profile) Mesa 22.3.6";
    record.screenWidth = 1024;
    record.screenHeight = 768;
    record.layerMs = 14.1;
    record.spread = 0.03;
    record.threads = 4;
    return record;
}

} // namespace

TEST(DrawThreads, ByTheSizeThePictureIsShownAt)
{
    struct Case {
        int width, height;
        int threads;
    };
    const Case cases[] = {
        {800, 600, 0},   // drawn straight into the window at its own size, on the game's thread
        {1024, 600, 0},  // a wide netbook screen: 800 x 600 between bars
        {640, 480, 0},   // smaller: drawn at 800 x 600 and scaled down
        {801, 601, 1},   // larger: scaled up on the game's thread while the renderer draws
        {1024, 768, 1},  // drawn at 800 x 600 and scaled up on the game's thread
        {1280, 720, 1},  // 960 x 720 between bars
        {1152, 864, 1},
        {1280, 1024, 2}, // past 2.5 times the pixels the scaling leaves the renderer less time
        {1920, 1080, 4}, // past 3 times
        {1600, 1200, 4},
        {0, 0, 2},       // unknown
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.threads, Window::softwareDrawThreads(c.width, c.height))
            << c.width << " x " << c.height;
    }
}

TEST(DrawThreads, AProcessorTooSlowForTheTrialGetsFour)
{
    struct Case {
        int chosen;
        double layerMs; // one 800 x 600 layer of the trial
        double spread;  // its middle run over its fastest, less one
        int threads;
        bool kept;      // the verdict kept for the next start
    };
    const Case cases[] = {
        {1, 5.0, 0.02, 1, false},  // as fast as the machine the sizes were chosen on
        {1, 7.5, 0.02, 1, false},  // at the line
        {1, 11.0, 0.02, 4, false}, // where one thread made 34 frames a second, but near the line
        {2, 11.0, 0.02, 4, false},
        {1, 14.5, 0.02, 4, true},  // clearly too slow: the 2 GHz Xeon
        {1, 14.5, 0.10, 4, true},
        {1, 14.5, 0.25, 4, false}, // the runs disagreed: another program had the processor
        {1, 14.5, -0.1, 4, false},
        {1, 150.0, 0.0, 4, false}, // no processor's figure
        {4, 30.0, 0.02, 4, true},  // never more than four
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.threads, Window::softwareDrawThreadsAfterTrial(c.chosen, c.layerMs))
            << c.chosen << " threads, " << c.layerMs << " ms";
        TrialTiming timing;
        timing.layerMs = c.layerMs;
        timing.spread = c.spread;
        EXPECT_EQ(c.kept, Window::keepsTrialRecord(timing)) << c.layerMs << " ms, spread " << c.spread;
    }
}

TEST(DrawThreads, ThePlayersSettingStands)
{
    ScratchCache cache; // no trial recorded
    setenv("LP_NUM_THREADS", "7", 1);
    Window::prepareEnvironment(nullptr);
    EXPECT_STREQ("7", std::getenv("LP_NUM_THREADS"));

    // Without a display to ask, the size is unknown.
    unsetenv("LP_NUM_THREADS");
    unsetenv("DISPLAY");
    Window::prepareEnvironment(nullptr);
    ASSERT_NE(nullptr, std::getenv("LP_NUM_THREADS"));
    const int threads = std::atoi(std::getenv("LP_NUM_THREADS"));
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, 2);
}

TEST(DrawThreads, ARecordGivesItsThreadsOnlyWhereItStillFits)
{
    const std::string xeon = slowXeon().processor;
    struct Case {
        const char* what;
        void (*change)(TrialRecord&);
        int width, height, processors;
        bool fits;
    };
    const Case cases[] = {
        {"as drawn", [](TrialRecord&) {}, 1024, 768, 15, true},
        {"another processor (a home shared between machines)",
         [](TrialRecord& r) { r.processor = "AMD EPYC, 15 threads"; }, 1024, 768, 15, false},
        {"another screen", [](TrialRecord&) {}, 800, 600, 15, false},
        {"another screen that asks for four by its size", [](TrialRecord&) {}, 1920, 1080, 15, false},
        {"runs that disagreed", [](TrialRecord& r) { r.spread = 0.4; }, 1024, 768, 15, false},
        {"a layer near the line", [](TrialRecord& r) { r.layerMs = 9.0; }, 1024, 768, 15, false},
        {"a layer no processor takes", [](TrialRecord& r) { r.layerMs = 400.0; }, 1024, 768, 15, false},
        {"threads no trial gives", [](TrialRecord& r) { r.threads = 3; }, 1024, 768, 15, false},
        {"two processors: two threads", [](TrialRecord& r) { r.threads = 2; }, 1024, 768, 2, true},
        {"four threads on two processors", [](TrialRecord&) {}, 1024, 768, 2, false},
        {"a desktop of unknown size", [](TrialRecord& r) { r.screenWidth = r.screenHeight = 0; }, 0, 0, 15,
         true},
    };
    for (const Case& c : cases) {
        TrialRecord record = slowXeon();
        c.change(record);
        EXPECT_EQ(c.fits, Window::trialRecordFits(record, xeon, c.width, c.height, c.processors)) << c.what;
    }
}

TEST(TrialRecord, ReadsBackWhatItWroteAndNothingElse)
{
    TrialRecord read;
    ASSERT_TRUE(parseTrialRecord(trialRecordText(slowXeon()), &read));
    EXPECT_EQ(slowXeon().processor, read.processor);
    EXPECT_EQ(slowXeon().renderer, read.renderer);
    EXPECT_DOUBLE_EQ(14.1, read.layerMs);
    EXPECT_DOUBLE_EQ(0.03, read.spread);
    EXPECT_EQ(1024, read.screenWidth);
    EXPECT_EQ(768, read.screenHeight);
    EXPECT_EQ(4, read.threads);

    // A line break in a name can't make a line of its own.
    TrialRecord odd = slowXeon();
    odd.processor = "Odd\nthreads = 64";
    ASSERT_TRUE(parseTrialRecord(trialRecordText(odd), &read));
    EXPECT_EQ("Odd threads = 64", read.processor);
    EXPECT_EQ(4, read.threads);

    const std::string processor = "processor = Xeon, 15 threads\n";
    const std::string renderer = "renderer = llvmpipe, Mesa\n";
    const std::string layer = "screen = 1024x768\nlayer = 14.1\nspread = 0.03\n";
    const std::string threads = "threads = 4\n";
    const struct {
        std::string text;
        const char* what;
    } broken[] = {
        {"", "empty"},
        {processor + renderer + layer, "no threads"},
        {renderer + layer + threads, "no processor"},
        {processor + renderer + threads, "no layer"},
        {processor + renderer + "layer = 20.4\n" + threads, "written before the screen and spread were kept"},
        {processor + renderer + "screen = 1024\nlayer = 14.1\nspread = 0.03\n" + threads, "half a screen"},
        {processor + renderer + "screen = 1024x-768\nlayer = 14.1\nspread = 0.03\n" + threads,
         "a negative screen"},
        {processor + renderer + "screen = 1024x768\nlayer = 14.1\nspread = -1\n" + threads,
         "a negative spread"},
        {processor + "renderer =\n" + layer + threads, "an empty renderer"},
        {processor + renderer + layer + "threads = 0\n", "no threads at all"},
        {processor + renderer + layer + "threads = 65\n", "more threads than a record holds"},
        {processor + renderer + layer + "threads = 4x\n", "threads that are no number"},
        {processor + renderer + "layer = nan\n" + threads, "a layer that is no time"},
        {processor + renderer + "layer = -3\n" + threads, "a negative layer"},
        {processor + renderer + layer + threads + "colour = red\n", "a name no record has"},
        {processor + renderer + layer + threads + "threads\n", "a line without a value"},
        {processor + renderer + layer + threads + std::string(5000, '#'), "longer than a record"},
        {std::string("\x7f\x45\x4c\x46\x02\x01\x01", 7), "a binary file"},
    };
    for (const auto& b : broken) {
        TrialRecord untouched = slowXeon();
        EXPECT_FALSE(parseTrialRecord(b.text, &untouched)) << b.what;
        EXPECT_EQ(4, untouched.threads) << b.what;
    }
}

TEST(TrialRecord, IsKeptInThePlayersCacheFolder)
{
    ScratchCache cache;
    ASSERT_FALSE(cache.path.empty());
    const std::string path = trialRecordPath();
    EXPECT_EQ(cache.path + "/kalvoro/renderer-trial", path);

    TrialRecord read;
    EXPECT_FALSE(readTrialRecord(path, &read)) << "no record yet";
    ASSERT_TRUE(writeTrialRecord(path, slowXeon()));
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u) << "the player's alone";
    ASSERT_TRUE(readTrialRecord(path, &read));
    EXPECT_EQ(slowXeon().renderer, read.renderer);

    // A second write replaces the record whole, and leaves no scratch file.
    TrialRecord faster = slowXeon();
    faster.threads = 2;
    ASSERT_TRUE(writeTrialRecord(path, faster));
    ASSERT_TRUE(readTrialRecord(path, &read));
    EXPECT_EQ(2, read.threads);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cache.path + "/kalvoro")) {
        (void)entry;
        files++;
    }
    EXPECT_EQ(1, files);

    // Where the folder can't be made, nothing is written and nothing breaks.
    std::ofstream(cache.path + "/blocked") << "a file where a folder should be";
    EXPECT_FALSE(writeTrialRecord(cache.path + "/blocked/kalvoro/renderer-trial", slowXeon()));

    // A relative or empty XDG_CACHE_HOME is no place for it: HOME's .cache is.
    const char* home = std::getenv("HOME");
    setenv("XDG_CACHE_HOME", "cache", 1);
    if (home != nullptr && home[0] != '\0') {
        EXPECT_EQ(std::string(home) + "/.cache/kalvoro/renderer-trial", trialRecordPath());
    }
}

TEST(TrialRecord, AProcessorTheLastTrialFoundSlowStartsWithItsThreads)
{
    ScratchCache cache;
    ASSERT_FALSE(cache.path.empty());
    unsetenv("DISPLAY"); // the size unknown: two threads
    const char* oldThreads = std::getenv("LP_NUM_THREADS");
    const std::string savedThreads = oldThreads != nullptr ? oldThreads : "";
    const std::string path = trialRecordPath();
    const std::string processorsText = thisProcessor().substr(thisProcessor().rfind(", ") + 2);
    const int processors = std::atoi(processorsText.c_str());
    if (processors < 3) {
        GTEST_SKIP() << "three processors are needed to tell the record's threads from the size's";
    }

    TrialRecord record = slowXeon();
    record.processor = thisProcessor();
    record.screenWidth = 0;
    record.screenHeight = 0;
    record.threads = std::min(4, processors);
    ASSERT_TRUE(writeTrialRecord(path, record));
    unsetenv("LP_NUM_THREADS");
    Window::prepareEnvironment(nullptr);
    ASSERT_NE(nullptr, std::getenv("LP_NUM_THREADS"));
    EXPECT_EQ(std::to_string(record.threads), std::getenv("LP_NUM_THREADS")) << "the record's threads";
    TrialRecord read;
    EXPECT_TRUE(readTrialRecord(path, &read)) << "a record that fits stays";

    // Nor does the player's own setting give way to a record.
    setenv("LP_NUM_THREADS", "3", 1);
    Window::prepareEnvironment(nullptr);
    EXPECT_STREQ("3", std::getenv("LP_NUM_THREADS"));

    // Another processor's (a home shared between machines) gives nothing and
    // is left to it.
    TrialRecord other = record;
    other.processor = "another processor, 64 threads";
    ASSERT_TRUE(writeTrialRecord(path, other));
    unsetenv("LP_NUM_THREADS");
    Window::prepareEnvironment(nullptr);
    EXPECT_STREQ("2", std::getenv("LP_NUM_THREADS"));
    EXPECT_TRUE(readTrialRecord(path, &read)) << "another processor's record stays";

    // One of this processor that no longer fits gives nothing and is taken
    // away, so that this start measures again.
    const struct {
        const char* what;
        void (*change)(TrialRecord&);
    } stale[] = {
        {"another screen", [](TrialRecord& r) { r.screenWidth = 1920, r.screenHeight = 1080; }},
        {"a trial under load", [](TrialRecord& r) { r.spread = 0.6; }},
        {"more threads than the processors", [](TrialRecord& r) { r.threads = 64; }},
    };
    for (const auto& s : stale) {
        TrialRecord changed = record;
        s.change(changed);
        ASSERT_TRUE(writeTrialRecord(path, changed));
        unsetenv("LP_NUM_THREADS");
        Window::prepareEnvironment(nullptr);
        EXPECT_STREQ("2", std::getenv("LP_NUM_THREADS")) << s.what;
        EXPECT_FALSE(std::ifstream(path).good()) << s.what << ": the record is taken away";
    }

    if (oldThreads != nullptr) {
        setenv("LP_NUM_THREADS", savedThreads.c_str(), 1);
    } else {
        unsetenv("LP_NUM_THREADS");
    }
}

TEST(TrialRecord, NamesThisProcessorAndItsThreads)
{
    const std::string name = thisProcessor();
    EXPECT_EQ(std::string::npos, name.find('\n'));
    EXPECT_NE(std::string::npos, name.find(" threads")) << name;
    EXPECT_EQ(name, thisProcessor()) << "the same from one start to the next";
}
