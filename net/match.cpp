// A network match, played on its own copy of the game, and the search for a
// hosted match.
#include <algorithm>
#include <cstring>
#include <enet/enet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include "net/net.h"

// ---------------------------------------------------------------- the match

NetMatch::NetMatch(NetSession& s, const Game& local) : game(local.snapshot()), session(s) {}

NetMatch::~NetMatch() { close(); }

bool NetMatch::startWhenReady(uint32_t seed, const std::string& path)
{
    if (started || session.phase != NetPhase::Agreed) {
        return started;
    }
    MatchStart start;
    if (session.isHost) {
        start = captureMatchStart(game, 2, seed);
        // A network match makes no speed measurement (it would read each
        // side's own clock): a host that has not measured yet plays it as a
        // computer at 60 frames a second measures (frames of 17 ms, the serve
        // recordings' own rate), and measures in its next local match.
        if (!start.calibrated || start.speedFactor <= 0) {
            start.calibrated = true;
            start.speedFactor = uncalibratedSpeedFactor;
            start.displayFrames = static_cast<int>(34 / uncalibratedSpeedFactor);
            start.servesHash = servesFileHash(); // the recordings read at that speed, their own
        }
    } else if (session.startReceived()) {
        start = session.receivedStart();
    } else {
        return false;
    }
    std::string reason;
    if (!startRecordedMatch(game, start, reason)) {
        session.refuseStart(Refusal::Serves, "Can't play the match: " + reason);
        return false;
    }
    if (session.isHost) {
        session.sendStart(start);
    } else {
        session.acceptStart();
    }
    replayPath = path;
    if (!replayPath.empty()) {
        recorder.begin(replayPath, start);
    }
    started = true;
    return true;
}

bool NetMatch::pass(uint8_t sideKeys, int elapsedMs)
{
    if (!started || over) {
        return false;
    }
    session.offerInput(sideKeys, elapsedMs);
    if (!session.frameReady()) {
        return false;
    }
    bool pauseToggled = false;
    const FrameInput frame = session.takeFrame(pauseToggled);
    if (pauseToggled) {
        paused = !paused;
    }
    if (!paused) {
        recorder.beforeFrame(game, frame.elapsedMs, frame.keys);
        game.frameStep(frame);
        recorder.afterFrame(game);
        framesRun++;
    }
    if (session.hashDue()) {
        session.sendHash(matchStateHash(game));
    }
    // The record of the frame D ahead goes out now, not a pass later: the
    // same keys, and (on the host) this pass's time.
    session.offerInput(static_cast<uint8_t>(sideKeys & (SideLeft | SideRight | SideJump)), 0);
    if (game.state == GameOver) {
        over = true;
        session.finish(matchStateHash(game));
        if (recorder.recording()) {
            recorder.finish(game);
            keepReplay(replayPath, replayPath.substr(0, replayPath.rfind('/')));
        }
    }
    return !paused;
}

void NetMatch::close()
{
    if (closed) {
        return;
    }
    closed = true;
    // A match left unfinished (or gone out of step) keeps what was played,
    // with the state it ended in, for the bug report.
    if (recorder.recording() && !over) {
        recorder.finish(game);
        keepReplay(replayPath, replayPath.substr(0, replayPath.rfind('/')));
    }
}

// ---------------------------------------------------------------- the search

namespace {
constexpr double askEveryMs = 250;
} // namespace

NetSearch::~NetSearch()
{
    if (socket >= 0) {
        enet_socket_destroy(static_cast<ENetSocket>(socket));
    }
}

bool NetSearch::begin(int searchPort, const std::vector<std::string>& addresses, std::string& error, bool broadcast)
{
    if (!startNetwork()) {
        error = "Can't start the network";
        return false;
    }
    const ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL) {
        error = "Can't open a network socket";
        return false;
    }
    socket = s;
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(s, ENET_SOCKOPT_BROADCAST, 1);
    port = searchPort;
    targets.clear();
    if (broadcast) {
        targets.push_back(ENET_HOST_BROADCAST);
    }
    for (const std::string& address : addresses) {
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
            targets.push_back(parsed.s_addr);
        }
    }
    ask();
    return true;
}

void NetSearch::ask()
{
    uint8_t query[6] = {'K', 'V', 'N', 'Q', uint8_t(netProtocolVersion), uint8_t(netProtocolVersion >> 8)};
    ENetBuffer buffer;
    buffer.data = query;
    buffer.dataLength = sizeof query;
    for (uint32_t host : targets) {
        ENetAddress to;
        to.host = host;
        to.port = static_cast<enet_uint16>(port);
        // A network without broadcast refuses the first: the others still go.
        enet_socket_send(static_cast<ENetSocket>(socket), &to, &buffer, 1);
    }
    lastAsked = std::chrono::steady_clock::now();
}

bool NetSearch::poll(int waitMs)
{
    if (socket < 0) {
        return false;
    }
    const auto began = std::chrono::steady_clock::now();
    for (int round = 0; round < 1000; round++) {
        const double spent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        const double sinceAsked =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lastAsked).count();
        if (sinceAsked >= askEveryMs) {
            ask();
        }
        if (spent >= waitMs) {
            return false;
        }
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        // Wakes for the next asking too: a host that was not up at the
        // first question answers a later one.
        const double untilAsk = askEveryMs - std::min(sinceAsked, askEveryMs);
        const int left = std::max(0, static_cast<int>(std::min(waitMs - spent, untilAsk)) + 1);
        if (enet_socket_wait(static_cast<ENetSocket>(socket), &condition, static_cast<enet_uint32>(left)) != 0 ||
            (condition & ENET_SOCKET_WAIT_RECEIVE) == 0) {
            if (spent >= waitMs) {
                return false;
            }
            continue;
        }
        uint8_t answer[64];
        ENetBuffer buffer;
        buffer.data = answer;
        buffer.dataLength = sizeof answer;
        ENetAddress from;
        const int n = enet_socket_receive(static_cast<ENetSocket>(socket), &from, &buffer, 1);
        if (n <= 0) {
            if (spent >= waitMs) {
                return false;
            }
            continue;
        }
        // "KVNA", the protocol, the port, the version: anything else is not a host of ours.
        if (n < 9 || std::memcmp(answer, "KVNA", 4) != 0 ||
            (answer[4] | (answer[5] << 8)) != netProtocolVersion || answer[8] > maxVersionText ||
            n != 9 + answer[8]) {
            continue;
        }
        const int answeredPort = answer[6] | (answer[7] << 8);
        if (answeredPort == 0) {
            continue;
        }
        char ip[64] = "";
        if (enet_address_get_host_ip(&from, ip, sizeof ip) != 0) {
            continue;
        }
        foundAddress = ip;
        foundPort = answeredPort;
        return true;
    }
    return false;
}

std::string localNetworkAddress()
{
    std::string found = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return found;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const uint32_t host = ntohl(address->sin_addr.s_addr);
        if ((host >> 24) == 127) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = "";
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            found = text;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}
