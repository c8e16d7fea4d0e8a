// A hosted match's answer to a search, asked from plain UDP sockets on
// loopback addresses of their own (127.0.0.2 and up): only a query with the
// search's magic and this protocol's version is answered, and a sender, or
// all senders together, get only a few answers a second however fast they
// ask, so a forged sender address can't turn the host into a reflector.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "tests/support/net_side.h"

namespace {

// A UDP socket on a loopback address of its own.
class Asker {
public:
    explicit Asker(const char* address)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, address, &from.sin_addr);
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    }
    ~Asker()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Asker(const Asker&) = delete;
    Asker& operator=(const Asker&) = delete;

    void send(int port, const std::vector<uint8_t>& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // The next datagram, waiting at most waitMs; empty when none came.
    std::vector<uint8_t> receive(int waitMs) const
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1) {
            return {};
        }
        uint8_t data[512];
        const ssize_t n = ::recv(fd, data, sizeof data, 0);
        return n > 0 ? std::vector<uint8_t>(data, data + n) : std::vector<uint8_t>{};
    }

    // The datagrams that come until none has for quietMs.
    int countAnswers(int quietMs) const
    {
        int count = 0;
        while (count < 1000 && !receive(quietMs).empty()) {
            count++;
        }
        return count;
    }

    int fd = -1;
    bool bound = false;
};

const std::vector<uint8_t> query = {'K', 'V', 'N', 'Q', uint8_t(netProtocolVersion), uint8_t(netProtocolVersion >> 8)};

// A hosted session, serviced on a thread of its own (ENet's one thread).
class HostedMatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = freeUdpPort();
        ASSERT_GT(port, 0);
        std::string error;
        ASSERT_TRUE(session.host(port, error)) << error;
        servicing = std::thread([this] {
            const auto began = std::chrono::steady_clock::now();
            while (!stop && std::chrono::steady_clock::now() - began < std::chrono::seconds(60)) {
                session.service(5);
            }
        });
    }
    void TearDown() override
    {
        stop = true;
        if (servicing.joinable()) {
            servicing.join();
        }
    }

    NetSession session;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread servicing;
};

} // namespace

TEST_F(HostedMatch, OnlyTheSearchsOwnQueryIsAnswered)
{
    Asker asker("127.0.0.2");
    ASSERT_TRUE(asker.bound) << "no loopback address 127.0.0.2 to ask from";
    std::vector<uint8_t> otherMagic = query;
    otherMagic[3] = 'X';
    std::vector<uint8_t> otherVersion = query;
    otherVersion[4] ^= 0x40;
    std::vector<uint8_t> longer = query;
    longer.push_back(0);
    std::vector<uint8_t> shorter(query.begin(), query.end() - 1);
    for (const std::vector<uint8_t>* bytes : {&otherMagic, &otherVersion, &longer, &shorter}) {
        asker.send(port, *bytes);
    }
    // Then the right query: the host takes them in order, so the first
    // answer to come is this one's, and nothing follows it.
    asker.send(port, query);
    const std::vector<uint8_t> answer = asker.receive(5000);
    ASSERT_GE(answer.size(), 9u);
    EXPECT_EQ(std::string(answer.begin(), answer.begin() + 4), "KVNA");
    EXPECT_EQ(answer[6] | (answer[7] << 8), port);
    EXPECT_EQ(asker.countAnswers(300), 0);
}

TEST_F(HostedMatch, ASenderGetsAFewAnswersASecondHoweverFastItAsks)
{
    Asker flood("127.0.0.3");
    Asker other("127.0.0.4");
    ASSERT_TRUE(flood.bound && other.bound) << "no loopback addresses 127.0.0.3 and .4 to ask from";
    for (int i = 0; i < 50; i++) {
        flood.send(port, query);
    }
    const int answered = flood.countAnswers(300);
    EXPECT_GE(answered, 1);
    EXPECT_LE(answered, 7); // five at once, and what a second refills meanwhile

    // Another address is not held back by it.
    other.send(port, query);
    EXPECT_FALSE(other.receive(5000).empty());

    // A search asking four times a second, as the game's does, gets through
    // again within a second.
    bool again = false;
    for (int i = 0; i < 12 && !again; i++) {
        flood.send(port, query);
        again = !flood.receive(250).empty();
    }
    EXPECT_TRUE(again);
}

TEST_F(HostedMatch, AllSendersTogetherGetAFewDozenAnswersASecond)
{
    // Forged queries from many addresses at once: each would get its own
    // few, but the host answers only so many in all.
    std::vector<std::unique_ptr<Asker>> askers;
    for (int last = 10; last < 70; last++) {
        askers.push_back(std::make_unique<Asker>(("127.0.0." + std::to_string(last)).c_str()));
        ASSERT_TRUE(askers.back()->bound) << "no loopback address 127.0.0." << last;
    }
    for (const auto& asker : askers) {
        asker->send(port, query);
    }
    int answered = 0;
    for (const auto& asker : askers) {
        answered += asker->countAnswers(askers.front().get() == asker.get() ? 300 : 20);
    }
    EXPECT_GE(answered, 1);
    EXPECT_LE(answered, 24);
}
