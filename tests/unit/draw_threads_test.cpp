// The drawing threads the game gives Mesa's software renderer: by the size
// the picture is shown at on the desktop, and never over the player's own
// LP_NUM_THREADS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/window.h"

TEST(DrawThreads, ByTheSizeThePictureIsShownAt)
{
    struct Case {
        int width, height;
        int threads;
    };
    const Case cases[] = {
        {800, 600, 1},   // drawn straight into the window at its own size
        {1024, 600, 1},  // a wide netbook screen: 800 x 600 between bars
        {640, 480, 1},   // smaller: drawn at 800 x 600 and scaled down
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
        int threads;
    };
    const Case cases[] = {
        {1, 5.0, 1},  // as fast as the machine the sizes were chosen on
        {1, 7.5, 1},  // at the line
        {1, 11.0, 4}, // where one thread made 34 frames a second
        {2, 11.0, 4},
        {4, 30.0, 4}, // never more than four
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.threads, Window::softwareDrawThreadsAfterTrial(c.chosen, c.layerMs))
            << c.chosen << " threads, " << c.layerMs << " ms";
    }
}

TEST(DrawThreads, ThePlayersSettingStands)
{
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
