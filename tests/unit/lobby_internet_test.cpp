// Play by code across a small internet made of network namespaces
// (tests/unit/lobby_internet.sh): the lobby and a TURN relay (coturn) on a
// "public" network, each game in a home of its own behind a router that
// masquerades it. Two routers that keep a socket's public port (cone-like):
// the games punch through directly and play a whole match in step, on even
// after the lobby is killed. A router that gives every destination a new
// port (symmetric) on either side: Linux's masquerade lets in only what
// comes from where its own side sent, so there is no direct way; the
// host's router may map the port for it, and otherwise the match goes
// through the relay, which the lobby only introduced: the match plays on
// without the lobby, and ends on both sides when the relay goes. Without a
// relay, both games say there is no way through. Skipped, with the reason,
// where namespaces can't be made or coturn is not installed.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <sstream>

#include "tests/support/code_sides.h"
#include "tests/support/internet.h"
#include "tests/support/lobby_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/turn_server.h"

namespace {

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the lobby has of the relay.
enum class Relay {
    None,        // no relay
    Coturn,      // the relay in pub, with the secret it shares
    WrongSecret, // the relay in pub, but the lobby's secret is another
};

struct Case {
    const char* hostRouter;
    const char* joinRouter;
    bool through;
    const char* path = "direct";
    Relay relay = Relay::None;
    bool killRelay = false; // coturn is killed once the match is on
    const char* hostFailure = "Can't reach the other player: no direct way through the routers";
    const char* joinFailure = "Can't reach the other player: no direct way through the routers";
};

void playAcross(const Case& c)
{
    Internet internet(c.hostRouter, c.joinRouter);
    if (!internet.made) {
        GTEST_SKIP() << "no namespaces for a small internet: " << internet.reason;
    }
    const std::string state = internet.state();
    std::vector<std::string> options;
    if (c.relay != Relay::None) {
        if (!haveTurnServer()) {
            GTEST_SKIP() << "no coturn (turnserver) installed for the relayed path";
        }
        std::string secretFile = state + "/turn.secret";
        if (c.relay == Relay::WrongSecret) {
            secretFile = state + "/wrong.secret";
            std::ofstream(secretFile) << "not the relay's secret\n";
        }
        options = {"--relay", "11.0.0.1", "--relay-secret-file", secretFile};
    }
    LobbyProcess lobby;
    // Bound to all its addresses, as it serves by default: it answers from
    // the one it was asked at (11.0.0.1, not the link's towards the router).
    ASSERT_TRUE(lobby.start(options, {"ip", "netns", "exec", internet.prefix + "pub"})) << lobby.errorText();
    char pattern[] = "/tmp/kalvoro-internet-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    CodeSides sides("11.0.0.1:" + std::to_string(lobby.port), folder);
    sides.hostNamespace = internet.prefix + "h1";
    sides.joinNamespace = internet.prefix + "h2";
    sides.punchForMs = 2000;
    sides.hostOptions.keySeed = 11;
    sides.joinOptions.keySeed = 22;
    // The host says when its match is well on (in its own process).
    const std::string playing = folder + "/playing";
    sides.hostOptions.afterFrame = [playing](int frames) {
        if (frames == 300) {
            std::ofstream(playing) << "on\n";
        }
    };
    sides.start();
    ASSERT_TRUE(sides.waitReports(30000)) << sides.hostReport << " / " << sides.joinReport;
    EXPECT_TRUE(lobby.waitForLog("paired ", 1000)) << lobby.errorText();
    // The lobby's part is done: killed, it stops nothing that is through.
    lobby.kill9();
    if (!c.through) {
        EXPECT_EQ(sides.hostReport, std::string("failed ") + c.hostFailure);
        EXPECT_EQ(sides.joinReport, std::string("failed ") + c.joinFailure);
        leaveAndRemoveFolder("", folder);
        return;
    }
    EXPECT_EQ(sides.hostReport, std::string("through ") + c.path);
    EXPECT_EQ(sides.joinReport, std::string("through ") + c.path);
    if (c.killRelay) {
        for (int i = 0; i < 1200 && !std::ifstream(playing).good(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(std::ifstream(playing).good()) << "the relayed match did not get going";
        std::ifstream pidFile(state + "/coturn.pid");
        int pid = 0;
        ASSERT_TRUE(pidFile >> pid);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        const NetSideResult h = sides.host->wait(60), j = sides.join->wait(60);
        EXPECT_EQ(h.phase, static_cast<int>(NetPhase::Ended));
        EXPECT_EQ(j.phase, static_cast<int>(NetPhase::Ended));
        EXPECT_STREQ(h.endMessage, "The relay carrying the match stopped: the line to the other player is gone");
        EXPECT_STREQ(j.endMessage, "Nothing heard from the other player for 5 seconds");
        EXPECT_LT(std::max(h.scores[0], h.scores[1]), 15) << "the match was over before the relay went";
        leaveAndRemoveFolder("", folder);
        return;
    }
    const NetSideResult h = sides.host->wait(200), j = sides.join->wait(200);
    EXPECT_EQ(h.phase, static_cast<int>(NetPhase::Finished)) << h.endMessage;
    EXPECT_EQ(j.phase, static_cast<int>(NetPhase::Finished)) << j.endMessage;
    EXPECT_EQ(std::max(h.scores[0], h.scores[1]), 15);
    EXPECT_EQ(h.finalHash, j.finalHash);
    EXPECT_EQ(h.framesRun, j.framesRun);
    EXPECT_EQ(h.messagesDropped + j.messagesDropped, 0u);
    const std::string hostReplay = readBytes(folder + "/host.kvr");
    EXPECT_GT(hostReplay.size(), 1000u);
    EXPECT_TRUE(hostReplay == readBytes(folder + "/join.kvr")) << "the two replays differ";
    leaveAndRemoveFolder("", folder);
}

} // namespace

// A relay is there, but a direct path is taken first.
TEST(LobbyInternet, ConeAndConeRoutersPlayDirectlyOnWithoutTheLobby)
{
    playAcross({"cone", "cone", true, "direct", Relay::Coturn});
}

// The host's router (symmetric, too) maps the game's port when asked
// (NAT-PMP from miniupnpd): the joiner behind a symmetric router reaches it
// there.
TEST(LobbyInternet, HostsRouterMappingLetsASymmetricJoinerThrough)
{
    playAcross({"mapping", "symmetric", true, "through the router's mapping"});
}

TEST(LobbyInternet, SymmetricAndSymmetricRoutersPlayRelayedOnWithoutTheLobby)
{
    playAcross({"symmetric", "symmetric", true, "relayed", Relay::Coturn});
}

TEST(LobbyInternet, RelayKilledMidMatchEndsItOnBothSides)
{
    Case c{"symmetric", "symmetric", true, "relayed", Relay::Coturn};
    c.killRelay = true;
    playAcross(c);
}

TEST(LobbyInternet, RelayRefusingTheCredentialsIsToldToBothPlayers)
{
    Case c{"symmetric", "symmetric", false, "", Relay::WrongSecret};
    c.hostFailure = "Can't reach the other player: no direct way through the routers, and the relay refused the "
                    "match's credentials";
    c.joinFailure = "Can't reach the other player: no direct way through the routers, and the other player's "
                    "relay failed";
    playAcross(c);
}

TEST(LobbyInternet, WithoutARelayASymmetricRouterOnEitherSideLeavesNoWay)
{
    for (const Case& c : {Case{"cone", "symmetric", false}, Case{"symmetric", "cone", false},
                          Case{"symmetric", "symmetric", false}}) {
        SCOPED_TRACE(std::string(c.hostRouter) + " host, " + c.joinRouter + " joiner");
        playAcross(c);
        if (IsSkipped()) {
            return;
        }
    }
}
