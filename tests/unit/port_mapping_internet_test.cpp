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
#include "tests/support/internet.h"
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

// What a host that stopped waiting saw of its router.
struct Stopped {
    std::string error;        // "" when it could host
    std::string waiting;      // "waiting", or why not
    std::string whileWaiting; // the router's mappings then
    std::string afterCancel;  // and once it stopped waiting
};

// A host in a process of its own in the home namespace (libnatpmp finds the
// router in /proc/net/route: the process's namespace's, not a thread's),
// on the given port: asks for a code, and once it shows the code stops
// waiting (Esc on the code's page), the program playing on. It says what
// it saw on a pipe.
Stopped hostAndStopWaiting(const Internet& internet, int lobbyPort, int port)
{
    Stopped seen;
    int said[2];
    if (pipe(said) != 0) {
        seen.error = "no pipe";
        return seen;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(said[0]);
        if (!enterNetworkNamespace(internet.prefix + "h1")) {
            seen.error = "can't enter " + internet.prefix + "h1";
        } else {
            Rendezvous r;
            r.times.mapPortMs = 3000;
            if (r.host("11.0.0.1:" + std::to_string(lobbyPort), seen.error, port)) {
                serveRendezvousWhile(r, RendezvousPhase::Asking);
                seen.waiting = r.phase == RendezvousPhase::Waiting ? "waiting" : r.failure;
                seen.whileWaiting = routerMappings(internet.prefix, 1);
                r.cancel();
                seen.afterCancel = mappingsLeftAfter(internet.prefix, 3000);
            }
        }
        const std::string text = seen.error + "\n" + seen.waiting + "\n--while waiting\n" + seen.whileWaiting +
                                 "--after\n" + seen.afterCancel;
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
    std::string line;
    std::getline(lines, seen.error);
    std::getline(lines, seen.waiting);
    std::string* into = nullptr;
    while (std::getline(lines, line)) {
        if (line == "--while waiting" || line == "--after") {
            into = line == "--after" ? &seen.afterCancel : &seen.whileWaiting;
        } else if (into != nullptr) {
            *into += line + "\n";
        }
    }
    return seen;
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
// waiting: the mapping goes then, by either protocol, or both where the
// router answers both (miniupnpd's own default). Where another
// computer of the home holds the game's port on the router already, the
// game gets another one (the router picks it) and leaves the other's be.
TEST(PortMappingInternet, HostThatStopsWaitingLeavesNoMappingOfItsOwn)
{
    const int port = 40123;
    const std::string game = "dnat ip to 10.0.1.2:40123";
    const std::string other = "dnat ip to 10.0.1.3:40123";
    struct Row {
        const char* router;
        bool otherHoldsPort;
    };
    for (const Row& row : {Row{"upnp", false}, Row{"mapping", false}, Row{"both", false}, Row{"upnp", true}}) {
        SCOPED_TRACE(std::string("router ") + row.router + (row.otherHoldsPort ? ", the port another's" : ""));
        Internet internet(row.router, "cone");
        if (!internet.made) {
            GTEST_SKIP() << "no namespaces for a small internet: " << internet.reason;
        }
        if (row.otherHoldsPort) {
            if (!haveUpnpc()) {
                GTEST_SKIP() << "no upnpc (Debian miniupnpc) to map a port for another computer";
            }
            const std::string p = std::to_string(port);
            const std::string taken =
                commandOutput("ip netns exec " + internet.prefix + "h1 upnpc -e Other -a 10.0.1.3 " + p + " " + p +
                              " UDP 3600 2>&1");
            ASSERT_NE(routerMappings(internet.prefix, 1).find(other), std::string::npos) << taken;
        }
        LobbyProcess lobby;
        ASSERT_TRUE(lobby.start({}, {"ip", "netns", "exec", internet.prefix + "pub"})) << lobby.errorText();
        const Stopped seen = hostAndStopWaiting(internet, lobby.port, port);
        ASSERT_EQ(seen.error, "");
        EXPECT_EQ(seen.waiting, "waiting");
        EXPECT_NE(seen.whileWaiting.find(game), std::string::npos)
            << "the router mapped nothing for the game: " << seen.whileWaiting;
        if (row.otherHoldsPort) {
            EXPECT_NE(seen.afterCancel.find(other), std::string::npos)
                << "the other computer's mapping went: " << seen.afterCancel;
        }
        EXPECT_EQ(seen.afterCancel.find(game), std::string::npos)
            << "the router still holds the game's mapping: " << seen.afterCancel;
    }
}
