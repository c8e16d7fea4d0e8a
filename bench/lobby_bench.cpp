// The lobby's figures (docs/lobby.md):
//   pairings a second on one thread: the Lobby fed a host's Register and a
//     joiner's Join for each pairing, from addresses spread like real
//     games', answers encoded, as the server runs it (no sockets);
//   the same through the real server on a UDP socket of the loopback
//     address (recvmmsg/sendmmsg), from a client thread;
//   memory per waiting code: the heap the lobby holds for N codes waiting,
//     plus its fixed table of codes, per code;
//   code to first frame: from the joiner giving the code to both sessions
//     playing, on loopback with the real server, the key making and the
//     punches included;
//   the relayed path's added round trip: a small datagram sent and echoed
//     back between two loopback sockets, directly and through coturn on
//     the loopback address (the host's side through the loopback shim and
//     ChannelData, the other side plainly to the relayed address), median
//     and spread of each.
//
//   build/lobby_bench [pairings]     (1000000 unless given)
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/server.h"
#include "net/net.h"
#include "net/rendezvous.h"
#include "net/turn.h"
#include "lobby/turn_credentials.h"
#include "tests/support/turn_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A game's address: 100,000 hosts and as many joiners, each a few times a minute.
LobbyAddress gameAddress(uint64_t i, bool joiner)
{
    return LobbyAddress{0x0A000000u + static_cast<uint32_t>(i % 100000) * 2 + (joiner ? 1 : 0),
                        static_cast<uint16_t>(40000 + i % 20000)};
}

void pairingsInMemory(long pairings)
{
    Lobby lobby(nullptr);
    LobbyOutput out[2];
    LobbyTime now{1000, 1800000000};
    uint8_t bytes[lobbyRequestBytes];
    long paired = 0;
    const Clock::time_point began = Clock::now();
    for (long i = 0; i < pairings; i++) {
        LobbyMessage m;
        m.kind = LobbyKind::Register;
        m.nonce = 2 * static_cast<uint64_t>(i) + 1;
        m.localCount = 1;
        m.local[0] = LobbyAddress{0xC0A80002u, 7640};
        size_t n = encodeLobbyMessage(m, bytes, sizeof bytes);
        if (lobby.receive(bytes, n, gameAddress(i, false), now, out) != 1) {
            continue;
        }
        LobbyMessage registered;
        decodeLobbyMessage(out[0].bytes, out[0].size, registered);
        m.kind = LobbyKind::Join;
        m.nonce = 2 * static_cast<uint64_t>(i) + 2;
        m.code = registered.code;
        n = encodeLobbyMessage(m, bytes, sizeof bytes);
        paired += lobby.receive(bytes, n, gameAddress(i, true), now, out) == 2;
        // The clock of a lobby that pairs at this rate: a millisecond per 100.
        if (i % 100 == 99) {
            now.ms++;
            if (now.ms % 1000 == 0) {
                now.unixSeconds++;
                lobby.sweep(now);
            }
        }
    }
    const double s = secondsSince(began);
    std::printf("pairings a second, one thread, in memory:   %.0f  (%ld of %ld paired in %.2f s)\n",
                static_cast<double>(paired) / s, paired, pairings, s);
}

void pairingsOnASocket(long pairings)
{
    LobbyLimits limits;
    limits.requestBurst = 1 << 30; // one client address asks for all of them
    limits.requestsPerSecond = 1 << 30;
    LobbyServer server(nullptr, limits);
    std::string error;
    if (!server.open("127.0.0.1", 0, error)) {
        std::printf("pairings on a socket: %s\n", error.c_str());
        return;
    }
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.run(stop); });

    const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(server.boundPort()));
    const int bufferBytes = 4 << 20;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    // A window of pairings in flight: registers sent, their codes joined as
    // they come back, each Paired counted.
    const int window = 256;
    long registered = 0, paired = 0, sent = 0;
    uint8_t bytes[lobbyRequestBytes];
    uint8_t answer[maxLobbyMessageBytes];
    const Clock::time_point began = Clock::now();
    while (paired < pairings && secondsSince(began) < 60) {
        while (sent < pairings && sent - paired < window) {
            LobbyMessage m;
            m.kind = LobbyKind::Register;
            m.nonce = 2 * static_cast<uint64_t>(sent) + 1;
            const size_t n = encodeLobbyMessage(m, bytes, sizeof bytes);
            ::sendto(client, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            sent++;
        }
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 200) != 1) {
            break; // lost on the way: the figure stops here
        }
        const ssize_t n = ::recv(client, answer, sizeof answer, 0);
        LobbyMessage m;
        if (n <= 0 || !decodeLobbyMessage(answer, static_cast<size_t>(n), m)) {
            continue;
        }
        if (m.kind == LobbyKind::Registered) {
            registered++;
            LobbyMessage join;
            join.kind = LobbyKind::Join;
            join.nonce = m.nonce + 1;
            join.code = m.code;
            const size_t k = encodeLobbyMessage(join, bytes, sizeof bytes);
            ::sendto(client, bytes, k, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        } else if (m.kind == LobbyKind::Paired && m.role == LobbyRole::Joiner) {
            paired++;
        }
    }
    const double s = secondsSince(began);
    stop.store(true);
    serving.join();
    ::close(client);
    std::printf("pairings a second, one thread, UDP loopback: %.0f  (%ld paired in %.2f s; one client thread)\n",
                static_cast<double>(paired) / s, paired, s);
}

