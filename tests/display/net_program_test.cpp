// Two real games, one on the test's X display and one on an Xvfb of the
// test's own, play a network match: the first hosts (--host), the second
// joins (--join), both get random keys from xdotool for a whole match, both
// go back to the menu and keep the same replay; and a killed player leaves
// the other game back in its menu with its message within 6 seconds.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "app/app.h"
#include "tests/support/net_program.h"
#include "tests/support/net_side.h"

namespace {

class NetProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display";
        ASSERT_GE(second.number, 0) << "no second X display";
        hostDisplay = std::getenv("DISPLAY");
        port = std::to_string(freeUdpPort());
    }

    bool menuShown(int timeoutMs) { return netMenuShown(timeoutMs); }

    // Both games started and in their match (each has begun its replay).
    void startBoth(std::unique_ptr<NetGameProcess>& host, std::unique_ptr<NetGameProcess>& join)
    {
        host = std::make_unique<NetGameProcess>(hostFolder.path, hostDisplay, std::vector<std::string>{"--host", port});
        ASSERT_TRUE(host->waitForError("Hosting a match at", 30000)) << host->errorText();
        EXPECT_TRUE(host->waitForError("port " + port, 100)) << host->errorText();
        join = std::make_unique<NetGameProcess>(joinFolder.path, second.display(),
                                                std::vector<std::string>{"--join", "127.0.0.1:" + port});
        for (int i = 0; i < 600 && !(netFolderHas(hostFolder.path + "/replays", ".kvr") &&
                                     netFolderHas(joinFolder.path + "/replays", ".kvr"));
             i++) {
            netSleepMs(50);
        }
        ASSERT_TRUE(netFolderHas(joinFolder.path + "/replays", ".kvr")) << join->errorText();
        ASSERT_TRUE(netFolderHas(hostFolder.path + "/replays", ".kvr")) << host->errorText();
        // Keys go to the focused window (there is no window manager).
        for (const std::string& d : {hostDisplay, second.display()}) {
            netKeys(d, "search --class Ruskala windowfocus");
        }
    }

    NetXvfb second;
    std::string hostDisplay;
    std::string port;
    NetGameFolder hostFolder, joinFolder;
};

TEST_F(NetProgram, TwoGamesPlayAWholeMatchAndKeepTheSameReplay)
{
    std::unique_ptr<NetGameProcess> host, join;
    startBoth(host, join);
    if (HasFatalFailure()) {
        return;
    }
    // Random keys on both keyboards, either key set, until both games have
    // kept their finished replay as last.kvr (at most seven minutes).
    std::mt19937 random(7);
    const char* hostKeys[] = {"Left", "Right", "Up", "a", "d", "w"};
    const char* joinKeys[] = {"a", "d", "w", "Left", "Right", "Up"};
    bool down[2][6] = {};
    const auto began = std::chrono::steady_clock::now();
    while (!(hostFolder.has("replays/last.kvr") && joinFolder.has("replays/last.kvr")) &&
           std::chrono::steady_clock::now() - began < std::chrono::minutes(7)) {
        const int side = static_cast<int>(random() % 2);
        const int key = static_cast<int>(random() % 6);
        down[side][key] = !down[side][key];
        netKeys(side == 0 ? hostDisplay : second.display(),
                std::string(down[side][key] ? "keydown " : "keyup ") + (side == 0 ? hostKeys : joinKeys)[key]);
        netSleepMs(60);
    }
    for (int side = 0; side < 2; side++) {
        for (int key = 0; key < 6; key++) {
            if (down[side][key]) {
                netKeys(side == 0 ? hostDisplay : second.display(),
                        std::string("keyup ") + (side == 0 ? hostKeys : joinKeys)[key]);
            }
        }
    }
    ASSERT_TRUE(hostFolder.has("replays/last.kvr")) << host->errorText();
    ASSERT_TRUE(joinFolder.has("replays/last.kvr")) << join->errorText();

    // Back in the menu, and Esc there quits both.
    EXPECT_TRUE(menuShown(20000));
    netSleepMs(500);
    netPressKey(hostDisplay, "Escape");
    netPressKey(second.display(), "Escape");
    EXPECT_EQ(host->waitExit(20000), 0) << host->errorText();
    EXPECT_EQ(join->waitExit(20000), 0) << join->errorText();

    // The same match on both: the same final state, which the recorded
    // stream also reaches in this process.
    Replay hosted, joined;
    std::string error;
    ASSERT_TRUE(readReplayFile(hostFolder.path + "/replays/last.kvr", hosted, error)) << error;
    ASSERT_TRUE(readReplayFile(joinFolder.path + "/replays/last.kvr", joined, error)) << error;
    ASSERT_TRUE(hosted.complete && joined.complete);
    const ReplayItem& hostEnd = hosted.items.back();
    const ReplayItem& joinEnd = joined.items.back();
    EXPECT_EQ(hostEnd.hash, joinEnd.hash);
    EXPECT_EQ(hostEnd.frameIndex, joinEnd.frameIndex);
    EXPECT_GT(hostEnd.frameIndex, 1000);
    int frames = 0;
    EXPECT_EQ(replayedHash(hostFolder.path + "/replays/last.kvr", frames, error, true), hostEnd.hash) << error;
    EXPECT_EQ(frames, hostEnd.frameIndex);
}

TEST_F(NetProgram, KilledPlayerLeavesTheOtherInItsMenuWithItsMessage)
{
    std::unique_ptr<NetGameProcess> host, join;
    startBoth(host, join);
    if (HasFatalFailure()) {
        return;
    }
    netSleepMs(2000);
    const auto killed = std::chrono::steady_clock::now();
    join->killNow();
    ASSERT_TRUE(host->waitForError("Nothing heard from the other player for 5 seconds", 8000)) << host->errorText();
    // The message stays up over the menu picture for its moment, then the menu.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count() +
                           networkMessageMs / 1000.0;
    EXPECT_LT(seconds, 6.0);
    EXPECT_TRUE(menuShown(2000));
    netSleepMs(static_cast<int>(networkMessageMs) + 500);
    // The menu works as before: Esc quits.
    netPressKey(hostDisplay, "Escape");
    EXPECT_EQ(host->waitExit(20000), 0) << host->errorText();
}

} // namespace
