// Playing by match code on the loopback address: the code as a player reads
// and types it, the match's seal, and two games and a kalvoro-lobby finding
// each other, refused where they should be, and playing a whole match in
// step through the line the code set up, forged messages dropped.
#include <gtest/gtest.h>

#include <enet/enet.h>

#include <poll.h>
#include <sys/socket.h>

#include <ctime>
#include <fstream>
#include <set>
#include <thread>
#include <sstream>

#include "net/net.h"
#include "net/rendezvous.h"
#include "tests/support/code_sides.h"
#include "tests/support/lobby_process.h"
#include "tests/support/net_side.h"
#include "tests/support/temp_folder.h"
#include "tests/support/turn_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves both rendezvous until each is through or failed (at most 10 s).
void serveBoth(Rendezvous& a, Rendezvous& b)
{
    auto done = [](const Rendezvous& r) {
        return r.phase == RendezvousPhase::Through || r.phase == RendezvousPhase::Failed;
    };
    const auto began = Clock::now();
    while ((!done(a) || !done(b)) && Clock::now() - began < std::chrono::seconds(10)) {
        a.service(2);
        b.service(2);
    }
}

// Serves one until it leaves phase `from` (at most 10 s).
void serveWhile(Rendezvous& r, RendezvousPhase from)
{
    const auto began = Clock::now();
    while (r.phase == from && Clock::now() - began < std::chrono::seconds(10)) {
        r.service(5);
    }
}

std::string lobbyAt(const LobbyProcess& lobby) { return "127.0.0.1:" + std::to_string(lobby.port); }