void memoryPerWaitingCode()
{
    const size_t before = mallinfo2().uordblks;
    Lobby* lobby = new Lobby(nullptr);
    const size_t empty = mallinfo2().uordblks;
    LobbyOutput out[2];
    LobbyTime now{1000, 1800000000};
    uint8_t bytes[lobbyRequestBytes];
    const int codes = 30000;
    for (int i = 0; i < codes; i++) {
        LobbyMessage m;
        m.kind = LobbyKind::Register;
        m.nonce = static_cast<uint64_t>(i) + 1;
        m.localCount = 2;
        const size_t n = encodeLobbyMessage(m, bytes, sizeof bytes);
        lobby->receive(bytes, n, gameAddress(static_cast<uint64_t>(i), false), now, out);
    }
    const size_t full = mallinfo2().uordblks;
    std::printf("memory per waiting code:                    %.0f bytes  (%zu waiting: %.0f bytes each of "
                "heap, %.0f of the fixed table of %u codes)\n",
                static_cast<double>(full - before) / static_cast<double>(lobby->waitingCodes()),
                lobby->waitingCodes(), static_cast<double>(full - empty) / static_cast<double>(lobby->waitingCodes()),
                static_cast<double>(empty - before) / lobbyCodeCount, unsigned(lobbyCodeCount));
    delete lobby;
}

void codeToFirstFrame(int rounds)
{
    LobbyServer server(nullptr);
    std::string error;
    if (!server.open("127.0.0.1", 0, error)) {
        std::printf("code to first frame: %s\n", error.c_str());
        return;
    }
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.run(stop); });
    const std::string lobby = "127.0.0.1:" + std::to_string(server.boundPort());
    std::vector<double> times;
    for (int round = 0; round < rounds; round++) {
        Rendezvous host, joiner;
        if (!host.host(lobby, error)) {
            break;
        }
        for (int i = 0; i < 2000 && host.phase == RendezvousPhase::Asking; i++) {
            host.service(1);
        }
        const Clock::time_point began = Clock::now();
        joiner.join(lobby, host.code, error);
        while ((host.phase != RendezvousPhase::Through || joiner.phase != RendezvousPhase::Through) &&
               secondsSince(began) < 5) {
            host.service(1);
            joiner.service(1);
        }
        NetSession a, b;
        if (!host.handOver(a, error) || !joiner.handOver(b, error)) {
            std::printf("code to first frame: %s\n", error.c_str());
            break;
        }
        bool started = false;
        while (!(started && b.phase == NetPhase::Playing) && secondsSince(began) < 10) {
            a.service(1);
            b.service(1);
            if (!started && a.phase == NetPhase::Agreed) {
                MatchStart start; // a two-player match's, calibrated
                start.mode = 2;
                start.calibrated = true;
                start.speedFactor = 0.5;
                start.timeFactor = 1;
                a.sendStart(start);
                started = true;
            }
            if (b.phase == NetPhase::Agreed && b.startReceived()) {
                b.acceptStart();
            }
                    }
        if (b.phase == NetPhase::Playing) {
            times.push_back(secondsSince(began) * 1000);
        } else {
            std::printf("code to first frame: not started (phases %d and %d: %s%s)\n", int(a.phase), int(b.phase),
                        a.endMessage.c_str(), b.endMessage.c_str());
        }
    }
    stop.store(true);
    serving.join();
    if (times.empty()) {
        std::printf("code to first frame: none started\n");
        return;
    }
    double sum = 0, worst = 0;
    for (double t : times) {
        sum += t;
        worst = std::max(worst, t);
    }
    std::printf("code to first frame, loopback:              %.0f ms mean, %.0f ms worst of %zu\n",
                sum / static_cast<double>(times.size()), worst, times.size());
}

