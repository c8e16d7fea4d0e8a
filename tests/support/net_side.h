#pragma once
// One side of a network match, run headless in a child process of the test.
//
// Each side has its own working folder, driven clock and network session,
// as two programs would: each side is forked, plays in a fresh working
// folder on a driven clock, and writes what it saw back through a pipe.
//
//   NetSideOptions host;  host.host = true;  host.port = port;
//   NetSideOptions join;  join.port = port;
//   NetSideProcess a(host), b(join);
//   NetSideResult ra = a.wait(120), rb = b.wait(120);
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "app/app.h"
#include "game/game.h"
#include "input/keyboard.h"
#include "net/net.h"
#include "platform/clock.h"
#include "replay/replay.h"
#include "scene/scene.h"
#include "tests/support/match_driver.h"
#include "view/view.h"

struct NetSideOptions {
    bool host = false;
    int port = 0;                    // the host's port (or the relay's, for the joiner)
    std::string address = "127.0.0.1";
    uint32_t keySeed = 1;            // the side's random keys
    std::string gameVersion = KALVORO_VERSION;
    uint16_t protocolVersion = netProtocolVersion; // 1: a game of the lockstep protocol
    std::string replayPath;          // where the side records its match ("" none)
    int killAtFrame = -1;            // the process kills itself (SIGKILL) at this frame
    bool leaveAtFrame = false;       // with killAtFrame: leave with Esc's Bye instead
    int nudgeAtFrame = -1;           // the side's random numbers go another way at this frame (a bug)
    double clockSpeed = 4;           // the side's clock runs this many times real time (the line's does not)
    uint32_t lastFrame = 0;          // the match ends after this frame (0: at 15)
    bool randomPresses = true;       // the random keys press P and F9 now and then
    int pauseAtFrame = -1;           // P is pressed at this frame shown
    int leaveAtShownFrame = -1;      // the side leaves (Esc's Bye) at this frame shown, paused or not
    double limitSeconds = 150;
    bool calibrated = true;          // the side's folder has a cpu.cfg
    // Opens the session another way than host/join (a rendezvous by code).
    std::function<bool(NetSession&, std::string& error)> open;
    // Called after every frame run, with the frames run so far.
    std::function<void(int framesRun)> afterFrame;
};

struct NetSideResult {
    bool reported = false;
    int phase = -1;                  // NetPhase as int
    char endMessage[160] = {};
    int framesRun = 0;
    int frames = 0;                  // confirmed frames taken (paused ones too)
    long rollbacks = 0;              // rollbacks made, and the frames they stepped again
    long framesRolledBack = 0;
    uint64_t finalHash = 0;
    int scores[2] = {0, 0};
    int inputDelay = 0;
    int roundTripMs = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    double seconds = 0;              // from the start of the match to the end of the loop
    double secondsToStart = 0;
    uint64_t messagesDropped = 0;    // failed their seal
};

// A free UDP port on the loopback address (bound and let go at once).
inline int freeUdpPort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (s >= 0) {
        ::close(s);
    }
    return port;
}

// Whether a UDP socket on this machine is bound to the port, as
// /proc/net/udp and /proc/net/udp6 list them: a host listens once its port
// is bound.
inline bool udpPortBound(int port)
{
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        FILE* file = std::fopen(table, "r");
        if (file == nullptr) {
            continue;
        }
        char line[512];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, file) != nullptr) {
            // "  12: 00000000:1DD8 00000000:0000 07 ...": slot, local address:port (hex).
            const char* colon = std::strchr(line, ':');
            const char* local = colon != nullptr ? std::strchr(colon + 1, ':') : nullptr;
            found = local != nullptr && std::strtol(local + 1, nullptr, 16) == port;
        }
        std::fclose(file);
        if (found) {
            return true;
        }
    }
    return false;
}

// Waits until a UDP socket is bound to the port (at most timeoutMs).
inline bool waitForUdpPort(int port, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!udpPortBound(port)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        usleep(5000);
    }
    return true;
}