// A host with its code shown.
void hostWithCode(Rendezvous& host, const LobbyProcess& lobby)
{
    std::string error;
    ASSERT_TRUE(host.host(lobbyAt(lobby), error)) << error;
    serveWhile(host, RendezvousPhase::Asking);
    ASSERT_EQ(host.phase, RendezvousPhase::Waiting) << host.failure;
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(MatchCode, ReadsAsShownAndTypedAndRefusesWhatIsNoCode)
{
    const MatchCode code{0x7FFF, 0xFFFFF};
    EXPECT_EQ(matchCodeText(code), "ZZZ-ZZZZ");
    EXPECT_EQ(matchCodeText(MatchCode{0, 0}), "222-2222");

    struct Case {
        const char* typed;
        bool ok;
        const char* error;
    };
    for (const Case& c : {Case{"KQ7-M2ZP", true, ""}, Case{"kq7m2zp", true, ""}, Case{" KQ7 - M2ZP ", true, ""},
                          Case{"KQ7-M2Z", false, "A code has 7 characters, such as KQ7-M2ZP"},
                          Case{"KQ7-M2ZPX", false, "A code has 7 characters, such as KQ7-M2ZP"},
                          Case{"KQ0-M2ZP", false, "A code has no \"0\": its characters are letters and digits "
                                                   "without 0, O, 1 and I"},
                          Case{"KQ7-MOZP", false, "A code has no \"O\""}, Case{"KQ7-M1ZP", false, "A code has no \"1\""},
                          Case{"KQI-M2ZP", false, "A code has no \"I\""}}) {
        MatchCode read;
        std::string error;
        EXPECT_EQ(parseMatchCode(c.typed, read, error), c.ok) << c.typed;
        if (c.ok) {
            EXPECT_EQ(matchCodeText(read), "KQ7-M2ZP") << c.typed;
        } else {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.typed << ": " << error;
        }
    }

    // Every code reads back; the secret parts drawn differ.
    std::set<uint32_t> secrets;
    for (int i = 0; i < 200; i++) {
        MatchCode drawn;
        drawn.lobbyPart = static_cast<uint16_t>(i * 163 % lobbyCodeCount);
        ASSERT_TRUE(drawSecretPart(drawn.secret));
        ASSERT_LT(drawn.secret, 1u << 20);
        secrets.insert(drawn.secret);
        MatchCode back;
        std::string error;
        ASSERT_TRUE(parseMatchCode(matchCodeText(drawn), back, error)) << error;
        EXPECT_EQ(back.lobbyPart, drawn.lobbyPart);
        EXPECT_EQ(back.secret, drawn.secret);
    }
    EXPECT_GT(secrets.size(), 190u);
}

// Each side opens what the other sealed, once and unaltered; anything else
// is dropped and counted: a changed byte, a message sent again, a side's
// own message sent back to it, a message sealed under another secret part
// or another pairing.
TEST(MatchSeal, OpensOnlyTheOtherSidesUnalteredMessagesOnce)
{
    const MatchCode code{1234, 0xABCDE};
    MatchSeal host, joiner, stranger, otherPairing;
    host.derive(code, 11, 22, true);
    joiner.derive(code, 11, 22, false);
    stranger.derive(MatchCode{1234, 0xABCDF}, 11, 22, true);
    otherPairing.derive(code, 11, 23, true);

    const uint8_t message[] = "inputs for frame 40";
    uint8_t sealed[64];
    const size_t n = host.seal(1, message, sizeof message, sealed, sizeof sealed);
    ASSERT_EQ(n, sizeof message + MatchSeal::overhead);
    const uint8_t* plain = nullptr;
    size_t plainSize = 0;

    // Changed anywhere, or on another channel: dropped.
    for (size_t at : {size_t(0), sizeof message - 1, sizeof message, n - 1}) {
        uint8_t altered[64];
        std::memcpy(altered, sealed, n);
        altered[at] ^= 0x20;
        EXPECT_FALSE(joiner.open(1, altered, n, plain, plainSize)) << "byte " << at;
    }
    EXPECT_FALSE(joiner.open(0, sealed, n, plain, plainSize));
    EXPECT_FALSE(joiner.open(1, sealed, MatchSeal::overhead - 1, plain, plainSize));
    EXPECT_EQ(joiner.dropped, 6u);

    ASSERT_TRUE(joiner.open(1, sealed, n, plain, plainSize));
    EXPECT_EQ(plainSize, sizeof message);
    EXPECT_EQ(std::memcmp(plain, message, sizeof message), 0);
    EXPECT_FALSE(joiner.open(1, sealed, n, plain, plainSize)) << "the same message again";
    EXPECT_FALSE(host.open(1, sealed, n, plain, plainSize)) << "the host's own message sent back";

    for (MatchSeal* wrong : {&stranger, &otherPairing}) {
        uint8_t forged[64];
        const size_t m = wrong->seal(1, message, sizeof message, forged, sizeof forged);
        EXPECT_FALSE(joiner.open(1, forged, m, plain, plainSize));
    }
    EXPECT_EQ(joiner.dropped, 9u);

    // The joiner's answer opens on the host.
    const size_t back = joiner.seal(0, message, sizeof message, sealed, sizeof sealed);
    EXPECT_TRUE(host.open(0, sealed, back, plain, plainSize));
}

// Two games and a lobby on the loopback address: the host's code, the
// joiner's way through by it, the sessions' handshake on the sealed line;
// then a third game with the same code is refused.
TEST(Rendezvous, PairsByCodeDirectlyAndRefusesAThirdGame)
{
    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({"--bind", "127.0.0.1"})) << lobby.errorText();
    Rendezvous host, joiner;
    hostWithCode(host, lobby);
    ASSERT_EQ(host.code.size(), 8u);
    EXPECT_EQ(host.code[3], '-');

    std::string error;
    ASSERT_TRUE(joiner.join(lobbyAt(lobby), host.code, error)) << error;
    serveBoth(host, joiner);
    ASSERT_EQ(host.phase, RendezvousPhase::Through) << host.failure;
    ASSERT_EQ(joiner.phase, RendezvousPhase::Through) << joiner.failure;
    EXPECT_STREQ(netPathText(host.path), "direct");
    EXPECT_STREQ(netPathText(joiner.path), "direct");
    EXPECT_EQ(joiner.peerAddress, "127.0.0.1:" + std::to_string(host.localPort));
    EXPECT_EQ(host.peerAddress, "127.0.0.1:" + std::to_string(joiner.localPort));
    EXPECT_TRUE(lobby.waitForLog("paired " + host.code.substr(0, 3), 3000)) << lobby.errorText();
    EXPECT_EQ(lobby.errorText().find(host.code.substr(4)), std::string::npos) << "the secret part reached the lobby";

    NetSession hostSession, joinSession;
    ASSERT_TRUE(host.handOver(hostSession, error)) << error;
    ASSERT_TRUE(joiner.handOver(joinSession, error)) << error;
    const auto began = Clock::now();
    while ((hostSession.phase != NetPhase::Agreed || joinSession.phase != NetPhase::Agreed) &&
           Clock::now() - began < std::chrono::seconds(10)) {
        hostSession.service(2);
        joinSession.service(2);
    }
    EXPECT_EQ(hostSession.phase, NetPhase::Agreed) << hostSession.endMessage;
    EXPECT_EQ(joinSession.phase, NetPhase::Agreed) << joinSession.endMessage;
    EXPECT_EQ(hostSession.messagesDropped(), 0u);

    Rendezvous third;
    ASSERT_TRUE(third.join(lobbyAt(lobby), host.code, error)) << error;
    serveWhile(third, RendezvousPhase::Asking);
    EXPECT_EQ(third.phase, RendezvousPhase::Failed);
    EXPECT_EQ(third.failure, "The match with the code " + host.code + " has its two players already");
}

