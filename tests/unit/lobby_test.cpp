// The lobby's state machine, driven datagram by datagram on a clock of the
// test's own: a pairing as two games see it, resent requests, and every way
// a request is refused or ignored. The server program on a real socket is
// tests/unit/lobby_program_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lobby/lobby.h"
#include "lobby/turn_credentials.h"

namespace {

LobbyAddress address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    return LobbyAddress{uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d, port};
}

// What the lobby answered one datagram, decoded.
struct Answers {
    std::vector<LobbyMessage> messages;
    std::vector<LobbyAddress> to;
    size_t count() const { return messages.size(); }
    const LobbyMessage& operator[](size_t i) const { return messages.at(i); }
};

// A lobby on the test's clock, with its log in memory.
class LobbyBench {
public:
    explicit LobbyBench(const LobbyLimits& limits = LobbyLimits{})
        : logFile(open_memstream(&logText, &logSize)), lobby(logFile, limits)
    {
    }
    ~LobbyBench()
    {
        std::fclose(logFile);
        std::free(logText);
    }
    Answers send(const LobbyMessage& m, LobbyAddress from)
    {
        uint8_t bytes[maxLobbyMessageBytes];
        const size_t n = encodeLobbyMessage(m, bytes, sizeof bytes);
        EXPECT_EQ(n, lobbyRequestBytes);
        return sendBytes(bytes, n, from);
    }
    Answers sendBytes(const uint8_t* bytes, size_t n, LobbyAddress from)
    {
        LobbyOutput out[2];
        const int count = lobby.receive(bytes, n, from, now, out);
        Answers a;
        for (int i = 0; i < count; i++) {
            LobbyMessage m;
            EXPECT_TRUE(decodeLobbyMessage(out[i].bytes, out[i].size, m)) << "the lobby's own answer reads back";
            EXPECT_LE(out[i].size, lobbyRequestBytes) << "no answer is bigger than a request";
            a.messages.push_back(m);
            a.to.push_back(out[i].to);
        }
        return a;
    }
    void pass(uint64_t ms)
    {
        now.ms += ms;
        now.unixSeconds += static_cast<uint32_t>(ms / 1000);
        lobby.sweep(now);
    }
    std::string log()
    {
        std::fflush(logFile);
        return std::string(logText, logSize);
    }

    char* logText = nullptr;
    size_t logSize = 0;
    FILE* logFile;
    LobbyTime now{1000, 1700000000};
    Lobby lobby;
};

LobbyMessage registerRequest(uint64_t nonce, std::vector<LobbyAddress> locals = {})
{
    LobbyMessage m;
    m.kind = LobbyKind::Register;
    m.nonce = nonce;
    m.localCount = static_cast<uint8_t>(locals.size());
    for (size_t i = 0; i < locals.size(); i++) {
        m.local[i] = locals[i];
    }
    return m;
}

LobbyMessage request(LobbyKind kind, uint64_t nonce, uint16_t code, std::vector<LobbyAddress> locals = {})
{
    LobbyMessage m = registerRequest(nonce, locals);
    m.kind = kind;
    m.code = code;
    return m;
}

const LobbyAddress hostPublic = address(203, 0, 113, 10, 7640);
const LobbyAddress hostLocal = address(192, 168, 1, 2, 7640);
const LobbyAddress joinerPublic = address(203, 0, 113, 20, 40211);
const LobbyAddress joinerLocal = address(192, 168, 1, 2, 53000);

// A host registered: its code.
uint16_t registerHost(LobbyBench& bench, uint64_t nonce = 0x1111, LobbyAddress from = hostPublic)
{
    const Answers a = bench.send(registerRequest(nonce, {hostLocal}), from);
    EXPECT_EQ(a.count(), 1u);
    if (a.count() != 1 || a[0].kind != LobbyKind::Registered) {
        ADD_FAILURE() << "not registered";
        return 0;
    }
    return a[0].code;
}

} // namespace

