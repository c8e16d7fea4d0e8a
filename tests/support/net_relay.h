/*
 * Passes UDP datagrams between two sides through a worker thread, spoiling them on the way.
 * Whatever arrives on one socket is dropped or queued with a due time, and once due it leaves
 * through the other socket. The sockets are bound at construction, so the port can be asked for
 * before the worker starts. Once it runs, the queue, the random generator and the joiner's address
 * belong to the worker alone, while the atomic counters may be read from the test's thread.
 */
#pragma once
// A UDP relay between a joiner and a host on the loopback address, with the
// faults of a poor line: packets lost, delayed with jitter (and so reordered),
// duplicated, old packets sent again long after, and garbage sent from the
// relay's own addresses (so it comes from where the real peer's packets
// come from).
//
//   UdpRelay relay(hostPort, RelayFaults{0.05, 0.02, 50, 15});
//   ... the joiner joins 127.0.0.1:relay.port() ...
//   relay.start();   // after forking the sides: the relay is a thread
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

struct RelayFaults {
    double loss = 0;          // chance a packet is dropped
    double duplicate = 0;     // chance a packet is sent twice
    int delayMs = 0;          // each way
    int jitterMs = 0;         // +- around delayMs
    double replayOld = 0;     // chance a packet is sent again 1.5 s later
    int garbageEveryMs = 0;   // random datagrams both ways this often (0: none)
};

class UdpRelay {
public:
    UdpRelay(int targetPort, const RelayFaults& relayFaults) : faults(relayFaults), random(12345)
    {
        front = bindLoopback(0);
        back = bindLoopback(0);
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<uint16_t>(targetPort));
    }
    // The worker must be joined before the sockets close, since it polls and sends on them until
    // it ends.
    ~UdpRelay()
    {
        stop();
        if (front >= 0) {
            ::close(front);
        }
        if (back >= 0) {
            ::close(back);
        }
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    int port() const
    {
        // The socket was bound to port 0, so the system chose the port and only the socket itself
        // can tell which.
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(front, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void start() { worker = std::thread([this] { run(); }); }
    void stop()
    {
        // The flag is never cleared, so a relay runs once. A second call finds nothing to join and
        // does nothing.
        stopping = true;
        if (worker.joinable()) {
            worker.join();
        }
    }

    // forwarded counts each queued packet as it falls due, extra copies included but not garbage:
    // one packet both duplicated and replayed adds 3 to it.
    std::atomic<long> forwarded{0}, dropped{0}, duplicated{0}, replayed{0}, garbage{0};

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        bool toHost;
        std::vector<uint8_t> bytes;
    };

    static int bindLoopback(int port)
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

    // The draw is at least 0 and below 1, so with the callers' "<" a chance of 0 never happens and
    // a chance of 1 always does.
    double chance() { return std::uniform_real_distribution<double>(0, 1)(random); }

    void schedule(bool toHost, const uint8_t* data, size_t size, std::chrono::steady_clock::time_point now)
    {
        // Loss is drawn first, so a dropped packet is neither duplicated nor replayed.
        if (chance() < faults.loss) {
            dropped++;
            return;
        }
        const int copies = chance() < faults.duplicate ? 2 : 1;
        duplicated += copies - 1;
        for (int c = 0; c < copies; c++) {
            // Each copy draws its own jitter, so a duplicate may overtake its twin. A delay of 50
            // with jitter 15 gives 35 to 65 ms; a delay of 5 could reach -10, which is raised to
            // 0.
            const int jitter = faults.jitterMs > 0
                                   ? std::uniform_int_distribution<int>(-faults.jitterMs, faults.jitterMs)(random)
                                   : 0;
            const auto delay = std::chrono::milliseconds(std::max(0, faults.delayMs + jitter));
            pending.push_back(Pending{now + delay, toHost, std::vector<uint8_t>(data, data + size)});
        }
        if (chance() < faults.replayOld) {
            replayed++;
            pending.push_back(Pending{now + std::chrono::milliseconds(1500), toHost,
                                      std::vector<uint8_t>(data, data + size)});
        }
    }

    void send(bool toHost, const uint8_t* data, size_t size)
    {
        // Each side sees packets come from the one relay socket it talks to. Those for the joiner
        // are discarded until it has sent something, as its address is unknown before.
        if (toHost) {
            ::sendto(back, data, size, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        } else if (haveClient) {
            ::sendto(front, data, size, 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
        }
    }

    void run()
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point began = Clock::now();
        Clock::time_point lastGarbage = began;
        uint8_t buffer[2048];
        // Bounded: a relay outlives no test by more than ten minutes.
        while (!stopping && Clock::now() - began < std::chrono::minutes(10)) {
            // The 2 ms timeout keeps the loop turning on a silent line, so that due packets leave
            // and a stop is noticed.
            pollfd fds[2] = {{front, POLLIN, 0}, {back, POLLIN, 0}};
            ::poll(fds, 2, 2);
            const Clock::time_point now = Clock::now();
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(front, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0) {
                    // Replies go to whoever sent last, so a joiner that returns from a new port is
                    // followed.
                    client = from;
                    haveClient = true;
                    schedule(true, buffer, static_cast<size_t>(n), now);
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::recv(back, buffer, sizeof buffer, 0);
                if (n > 0) {
                    schedule(false, buffer, static_cast<size_t>(n), now);
                }
            }
            for (size_t i = 0; i < pending.size();) {
                if (pending[i].due <= now) {
                    send(pending[i].toHost, pending[i].bytes.data(), pending[i].bytes.size());
                    forwarded++;
                    // The last entry fills the gap and i stays, so that entry is checked too.
                    // Packets due in the same pass can thus change order: A, B, C leave as A, C,
                    // B.
                    pending[i] = std::move(pending.back());
                    pending.pop_back();
                } else {
                    i++;
                }
            }
            if (faults.garbageEveryMs > 0 && haveClient &&
                now - lastGarbage > std::chrono::milliseconds(faults.garbageEveryMs)) {
                lastGarbage = now;
                for (bool toHost : {true, false}) {
                    const size_t size = 1 + random() % 700;
                    for (size_t b = 0; b < size; b++) {
                        // Overwriting the receive buffer is harmless here, because queued packets
                        // hold their own copies.
                        buffer[b] = static_cast<uint8_t>(random());
                    }
                    send(toHost, buffer, size);
                    garbage++;
                }
            }
        }
    }

    RelayFaults faults;
    std::mt19937 random;
    int front = -1; // the joiner's side
    int back = -1;  // the host's side
    sockaddr_in target{};
    sockaddr_in client{};
    bool haveClient = false;
    std::vector<Pending> pending;
    std::thread worker;
    std::atomic<bool> stopping{false};
};