// With a relay, two games on one computer still take the direct path; the
// host's allocation is given back at the hand-over, so the pair's
// credentials serve another allocation until they expire (the lobby's
// --relay-lifetime), and the relay refuses them after.
TEST(Rendezvous, DirectPathIsPreferredAndTheRelayLetGoUntilItsCredentialsExpire)
{
    TurnServer turn;
    if (!turn.start()) {
        GTEST_SKIP() << turn.reason;
    }
    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({"--bind", "127.0.0.1", "--relay", "127.0.0.1:" + std::to_string(turn.port),
                             "--relay-secret-file", turn.secretFile, "--relay-lifetime", "6"}))
        << lobby.errorText();
    Rendezvous host, joiner;
    hostWithCode(host, lobby);
    std::string error;
    ASSERT_TRUE(joiner.join(lobbyAt(lobby), host.code, error)) << error;
    serveBoth(host, joiner);
    ASSERT_EQ(host.phase, RendezvousPhase::Through) << host.failure;
    ASSERT_EQ(joiner.phase, RendezvousPhase::Through) << joiner.failure;
    EXPECT_STREQ(netPathText(host.path), "direct");
    EXPECT_STREQ(netPathText(joiner.path), "direct");
    ASSERT_TRUE(host.hasRelay);
    ASSERT_TRUE(joiner.hasRelay);
    const TurnCredentials credentials = host.relayCredentials;
    EXPECT_EQ(joiner.relayCredentials.username, credentials.username);
    EXPECT_EQ(credentials.server.port, turn.port);
    ASSERT_NE(host.relay, nullptr) << "the host allocated as soon as it was paired";

    NetSession hostSession, joinSession;
    ASSERT_TRUE(host.handOver(hostSession, error)) << error;
    ASSERT_TRUE(joiner.handOver(joinSession, error)) << error;
    EXPECT_EQ(host.relay, nullptr);
    // With user-quota=1 this is refused while the host still holds its allocation.
    auto allocateWith = [&](TurnClient& client) {
        ASSERT_TRUE(client.begin(credentials, error)) << error;
        const auto began = Clock::now();
        while (client.phase == TurnPhase::Allocating && Clock::now() - began < std::chrono::seconds(5)) {
            pollfd p{client.socket(), POLLIN, 0};
            uint8_t bytes[maxStunBytes], forwarded[maxStunBytes];
            ssize_t n = 0;
            if (::poll(&p, 1, 10) == 1 && (n = ::recv(client.socket(), bytes, sizeof bytes, 0)) > 0) {
                LobbyAddress from;
                client.onDatagram(bytes, size_t(n), from, forwarded, sizeof forwarded);
            }
            client.step();
        }
    };
    bool allocated = false;
    std::string refused;
    // (coturn lets a given-back allocation go within a second or so)
    for (int i = 0; i < 40 && !allocated; i++) {
        TurnClient other;
        allocateWith(other);
        allocated = other.phase == TurnPhase::Allocated;
        refused = other.failure;
        if (allocated) {
            other.release();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(allocated) << "the host's allocation was not given back: " << refused;

    for (int i = 0; i < 100 && std::time(nullptr) <= time_t(credentials.expiry); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    TurnClient late;
    allocateWith(late);
    EXPECT_EQ(late.phase, TurnPhase::Failed);
    EXPECT_EQ(late.failure, "The relay refused the match's credentials: they have expired (host again for new ones)");
}

// The lobby part right and the secret part wrong: the lobby pairs them,
// but neither game takes the other's punches, and both say why.
TEST(Rendezvous, WrongSecretPartFindsNoWayThrough)
{
    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({"--bind", "127.0.0.1"})) << lobby.errorText();
    Rendezvous host, joiner;
    host.times.punchForMs = joiner.times.punchForMs = 1000;
    hostWithCode(host, lobby);
    std::string wrong = host.code;
    wrong[7] = wrong[7] == 'Z' ? 'Y' : 'Z';
    std::string error;
    ASSERT_TRUE(joiner.join(lobbyAt(lobby), wrong, error)) << error;
    serveBoth(host, joiner);
    for (const Rendezvous* r : {&host, &joiner}) {
        EXPECT_EQ(r->phase, RendezvousPhase::Failed);
        EXPECT_EQ(r->failure, "The other game has another code: check the code's last four characters");
        EXPECT_GT(r->wrongPunches, 0);
    }
}

// What the lobby refuses reaches the player as a sentence: no such code,
// guessing past the limit, a code gone unused past its lifetime, and a
// lobby that isn't there.
TEST(Rendezvous, RefusalsReachThePlayer)
{
    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({"--bind", "127.0.0.1", "--code-lifetime", "1"})) << lobby.errorText();
    std::string error;

    // Guesses: a few are told there is no such code, then the address is
    // told to slow down.
    std::vector<std::string> answers;
    for (int i = 0; i < 14; i++) {
        Rendezvous guess;
        const std::string code = std::string("KQ7-") + codeAlphabet[i] + "2ZP";
        ASSERT_TRUE(guess.join(lobbyAt(lobby), code, error)) << error;
        serveWhile(guess, RendezvousPhase::Asking);
        ASSERT_EQ(guess.phase, RendezvousPhase::Failed);
        answers.push_back(guess.failure);
    }
    EXPECT_EQ(answers.front(), "No match is waiting with the code KQ7-22ZP: check it with your friend");
    EXPECT_EQ(answers.back(), "Too many tries from this address: wait a minute and try again");

    // A code nobody joins expires; the waiting host hears so at its next check.
    Rendezvous host;
    host.times.checkEveryMs = 100;
    hostWithCode(host, lobby);
    serveWhile(host, RendezvousPhase::Waiting);
    EXPECT_EQ(host.phase, RendezvousPhase::Failed);
    EXPECT_EQ(host.failure, "The code " + host.code + " has expired: host again for a new one");

    // A lobby that isn't there (its port free and silent).
    const int silent = freeUdpPort();
    Rendezvous lost;
    lost.times.lobbySilenceMs = 600;
    ASSERT_TRUE(lost.host("127.0.0.1:" + std::to_string(silent), error)) << error;
    serveWhile(lost, RendezvousPhase::Asking);
    EXPECT_EQ(lost.failure, "The lobby at 127.0.0.1:" + std::to_string(silent) + " doesn't answer");

    Rendezvous none;
    EXPECT_FALSE(none.host("", error));
    EXPECT_EQ(error, "No lobby is set: give one with --lobby HOST[:PORT] or lobby = HOST in settings.ini");
}

