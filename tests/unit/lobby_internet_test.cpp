// Play by code across a small internet made of network namespaces
// (tests/unit/lobby_internet.sh): the lobby on a "public" network, each
// game in a home of its own behind a router that masquerades it. Two routers
// that keep a socket's public port (cone-like): the games punch through
// directly and play a whole match in step, on even after the lobby is
// killed. A router that gives every destination a new port (symmetric) on
// either side: Linux's masquerade lets in only what comes from where its own
// side sent, so there is no direct way, and both games say so (a relay is
// what it takes), unless the host's router maps the port for it. Skipped, with the reason, where namespaces can't be made.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/code_sides.h"
#include "tests/support/lobby_process.h"
#include "tests/support/temp_folder.h"

namespace {

// The namespaces of one test, removed at its end however it ends.
class Internet {
public:
    Internet(const std::string& hostRouter, const std::string& joinRouter)
        : prefix("kv" + std::to_string(getpid() % 100000))
    {
        const std::string command = script + " up " + prefix + " " + hostRouter + " " + joinRouter + " 2>&1";
        FILE* run = popen(command.c_str(), "r");
        char buffer[512];
        while (run != nullptr && std::fgets(buffer, sizeof buffer, run) != nullptr) {
            reason += buffer;
        }
        made = run != nullptr && pclose(run) == 0;
        if (!reason.empty() && reason.back() == '\n') {
            reason.pop_back();
        }
    }
    ~Internet()
    {
        const std::string command = script + " down " + prefix;
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not remove the namespaces %s*\n", prefix.c_str());
        }
    }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;

    std::string prefix;
    bool made = false;
    std::string reason;

private:
    const std::string script = KALVORO_SOURCE_DIR "/tests/unit/lobby_internet.sh";
};

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Case {
    const char* hostRouter;
    const char* joinRouter;
    bool through;
    const char* path = "direct";
};

void playAcross(const Case& c)
{
    Internet internet(c.hostRouter, c.joinRouter);
    if (!internet.made) {
        GTEST_SKIP() << "no namespaces for a small internet: " << internet.reason;
    }
    LobbyProcess lobby;
    // Bound to all its addresses, as it serves by default: it answers from
    // the one it was asked at (11.0.0.1, not the link's towards the router).
    ASSERT_TRUE(lobby.start({}, {"ip", "netns", "exec", internet.prefix + "pub"})) << lobby.errorText();
    char pattern[] = "/tmp/kalvoro-internet-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    CodeSides sides("11.0.0.1:" + std::to_string(lobby.port), folder);
    sides.hostNamespace = internet.prefix + "h1";
    sides.joinNamespace = internet.prefix + "h2";
    sides.punchForMs = 2000;
    sides.hostOptions.keySeed = 11;
    sides.joinOptions.keySeed = 22;
    sides.start();
    ASSERT_TRUE(sides.waitReports(30000)) << sides.hostReport << " / " << sides.joinReport;
    EXPECT_TRUE(lobby.waitForLog("paired ", 1000)) << lobby.errorText();
    // The lobby's part is done: killed, it stops nothing that is through.
    lobby.kill9();
    if (!c.through) {
        EXPECT_EQ(sides.hostReport, "failed Can't reach the other player: no direct way through the routers");
        EXPECT_EQ(sides.joinReport, "failed Can't reach the other player: no direct way through the routers");
        leaveAndRemoveFolder("", folder);
        return;
    }
    EXPECT_EQ(sides.hostReport, std::string("through ") + c.path);
    EXPECT_EQ(sides.joinReport, std::string("through ") + c.path);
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

TEST(LobbyInternet, ConeAndConeRoutersPlayDirectlyOnWithoutTheLobby) { playAcross({"cone", "cone", true}); }

// The host's router (symmetric, too) maps the game's port when asked
// (NAT-PMP from miniupnpd): the joiner behind a symmetric router reaches it
// there.
TEST(LobbyInternet, HostsRouterMappingLetsASymmetricJoinerThrough)
{
    playAcross({"mapping", "symmetric", true, "through the router's mapping"});
}

TEST(LobbyInternet, ASymmetricRouterOnEitherSideLeavesNoDirectWay)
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
