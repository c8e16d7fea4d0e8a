// The shipped "serves.bri" is exactly what our serve designer writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "replay/match_files.h"
#include "tests/support/cpu_files.h"

TEST(ServeDesigner, RewritesTheShippedFile)
{
    CpuTempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string command = std::string("SDL_AUDIODRIVER=dummy '") + KALVORO_SERVEGEN +
                                "' serves.bri > servegen.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << cpuReadFile("servegen.log");
    const std::string made = cpuReadFile("serves.bri");
    const std::string shipped = cpuReadFile(KALVORO_SOURCE_DIR "/serves.bri");
    EXPECT_EQ(made, shipped) << "serves.bri no longer matches the game; run servegen in the "
                                "repository root and commit the file.\n"
                             << cpuReadFile("servegen.log");

    // What it wrote is a file the game reads in full: 8 to 12 recordings,
    // short lines, and no recording without rows at 17 ms per frame.
    FILE* file = std::fopen("serves.bri", "r");
    ASSERT_NE(file, nullptr);
    std::vector<ServeRecording> serves = readServes(file, 0.5);
    std::fclose(file);
    EXPECT_GE(serves.size(), 8u);
    EXPECT_LE(serves.size(), 12u);
    for (const ServeRecording& serve : serves) {
        EXPECT_GT(serve.rowCount, 1);
    }
    size_t lineStart = 0;
    while (lineStart < made.size()) {
        size_t end = made.find('\n', lineStart);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - lineStart, 18u);
        lineStart = end + 1;
    }
}
