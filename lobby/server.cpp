// The lobby's event loop on its socket.
#include "lobby/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace {

constexpr int batch = 64;          // datagrams a recvmmsg takes
constexpr int batchesPerWake = 32; // then the sweep and the stop flag get a look
constexpr int pollMs = 200;

// Read for intervals: the steady clock doesn't jump when the system's date is set, so the sweep's
// deadline and the polls stay evenly spaced.
uint64_t steadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint32_t unixNow() { return static_cast<uint32_t>(std::time(nullptr)); }

} // namespace

// Splits at the last colon, then tries the host as a dotted IPv4 number before asking the
// resolver. address is written only once nothing can fail any more, so a false return leaves the
// caller's value as it was.
bool resolveLobbyAddress(const std::string& text, int fallbackPort, LobbyAddress& address, std::string& error)
{
    std::string host = text;
    int port = fallbackPort;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        char* end = nullptr;
        // With no digits strtol isn't called and end stays null, so the empty test below must come
        // before *end is read. "80a" fails on the leftover letter, "70000" on the range, and
        // "123456" on its length.
        const long value = digits.empty() ? 0 : std::strtol(digits.c_str(), &end, 10);
        if (digits.empty() || digits.size() > 5 || *end != 0 || value < 1 || value > 65535) {
            error = "the port in \"" + text + "\" must be a number from 1 to 65535";
            return false;
        }
        port = static_cast<int>(value);
    }
    if (host.empty()) {
        error = "\"" + text + "\" has no host before the port";
        return false;
    }
    in_addr numeric{};
    if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
        // LobbyAddress keeps the address and the port in host byte order: serveBatch converts the
        // same way when it fills in a sender, and back when it addresses an answer.
        address.ip = ntohl(numeric.s_addr);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Naming one socket type keeps the resolver from listing each address once for every type.
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
            error = "can't find the address " + host;
            return false;
        }
        // The first address found is the one used. The AF_INET hint is what makes this cast valid.
        address.ip = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(found);
    }
    address.port = static_cast<uint16_t>(port);
    return true;
}

LobbyServer::LobbyServer(FILE* logTo, const LobbyLimits& limits) : lobby(logTo, limits), log(logTo) {}

LobbyServer::~LobbyServer()
{
    if (socket >= 0) {
        ::close(socket);
    }
}

bool LobbyServer::open(const std::string& address, int wantedPort, std::string& error)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(wantedPort));
    if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) {
        error = "\"" + address + "\" is not an IPv4 address";
        return false;
    }
    // Non-blocking, so that no receive or send can hold up the loop; the waiting is done in run's
    // poll.
    socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        error = std::string("can't open a UDP socket: ") + std::strerror(errno);
        return false;
    }
    // Room for bursts: the kernel caps it at its own limit.
    const int bufferBytes = 4 << 20;
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        error = "can't listen on " + address + " port " + std::to_string(wantedPort) + ": " + std::strerror(errno);
        ::close(socket);
        // Back to -1, or the destructor would close the same descriptor number again, which could
        // by then belong to something else.
        socket = -1;
        return false;
    }
    // Bound to all addresses, each answer leaves from the address its
    // request came to: a machine with several would otherwise answer from
    // whichever its route picks, which no game's router lets in.
    const int on = 1;
    setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    socklen_t size = sizeof at;
    // With port 0 the kernel picks the port during bind, so the real one has to be read back for
    // boundPort.
    getsockname(socket, reinterpret_cast<sockaddr*>(&at), &size);
    port = ntohs(at.sin_port);
    return true;
}

// Each turn waits for datagrams or a deadline, serves what came, sweeps if a sweep is due and
// flushes the log. The stop flag is read only between turns, so the length of a turn decides how
// soon it is noticed.
void LobbyServer::run(const std::atomic<bool>& stop)
{
    uint64_t nextSweep = steadyMs() + 1000;
    while (!stop.load(std::memory_order_relaxed)) {
        pollfd p{socket, POLLIN, 0};
        const uint64_t now = steadyMs();
        // Sleeps until the sweep or for pollMs, whichever is sooner: 1000 ms before a sweep it
        // waits 200, 150 ms before it waits 150, and once the sweep is due it doesn't wait at all.
        const int wait = nextSweep > now ? static_cast<int>(std::min<uint64_t>(nextSweep - now, pollMs)) : 0;
        const int ready = ::poll(&p, 1, wait);
        // A signal only cuts the wait short, and the loop goes on to look at the sweep and the
        // flag. Another error would come back at once on each turn, so it ends the loop.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0) {
            serveBatch(steadyMs(), unixNow());
        }
        const uint64_t after = steadyMs();
        if (after >= nextSweep) {
            lobby.sweep(LobbyTime{after, unixNow()});
            // Counted from this sweep and not from the missed deadline: after a long stall there
            // is one sweep, not a run of them.
            nextSweep = after + 1000;
        }
        if (log != nullptr) {
            std::fflush(log);
        }
    }
}

