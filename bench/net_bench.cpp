// The network match's figures: two sides in two processes play at 60 frames
// a second of real time (each pass paced to the frames due), on the loopback
// address and through the relay that makes a poor line. Each side reports
// the input delay, how many frames pass between its own keys and its own
// figure answering them, the rollbacks (frames stepped again, median and
// 99th percentile), the frames shown a second and the gaps between them,
// the longest pass, and the bytes each way a second (ENet's count). Then
// the game's own work a displayed frame with a 10-frame rollback, in this
// process; and ten matches on a 300 ms, 20% lost line, each to its end or
// to its frame limit, in step or not.
//
//   build/net_bench [seconds]     (30 by default, per line)
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "tests/support/net_relay.h"
#include "tests/support/net_side.h"

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double msSince(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

constexpr int keptSamples = 4096;

struct BenchSide {
    bool reported = false;
    int phase = -1;
    char endMessage[96] = {};
    int inputDelay = 0;
    int roundTripMs = 0;
    double seconds = 0;          // of the steady state
    int framesShown = 0;         // new frames shown in it
    int gapsOver25 = 0;          // gaps over 25 ms between frames shown
    double longestGapMs = 0;
    double longestPassMs = 0;    // the processor time of the longest pass
    double bytesSentPerSecond = 0;
    double bytesReceivedPerSecond = 0;
    int answers = 0;             // own key changes seen answered by the own figure
    int answerFrames[keptSamples] = {};
    int rollbacks = 0;
    int rolledBack[keptSamples] = {}; // frames stepped again, a rollback each
    uint64_t finalHash = 0;
    int confirmedFrames = 0;
};

struct SideSetup {
    bool host = false;
    int port = 0;
    double seconds = 30;     // of steady state (after the first two)
    uint32_t lastFrame = 0;  // 0: to the end of the match or seconds
};

// The own figure's horizontal speed, for the answer to a key.
float ownSpeed(const Game& game, bool host) { return game.players[host ? 1 : 0].vx; }

BenchSide playPaced(const SideSetup& setup)
{
    BenchSide out;
    MatchFolder folder;
    if (symlink(KALVORO_SOURCE_DIR "/serves.bri", "serves.bri") != 0) {
        // none: both alike
    }
    MatchClock clock(1000);
    Game game = loadGame();
    NetSession session;
    std::string error;
    if (!(setup.host ? session.host(setup.port, error) : session.join("127.0.0.1", setup.port, error))) {
        return out;
    }
    NetMatch net(session, game);
    net.lastFrame = setup.lastFrame;
    NetSideKeys keys(setup.host ? 5 : 6);
    const Clock::time_point began = Clock::now();
    Clock::time_point steadyFrom{};
    bool steady = false;
    uint64_t sentAt = 0, receivedAt = 0;
    int shownAt = 0;
    Clock::time_point last = Clock::now(), lastShown = Clock::now();
    double owedMs = 0;
    uint8_t held = 0;
    uint32_t keysFor = 0;
    // An own key change waiting for its answer: the frame it was given for,
    // and the direction asked.
    int pendingFrom = -1;
    int pendingDirection = 0;
    float speedAtPress = 0;
    uint32_t heldSince = 0; // the frame the keys last turned
    for (long pass = 0; pass < 100000000L; pass++) {
        session.service(0);
        if (session.phase == NetPhase::Ended || session.phase == NetPhase::Finished) {
            break;
        }
        if (!net.started) {
            net.startWhenReady(4242, folder.path + "/bench.kvr");
            if (msSince(began) > 20000) {
                return out;
            }
            session.service(2);
            last = lastShown = Clock::now();
            continue;
        }
        if (!steady && msSince(began) > 2000) {
            steady = true;
            steadyFrom = Clock::now();
            sentAt = session.bytesSent();
            receivedAt = session.bytesReceived();
            shownAt = static_cast<int>(net.timeline.shownHighWater);
        }
        if (setup.lastFrame == 0 && steady && msSince(steadyFrom) > 1000 * setup.seconds) {
            break;
        }
        const uint32_t shownFrame = net.timeline.shown.frame;
        if (shownFrame >= keysFor) {
            keysFor = shownFrame + 1;
            // Movement only (no pauses): left or right held for a while,
            // then the other way; the jump now and then.
            const uint8_t before = held;
            if (keys.draw() % 24 == 0) {
                held = static_cast<uint8_t>((held & SideLeft) ? SideRight : SideLeft);
            }
            if (keys.draw() % 40 == 0) {
                held ^= SideJump;
            }
            const Game& shown = net.timeline.shown.game;
            const bool turned = (before & (SideLeft | SideRight)) != (held & (SideLeft | SideRight));
            // Only after the old way was held long enough for the figure's
            // speed to settle: friction alone then changes nothing.
            if (steady && turned && shownFrame >= heldSince + 12 &&
                (shown.state == Rally || shown.state == Serving) && pendingFrom < 0) {
                pendingFrom = static_cast<int>(shownFrame);
                pendingDirection = (held & SideLeft) ? -1 : 1;
                speedAtPress = ownSpeed(shown, setup.host);
            }
            if (turned) {
                heldSince = shownFrame;
            }
        }
        const Clock::time_point now = Clock::now();
        owedMs += std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        const int elapsed = static_cast<int>(owedMs);
        owedMs -= elapsed;
        const long rollbacksBefore = net.timeline.rollbacks;
        const uint32_t highBefore = net.timeline.shownHighWater;
        const double t0 = threadCpuSeconds();
        net.pass(held, elapsed);
        const double passMs = 1000 * (threadCpuSeconds() - t0);
        if (steady) {
            out.longestPassMs = std::max(out.longestPassMs, passMs);
            if (net.timeline.rollbacks != rollbacksBefore && out.rollbacks < keptSamples) {
                out.rolledBack[out.rollbacks++] = net.timeline.lastRollback;
            }
        }
        if (net.timeline.shownHighWater != highBefore) {
            const double gap = msSince(lastShown);
            lastShown = Clock::now();
            if (steady) {
                out.longestGapMs = std::max(out.longestGapMs, gap);
                out.gapsOver25 += gap > 25;
            }
        }
        if (pendingFrom >= 0) {
            const Game& shown = net.timeline.shown.game;
            const int frames = static_cast<int>(net.timeline.shown.frame) - 1 - pendingFrom;
            // Answered: the figure's speed has turned the new way.
            if ((ownSpeed(shown, setup.host) - speedAtPress) * pendingDirection > 0) {
                if (out.answers < keptSamples) {
                    out.answerFrames[out.answers++] = frames;
                }
                pendingFrom = -1;
            } else if (frames > 10 || (shown.state != Rally && shown.state != Serving)) {
                pendingFrom = -1; // held by a wall or the end of the rally: not a sample
            }
        }
        if (net.over) {
            if (session.phase == NetPhase::Finished) {
                break;
            }
            session.service(5);
            continue;
        }
        if (!net.timeline.changed()) {
            session.service(std::min(net.msUntilNextFrame(), 2));
        }
    }
    // The final hashes: a moment for the other side to have ours.
    for (int i = 0; i < 200 && net.over && session.phase == NetPhase::Playing; i++) {
        session.service(5);
    }
    const double span = steady ? msSince(steadyFrom) / 1000 : 0;
    out.reported = steady;
    out.phase = static_cast<int>(session.phase);
    std::snprintf(out.endMessage, sizeof out.endMessage, "%s", session.endMessage.c_str());
    out.inputDelay = session.status().inputDelay;
    out.roundTripMs = session.status().roundTripMs;
    out.seconds = span;
    out.framesShown = static_cast<int>(net.timeline.shownHighWater) - shownAt;
    out.bytesSentPerSecond = span > 0 ? (session.bytesSent() - sentAt) / span : 0;
    out.bytesReceivedPerSecond = span > 0 ? (session.bytesReceived() - receivedAt) / span : 0;
    out.finalHash = matchStateHash(net.confirmedGame());
    out.confirmedFrames = static_cast<int>(net.timeline.confirmed.frame);
    return out;
}

struct Child {
    pid_t pid = -1;
    int fd = -1;
};

Child forkSide(const SideSetup& setup)
{
    int fds[2];
    Child c;
    if (pipe(fds) != 0) {
        return c;
    }
    c.pid = fork();
    if (c.pid == 0) {
        close(fds[0]);
        const BenchSide r = playPaced(setup);
        ssize_t ignored = write(fds[1], &r, sizeof r);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    c.fd = fds[0];
    return c;
}

BenchSide collect(Child c)
{
    BenchSide r;
    size_t got = 0;
    while (got < sizeof r) {
        const ssize_t n = read(c.fd, reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(c.fd);
    waitpid(c.pid, nullptr, 0);
    return got == sizeof r ? r : BenchSide{};
}

int percentile(std::vector<int> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[i];
}

void report(const char* line, const char* side, const BenchSide& r)
{
    if (!r.reported) {
        std::printf("%-10s %-6s  no result\n", line, side);
        return;
    }
    const std::vector<int> answers(r.answerFrames, r.answerFrames + r.answers);
    const std::vector<int> rolled(r.rolledBack, r.rolledBack + r.rollbacks);
    std::printf("%-10s %-6s  delay %d  round trip %3d ms  own keys to own figure %d..%d frames (median %d, %d "
                "samples)  rollbacks %4.1f/s, frames stepped again median %d p99 %d max %d  %4.1f frames shown/s, "
                "gaps over 25 ms %d (longest %.0f ms)  longest pass %.2f ms  sent %4.0f B/s received %4.0f B/s\n",
                line, side, r.inputDelay, r.roundTripMs, percentile(answers, 0), percentile(answers, 1),
                percentile(answers, 0.5), r.answers, r.rollbacks / r.seconds, percentile(rolled, 0.5),
                percentile(rolled, 0.99), percentile(rolled, 1), r.framesShown / r.seconds, r.gapsOver25,
                r.longestGapMs, r.longestPassMs, r.bytesSentPerSecond, r.bytesReceivedPerSecond);
}

void playLine(const char* name, const RelayFaults* faults, double seconds)
{
    const int port = freeUdpPort();
    if (faults == nullptr) {
        Child h = forkSide(SideSetup{true, port, seconds, 0});
        Child j = forkSide(SideSetup{false, port, seconds, 0});
        report(name, "host", collect(h));
        report(name, "joiner", collect(j));
        return;
    }
    UdpRelay relay(port, *faults);
    Child h = forkSide(SideSetup{true, port, seconds, 0});
    Child j = forkSide(SideSetup{false, relay.port(), seconds, 0});
    relay.start();
    report(name, "host", collect(h));
    report(name, "joiner", collect(j));
    relay.stop();
}

// The game's own work a displayed frame with a 10-frame rollback: a frame
// shown and, in the same pass, the record of the frame ten before it comes in
// and differs, so the ten frames after it and the new one are stepped again.
void benchRollbackWork()
{
    const CalibrationValues calibration{40, 0.5};
    Game started(&calibration, nullptr);
    started.startMatch(2, 5);
    NetTimeline timeline;
    NetRecords records;
    records.begin(true, 0);
    timeline.start(started);
    const int frames = 20000;
    double worst = 0, total = 0;
    int measured = 0;
    for (int f = 0; f < frames && timeline.shown.game.state != GameOver; f++) {
        records.addOwn(static_cast<uint8_t>((f / 7) % 8));
        const double t0 = threadCpuSeconds();
        timeline.beginPass();
        timeline.stepShown(records);
        if (f >= 10) {
            records.addOther(static_cast<uint8_t>(f % 2 == 0 ? SideLeft : SideRight)); // always mispredicted
        }
        while (timeline.confirmNext(records, nullptr)) {
        }
        timeline.correct(records);
        timeline.endPass();
        const double ms = 1000 * (threadCpuSeconds() - t0);
        if (f >= 10) {
            worst = std::max(worst, ms);
            total += ms;
            measured++;
        }
    }
    std::printf("a displayed frame with a 10-frame rollback (11 frames stepped again, one confirmed): "
                "mean %.4f ms, worst %.3f ms (%d frames, %ld rollbacks, last of %d)\n",
                total / std::max(1, measured), worst, measured, timeline.rollbacks, timeline.lastRollback);
}

// Ten matches on a 300 ms, 20% lost line, five at a time, each for
// frameLimit frames: finished in step, or how each ended.
void tenRunsOnAPoorLine(uint32_t frameLimit)
{
    int inStep = 0, left = 0, other = 0;
    for (int batch = 0; batch < 2; batch++) {
        std::vector<UdpRelay*> relays;
        std::vector<Child> hosts, joiners;
        for (int run = 0; run < 5; run++) {
            const int port = freeUdpPort();
            relays.push_back(new UdpRelay(port, RelayFaults{0.20, 0.02, 150, 20, 0, 0}));
            hosts.push_back(forkSide(SideSetup{true, port, 0, frameLimit}));
            joiners.push_back(forkSide(SideSetup{false, relays.back()->port(), 0, frameLimit}));
            relays.back()->start();
        }
        for (int run = 0; run < 5; run++) {
            const BenchSide h = collect(hosts[static_cast<size_t>(run)]);
            const BenchSide j = collect(joiners[static_cast<size_t>(run)]);
            relays[static_cast<size_t>(run)]->stop();
            delete relays[static_cast<size_t>(run)];
            const bool finished = h.phase == static_cast<int>(NetPhase::Finished) &&
                                  j.phase == static_cast<int>(NetPhase::Finished) && h.finalHash == j.finalHash;
            inStep += finished;
            const bool saysLeft = std::string(h.endMessage).find("left") != std::string::npos ||
                                  std::string(j.endMessage).find("left") != std::string::npos;
            left += saysLeft;
            other += !finished && !saysLeft;
            std::printf("  300 ms 20%%: run %d: %s after %d frames (host \"%s\", joiner \"%s\"), sent %4.0f / %4.0f B/s\n",
                        batch * 5 + run + 1, finished ? "in step" : "NOT finished", h.confirmedFrames, h.endMessage,
                        j.endMessage, h.bytesSentPerSecond, j.bytesSentPerSecond);
        }
    }
    std::printf("300 ms 20%% lost, 10 runs of %u frames: %d finished in step, %d ended as \"left\", %d otherwise\n",
                frameLimit, inStep, left, other);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    benchRollbackWork();
    playLine("loopback", nullptr, seconds);
    const RelayFaults lan{0, 0, 2, 1, 0, 0};
    playLine("5 ms", &lan, seconds);
    const RelayFaults poor{0.05, 0, 50, 10, 0, 0};
    playLine("100ms 5%", &poor, seconds);
    const RelayFaults far{0, 0, 100, 10, 0, 0};
    playLine("200 ms", &far, seconds);
    const RelayFaults worse{0.20, 0, 150, 20, 0, 0};
    playLine("300ms 20%", &worse, seconds);
    tenRunsOnAPoorLine(static_cast<uint32_t>(60 * seconds));
    return 0;
}