void sendTo(int fd, const LobbyAddress& to, const uint8_t* data, size_t size)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(to.ip);
    a.sin_port = htons(to.port);
    ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// A datagram on fd within waitMs: its length (0 none) and sender.
size_t receiveFrom(int fd, uint8_t* out, size_t capacity, LobbyAddress& from, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) {
        return 0;
    }
    sockaddr_in a{};
    socklen_t n = sizeof a;
    const ssize_t got = ::recvfrom(fd, out, capacity, 0, reinterpret_cast<sockaddr*>(&a), &n);
    from = LobbyAddress{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    return got > 0 ? size_t(got) : 0;
}

// Round trips of a match-sized datagram (60 bytes, as an input message
// sealed) from `game` to `to`, echoed by `peer` back to where it came
// from: each in milliseconds.
std::vector<double> roundTrips(int game, int peer, const LobbyAddress& to, int count)
{
    std::vector<double> ms;
    uint8_t bytes[60] = {};
    uint8_t back[2048];
    for (int i = 0; i < count; i++) {
        bytes[0] = static_cast<uint8_t>(i);
        const Clock::time_point sent = Clock::now();
        sendTo(game, to, bytes, sizeof bytes);
        LobbyAddress from;
        const size_t n = receiveFrom(peer, back, sizeof back, from, 1000);
        if (n == 0) {
            continue;
        }
        sendTo(peer, from, back, n);
        LobbyAddress ignored;
        if (receiveFrom(game, back, sizeof back, ignored, 1000) == sizeof bytes && back[0] == bytes[0]) {
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

double at(const std::vector<double>& sorted, double fraction)
{
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())))];
}

void relayedRoundTrip(int count)
{
    TurnServer turn;
    if (!turn.start("bench-secret")) {
        std::printf("relayed round trip: %s\n", turn.reason.c_str());
        return;
    }
    uint16_t gamePort = 0, peerPort = 0;
    const int game = loopbackSocket(gamePort), peer = loopbackSocket(peerPort);
    TurnCredentials credentials;
    credentials.server = LobbyAddress{0x7F000001u, static_cast<uint16_t>(turn.port)};
    credentials.expiry = static_cast<uint32_t>(std::time(nullptr)) + 600;
    credentials.username = turnUsername(credentials.expiry, "BEN");
    credentials.password = turnPassword("bench-secret", credentials.username);
    RelayShim shim;
    std::string error;
    if (game < 0 || peer < 0 || !shim.begin(credentials, gamePort, 0x7F000001u, error)) {
        std::printf("relayed round trip: %s\n", error.c_str());
        return;
    }
    for (int i = 0; i < 500 && shim.phase() == TurnPhase::Allocating; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const LobbyAddress relayed = shim.relayedAddress();
    // The peer opens the way (and the channel) as the joiner's punches do.
    uint8_t punch[8] = {};
    uint8_t got[2048];
    LobbyAddress from;
    for (int i = 0; i < 100 && !shim.onChannel(); i++) {
        sendTo(peer, relayed, punch, sizeof punch);
        receiveFrom(game, got, sizeof got, from, 20);
    }
    while (receiveFrom(game, got, sizeof got, from, 50) > 0) {
    }
    if (!shim.onChannel()) {
        std::printf("relayed round trip: no channel (%s)\n", shim.failure().c_str());
        return;
    }
    const std::vector<double> direct = roundTrips(game, peer, LobbyAddress{0x7F000001u, peerPort}, count);
    const std::vector<double> viaRelay = roundTrips(game, peer, shim.shimAddress(), count);
    std::printf("round trip direct, loopback:                %.3f ms median (%.3f to %.3f, 5th to 95th percentile, "
                "%zu)\n",
                at(direct, 0.5), at(direct, 0.05), at(direct, 0.95), direct.size());
    std::printf("round trip through coturn, loopback:        %.3f ms median (%.3f to %.3f, 5th to 95th percentile, "
                "%zu)\n",
                at(viaRelay, 0.5), at(viaRelay, 0.05), at(viaRelay, 0.95), viaRelay.size());
    std::printf("relayed path's added round trip:            %.3f ms median\n", at(viaRelay, 0.5) - at(direct, 0.5));
    ::close(game);
    ::close(peer);
}

} // namespace

int main(int argc, char** argv)
{
    const long pairings = argc > 1 ? std::atol(argv[1]) : 1000000;
    pairingsInMemory(pairings);
    pairingsOnASocket(std::min(pairings, 200000L));
    memoryPerWaitingCode();
    codeToFirstFrame(10);
    relayedRoundTrip(2000);
    return 0;
}