// A host asks for a code, a joiner gives it: each is told where the other
// is, as the lobby saw it and as it said itself, and the lobby logs one line.
TEST(Lobby, PairsAHostAndAJoinerByCode)
{
    LobbyBench bench;
    const Answers registered = bench.send(registerRequest(0x1111, {hostLocal}), hostPublic);
    ASSERT_EQ(registered.count(), 1u);
    EXPECT_EQ(registered.to[0], hostPublic);
    EXPECT_EQ(registered[0].kind, LobbyKind::Registered);
    EXPECT_EQ(registered[0].nonce, 0x1111u);
    EXPECT_EQ(registered[0].seconds, 600) << "ten minutes to be joined";
    const uint16_t code = registered[0].code;
    EXPECT_EQ(bench.lobby.waitingCodes(), 1u);

    bench.pass(3000);
    const Answers paired = bench.send(request(LobbyKind::Join, 0x2222, code, {joinerLocal}), joinerPublic);
    ASSERT_EQ(paired.count(), 2u);
    // The joiner's answer first, then the host's.
    EXPECT_EQ(paired.to[0], joinerPublic);
    EXPECT_EQ(paired[0].kind, LobbyKind::Paired);
    EXPECT_EQ(paired[0].role, LobbyRole::Joiner);
    EXPECT_EQ(paired[0].nonce, 0x2222u);
    EXPECT_EQ(paired[0].peerNonce, 0x1111u);
    EXPECT_EQ(paired[0].peerPublic, hostPublic);
    ASSERT_EQ(paired[0].localCount, 1);
    EXPECT_EQ(paired[0].local[0], hostLocal);
    EXPECT_FALSE(paired[0].hasRelay);

    EXPECT_EQ(paired.to[1], hostPublic);
    EXPECT_EQ(paired[1].role, LobbyRole::Host);
    EXPECT_EQ(paired[1].nonce, 0x1111u);
    EXPECT_EQ(paired[1].peerNonce, 0x2222u);
    EXPECT_EQ(paired[1].peerPublic, joinerPublic);
    ASSERT_EQ(paired[1].localCount, 1);
    EXPECT_EQ(paired[1].local[0], joinerLocal);

    EXPECT_EQ(bench.lobby.waitingCodes(), 0u) << "a paired code is free again";
    EXPECT_EQ(bench.lobby.counters.pairings, 1u);
    EXPECT_EQ(bench.log(), "paired " + lobbyPartText(code) + ": host 203.0.113.10:7640, joiner 203.0.113.20:40211, "
                                                             "after 3 s\n");
}

