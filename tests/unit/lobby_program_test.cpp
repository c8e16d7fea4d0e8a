// The kalvoro-lobby program as its operator sees it: its options, its
// answers on a UDP port of the loopback address, its log line per pairing,
// and a clean stop on SIGTERM (as systemd stops it).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "lobby/protocol.h"
#include "tests/support/lobby_process.h"

namespace {

// A UDP socket on 127.0.0.1 that talks to the lobby.
class Game {
public:
    // Leaves sin_port at zero, so the system picks a free port. Two Games in one test thus have
    // different ports, and each gets only the answers sent to it.
    Game()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Game() { ::close(fd); }
    void send(const LobbyMessage& m, int port)
    {
        uint8_t bytes[maxLobbyMessageBytes];
        const size_t n = encodeLobbyMessage(m, bytes, sizeof bytes);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::sendto(fd, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next answer within timeoutMs, decoded; false when none came.
    bool receive(LobbyMessage& m, int timeoutMs = 2000)
    {
        // poll gives 0 on a timeout and -1 on an error; both count as no answer.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) {
            return false;
        }
        // One byte more than the longest message: recv cuts a datagram to the buffer, so an
        // overlong answer shows up as too long instead of passing as one of the full size.
        uint8_t bytes[maxLobbyMessageBytes + 1];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        // An empty datagram or one that does not decode gives false as well, just like silence.
        return n > 0 && decodeLobbyMessage(bytes, static_cast<size_t>(n), m);
    }
    // Open to the tests, so that one can send raw bytes that send() could not make from a
    // LobbyMessage.
    int fd = -1;
};

} // namespace

TEST(LobbyProgram, TellsItsOptionsAndVersion)
{
    const LobbyRun help = runLobbyToEnd({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: kalvoro-lobby"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--port PORT"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--relay-lifetime SECONDS"), std::string::npos) << help.out;

    const LobbyRun version = runLobbyToEnd({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The whole output is compared, so a further line or a missing newline fails. KALVORO_VERSION
    // is a string literal, joined to its neighbours by the compiler.
    EXPECT_EQ(version.out, "kalvoro-lobby " KALVORO_VERSION "\n");

    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Both spellings, "--port 0" and "--port=70000", and a value left out altogether must give the
    // same message. 0 and 70000 lie on either side of the range, and 86401 is one past the longest
    // relay lifetime.
    for (const Case& c : {Case{{"--port", "0"}, "--port needs a number from 1 to 65535"},
                          Case{{"--port=70000"}, "--port needs a number from 1 to 65535"},
                          Case{{"--port"}, "--port needs a number from 1 to 65535"},
                          Case{{"--frobnicate"}, "unknown option --frobnicate"},
                          Case{{"--relay", "127.0.0.1"}, "--relay and --relay-secret-file go together"},
                          Case{{"--relay-lifetime", "0"}, "--relay-lifetime needs a number of seconds from 1 to 86400"},
                          Case{{"--relay-lifetime=86401"},
                               "--relay-lifetime needs a number of seconds from 1 to 86400"}}) {
        const LobbyRun bad = runLobbyToEnd(c.arguments);
        // 2 stands for a wrong command line; a port in use ends with 1 instead, as
        // ReportsAPortInUse checks.
        EXPECT_EQ(bad.exitCode, 2) << c.message;
        // rfind from position 0 can match only at the very start, so 0 means the error output
        // begins with this message and anything else fails.
        EXPECT_EQ(bad.err.rfind(std::string("kalvoro-lobby: ") + c.message + "\n", 0), 0u) << bad.err;
        EXPECT_NE(bad.err.find("Usage:"), std::string::npos) << "the usage follows the reason";
    }
}

// Started on a port, it pairs two games that talk to it, logs the pairing
// and stops on SIGTERM with its tally.
TEST(LobbyProgram, PairsGamesOnItsPortAndStopsOnSigterm)
{
    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({"--bind", "127.0.0.1"})) << lobby.errorText();

    Game host, joiner;
    LobbyMessage reg;
    reg.kind = LobbyKind::Register;
    // The two nonces differ, so that the answers below show each side was given the other's: the
    // joiner 41, the host 42.
    reg.nonce = 41;
    LobbyMessage registered;
    host.send(reg, lobby.port);
    ASSERT_TRUE(host.receive(registered)) << lobby.errorText();
    ASSERT_EQ(registered.kind, LobbyKind::Registered);

    LobbyMessage join;
    join.kind = LobbyKind::Join;
    join.nonce = 42;
    join.code = registered.code;
    joiner.send(join, lobby.port);
    LobbyMessage toJoiner, toHost;
    ASSERT_TRUE(joiner.receive(toJoiner));
    ASSERT_TRUE(host.receive(toHost));
    EXPECT_EQ(toJoiner.kind, LobbyKind::Paired);
    EXPECT_EQ(toJoiner.peerNonce, 41u);
    // The message holds the address in host byte order, so it is compared without the htonl that a
    // sockaddr_in needs.
    EXPECT_EQ(toJoiner.peerPublic.ip, uint32_t(INADDR_LOOPBACK));
    EXPECT_EQ(toHost.kind, LobbyKind::Paired);
    EXPECT_EQ(toHost.peerNonce, 42u);

    // Garbage at the port is let by without an answer.
    uint8_t junk[40] = {'K', 'V', 'L', 'B', 1, 3};
    // Sent from the joiner's own socket, so an answer would arrive where the receive below looks
    // for it.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(lobby.port));
    ::sendto(joiner.fd, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    LobbyMessage none;
    // The joiner's Paired answer has been read above, so nothing older is waiting here. When all
    // is well the full wait is spent, hence 300 ms and not the default 2000.
    EXPECT_FALSE(joiner.receive(none, 300));

    // The host's port was picked by the system, so the text looked for ends at the colon before
    // it.
    EXPECT_TRUE(lobby.waitForLog("paired " + lobbyPartText(registered.code) + ": host 127.0.0.1:", 3000))
        << lobby.errorText();
    EXPECT_EQ(lobby.stop(), 0);
    // Looked for after stop(), since the tally is written on the way out. Still 1: the junk made
    // no pairing.
    EXPECT_NE(lobby.errorText().find("stopped after 1 pairings"), std::string::npos) << lobby.errorText();
}

TEST(LobbyProgram, ReportsAPortInUse)
{
    // Must stay running until the second has ended, as it is what holds the port.
    LobbyProcess first;
    ASSERT_TRUE(first.start({"--bind", "127.0.0.1"})) << first.errorText();
    const LobbyRun second = runLobbyToEnd({"--bind", "127.0.0.1", "--port", std::to_string(first.port)});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("can't listen on 127.0.0.1 port " + std::to_string(first.port)), std::string::npos)
        << second.err;
}

// --code-lifetime shortens how long a code waits: the host's check is
// answered "expired" once it has passed, and a joiner finds no such code.
TEST(LobbyProgram, CodeExpiresAfterTheLifetimeItWasGiven)
{
    const LobbyRun bad = runLobbyToEnd({"--code-lifetime", "3601"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--code-lifetime needs a number of seconds from 1 to 3600"), std::string::npos) << bad.err;

    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({"--bind", "127.0.0.1", "--code-lifetime", "1"})) << lobby.errorText();
    Game host, joiner;
    LobbyMessage reg;
    reg.kind = LobbyKind::Register;
    reg.nonce = 7;
    host.send(reg, lobby.port);
    LobbyMessage registered;
    ASSERT_TRUE(host.receive(registered)) << lobby.errorText();
    ASSERT_EQ(registered.kind, LobbyKind::Registered);
    // No more than the one second asked for; 0 would do too.
    EXPECT_LE(registered.seconds, 1);

    LobbyMessage check;
    check.kind = LobbyKind::Check;
    // Nonce, code and socket must be those of the registration: the lobby answers a check that
    // doesn't match with Expired as well, and the loop would then end at once without any time
    // having passed.
    check.nonce = 7;
    check.code = registered.code;
    LobbyMessage answer;
    const auto began = std::chrono::steady_clock::now();
    // Asks again until the answer is no longer Registered, for at most five seconds. poll with no
    // sockets is a 100 ms sleep whose result the comma drops; it comes last in the condition, so
    // it runs only before another round.
    do {
        host.send(check, lobby.port);
        ASSERT_TRUE(host.receive(answer));
    } while (answer.kind == LobbyKind::Registered &&
             std::chrono::steady_clock::now() - began < std::chrono::seconds(5) &&
             (poll(nullptr, 0, 100), true));
    // Fails here if the code was still waiting when the five seconds ran out.
    ASSERT_EQ(answer.kind, LobbyKind::Refused);
    EXPECT_EQ(answer.refusal, LobbyRefusal::Expired);

    LobbyMessage join;
    join.kind = LobbyKind::Join;
    join.nonce = 8;
    join.code = registered.code;
    joiner.send(join, lobby.port);
    // answer still holds the host's refusal, so without a new one the kind checked next would be
    // Refused all the same.
    ASSERT_TRUE(joiner.receive(answer));
    ASSERT_EQ(answer.kind, LobbyKind::Refused);
    EXPECT_EQ(answer.refusal, LobbyRefusal::NoSuchCode);
}
