// The network match's figures: two sides in two processes play a match at
// 60 frames a second (each pass paced to a frame), on the loopback address
// and through a relay that makes a poor line (100 ms round trip with jitter,
// 5% lost). Each side reports the input delay it chose, the bytes each way
// per second (ENet's count, and with the UDP and IP headers), the processor
// time its networking and recording took as a share of one core, and the
// heap allocations made by the whole process in the steady state.
//
//   build/net_bench [seconds]     (20 by default, per line)
#include <dlfcn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/net.h"
#include "tests/support/net_relay.h"
#include "tests/support/net_side.h"

// ---- counting the heap calls of the whole process (ENet's too) ----

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
static volatile long heapCalls = 0;
extern "C" void* malloc(size_t size)
{
    heapCalls = heapCalls + 1;
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size)
{
    heapCalls = heapCalls + 1;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size)
{
    heapCalls = heapCalls + 1;
    return __libc_realloc(p, size);
}

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct BenchSide {
    bool reported = false;
    int inputDelay = 0;
    int chosenDelay = 0;
    int roundTripMs = 0;
    int frames = 0;
    double seconds = 0;          // of the steady state
    double bytesSentPerSecond = 0;
    double bytesReceivedPerSecond = 0;
    double wireSentPerSecond = 0; // with 28 bytes of UDP and IP headers a packet
    double networkCpuShare = 0;   // of one core
    long heapCallsPerSecond = 0;
    long heapCalls = 0;
    long networkHeapCalls = 0;
    long passHeapCalls = 0;
};