// Repeats receive, handle and send until the queue is empty or batchesPerWake rounds are done, at
// most 32 * 64 = 2048 datagrams. All of them share the one time passed in.
void LobbyServer::serveBatch(uint64_t nowMs, uint32_t unixSeconds)
{
    // The extra byte lets a datagram one byte too long arrive whole, with a length that shows it;
    // longer ones are cut and flagged MSG_TRUNC.
    static thread_local uint8_t in[batch][maxLobbyMessageBytes + 1];
    // Two slots for each datagram of a batch. Lobby::receive writes straight into them, so it must
    // not give more than two answers to one message.
    static thread_local LobbyOutput out[batch * 2];
    sockaddr_in from[batch];
    // The address each request came to (IP_PKTINFO), and each answer's.
    union Control {
        char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
        cmsghdr align;
    };
    Control inControl[batch];
    Control outControl[batch * 2];
    in_addr answerFrom[batch * 2];
    iovec inVectors[batch];
    mmsghdr inHeaders[batch];
    sockaddr_in to[batch * 2];
    iovec outVectors[batch * 2];
    mmsghdr outHeaders[batch * 2];
    const LobbyTime now{nowMs, unixSeconds};

    for (int round = 0; round < batchesPerWake; round++) {
        // Rebuilt each round because recvmmsg overwrites the name length, control length and flags
        // with what it received.
        for (int i = 0; i < batch; i++) {
            inVectors[i] = iovec{in[i], sizeof in[i]};
            inHeaders[i] = mmsghdr{};
            inHeaders[i].msg_hdr.msg_name = &from[i];
            inHeaders[i].msg_hdr.msg_namelen = sizeof from[i];
            inHeaders[i].msg_hdr.msg_iov = &inVectors[i];
            inHeaders[i].msg_hdr.msg_iovlen = 1;
            inHeaders[i].msg_hdr.msg_control = inControl[i].bytes;
            inHeaders[i].msg_hdr.msg_controllen = sizeof inControl[i].bytes;
        }
        const int got = recvmmsg(socket, inHeaders, batch, MSG_DONTWAIT, nullptr);
        if (got <= 0) {
            return;
        }
        int outCount = 0;
        for (int i = 0; i < got; i++) {
            if (inHeaders[i].msg_hdr.msg_namelen != sizeof(sockaddr_in) || from[i].sin_family != AF_INET ||
                (inHeaders[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                lobby.counters.malformed++;
                continue;
            }
            // Stays zero if the kernel attached no IP_PKTINFO, which the sending half takes as
            // "let the route choose".
            in_addr cameTo{};
            for (cmsghdr* c = CMSG_FIRSTHDR(&inHeaders[i].msg_hdr); c != nullptr;
                 c = CMSG_NXTHDR(&inHeaders[i].msg_hdr, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    // Copied out, since the bytes behind CMSG_DATA need not be aligned for the
                    // struct.
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    cameTo = info.ipi_addr;
                }
            }
            const LobbyAddress sender{ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)};
            const int answers = lobby.receive(in[i], inHeaders[i].msg_len, sender, now, &out[outCount]);
            for (int a = 0; a < answers; a++) {
                // Kept beside out under the same index, so that the sending loop can match each
                // answer to its request's address.
                answerFrom[outCount + a] = cameTo;
            }
            outCount += answers;
        }
        for (int i = 0; i < outCount; i++) {
            to[i] = sockaddr_in{};
            to[i].sin_family = AF_INET;
            to[i].sin_addr.s_addr = htonl(out[i].to.ip);
            to[i].sin_port = htons(out[i].to.port);
            outVectors[i] = iovec{out[i].bytes, out[i].size};
            outHeaders[i] = mmsghdr{};
            outHeaders[i].msg_hdr.msg_name = &to[i];
            outHeaders[i].msg_hdr.msg_namelen = sizeof to[i];
            outHeaders[i].msg_hdr.msg_iov = &outVectors[i];
            outHeaders[i].msg_hdr.msg_iovlen = 1;
            if (answerFrom[i].s_addr != 0) {
                std::memset(outControl[i].bytes, 0, sizeof outControl[i].bytes);
                outHeaders[i].msg_hdr.msg_control = outControl[i].bytes;
                outHeaders[i].msg_hdr.msg_controllen = sizeof outControl[i].bytes;
                cmsghdr* c = CMSG_FIRSTHDR(&outHeaders[i].msg_hdr);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                // On sending, ipi_spec_dst sets the source address; the interface index left at
                // zero keeps the choice of interface with the routing table.
                info.ipi_spec_dst = answerFrom[i];
                std::memcpy(CMSG_DATA(c), &info, sizeof info);
            }
        }
        // A datagram that finds the socket's buffer full is lost, as UDP
        // may lose it anyway: the game asks again.
        for (int sent = 0, tries = 0; sent < outCount && tries < 8; tries++) {
            // sendmmsg reports an error only when the first message of the call fails, so sent is
            // then the index of the culprit. With 10 answers and no route for the third, the calls
            // give 2, an error that skips one, then 7.
            const int n = sendmmsg(socket, outHeaders + sent, static_cast<unsigned>(outCount - sent), MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
            } else if (n < 0 && errno != EINTR) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    sent++; // this one can't go (no route to its address): the rest still may
                } else {
                    break;
                }
            }
        }
        // A batch that isn't full means the queue was drained. What arrives later makes the next
        // poll return at once.
        if (got < batch) {
            return;
        }
    }
}
