// The host's router's port mapping across a small internet of network
// namespaces (tests/unit/lobby_internet.sh): a router that maps ports by
// UPnP IGD ("upnp", miniupnpd with UPnP on and NAT-PMP off) lets a joiner
// behind a symmetric router through, as one that maps them by NAT-PMP
// ("mapping") does; and whichever protocol made the mapping, the router
// holds none of the game's once the match is over or the host stopped
// waiting. The router's state is read from its own rules (the chain
// miniupnpd fills) and, for UPnP, from what it lists to `upnpc -l`.
// Skipped, with the reason, where namespaces can't be made.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>

#include "tests/support/code_sides.h"
#include "tests/support/lobby_process.h"
#include "tests/support/small_internet.h"
#include "tests/support/temp_folder.h"

namespace {

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (at most limitMs) for the host's router to hold no mapping; what it
// still holds then.
std::string mappingsLeftAfter(const std::string& prefix, int limitMs)
{
    const auto began = std::chrono::steady_clock::now();
    std::string left = routerMappings(prefix, 1);
    for (int i = 0; i < 100 && !left.empty() &&
                    std::chrono::steady_clock::now() - began < std::chrono::milliseconds(limitMs);
         i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = routerMappings(prefix, 1);
    }
    return left;
}

// The UPnP router's own list, asked from the host's home: "Kalvoro" and a
// lease of at most an hour on the game's mapping.
void expectGamesUpnpMapping(const std::string& prefix)
{
    const std::string listed = commandOutput("ip netns exec " + prefix + "h1 upnpc -l 2>&1");
    const size_t at = listed.find("'Kalvoro'");
    ASSERT_NE(at, std::string::npos) << listed;
    const size_t lineEnd = listed.find('\n', at);
    const int lease = std::atoi(listed.substr(listed.rfind(' ', lineEnd) + 1).c_str());
    EXPECT_GT(lease, 0) << listed;
    EXPECT_LE(lease, 3600) << listed;
}

bool haveUpnpc() { return std::system("command -v upnpc >/dev/null 2>&1") == 0; }

struct Match {
    const char* hostRouter;
    uint32_t lastFrame; // 0: to 15
};

// A whole match by code, the host behind the mapping router and the joiner
// behind a symmetric one: through the mapping, in step, and the mapping
// gone from the router at the end.
void playThroughTheMapping(const Match& m)
{
    Internet internet(m.hostRouter, "symmetric");
    if (!internet.made) {
        GTEST_SKIP() << "no namespaces for a small internet: " << internet.reason;
    }
    const bool upnp = std::string(m.hostRouter) == "upnp";
    if (upnp && !haveUpnpc()) {
        GTEST_SKIP() << "no upnpc (Debian miniupnpc) to read the router's list";
    }
    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({}, {"ip", "netns", "exec", internet.prefix + "pub"})) << lobby.errorText();
    char pattern[] = "/tmp/kalvoro-mapping-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    CodeSides sides("11.0.0.1:" + std::to_string(lobby.port), folder);
    sides.hostNamespace = internet.prefix + "h1";
    sides.joinNamespace = internet.prefix + "h2";
    sides.punchForMs = 2000;
    sides.hostOptions.keySeed = 11;
    sides.joinOptions.keySeed = 22;
    sides.hostOptions.lastFrame = sides.joinOptions.lastFrame = m.lastFrame;
    sides.start();
    ASSERT_TRUE(sides.waitReports(30000)) << sides.hostReport << " / " << sides.joinReport;
    EXPECT_EQ(sides.hostReport, "through through the router's mapping");
    EXPECT_EQ(sides.joinReport, "through through the router's mapping");
    // While the match is played the router holds the game's mapping.
    EXPECT_NE(routerMappings(internet.prefix, 1), "");
    if (upnp) {
        expectGamesUpnpMapping(internet.prefix);
    }
    const NetSideResult h = sides.host->wait(200), j = sides.join->wait(200);
    EXPECT_EQ(h.phase, static_cast<int>(NetPhase::Finished)) << h.endMessage;
    EXPECT_EQ(j.phase, static_cast<int>(NetPhase::Finished)) << j.endMessage;
    if (m.lastFrame == 0) {
        EXPECT_EQ(std::max(h.scores[0], h.scores[1]), 15);
    }
    EXPECT_EQ(h.finalHash, j.finalHash);
    EXPECT_EQ(h.framesRun, j.framesRun);
    EXPECT_EQ(h.messagesDropped + j.messagesDropped, 0u);
    const std::string hostReplay = readBytes(folder + "/host.kvr");
    EXPECT_GT(hostReplay.size(), 1000u);
    EXPECT_TRUE(hostReplay == readBytes(folder + "/join.kvr")) << "the two replays differ";
    EXPECT_EQ(mappingsLeftAfter(internet.prefix, 3000), "") << "the router still holds the game's mapping";
    leaveAndRemoveFolder("", folder);
}

} // namespace