// One side: a match at 60 frames a second for up to `seconds` of steady
// state (after the first two seconds), timing its networking calls.
BenchSide playPaced(bool host, int port, double seconds)
{
    BenchSide out;
    MatchFolder folder;
    if (symlink(KALVORO_SOURCE_DIR "/serves.bri", "serves.bri") != 0) {
        // none: both alike
    }
    MatchClock clock(1000);
    const Game game = loadGame();
    NetSession session;
    std::string error;
    if (!(host ? session.host(port, error) : session.join("127.0.0.1", port, error))) {
        return out;
    }
    NetMatch net(session, game);
    NetSideKeys keys(host ? 5 : 6);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    const auto frame = std::chrono::microseconds(16667);
    Clock::time_point next = Clock::now();
    Clock::time_point steadyFrom{};
    bool steady = false;
    double netCpu = 0;
    long netHeap = 0;  // heap calls made inside the session's service calls
    long passHeap = 0; // and in the passes (the frames with their recording and hashes)
    uint64_t sentAt = 0, receivedAt = 0, packetsAt = 0;
    long heapAt = 0;
    int framesAt = 0;
    uint8_t held = 0;
    const std::string replayPath = folder.path + "/bench.kvr";
    for (long pass = 0; pass < 100000000L; pass++) {
        const double t0 = threadCpuSeconds();
        const long h0 = heapCalls;
        session.service(0);
        netHeap += heapCalls - h0;
        netCpu += threadCpuSeconds() - t0;
        if (session.phase == NetPhase::Ended || session.phase == NetPhase::Finished) {
            break;
        }
        if (!net.started) {
            if (net.startWhenReady(4242, replayPath)) {
                out.chosenDelay = session.status().inputDelay;
            }
            if (Clock::now() - began > std::chrono::seconds(20)) {
                return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (!steady && Clock::now() - began > std::chrono::seconds(2)) {
            steady = true;
            steadyFrom = Clock::now();
            sentAt = session.bytesSent();
            receivedAt = session.bytesReceived();
            packetsAt = session.packetsSent();
            heapAt = heapCalls;
            framesAt = net.framesRun;
            netCpu = 0;
            netHeap = 0;
            passHeap = 0;
        }
        if (steady && Clock::now() - steadyFrom > std::chrono::duration<double>(seconds)) {
            break;
        }
        int elapsed = 0;
        if (session.needsInput() || session.frameReady()) {
            held = keys.next() & (SideLeft | SideRight | SideJump); // no pauses: a steady state
            elapsed = 17;
        }
        // A pass: the record offered, the frame run with its recording and
        // hash, the next record sent. The match's own step costs a fraction
        // of a microsecond (see the recording line), so this is networking
        // and recording.
        const double t1 = threadCpuSeconds();
        const long h1 = heapCalls;
        const bool ran = net.pass(held, elapsed);
        passHeap += heapCalls - h1;
        netCpu += threadCpuSeconds() - t1;
        if (ran || net.paused) {
            if (net.over) {
                break;
            }
            next += frame;
            std::this_thread::sleep_until(next);
        } else {
            const double t3 = threadCpuSeconds();
            const long h3 = heapCalls;
            session.service(1);
            netHeap += heapCalls - h3;
            netCpu += threadCpuSeconds() - t3;
        }
    }
    const double span = std::chrono::duration<double>(Clock::now() - steadyFrom).count();
    out.reported = steady;
    out.inputDelay = session.status().inputDelay;
    out.roundTripMs = session.status().roundTripMs;
    out.frames = net.framesRun - framesAt;
    out.seconds = span;
    out.bytesSentPerSecond = (session.bytesSent() - sentAt) / span;
    out.bytesReceivedPerSecond = (session.bytesReceived() - receivedAt) / span;
    out.wireSentPerSecond = (session.bytesSent() - sentAt + 28.0 * (session.packetsSent() - packetsAt)) / span;
    out.networkCpuShare = netCpu / span;
    out.heapCalls = heapCalls - heapAt;
    out.networkHeapCalls = netHeap;
    out.passHeapCalls = passHeap;
    out.heapCallsPerSecond = static_cast<long>((heapCalls - heapAt) / span);
    return out;
}

struct Child {
    pid_t pid = -1;
    int fd = -1;
};

Child fork_side(bool host, int port, double seconds)
{
    int fds[2];
    Child c;
    if (pipe(fds) != 0) {
        return c;
    }
    c.pid = fork();
    if (c.pid == 0) {
        close(fds[0]);
        BenchSide r = playPaced(host, port, seconds);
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

void report(const char* line, const char* side, const BenchSide& r)
{
    if (!r.reported) {
        std::printf("%-9s %-6s  no result\n", line, side);
        return;
    }
    std::printf("%-9s %-6s  delay %d, later %d  round trip %3d ms  %3.0f fps  sent %4.0f B/s (%4.0f with UDP/IP)  "
                "received %4.0f B/s  networking and recording %.2f%% of a core  heap calls %ld (service %ld, passes %ld) in %.0f s\n",
                line, side, r.chosenDelay, r.inputDelay, r.roundTripMs, r.frames / r.seconds, r.bytesSentPerSecond,
                r.wireSentPerSecond, r.bytesReceivedPerSecond, 100 * r.networkCpuShare,
                r.heapCalls, r.networkHeapCalls, r.passHeapCalls, r.seconds);
}

// The recorder alone: the same match (seed and keys) played with and
// without recording, best of five each; the difference a frame is the
// recording's cost. Also its heap calls after the first second.
double playRecorded(bool recording, long& heapAfterFirstSecond, int& frames)
{
    MatchFolder folder;
    MatchClock clock(1000);
    Game game = loadGame();
    game.startMatch(2, 99);
    MatchRecorder recorder;
    if (recording) {
        recorder.begin(folder.path + "/r.kvr", captureMatchStart(game, 2, 99));
    }
    long heapAt = heapCalls;
    const double t0 = threadCpuSeconds();
    frames = 0;
    for (int f = 0; f < 60 * 600 && game.state != GameOver; f++) {
        if (f == 60) {
            heapAt = heapCalls;
        }
        const uint16_t keys = static_cast<uint16_t>((f / 7) % 64);
        recorder.beforeFrame(game, 17, keys);
        game.frameStep(17, keys);
        recorder.afterFrame(game);
        frames++;
    }
    const double cpu = threadCpuSeconds() - t0;
    heapAfterFirstSecond = heapCalls - heapAt;
    return cpu;
}

void benchRecorder()
{
    double with = 1e9, without = 1e9;
    long heapWith = 0, heapWithout = 0;
    int frames = 0;
    for (int round = 0; round < 5; round++) {
        with = std::min(with, playRecorded(true, heapWith, frames));
        without = std::min(without, playRecorded(false, heapWithout, frames));
    }
    const double perFrame = (with - without) / frames;
    std::printf("recording: %.3f us a frame = %.4f%% of a core at 60 fps (a frame of the match alone %.2f us); "
                "heap calls after the first second: %ld with recording, %ld without (%d frames)\n",
                1e6 * perFrame, 100 * 60 * perFrame, 1e6 * without / frames, heapWith, heapWithout, frames);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    benchRecorder();
    {
        const int port = freeUdpPort();
        Child h = fork_side(true, port, seconds);
        Child j = fork_side(false, port, seconds);
        report("loopback", "host", collect(h));
        report("loopback", "joiner", collect(j));
    }
    {
        const int port = freeUdpPort();
        UdpRelay relay(port, RelayFaults{0.05, 0, 50, 15, 0, 0});
        Child h = fork_side(true, port, seconds);
        Child j = fork_side(false, relay.port(), seconds);
        relay.start();
        report("poor line", "host", collect(h));
        report("poor line", "joiner", collect(j));
        relay.stop();
    }
    return 0;
}
