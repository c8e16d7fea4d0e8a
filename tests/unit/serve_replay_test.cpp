// The shipped serve recordings, replayed through the real Game at the frame
// times of a fast, an ordinary and a slow machine: most of them must go over
// the net and come down on the right side.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/cpu_serve_replay.h"

TEST(ServeReplay, ShippedServesLandOnTheRightSide)
{
    const std::string shipped = cpuReadFile(KALVORO_SOURCE_DIR "/serves.bri");
    ASSERT_FALSE(shipped.empty());
    for (int frameTenths : {85, 170, 340}) {
        CpuTempFolder folder;
        ASSERT_TRUE(folder.ok());
        cpuWriteFile("serves.bri", shipped);
        const ServeReplayResult result = replayAllServes(frameTenths);
        EXPECT_GE(result.recordings, 8);
        EXPECT_LE(result.recordings, 12);
        std::string marks;
        for (int i = 0; i < result.recordings; ++i) {
            char mark[48];
            std::snprintf(mark, sizeof mark, " %d:%s(%.2f)", i, result.landedRight[i] ? "right" : "MISS",
                          result.startX[i]);
            marks += mark;
        }
        EXPECT_GE(result.landedRightCount() * 10, result.recordings * 8)
            << "frame time " << frameTenths / 10.0 << " ms:" << marks;
        std::printf("frame time %.1f ms: %d of %d on the right side;%s\n", frameTenths / 10.0,
                    result.landedRightCount(), result.recordings, marks.c_str());
    }
}
