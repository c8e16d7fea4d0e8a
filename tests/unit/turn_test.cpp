// The relay's side of the game: MD5 against RFC 1321's own examples, the
// STUN messages written and read back strictly, and the client and shim
// against a real coturn on the loopback address: logged in, relaying both
// ways through a channel, and refused where coturn should refuse (expired
// credentials, the same credentials while another game holds them).
// Skipped, with the reason, where coturn is not installed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <ctime>
#include <memory>

#include "lobby/turn_credentials.h"
#include "net/turn.h"
#include "tests/support/turn_server.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string hex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; i++) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

TEST(Turn, Md5GivesRfc1321sDigests)
{
    struct Case {
        const char* text;
        const char* digest;
    };
    for (const Case& c : {
             Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
             Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
             Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
             Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
             Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
             Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                  "d174ab98d277d9f5a5611c2c9f419d9f"},
             Case{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                  "57edf4a22be3c955ac49da2e2107b67a"},
         }) {
        uint8_t out[16];
        md5(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), out);
        EXPECT_EQ(hex(out, 16), c.digest) << '"' << c.text << '"';
    }
}

// A ChannelBind request as the client writes it, with its integrity.
struct Written {
    uint8_t bytes[maxStunBytes];
    size_t size = 0;
    uint8_t key[16];
};

