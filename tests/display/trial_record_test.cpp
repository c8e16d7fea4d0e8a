// The software renderer's trial record, as the real program keeps it under
// Xvfb: a start with a record of this processor, screen and renderer takes
// its drawing threads without drawing the trial again; one of another screen,
// or one an older game kept from a trial under load, is taken away and this
// start measures again; one of another renderer (a Mesa or LLVM since
// updated) still gives this start its threads but is taken away, so that the
// next start measures again; a damaged one is no record at all.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/trial_record.h"
#include "tests/support/app_program.h"

namespace {

// Runs the game in folder until it has reported its drawing threads (20 s
// at most) and gives what it wrote to standard error.
std::string startupReport(AppGameFolder& folder)
{
    // The last run's report must not be read for this one's.
    folder.remove("stderr.txt");
    AppGameProcess game(folder.path, {{"KALVORO_REPORT_FRAMES", "1"},
                                      {"LP_NUM_THREADS", ""},
                                      {"SDL_AUDIODRIVER", "dummy"}});
    for (int waited = 0; waited < 20000; waited += 50) {
        const std::string text = game.errorText();
        if (text.find(" drawing threads\n") != std::string::npos || !game.running()) {
            return text;
        }
        appSleepMs(50);
    }
    return game.errorText();
}

std::string reportedRenderer(const std::string& report)
{
    const std::string mark = "kalvoro: renderer ";
    const size_t at = report.find(mark);
    if (at == std::string::npos) {
        return "";
    }
    const size_t end = report.find('\n', at);
    return report.substr(at + mark.size(), end - at - mark.size());
}

} // namespace

TEST(TrialRecordProgram, TheNextStartTakesTheLastTrialsThreads)
{
    if (SDL_GetCPUCount() < 3) {
        GTEST_SKIP() << "three processors are needed to tell the record's threads from the size's";
    }
    AppGameFolder folder;
    const std::string path = folder.path + "/cache/kalvoro/renderer-trial";

    // A first start, with no record: the trial, and the renderer it ran on.
    const std::string first = startupReport(folder);
    const std::string renderer = reportedRenderer(first);
    if (renderer.empty()) {
        GTEST_SKIP() << "not on the software renderer:\n" << first;
    }
    EXPECT_EQ(std::string::npos, first.find("(the last trial's)")) << first;

    // Four threads (at most one a processor): more than the screen's size
    // (1024 x 768) gives.
    const int threads = std::min(4, SDL_GetCPUCount());
    TrialRecord record;
    record.processor = thisProcessor();
    record.renderer = renderer;
    record.screenWidth = 1024;
    record.screenHeight = 768;
    record.layerMs = 14.1;
    record.spread = 0.03;
    record.threads = threads;
    ASSERT_TRUE(writeTrialRecord(path, record));
    const std::string kept = startupReport(folder);
    const std::string threadsText = std::to_string(threads) + " drawing threads";
    EXPECT_NE(std::string::npos, kept.find("trial layer 14.1 ms (the last trial's), runs 3% apart, " + threadsText))
        << kept;
    TrialRecord read;
    ASSERT_TRUE(readTrialRecord(path, &read)) << "the record stays";
    EXPECT_EQ(threads, read.threads);

    // Records that no longer fit: the trial is drawn again at this start.
    TrialRecord otherScreen = record;
    otherScreen.screenWidth = 800;
    otherScreen.screenHeight = 600;
    const struct {
        const char* what;
        std::string text;
    } stale[] = {
        {"another screen", trialRecordText(otherScreen)},
        {"an older game's record from a trial under load",
         "processor = " + record.processor + "\nrenderer = " + renderer + "\nlayer = 20.4\nthreads = 4\n"},
    };
    for (const auto& s : stale) {
        std::ofstream(path) << s.text;
        const std::string again = startupReport(folder);
        EXPECT_EQ(std::string::npos, again.find("(the last trial's)")) << s.what << ":\n" << again;
        EXPECT_NE(std::string::npos, again.find(" drawing threads\n")) << s.what << ":\n" << again;
        // Only this start's own trial may have kept a record since.
        TrialRecord now;
        if (readTrialRecord(path, &now)) {
            EXPECT_EQ(1024, now.screenWidth) << s.what;
            EXPECT_LE(now.spread, 0.1) << s.what;
        }
    }

    record.renderer = "llvmpipe (LLVM 3.3, 128 bits), 2.1 Mesa 9.2.0";
    ASSERT_TRUE(writeTrialRecord(path, record));
    const std::string updated = startupReport(folder);
    EXPECT_NE(std::string::npos, updated.find("(the last trial's), runs 3% apart, " + threadsText)) << updated;
    EXPECT_FALSE(std::ifstream(path).good()) << "the record of another renderer is taken away";

    std::ofstream(path) << "threads = 3\nthreads = 3\n";
    const std::string damaged = startupReport(folder);
    EXPECT_EQ(std::string::npos, damaged.find("(the last trial's)")) << damaged;
    EXPECT_NE(std::string::npos, damaged.find(" drawing threads\n")) << damaged;
}