// The side's keys: each key flips with a small chance every frame, so keys
// are held for a while like a player's; P now and then (pausing for a few
// frames), F9 rarely.
class NetSideKeys {
public:
    explicit NetSideKeys(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint8_t next()
    {
        for (uint8_t bit : {uint8_t(SideLeft), uint8_t(SideRight), uint8_t(SideJump)}) {
            if (draw() % 8 == 0) {
                held ^= bit;
            }
        }
        uint8_t keys = held;
        if (draw() % 1500 == 0) {
            keys |= SidePause;
        }
        if (draw() % 2500 == 0) {
            keys |= SideSlowMotion;
        }
        return keys;
    }
    uint32_t draw()
    {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }

private:
    uint32_t state;
    uint8_t held = 0;
};

// The side's match: the session, the Game in its working folder, random keys.
inline NetSideResult playNetSide(const NetSideOptions& options)
{
    NetSideResult result;
    MatchFolder folder(options.calibrated ? "40\n0.5\n" : nullptr);
    if (symlink(KALVORO_SOURCE_DIR "/serves.bri", "serves.bri") != 0) {
        // no serve recordings: both sides alike, the handshake agrees
    }
    MatchClock clock(1000);
    MatchScene match(false);
    Game game = loadGame();
    MatchView view(match.scene);

    NetSession session;
    session.gameVersion = options.gameVersion;
    session.protocolVersion = options.protocolVersion;
    std::string error;
    const bool opened = options.open ? options.open(session, error)
                        : options.host ? session.host(options.port, error)
                                       : session.join(options.address, options.port, error);
    if (!opened) {
        std::snprintf(result.endMessage, sizeof result.endMessage, "%s", error.c_str());
        result.phase = static_cast<int>(NetPhase::Ended);
        return result;
    }
    NetMatch net(session, game);
    net.lastFrame = options.lastFrame;
    NetSideKeys keys(options.keySeed);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    Clock::time_point started = began;
    auto seconds = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    uint8_t held = 0;
    bool nudged = false;
    Clock::time_point last = Clock::now();
    double owedMs = 0; // the side's clock, as it runs ahead of whole milliseconds
    uint32_t keysFor = 0;
    int framesSeen = 0; // the confirmed frames afterFrame was told of
    for (long pass = 0; pass < 50000000L && seconds(began) < options.limitSeconds; pass++) {
        session.service(net.started ? 0 : 5);
        if (session.phase == NetPhase::Ended || session.phase == NetPhase::Finished) {
            break;
        }
        if (!net.started) {
            if (net.startWhenReady(1000 + options.keySeed, options.replayPath)) {
                view.apply(net.game);
                started = last = Clock::now();
                result.secondsToStart = seconds(began);
            }
            continue;
        }
        if (options.killAtFrame >= 0 && net.framesRun >= options.killAtFrame) {
            if (options.leaveAtFrame) {
                session.leave();
                break;
            }
            raise(SIGKILL);
        }
        if (options.leaveAtShownFrame >= 0 &&
            net.timeline.shown.frame >= static_cast<uint32_t>(options.leaveAtShownFrame)) {
            session.leave();
            break;
        }
        if (net.framesRun == options.nudgeAtFrame && !nudged) {
            nudged = true;
            net.timeline.confirmed.game.random.state ^= 1; // only the match compared goes astray
        }
        // New keys for every new frame shown.
        if (net.timeline.shown.frame >= keysFor) {
            keysFor = net.timeline.shown.frame + 1;
            held = keys.next();
            if (!options.randomPresses) {
                held &= SideLeft | SideRight | SideJump;
            }
            if (net.timeline.shown.frame == static_cast<uint32_t>(options.pauseAtFrame)) {
                held |= SidePause;
            }
        }
        const Clock::time_point now = Clock::now();
        owedMs += std::chrono::duration<double, std::milli>(now - last).count() * options.clockSpeed;
        last = now;
        const int elapsed = static_cast<int>(owedMs);
        owedMs -= elapsed;
        net.pass(held, elapsed);
        held &= SideLeft | SideRight | SideJump; // a press is given once
        for (const GameEvents& events : net.viewEvents()) {
            view.apply(events);
        }
        for (; options.afterFrame && framesSeen < net.framesRun; framesSeen++) {
            options.afterFrame(framesSeen + 1);
        }
        if (!net.timeline.changed()) {
            session.service(1);
        }
    }
    result.reported = true;
    result.phase = static_cast<int>(session.phase);
    std::snprintf(result.endMessage, sizeof result.endMessage, "%s", session.endMessage.c_str());
    result.framesRun = net.framesRun;
    result.frames = static_cast<int>(net.timeline.confirmed.frame);
    result.rollbacks = net.timeline.rollbacks;
    result.framesRolledBack = net.timeline.framesRolledBack;
    result.finalHash = matchStateHash(net.confirmedGame());
    result.scores[0] = net.confirmedGame().players[0].score;
    result.scores[1] = net.confirmedGame().players[1].score;
    result.inputDelay = session.status().inputDelay;
    result.roundTripMs = session.status().roundTripMs;
    result.bytesSent = session.bytesSent();
    result.bytesReceived = session.bytesReceived();
    result.messagesDropped = session.messagesDropped();
    result.seconds = seconds(started);
    return result;
}

// The side in a child process; wait() collects its result.
class NetSideProcess {
public:
    explicit NetSideProcess(const NetSideOptions& options, std::function<NetSideResult(const NetSideOptions&)> play = playNetSide)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            ::close(fds[0]);
            NetSideResult result = play(options);
            result.reported = true;
            ssize_t ignored = ::write(fds[1], &result, sizeof result);
            (void)ignored;
            ::close(fds[1]);
            std::fflush(nullptr);
            _exit(0);
        }
        ::close(fds[1]);
        readEnd = fds[0];
    }
    ~NetSideProcess()
    {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (readEnd >= 0) {
            ::close(readEnd);
        }
    }
    NetSideProcess(const NetSideProcess&) = delete;
    NetSideProcess& operator=(const NetSideProcess&) = delete;

    // Whether the child has written its result (or died): wait() returns at once then.
    bool hasReported() const
    {
        pollfd p{readEnd, POLLIN, 0};
        return readEnd >= 0 && ::poll(&p, 1, 0) > 0;
    }

    // The child's result, or one with reported false when it died or did not
    // answer within limitSeconds (it is killed then).
    NetSideResult wait(double limitSeconds)
    {
        NetSideResult result;
        if (readEnd < 0 || pid <= 0) {
            return result;
        }
        size_t got = 0;
        const auto began = std::chrono::steady_clock::now();
        while (got < sizeof result) {
            const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            if (spent > limitSeconds) {
                break;
            }
            pollfd p{readEnd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = ::read(readEnd, reinterpret_cast<char*>(&result) + got, sizeof result - got);
            if (n <= 0) {
                break; // the child is gone
            }
            got += static_cast<size_t>(n);
        }
        finishedAt = std::chrono::steady_clock::now();
        if (got != sizeof result) {
            result = NetSideResult{};
            kill(pid, SIGKILL);
        }
        waitpid(pid, &status, 0);
        reaped = true;
        return result;
    }

    pid_t pid = -1;
    int status = 0;
    std::chrono::steady_clock::time_point finishedAt;

private:
    int readEnd = -1;
    bool reaped = false;
};

// The final state hash of a replay played in this process, from its start,
// with its view carried out as the game shows it. shippedModels: the view
// on the game's own models, as a real program plays with them.
inline uint64_t replayedHash(const std::string& path, int& frames, std::string& error, bool shippedModels = false)
{
    Replay replay;
    if (!readReplayFile(path, replay, error)) {
        return 0;
    }
    MatchFolder folder;
    if (symlink(KALVORO_SOURCE_DIR "/serves.bri", "serves.bri") != 0) {
        // as the sides had it
    }
    MatchClock clock(1000);
    MatchScene match(shippedModels);
    MatchView view(match.scene);
    Game game = loadGame();
    if (!startRecordedMatch(game, replay.start, error)) {
        return 0;
    }
    view.apply(game);
    ReplayPlayer player(replay, game);
    frames = 0;
    while (player.step() && frames < 10000000) {
        view.apply(game);
        frames++;
    }
    if (player.mismatched()) {
        error = player.mismatchMessage();
    }
    return matchStateHash(game);
}