TEST(PortMappingInternet, UpnpRoutersMappingLetsASymmetricJoinerThroughForAWholeMatch)
{
    playThroughTheMapping({"upnp", 0});
}

TEST(PortMappingInternet, NatPmpRoutersMappingIsGoneAfterTheMatch)
{
    playThroughTheMapping({"mapping", 1200});
}

// The host asks for a code, the router maps its port, and the host stops
// waiting (Esc on the code's page): the mapping goes then, by either
// protocol, though the program plays on.
TEST(PortMappingInternet, HostThatStopsWaitingLeavesNoMapping)
{
    for (const char* router : {"upnp", "mapping"}) {
        SCOPED_TRACE(std::string("router ") + router);
        Internet internet(router, "cone");
        if (!internet.made) {
            GTEST_SKIP() << "no namespaces for a small internet: " << internet.reason;
        }
        LobbyProcess lobby;
        ASSERT_TRUE(lobby.start({}, {"ip", "netns", "exec", internet.prefix + "pub"})) << lobby.errorText();
        // The host in a process of its own in the home namespace (libnatpmp
        // finds the router in /proc/net/route: the process's namespace's).
        // It says what it saw on a pipe: a line each.
        int said[2];
        ASSERT_EQ(pipe(said), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(said[0]);
            std::string error, waiting, whileWaiting, afterCancel;
            if (!enterNetworkNamespace(internet.prefix + "h1")) {
                error = "can't enter " + internet.prefix + "h1";
            } else {
                Rendezvous r;
                r.times.mapPortMs = 3000;
                if (r.host("11.0.0.1:" + std::to_string(lobby.port), error)) {
                    serveRendezvousWhile(r, RendezvousPhase::Asking);
                    waiting = r.phase == RendezvousPhase::Waiting ? "waiting" : r.failure;
                    whileWaiting = routerMappings(internet.prefix, 1);
                    r.cancel();
                    afterCancel = mappingsLeftAfter(internet.prefix, 3000);
                }
            }
            const std::string text = error + "\n" + waiting + "\n" + std::to_string(whileWaiting.size()) + "\n" +
                                     afterCancel;
            ssize_t ignored = ::write(said[1], text.data(), text.size());
            (void)ignored;
            _exit(0);
        }
        ::close(said[1]);
        std::string text;
        const auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000 && std::chrono::steady_clock::now() - began < std::chrono::seconds(30) &&
                        lobbyReadSome(said[0], text, 1000);
             i++) {
        }
        ::close(said[0]);
        waitpid(pid, nullptr, 0);
        std::istringstream lines(text);
        std::string error, waiting, whileWaiting, afterCancel;
        std::getline(lines, error);
        std::getline(lines, waiting);
        std::getline(lines, whileWaiting);
        std::getline(lines, afterCancel, '\0');
        ASSERT_EQ(error, "");
        EXPECT_EQ(waiting, "waiting");
        EXPECT_NE(whileWaiting, "0") << "the router mapped nothing";
        EXPECT_EQ(afterCancel, "") << "the router still holds the game's mapping";
    }
}
