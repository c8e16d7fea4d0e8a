// The menu's network keys through the game's own screens, headless: F3 hosts
// on the game's port and answers a search until Esc goes back to the menu;
// F4 finds a match hosted on this computer, plays it to the end and comes
// back to the menu.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/options.h"
#include "tests/support/app_loops.h"
#include "tests/support/net_side.h"

namespace {

TEST(NetLoops, F3HostsAndAnswersASearchUntilEscGoesBackToTheMenu)
{
    networkSearchTargets = NetworkSearchTargets{false, {"127.0.0.1"}};
    // Another process looks for the match while the menu's screen hosts it.
    NetSideOptions searcher;
    searcher.port = defaultNetworkPort;
    NetSideProcess search(searcher, [](const NetSideOptions& o) {
        NetSideResult r;
        NetSearch search;
        std::string error;
        if (search.begin(o.port, {"127.0.0.1"}, error) && search.poll(5000)) {
            r.framesRun = search.foundPort;
            std::snprintf(r.endMessage, sizeof r.endMessage, "%s", search.foundAddress.c_str());
        }
        return r;
    });
    AppLoops& loops = AppLoops::shared();
    bool answered = false;
    NetSideResult found;
    // Waiting goes on until the search has its answer.
    loops.watch = [&](int pass) {
        if (!answered && (search.hasReported() || pass > 3000)) {
            found = search.wait(1);
            answered = true;
        }
    };
    // F3 in the menu; Esc while waiting; Esc again in the menu: quit.
    int escAt = 1000000;
    AppScript script = [&](int pass, const Game&) {
        if (pass == 0) {
            return AppKeys{DIK_F3};
        }
        if (answered && escAt == 1000000) {
            escAt = pass;
        }
        if (pass == escAt || pass == escAt + 5) {
            return AppKeys{DIK_ESCAPE};
        }
        return AppKeys{};
    };
    const int menuPasses = loops.runMenu(script, 20);
    EXPECT_TRUE(loops.quitAsked);
    EXPECT_LT(menuPasses, 20);
    EXPECT_EQ(found.framesRun, defaultNetworkPort);
    EXPECT_STREQ(found.endMessage, "127.0.0.1");
    // No match was played: menu pictures only.
    EXPECT_EQ(loops.events.find('F'), std::string::npos);
}

TEST(NetLoops, F4JoinsTheMatchHostedHerePlaysItAndComesBackToTheMenu)
{
    NetSideOptions hostSide;
    hostSide.host = true;
    hostSide.port = defaultNetworkPort;
    hostSide.clockSpeed = 8; // a whole match, quickly
    NetSideProcess host(hostSide);
    networkSearchTargets = NetworkSearchTargets{false, {"127.0.0.1"}};

    AppLoops& loops = AppLoops::shared();
    // The same serve recordings as the host, or the handshake refuses.
    if (symlink(KALVORO_SOURCE_DIR "/serves.bri", (loops.folder.path + "/serves.bri").c_str()) != 0) {
        FAIL() << "can't link serves.bri";
    }
    loops.game = loadGame(); // the game reads them at its start
    ASSERT_TRUE(waitForUdpPort(defaultNetworkPort, 10000)) << "the host never bound its port";
    const uint64_t localBefore = matchStateHash(loops.game);
    const int menuPasses = loops.runMenu(appSteps({{DIK_F4}}), 3);
    const NetSideResult hosted = host.wait(120);

    EXPECT_EQ(menuPasses, 3);
    ASSERT_TRUE(hosted.reported);
    EXPECT_EQ(hosted.phase, static_cast<int>(NetPhase::Finished)) << hosted.endMessage;
    EXPECT_EQ(std::max(hosted.scores[0], hosted.scores[1]), 15);
    // The joiner's match (recorded to replays/last.kvr as it played) ended
    // where the host's did, and its frames were drawn. It was played on a
    // copy: the local Game is as it was.
    Replay joined;
    std::string error;
    ASSERT_TRUE(readReplayFile(loops.folder.path + "/replays/last.kvr", joined, error)) << error;
    ASSERT_TRUE(joined.complete);
    EXPECT_EQ(joined.items.back().hash, hosted.finalHash);
    EXPECT_EQ(matchStateHash(loops.game), localBefore);
    EXPECT_GT(std::count(loops.events.begin(), loops.events.end(), 'F'), 1000);
    // The menu is back after the match.
    EXPECT_EQ(loops.events.substr(loops.events.size() - 3), "M+.");
}

} // namespace
