// The software renderer's trial record, as the real program keeps it under
// Xvfb: a start with a record of this processor and renderer takes its
// drawing threads without drawing the trial again; one of another renderer
// (a Mesa or LLVM since updated) still gives this start its threads but is
// taken away, so that the next start measures again; a damaged one is no
// record at all.
#include <gtest/gtest.h>

#include <SDL.h>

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

    // Three threads: a number the screen's size never gives.
    TrialRecord record;
    record.processor = thisProcessor();
    record.renderer = renderer;
    record.layerMs = 9.5;
    record.threads = 3;
    ASSERT_TRUE(writeTrialRecord(path, record));
    const std::string kept = startupReport(folder);
    EXPECT_NE(std::string::npos, kept.find("trial layer 9.5 ms (the last trial's), 3 drawing threads"))
        << kept;
    TrialRecord read;
    ASSERT_TRUE(readTrialRecord(path, &read)) << "the record stays";
    EXPECT_EQ(3, read.threads);

    record.renderer = "llvmpipe (LLVM 3.3, 128 bits), 2.1 Mesa 9.2.0";
    ASSERT_TRUE(writeTrialRecord(path, record));
    const std::string updated = startupReport(folder);
    EXPECT_NE(std::string::npos, updated.find("(the last trial's), 3 drawing threads")) << updated;
    EXPECT_FALSE(std::ifstream(path).good()) << "the record of another renderer is taken away";

    std::ofstream(path) << "threads = 3\nthreads = 3\n";
    const std::string damaged = startupReport(folder);
    EXPECT_EQ(std::string::npos, damaged.find("(the last trial's)")) << damaged;
    EXPECT_NE(std::string::npos, damaged.find(" drawing threads\n")) << damaged;
}