Written channelBind()
{
    Written w;
    const std::string words = "1700000000:KQ7:kalvoro.test:secret";
    md5(reinterpret_cast<const uint8_t*>(words.data()), words.size(), w.key);
    const uint8_t id[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    StunWriter s(StunMethod::ChannelBind, StunClass::Request, id);
    s.u32(stunChannelNumber, 0x40000000u);
    s.xorAddress(stunXorPeerAddress, LobbyAddress{0x0B020002u, 40123});
    s.text(stunUsername, "1700000000:KQ7");
    s.text(stunRealm, "kalvoro.test");
    s.text(stunNonce, "abcdefgh1");
    s.integrity(w.key, sizeof w.key);
    w.size = s.size();
    std::memcpy(w.bytes, s.bytes(), w.size);
    return w;
}

TEST(Turn, MessagesReadBackAndTheirIntegrityHoldsOnlyUnaltered)
{
    const Written w = channelBind();
    ASSERT_GT(w.size, 0u);
    StunMessage m;
    ASSERT_TRUE(decodeStun(w.bytes, w.size, m));
    EXPECT_EQ(m.method, StunMethod::ChannelBind);
    EXPECT_EQ(m.messageClass, StunClass::Request);
    EXPECT_EQ(m.transaction[11], 12);
    ASSERT_TRUE(m.hasPeer);
    EXPECT_EQ(m.peer, (LobbyAddress{0x0B020002u, 40123}));
    EXPECT_EQ(m.channel, 0x4000);
    EXPECT_EQ(m.realm, "kalvoro.test");
    EXPECT_EQ(m.nonce, "abcdefgh1");
    EXPECT_TRUE(stunIntegrityHolds(w.bytes, w.size, m, w.key, sizeof w.key));
    // Another key, or any byte changed before the integrity: it does not hold.
    uint8_t otherKey[16];
    std::memcpy(otherKey, w.key, 16);
    otherKey[0] ^= 1;
    EXPECT_FALSE(stunIntegrityHolds(w.bytes, w.size, m, otherKey, sizeof otherKey));
    for (size_t at : {size_t(9), size_t(25), m.integrityAt - 1}) {
        Written altered = w;
        altered.bytes[at] ^= 0x20;
        StunMessage a;
        if (decodeStun(altered.bytes, altered.size, a)) {
            EXPECT_FALSE(stunIntegrityHolds(altered.bytes, altered.size, a, w.key, sizeof w.key)) << "byte " << at;
        }
    }
}

TEST(Turn, MalformedMessagesAreNotRead)
{
    const Written w = channelBind();
    struct Case {
        const char* what;
        void (*alter)(uint8_t* bytes, size_t& size);
    };
    const Case cases[] = {
        {"cut short", [](uint8_t*, size_t& size) { size -= 4; }},
        {"no cookie", [](uint8_t* b, size_t&) { b[4] ^= 1; }},
        {"top bits set", [](uint8_t* b, size_t&) { b[0] |= 0x80; }},
        {"length not of fours", [](uint8_t* b, size_t&) { b[3] ^= 1; }},
        {"attribute past the end", [](uint8_t* b, size_t&) { b[20 + 3] = 0xF0; }},
        {"address of another family", [](uint8_t* b, size_t&) { b[28 + 4 + 1] = 0x02; }},
        {"padding not zeros", [](uint8_t* b, size_t&) { b[40 + 4 + 14] = 'x'; }},
        {"something after the integrity", [](uint8_t* b, size_t& size) {
             const uint8_t extra[8] = {0x00, 0x0D, 0x00, 0x04, 0, 0, 0, 60};
             std::memcpy(b + size, extra, 8);
             size += 8;
             b[3] = static_cast<uint8_t>(b[3] + 8);
         }},
    };
    for (const Case& c : cases) {
        uint8_t bytes[maxStunBytes];
        size_t size = w.size;
        std::memcpy(bytes, w.bytes, size);
        c.alter(bytes, size);
        StunMessage m;
        EXPECT_FALSE(decodeStun(bytes, size, m)) << c.what;
    }
    // The cases above alter what they say: the username (14 bytes) is the
    // third attribute, at 40, and the peer's address the second, at 28.
    ASSERT_EQ(w.bytes[40 + 1], stunUsername);
    ASSERT_EQ(w.bytes[40 + 3], 14);
    ASSERT_EQ(w.bytes[28 + 1], stunXorPeerAddress);

    // ChannelData: the channel's range, and exactly its length (padding up to four).
    uint8_t out[64];
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    const size_t n = encodeChannelData(0x4000, data, 5, out, sizeof out);
    ASSERT_EQ(n, 9u);
    uint16_t channel = 0;
    const uint8_t* got = nullptr;
    size_t gotSize = 0;
    EXPECT_TRUE(decodeChannelData(out, 9, channel, got, gotSize));
    EXPECT_EQ(gotSize, 5u);
    EXPECT_EQ(got[4], 5);
    EXPECT_TRUE(decodeChannelData(out, 12, channel, got, gotSize)) << "padded";
    EXPECT_FALSE(decodeChannelData(out, 8, channel, got, gotSize)) << "short";
    EXPECT_FALSE(decodeChannelData(out, 13, channel, got, gotSize)) << "longer than its padding";
    out[0] = 0x80;
    EXPECT_FALSE(decodeChannelData(out, 9, channel, got, gotSize)) << "not a channel";
}

// A client's answer from the relay arrives only as the one it asked: an
// answer of another transaction, or one whose integrity fails, moves
// nothing; a 401 without a realm is no challenge.
TEST(Turn, ClientBelievesOnlyItsOwnAnswers)
{
    TurnClient client;
    TurnCredentials credentials;
    credentials.username = "1700000000:KQ7";
    credentials.password = "pw";
    client.beginWithoutSocket(credentials);
    ASSERT_EQ(client.phase, TurnPhase::Allocating);
    // An allocation's success out of nowhere (another transaction, no integrity).
    const uint8_t id[12] = {9, 9, 9};
    StunWriter s(StunMethod::Allocate, StunClass::Success, id);
    s.xorAddress(stunXorRelayedAddress, LobbyAddress{0x0B000001u, 50000});
    LobbyAddress from;
    uint8_t forwarded[64];
    EXPECT_EQ(client.onDatagram(s.bytes(), s.size(), from, forwarded, sizeof forwarded), 0u);
    EXPECT_EQ(client.phase, TurnPhase::Allocating);
    // Data from a peer before anything was permitted: not taken.
    StunWriter d(StunMethod::Data, StunClass::Indication, id);
    d.xorAddress(stunXorPeerAddress, LobbyAddress{0x0B020002u, 4000});
    d.attribute(stunData, "hi", 2);
    EXPECT_EQ(client.onDatagram(d.bytes(), d.size(), from, forwarded, sizeof forwarded), 0u);
}

// A relay of the test's own on a loopback socket, answering by hand: the
// challenge, a stale nonce, a forged success and then the real one. The
// client logs in, asks again with the new nonce, and believes only the
// answer whose integrity holds.
TEST(Turn, ClientLogsInAsksAgainOnAStaleNonceAndTakesOnlyAnAnswerThatHolds)
{
    uint16_t serverPort = 0;
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&a), &n), 0);
        serverPort = ntohs(a.sin_port);
    }
    TurnCredentials credentials;
    credentials.server = LobbyAddress{0x7F000001u, serverPort};
    credentials.username = "1700000000:KQ7";
    credentials.password = "pw";
    TurnClient client;
    std::string error;
    ASSERT_TRUE(client.begin(credentials, error)) << error;

    sockaddr_in clientAt{};
    // The next request the client sends, read.
    auto nextRequest = [&](StunMessage& m, uint8_t* bytes, size_t& size) {
        for (int i = 0; i < 200; i++) {
            pollfd p{server, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) {
                socklen_t n = sizeof clientAt;
                const ssize_t got = ::recvfrom(server, bytes, maxStunBytes, 0,
                                               reinterpret_cast<sockaddr*>(&clientAt), &n);
                size = got > 0 ? size_t(got) : 0;
                return decodeStun(bytes, size, m);
            }
            client.step();
        }
        return false;
    };
    auto answer = [&](const StunWriter& w) {
        ::sendto(server, w.bytes(), w.size(), 0, reinterpret_cast<sockaddr*>(&clientAt), sizeof clientAt);
        pollfd p{client.socket(), POLLIN, 0};
        uint8_t bytes[maxStunBytes], forwarded[64];
        ssize_t n = 0;
        if (::poll(&p, 1, 1000) == 1 && (n = ::recv(client.socket(), bytes, sizeof bytes, 0)) > 0) {
            LobbyAddress from;
            client.onDatagram(bytes, size_t(n), from, forwarded, sizeof forwarded);
        }
    };
    uint8_t bytes[maxStunBytes];
    size_t size = 0;
    StunMessage m;
    // The relay's refusal of the Allocate in flight: error 4xx (class 4,
    // number given) with the realm and a nonce.
    auto refuseAllocate = [&](uint8_t number, const char* nonce) {
        StunWriter w(StunMethod::Allocate, StunClass::Error, m.transaction);
        const uint8_t code[4] = {0, 0, 4, number};
        w.attribute(stunErrorCode, code, 4);
        w.text(stunRealm, "kalvoro.test");
        w.text(stunNonce, nonce);
        answer(w);
    };
    ASSERT_TRUE(nextRequest(m, bytes, size));
    EXPECT_EQ(m.method, StunMethod::Allocate);
    EXPECT_EQ(m.integrityAt, 0u) << "the first request logs in with nothing";
    refuseAllocate(1, "first"); // 401
    ASSERT_TRUE(nextRequest(m, bytes, size));
    uint8_t key[16];
    const std::string words = "1700000000:KQ7:kalvoro.test:pw";
    md5(reinterpret_cast<const uint8_t*>(words.data()), words.size(), key);
    EXPECT_TRUE(stunIntegrityHolds(bytes, size, m, key, sizeof key)) << "logged in under MD5(user:realm:password)";
    EXPECT_EQ(m.nonce, "first");
    refuseAllocate(38, "second"); // 438
    ASSERT_TRUE(nextRequest(m, bytes, size));
    EXPECT_EQ(m.nonce, "second") << "asked again with the fresh nonce";
    EXPECT_TRUE(stunIntegrityHolds(bytes, size, m, key, sizeof key));
    // A success under another key, then one of another transaction: neither believed.
    uint8_t otherKey[16] = {};
    StunWriter forged(StunMethod::Allocate, StunClass::Success, m.transaction);
    forged.xorAddress(stunXorRelayedAddress, LobbyAddress{0x06060606u, 6666});
    forged.integrity(otherKey, sizeof otherKey);
    answer(forged);
    uint8_t otherId[12] = {};
    StunWriter elsewhere(StunMethod::Allocate, StunClass::Success, otherId);
    elsewhere.xorAddress(stunXorRelayedAddress, LobbyAddress{0x06060606u, 6666});
    elsewhere.integrity(key, sizeof key);
    answer(elsewhere);
    EXPECT_EQ(client.phase, TurnPhase::Allocating);
    StunWriter real(StunMethod::Allocate, StunClass::Success, m.transaction);
    real.xorAddress(stunXorRelayedAddress, LobbyAddress{0x0B000001u, 50000});
    real.xorAddress(stunXorMappedAddress, LobbyAddress{0x0B010002u, 40000});
    real.u32(stunLifetime, 600);
    real.integrity(key, sizeof key);
    answer(real);
    EXPECT_EQ(client.phase, TurnPhase::Allocated) << client.failure;
    EXPECT_EQ(client.relayed, (LobbyAddress{0x0B000001u, 50000}));
    EXPECT_EQ(client.mapped, (LobbyAddress{0x0B010002u, 40000}));
    ::close(server);
}