// UDP loses datagrams: a request sent again gets the answer it got before,
// and never a second code or a second pairing.
TEST(Lobby, ResentRequestsGetTheSameAnswers)
{
    LobbyBench bench;
    const uint16_t code = registerHost(bench);
    const Answers again = bench.send(registerRequest(0x1111, {hostLocal}), hostPublic);
    ASSERT_EQ(again.count(), 1u);
    EXPECT_EQ(again[0].kind, LobbyKind::Registered);
    EXPECT_EQ(again[0].code, code);
    EXPECT_EQ(bench.lobby.waitingCodes(), 1u);

    // The waiting host's check says how long is left.
    bench.pass(60000);
    const Answers checked = bench.send(request(LobbyKind::Check, 0x1111, code), hostPublic);
    ASSERT_EQ(checked.count(), 1u);
    EXPECT_EQ(checked[0].kind, LobbyKind::Registered);
    EXPECT_EQ(checked[0].seconds, 540);

    const Answers first = bench.send(request(LobbyKind::Join, 0x2222, code), joinerPublic);
    ASSERT_EQ(first.count(), 2u);
    const Answers second = bench.send(request(LobbyKind::Join, 0x2222, code), joinerPublic);
    ASSERT_EQ(second.count(), 2u) << "both answers again: the host's may have been lost too";
    EXPECT_EQ(second[0].peerPublic, hostPublic);
    EXPECT_EQ(second[1].peerPublic, joinerPublic);
    // The host that missed its answer finds it with its next check.
    const Answers hostCheck = bench.send(request(LobbyKind::Check, 0x1111, code), hostPublic);
    ASSERT_EQ(hostCheck.count(), 1u);
    EXPECT_EQ(hostCheck[0].kind, LobbyKind::Paired);
    EXPECT_EQ(hostCheck[0].peerPublic, joinerPublic);
    EXPECT_EQ(bench.lobby.counters.pairings, 1u);
    const std::string log = bench.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// The ways a join or a check is refused, each as the game is told it.
TEST(Lobby, RefusesWrongExpiredAndTakenCodes)
{
    LobbyBench bench;
    const uint16_t code = registerHost(bench);
    const uint16_t wrong = static_cast<uint16_t>((code + 1) % lobbyCodeCount);

    struct Case {
        const char* what;
        LobbyMessage message;
        LobbyAddress from;
        LobbyRefusal expected;
    };
    // A wrong code, and the waiting host's check from another address.
    for (const Case& c : {Case{"wrong code", request(LobbyKind::Join, 0x3333, wrong), joinerPublic,
                               LobbyRefusal::NoSuchCode},
                          Case{"check from elsewhere", request(LobbyKind::Check, 0x1111, code), joinerPublic,
                               LobbyRefusal::Expired},
                          Case{"check of another code", request(LobbyKind::Check, 0x1111, wrong), hostPublic,
                               LobbyRefusal::Expired}}) {
        const Answers a = bench.send(c.message, c.from);
        ASSERT_EQ(a.count(), 1u) << c.what;
        EXPECT_EQ(a[0].kind, LobbyKind::Refused) << c.what;
        EXPECT_EQ(a[0].refusal, c.expected) << c.what;
        EXPECT_EQ(a.to[0], c.from) << c.what;
    }

    // A third game with the code of a pairing just made is told it is taken.
    ASSERT_EQ(bench.send(request(LobbyKind::Join, 0x2222, code), joinerPublic).count(), 2u);
    const Answers third = bench.send(request(LobbyKind::Join, 0x4444, code), address(198, 51, 100, 7, 5000));
    ASSERT_EQ(third.count(), 1u);
    EXPECT_EQ(third[0].refusal, LobbyRefusal::Taken);
    // ... and once the pairing is old, that no host waits with it.
    bench.pass(21000);
    const Answers later = bench.send(request(LobbyKind::Join, 0x5555, code), address(198, 51, 100, 7, 5000));
    ASSERT_EQ(later.count(), 1u);
    EXPECT_EQ(later[0].refusal, LobbyRefusal::NoSuchCode);

    // A code unused for ten minutes expires: its host's check says so, a
    // joiner finds nothing.
    const uint16_t old = registerHost(bench, 0x6666);
    bench.pass(599000);
    EXPECT_EQ(bench.send(request(LobbyKind::Check, 0x6666, old), hostPublic)[0].kind, LobbyKind::Registered);
    bench.pass(1000);
    EXPECT_EQ(bench.lobby.waitingCodes(), 0u);
    EXPECT_EQ(bench.lobby.counters.expired, 1u);
    EXPECT_EQ(bench.send(request(LobbyKind::Check, 0x6666, old), hostPublic)[0].refusal, LobbyRefusal::Expired);
    EXPECT_EQ(bench.send(request(LobbyKind::Join, 0x7777, old), joinerPublic)[0].refusal, LobbyRefusal::NoSuchCode);

    // A host that cancels frees its code at once.
    const uint16_t cancelled = registerHost(bench, 0x8888);
    EXPECT_EQ(bench.send(request(LobbyKind::Cancel, 0x8888, cancelled), hostPublic).count(), 0u);
    EXPECT_EQ(bench.lobby.waitingCodes(), 0u);
    EXPECT_EQ(bench.send(request(LobbyKind::Join, 0x9999, cancelled), joinerPublic)[0].refusal,
              LobbyRefusal::NoSuchCode);
    EXPECT_EQ(bench.lobby.counters.pairings, 1u);
}

// Guessing codes: ten wrong guesses from one address, then it is told to
// slow down whatever it asks, even the right code, until a minute has
// given it more; other addresses are not held up.
TEST(Lobby, LimitsGuessesPerAddress)
{
    LobbyBench bench;
    const uint16_t code = registerHost(bench);
    const LobbyAddress guesser = address(198, 51, 100, 9, 6000);
    int told = 0;
    for (uint16_t guess = 0; told < 10 && guess < 40; guess++) {
        if (guess == code) {
            continue;
        }
        const Answers a = bench.send(request(LobbyKind::Join, 100 + guess, guess), guesser);
        ASSERT_EQ(a.count(), 1u);
        EXPECT_EQ(a[0].refusal, LobbyRefusal::NoSuchCode) << "guess " << guess;
        told++;
    }
    const Answers slow = bench.send(request(LobbyKind::Join, 99, code), guesser);
    ASSERT_EQ(slow.count(), 1u);
    EXPECT_EQ(slow[0].refusal, LobbyRefusal::Slow) << "the right code is not told to a guesser";
    EXPECT_EQ(bench.lobby.waitingCodes(), 1u);

    // A joiner elsewhere is not held up.
    EXPECT_EQ(bench.send(request(LobbyKind::Join, 0x2222, code), joinerPublic).count(), 2u);

    // Six seconds give one more guess.
    bench.pass(6000);
    EXPECT_EQ(bench.send(request(LobbyKind::Join, 98, 77), guesser)[0].refusal, LobbyRefusal::NoSuchCode);
    EXPECT_EQ(bench.send(request(LobbyKind::Join, 97, 78), guesser)[0].refusal, LobbyRefusal::Slow);
}

// A flood from one address: its burst of requests is served, it is told
// once to slow down, and then nothing is answered until it has waited.
TEST(Lobby, LimitsRequestsPerAddress)
{
    LobbyBench bench;
    const uint16_t code = registerHost(bench);
    int served = 1;
    int slowTold = 0;
    int silent = 0;
    for (int i = 0; i < 100; i++) {
        const Answers a = bench.send(request(LobbyKind::Check, 0x1111, code), hostPublic);
        if (a.count() == 0) {
            silent++;
        } else if (a[0].kind == LobbyKind::Refused && a[0].refusal == LobbyRefusal::Slow) {
            slowTold++;
        } else {
            served++;
        }
    }
    EXPECT_EQ(served, 40);
    EXPECT_EQ(slowTold, 1);
    EXPECT_EQ(silent, 100 - 39 - 1);
    bench.pass(100);
    EXPECT_EQ(bench.send(request(LobbyKind::Check, 0x1111, code), hostPublic)[0].kind, LobbyKind::Registered)
        << "20 a second come back";
    // Idle addresses are let go once their buckets would be full again.
    bench.pass(60000);
    bench.pass(10000);
    EXPECT_EQ(bench.lobby.followedAddresses(), 0u);
}

// Every code taken: the next host is told the lobby is full.
TEST(Lobby, FullLobbyRefusesANewHost)
{
    LobbyLimits limits;
    limits.requestBurst = 1000000;
    LobbyBench bench(limits);
    for (uint32_t i = 0; i < lobbyCodeCount; i++) {
        const Answers a = bench.send(registerRequest(1000 + i), address(10, uint8_t(i >> 8), uint8_t(i), 1, 7640));
        ASSERT_EQ(a[0].kind, LobbyKind::Registered) << i;
    }
    EXPECT_EQ(bench.lobby.waitingCodes(), size_t(lobbyCodeCount));
    const Answers full = bench.send(registerRequest(7), hostPublic);
    ASSERT_EQ(full.count(), 1u);
    EXPECT_EQ(full[0].refusal, LobbyRefusal::Full);
}

// What is not a well-formed request gets no answer at all.
TEST(Lobby, IgnoresWhatIsNotARequest)
{
    LobbyBench bench;
    uint8_t good[maxLobbyMessageBytes];
    const size_t n = encodeLobbyMessage(registerRequest(5), good, sizeof good);
    ASSERT_EQ(n, lobbyRequestBytes);
    struct Case {
        const char* what;
        size_t at;     // the byte changed (n: none)
        uint8_t value;
        size_t size;
    };
    for (const Case& c : {Case{"short", n, 0, n - 1}, Case{"long", n, 0, n + 1}, Case{"wrong magic", 0, 'X', n},
                          Case{"another version", 4, 2, n}, Case{"unknown kind", 5, 99, n},
                          Case{"padding not zero", n - 1, 1, n}, Case{"five addresses", 14, 5, n},
                          Case{"an answer", 5, uint8_t(LobbyKind::Registered), n}}) {
        uint8_t bytes[maxLobbyMessageBytes + 1] = {};
        std::copy(good, good + n, bytes);
        if (c.at < n) {
            bytes[c.at] = c.value;
        }
        EXPECT_EQ(bench.sendBytes(bytes, c.size, hostPublic).count(), 0u) << c.what;
    }
    EXPECT_EQ(bench.lobby.counters.malformed, 8u);
    EXPECT_EQ(bench.lobby.waitingCodes(), 0u);
}

// With a relay, both sides of a pairing get the same credentials, good for
// the relay's lifetime, in the scheme the TURN server checks.
TEST(Lobby, MintsRelayCredentialsForAPairing)
{
    // RFC 2202's HMAC-SHA1 case 2, and an empty message.
    uint8_t mac[20];
    const std::string data = "what do ya want for nothing?";
    hmacSha1(reinterpret_cast<const uint8_t*>("Jefe"), 4, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
             mac);
    EXPECT_EQ(base64(mac, 20), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
    EXPECT_EQ(base64(reinterpret_cast<const uint8_t*>("ab"), 2), "YWI=");

    LobbyBench bench;
    LobbyRelayConfig relay;
    relay.address = address(203, 0, 113, 1, 3478);
    relay.secret = "north-wind";
    relay.lifetimeS = 600;
    bench.lobby.setRelay(relay);
    const uint16_t code = registerHost(bench);
    const Answers paired = bench.send(request(LobbyKind::Join, 0x2222, code), joinerPublic);
    ASSERT_EQ(paired.count(), 2u);
    for (size_t i = 0; i < 2; i++) {
        ASSERT_TRUE(paired[i].hasRelay);
        EXPECT_EQ(paired[i].relay.address, relay.address);
        EXPECT_EQ(paired[i].relay.expiry, bench.now.unixSeconds + 600);
        const std::string user = std::to_string(bench.now.unixSeconds + 600) + ":" + lobbyPartText(code);
        EXPECT_EQ(paired[i].relay.username, user);
        EXPECT_EQ(paired[i].relay.password, turnPassword("north-wind", user));
    }
}

LobbyMessage relayRequest(uint64_t nonce, uint16_t code, LobbyRelayStatus status, LobbyAddress relayed = {})
{
    LobbyMessage m = request(LobbyKind::Relay, nonce, code);
    m.relayStatus = status;
    m.relayed = relayed;
    return m;
}

// The host tells its relayed address and the joiner asks for it: each is
// answered what the host told, only from where it was paired, and the
// reader takes a status only with the address it goes with.
TEST(Lobby, PassesTheHostsRelayedAddressToItsJoiner)
{
    LobbyBench bench;
    const uint16_t code = registerHost(bench);
    ASSERT_EQ(bench.send(request(LobbyKind::Join, 0x2222, code), joinerPublic).count(), 2u);
    const LobbyAddress relayed = address(203, 0, 113, 1, 50123);

    // Asked before the host has told: nothing known yet.
    Answers a = bench.send(relayRequest(0x2222, code, LobbyRelayStatus::Unknown), joinerPublic);
    ASSERT_EQ(a.count(), 1u);
    EXPECT_EQ(a[0].kind, LobbyKind::RelayAt);
    EXPECT_EQ(a[0].relayStatus, LobbyRelayStatus::Unknown);
    // A joiner telling is not taken as the host's word.
    bench.send(relayRequest(0x2222, code, LobbyRelayStatus::Relayed, address(6, 6, 6, 6, 6)), joinerPublic);
    a = bench.send(relayRequest(0x1111, code, LobbyRelayStatus::Relayed, relayed), hostPublic);
    ASSERT_EQ(a.count(), 1u);
    EXPECT_EQ(a.to[0], hostPublic);
    EXPECT_EQ(a[0].relayStatus, LobbyRelayStatus::Relayed) << "the host's word is had";
    a = bench.send(relayRequest(0x2222, code, LobbyRelayStatus::Unknown), joinerPublic);
    ASSERT_EQ(a.count(), 1u);
    EXPECT_EQ(a.to[0], joinerPublic);
    EXPECT_EQ(a[0].nonce, 0x2222u);
    EXPECT_EQ(a[0].relayStatus, LobbyRelayStatus::Relayed);
    EXPECT_EQ(a[0].relayed, relayed);

    // From another address, with another code, or unpaired: no answer at all.
    EXPECT_EQ(bench.send(relayRequest(0x2222, code, LobbyRelayStatus::Unknown), hostPublic).count(), 0u);
    EXPECT_EQ(bench.send(relayRequest(0x2222, uint16_t((code + 1) % lobbyCodeCount), LobbyRelayStatus::Unknown),
                         joinerPublic)
                  .count(),
              0u);
    EXPECT_EQ(bench.send(relayRequest(0x3333, code, LobbyRelayStatus::Unknown), joinerPublic).count(), 0u);
    // Once the pairing's answers are let go, so is the relay's address.
    bench.pass(21000);
    EXPECT_EQ(bench.send(relayRequest(0x2222, code, LobbyRelayStatus::Unknown), joinerPublic).count(), 0u);

    // The reader: Relayed needs a whole address, the others none.
    for (const LobbyMessage& m :
         {relayRequest(1, code, LobbyRelayStatus::Relayed), relayRequest(1, code, LobbyRelayStatus::Relayed,
                                                                         address(1, 2, 3, 4, 0)),
          relayRequest(1, code, LobbyRelayStatus::Failed, relayed),
          relayRequest(1, code, LobbyRelayStatus::Unknown, relayed)}) {
        uint8_t bytes[maxLobbyMessageBytes];
        const size_t n = encodeLobbyMessage(m, bytes, sizeof bytes);
        LobbyMessage back;
        EXPECT_FALSE(decodeLobbyMessage(bytes, n, back)) << int(m.relayStatus) << " " << lobbyAddressText(m.relayed);
    }
    uint8_t bytes[maxLobbyMessageBytes];
    const size_t n = encodeLobbyMessage(relayRequest(1, code, LobbyRelayStatus::Failed), bytes, sizeof bytes);
    bytes[16] = 3; // a status past Failed
    LobbyMessage back;
    EXPECT_FALSE(decodeLobbyMessage(bytes, n, back));
}

// The code's lobby part as text: three characters of the alphabet, none of
// 0, O, 1, I, and back.
TEST(Lobby, CodeTextUsesTheAlphabet)
{
    EXPECT_EQ(lobbyPartText(0), "222");
    EXPECT_EQ(lobbyPartText(lobbyCodeCount - 1), "ZZZ");
    for (const char c : std::string("0O1I-")) {
        EXPECT_EQ(codeCharacterValue(c), -1) << c;
    }
    EXPECT_EQ(codeCharacterValue('k'), codeCharacterValue('K'));
    for (uint32_t code = 0; code < lobbyCodeCount; code += 997) {
        const std::string text = lobbyPartText(static_cast<uint16_t>(code));
        int back = 0;
        for (char c : text) {
            back = back * 32 + codeCharacterValue(c);
        }
        EXPECT_EQ(back, int(code)) << text;
    }
}