// A whole match by code, each side a process of its own: in step to the
// end, both replays the same bytes; on the way the joiner's socket sends
// the host forged messages (unsealed, sealed and altered, sealed for the
// other channel), which are dropped and counted while the match plays on.
TEST(Rendezvous, MatchByCodePlaysInStepWithForgedMessagesDropped)
{
    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({"--bind", "127.0.0.1"})) << lobby.errorText();
    char pattern[] = "/tmp/kalvoro-code-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    CodeSides sides(lobbyAt(lobby), folder);
    sides.hostOptions.keySeed = 11;
    sides.joinOptions.keySeed = 22;
    sides.joinOptions.afterFrame = [](int frame) {
        if (frame != 300 || CodeSides::joinLine == nullptr) {
            return;
        }
        ENetPeer* toHost = &CodeSides::joinLine->peers[0];
        NetMessage inputs;
        inputs.kind = NetMessageKind::Inputs;
        inputs.firstFrame = 310;
        inputs.count = 4;
        uint8_t plain[maxNetMessageBytes], sealed[maxNetMessageBytes];
        const size_t n = encodeNetMessage(inputs, plain, sizeof plain);
        // Unsealed, on both channels.
        enet_peer_send(toHost, 1, enet_packet_create(plain, n, 0));
        enet_peer_send(toHost, 0, enet_packet_create(plain, n, ENET_PACKET_FLAG_RELIABLE));
        // Sealed, then altered.
        size_t m = CodeSides::joining->seal->seal(1, plain, n, sealed, sizeof sealed);
        sealed[5] ^= 1;
        enet_peer_send(toHost, 1, enet_packet_create(sealed, m, 0));
        // Sealed for one channel, sent on the other.
        m = CodeSides::joining->seal->seal(1, plain, n, sealed, sizeof sealed);
        enet_peer_send(toHost, 0, enet_packet_create(sealed, m, ENET_PACKET_FLAG_RELIABLE));
    };
    sides.start();
    ASSERT_TRUE(sides.waitReports(20000)) << sides.hostReport << " / " << sides.joinReport;
    EXPECT_EQ(sides.hostReport, "through direct");
    EXPECT_EQ(sides.joinReport, "through direct");
    const NetSideResult h = sides.host->wait(200), j = sides.join->wait(200);
    std::printf("host: %d frames in %.1f s; %llu messages dropped\n", h.framesRun, h.seconds,
                static_cast<unsigned long long>(h.messagesDropped));
    EXPECT_EQ(h.phase, static_cast<int>(NetPhase::Finished)) << h.endMessage;
    EXPECT_EQ(j.phase, static_cast<int>(NetPhase::Finished)) << j.endMessage;
    EXPECT_EQ(std::max(h.scores[0], h.scores[1]), 15);
    EXPECT_EQ(h.finalHash, j.finalHash);
    EXPECT_EQ(h.framesRun, j.framesRun);
    EXPECT_EQ(h.messagesDropped, 4u);
    EXPECT_EQ(j.messagesDropped, 0u);
    const std::string hostReplay = readBytes(folder + "/host.kvr");
    EXPECT_GT(hostReplay.size(), 1000u);
    EXPECT_TRUE(hostReplay == readBytes(folder + "/join.kvr")) << "the two replays differ";
    int frames = 0;
    std::string error;
    EXPECT_EQ(replayedHash(folder + "/host.kvr", frames, error), h.finalHash) << error;
    EXPECT_EQ(frames, h.framesRun);
    leaveAndRemoveFolder("", folder);
}