// Drives a client until it is no longer allocating (at most 5 s).
void allocate(TurnClient& client)
{
    const auto began = Clock::now();
    while (client.phase == TurnPhase::Allocating && Clock::now() - began < std::chrono::seconds(5)) {
        pollfd p{client.socket(), POLLIN, 0};
        if (::poll(&p, 1, 10) == 1) {
            uint8_t bytes[maxStunBytes];
            const ssize_t n = ::recv(client.socket(), bytes, sizeof bytes, 0);
            if (n > 0) {
                LobbyAddress from;
                uint8_t forwarded[maxStunBytes];
                client.onDatagram(bytes, size_t(n), from, forwarded, sizeof forwarded);
            }
        }
        client.step();
    }
}

TurnCredentials credentialsFor(const TurnServer& turn, const std::string& secret, uint32_t expiry,
                               const std::string& label)
{
    TurnCredentials c;
    c.server = LobbyAddress{0x7F000001u, static_cast<uint16_t>(turn.port)};
    c.username = turnUsername(expiry, label);
    c.password = turnPassword(secret, c.username);
    c.expiry = expiry;
    return c;
}

void sendText(int fd, const LobbyAddress& to, const std::string& text)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(to.ip);
    a.sin_port = htons(to.port);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// The next datagram on fd within waitMs, with its sender; "" when none.
std::string receiveText(int fd, LobbyAddress& from, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) {
        return "";
    }
    char bytes[2048];
    sockaddr_in a{};
    socklen_t n = sizeof a;
    const ssize_t got = ::recvfrom(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&a), &n);
    from = LobbyAddress{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    return got > 0 ? std::string(bytes, size_t(got)) : "";
}

const std::string secret = "kalvoro-test-secret";

TEST(Turn, ShimRelaysBothWaysThroughCoturnAndOnlyTheFirstPeer)
{
    TurnServer turn;
    if (!turn.start(secret)) {
        GTEST_SKIP() << turn.reason;
    }
    uint16_t gamePort = 0, peerPort = 0, strangerPort = 0;
    const int game = loopbackSocket(gamePort), peer = loopbackSocket(peerPort),
              stranger = loopbackSocket(strangerPort);
    ASSERT_GE(game, 0);
    ASSERT_GE(peer, 0);
    RelayShim shim;
    std::string error;
    const uint32_t expiry = static_cast<uint32_t>(std::time(nullptr)) + 600;
    TurnTimes times;
    times.permissionEveryS = 1; // refreshed while the test plays, not every 4 and 8 minutes
    times.bindingEveryS = 1;
    ASSERT_TRUE(shim.begin(credentialsFor(turn, secret, expiry, "KQ7"), gamePort, 0x7F000001u, error, times))
        << error;
    const auto began = Clock::now();
    while (shim.phase() == TurnPhase::Allocating && Clock::now() - began < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(shim.phase(), TurnPhase::Allocated) << shim.failure();
    const LobbyAddress relayed = shim.relayedAddress();
    EXPECT_EQ(relayed.ip, 0x7F000001u);

    // The peer punches the relayed address until the game hears it (the
    // permission may still be on its way), from the shim.
    LobbyAddress from;
    std::string heard;
    for (int i = 0; i < 50 && heard.empty(); i++) {
        sendText(peer, relayed, "punch");
        heard = receiveText(game, from, 100);
    }
    ASSERT_EQ(heard, "punch");
    EXPECT_EQ(from, shim.shimAddress());
    // Then, on the channel, both ways, in order: loopback loses nothing.
    for (int i = 0; i < 20; i++) {
        sendText(game, shim.shimAddress(), "to peer " + std::to_string(i));
        EXPECT_EQ(receiveText(peer, from, 1000), "to peer " + std::to_string(i));
        EXPECT_EQ(from, relayed);
        sendText(peer, relayed, "to game " + std::to_string(i));
        EXPECT_EQ(receiveText(game, from, 1000), "to game " + std::to_string(i));
    }
    EXPECT_TRUE(shim.onChannel());
    // The permission and the channel asked again (twice each, by the
    // shortened times): the line goes on.
    const int permissionsBefore = shim.permissionsGiven(), channelsBefore = shim.channelsBound();
    const auto renewing = Clock::now();
    while ((shim.permissionsGiven() < permissionsBefore + 2 || shim.channelsBound() < channelsBefore + 2) &&
           Clock::now() - renewing < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(shim.permissionsGiven(), permissionsBefore + 2);
    EXPECT_GE(shim.channelsBound(), channelsBefore + 2);
    for (int i = 0; i < 5; i++) {
        sendText(game, shim.shimAddress(), "later " + std::to_string(i));
        EXPECT_EQ(receiveText(peer, from, 1000), "later " + std::to_string(i));
        sendText(peer, relayed, "later back " + std::to_string(i));
        EXPECT_EQ(receiveText(game, from, 1000), "later back " + std::to_string(i));
    }
    EXPECT_FALSE(shim.gone()) << shim.failure();
    // Another socket of the permitted IP is not the peer: nothing of it reaches the game.
    sendText(stranger, relayed, "stranger");
    sendText(peer, relayed, "peer again");
    EXPECT_EQ(receiveText(game, from, 1000), "peer again");
    EXPECT_FALSE(shim.gone());

    // coturn stops: the next thing sent finds it gone.
    turn.kill9();
    const auto killed = Clock::now();
    while (!shim.gone() && Clock::now() - killed < std::chrono::seconds(10)) {
        sendText(game, shim.shimAddress(), "anyone?");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(shim.gone());
    EXPECT_EQ(shim.failure(), "The relay stopped answering");
    ::close(game);
    ::close(peer);
    ::close(stranger);
}

TEST(Turn, CoturnRefusesExpiredCredentialsAndASecondHolder)
{
    TurnServer turn;
    if (!turn.start(secret)) {
        GTEST_SKIP() << turn.reason;
    }
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    std::string error;
    {
        TurnClient expired;
        ASSERT_TRUE(expired.begin(credentialsFor(turn, secret, now - 5, "EXP"), error)) << error;
        allocate(expired);
        EXPECT_EQ(expired.phase, TurnPhase::Failed);
        EXPECT_EQ(expired.failure,
                  "The relay refused the match's credentials: they have expired (host again for new ones)");
    }
    {
        TurnClient wrong;
        TurnCredentials c = credentialsFor(turn, "another secret", now + 600, "BAD");
        ASSERT_TRUE(wrong.begin(c, error)) << error;
        allocate(wrong);
        EXPECT_EQ(wrong.phase, TurnPhase::Failed);
        EXPECT_EQ(wrong.failure, "The relay refused the match's credentials");
    }
    const TurnCredentials pair = credentialsFor(turn, secret, now + 600, "KQ7");
    auto first = std::make_unique<TurnClient>();
    ASSERT_TRUE(first->begin(pair, error)) << error;
    allocate(*first);
    ASSERT_EQ(first->phase, TurnPhase::Allocated) << first->failure;
    {
        TurnClient second;
        ASSERT_TRUE(second.begin(pair, error)) << error;
        allocate(second);
        EXPECT_EQ(second.phase, TurnPhase::Failed);
        EXPECT_EQ(second.failure, "The relay is already carrying another match with these credentials");
    }
    // Given back, the credentials serve again (a match whose direct path
    // won holds no allocation), once coturn has let it go (about a second).
    first->release();
    first.reset();
    bool allocated = false;
    for (int i = 0; i < 40 && !allocated; i++) {
        TurnClient again;
        ASSERT_TRUE(again.begin(pair, error)) << error;
        allocate(again);
        allocated = again.phase == TurnPhase::Allocated;
        if (!allocated) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(allocated);
}

} // namespace
