// Network matches on the loopback address: two sides, each a Game in its own
// process, play whole matches with random keys and must agree to the last
// bit, with each other and with the same stream played in one process; and
// the ways a match goes wrong each end it with the message a player sees.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <enet/enet.h>

#include "tests/support/net_relay.h"
#include "tests/support/net_side.h"
#include "tests/support/temp_folder.h"

namespace {

// A scratch folder for the sides' replays, removed at the end.
class ReplayFolder {
public:
    ReplayFolder()
    {
        char pattern[] = "/tmp/kalvoro-net-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
    }
    ~ReplayFolder() { leaveAndRemoveFolder("", path); }
    std::string path;
};

struct Pair {
    NetSideResult host, join;
};

// The host on a free port, the joiner on it (or on the relay in front of it).
NetSideOptions hostOptions(int port, const ReplayFolder& folder)
{
    NetSideOptions o;
    o.host = true;
    o.port = port;
    o.keySeed = 11;
    o.replayPath = folder.path + "/host.kvr";
    return o;
}

NetSideOptions joinOptions(int port, const ReplayFolder& folder)
{
    NetSideOptions o;
    o.port = port;
    o.keySeed = 22;
    o.replayPath = folder.path + "/join.kvr";
    return o;
}

bool finished(const NetSideResult& r) { return r.reported && r.phase == static_cast<int>(NetPhase::Finished); }

// Both sides finished the match to 15 in step, and the host's recorded
// stream played in this process ends in the same state.
void expectSameMatchEverywhere(const Pair& p, const ReplayFolder& folder, bool toFifteen = true)
{
    std::printf("host: %d frames in %.1f s, delay %d, round trip %d ms, %llu bytes sent, %llu received, "
                "%ld rollbacks of %ld frames; joiner: %ld rollbacks of %ld frames; host says \"%s\", joiner \"%s\"\n",
                p.host.framesRun, p.host.seconds, p.host.inputDelay, p.host.roundTripMs,
                static_cast<unsigned long long>(p.host.bytesSent),
                static_cast<unsigned long long>(p.host.bytesReceived), p.host.rollbacks, p.host.framesRolledBack,
                p.join.rollbacks, p.join.framesRolledBack, p.host.endMessage, p.join.endMessage);
    ASSERT_TRUE(finished(p.host)) << p.host.endMessage;
    ASSERT_TRUE(finished(p.join)) << p.join.endMessage;
    if (toFifteen) {
        EXPECT_EQ(std::max(p.host.scores[0], p.host.scores[1]), 15);
    }
    EXPECT_EQ(p.host.scores[0], p.join.scores[0]);
    EXPECT_EQ(p.host.scores[1], p.join.scores[1]);
    EXPECT_EQ(p.host.framesRun, p.join.framesRun);
    EXPECT_EQ(p.host.finalHash, p.join.finalHash);
    EXPECT_EQ(p.host.frames, p.join.frames);
    EXPECT_GT(p.host.framesRun, 1000);

    // The two sides recorded the same bytes.
    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    };
    const std::string hosted = bytesOf(folder.path + "/host.kvr");
    EXPECT_GT(hosted.size(), 1000u);
    EXPECT_TRUE(hosted == bytesOf(folder.path + "/join.kvr"));
    for (const char* side : {"/host.kvr", "/join.kvr"}) {
        int frames = 0;
        std::string error;
        const uint64_t replayed = replayedHash(folder.path + side, frames, error);
        EXPECT_EQ(error, "") << side;
        EXPECT_EQ(frames, p.host.framesRun) << side;
        EXPECT_EQ(replayed, p.host.finalHash) << side;
    }
}

TEST(NetMatch, LoopbackMatchToFifteenAgreesWithOneProcessRun)
{
    ReplayFolder folder;
    const int port = freeUdpPort();
    NetSideOptions hostSide = hostOptions(port, folder);
    NetSideOptions joinSide = joinOptions(port, folder);
    hostSide.clockSpeed = joinSide.clockSpeed = 8; // a whole match, quickly
    NetSideProcess host(hostSide);
    NetSideProcess join(joinSide);
    Pair p{host.wait(200), join.wait(200)};
    expectSameMatchEverywhere(p, folder);
    // On the loopback address the own keys answer at once.
    EXPECT_EQ(p.host.inputDelay, 0);
    EXPECT_EQ(p.join.inputDelay, 0);
}

// Lossy lines at the pace of real play (the line's delay is real time):
// 40 seconds of a match, random keys on both sides, so that the other
// side's keys are predicted wrong again and again.
struct LossyLine {
    const char* what;
    double loss, duplicate;
    int oneWayMs, jitterMs;
};

class NetMatchLossy : public ::testing::TestWithParam<LossyLine> {};

TEST_P(NetMatchLossy, StaysInStepWithRollbacksAndFinishes)
{
    const LossyLine line = GetParam();
    ReplayFolder folder;
    const int port = freeUdpPort();
    UdpRelay relay(port, RelayFaults{line.loss, line.duplicate, line.oneWayMs, line.jitterMs, 0, 0});
    NetSideOptions hostSide = hostOptions(port, folder);
    NetSideOptions joinSide = joinOptions(relay.port(), folder);
    for (NetSideOptions* o : {&hostSide, &joinSide}) {
        o->clockSpeed = 1;
        o->lastFrame = 2400;
        o->randomPresses = false; // play all the way: no pauses
    }
    NetSideProcess host(hostSide);
    NetSideProcess join(joinSide);
    relay.start();
    Pair p{host.wait(120), join.wait(120)};
    relay.stop();
    EXPECT_GT(relay.dropped.load(), 0);
    expectSameMatchEverywhere(p, folder, false);
    EXPECT_EQ(p.host.frames, 2400);
    EXPECT_EQ(p.host.inputDelay, 1);
    // Predictions went wrong and were put right on both sides.
    EXPECT_GT(p.host.rollbacks, 10);
    EXPECT_GT(p.join.rollbacks, 10);
}

INSTANTIATE_TEST_SUITE_P(Lines, NetMatchLossy,
                         ::testing::Values(LossyLine{"Rtt100Loss5", 0.05, 0.02, 50, 10},
                                           LossyLine{"Rtt300Loss20", 0.20, 0.02, 150, 20},
                                           // ENet's give-up once ended such a line with "left"
                                           LossyLine{"Rtt100Loss30", 0.30, 0, 50, 10}),
                         [](const ::testing::TestParamInfo<LossyLine>& info) { return std::string(info.param.what); });

TEST(NetMatch, GarbageAtARunningMatchChangesNothing)
{
    ReplayFolder folder;
    const int port = freeUdpPort();
    // Garbage from the peers' own addresses both ways every 5 ms, and old
    // packets sent again 1.5 s late.
    UdpRelay relay(port, RelayFaults{0, 0, 0, 0, 0.05, 5});
    // A host that has never measured its speed (no cpu.cfg), too.
    NetSideOptions hostSide = hostOptions(port, folder);
    hostSide.calibrated = false;
    NetSideOptions joinSide = joinOptions(relay.port(), folder);
    hostSide.clockSpeed = joinSide.clockSpeed = 8; // a whole match, quickly
    NetSideProcess host(hostSide);
    NetSideProcess join(joinSide);
    relay.start();
    // The match is under way once its records flow through the relay.
    for (int i = 0; i < 1000 && relay.forwarded.load() < 300; i++) {
        usleep(10000);
    }

    // A third player who connects with a proper handshake, and a
    // stranger's datagrams at the host's port.
    NetSideOptions third;
    third.port = port;
    third.keySeed = 33;
    NetSideProcess intruder(third, [](const NetSideOptions& o) {
        NetSideResult r;
        // The third player: refused, its records never reach the match.
        {
            NetSession session;
            std::string error;
            if (session.join("127.0.0.1", o.port, error)) {
                for (int i = 0; i < 400 && session.phase != NetPhase::Ended; i++) {
                    session.service(5);
                }
            }
            std::snprintf(r.endMessage, sizeof r.endMessage, "%s", session.endMessage.c_str());
            r.phase = static_cast<int>(session.phase);
        }
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(o.port));
        NetSideKeys random(o.keySeed);
        uint8_t bytes[600];
        // About a second of them: the match is still being played.
        for (int i = 0; i < 1000; i++) {
            const size_t n = 1 + random.draw() % sizeof bytes;
            for (size_t b = 0; b < n; b++) {
                bytes[b] = static_cast<uint8_t>(random.draw());
            }
            ::sendto(s, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            usleep(1000);
        }
        ::close(s);
        return r;
    });

    const NetSideResult third_ = intruder.wait(100);
    Pair p{host.wait(300), join.wait(300)};
    relay.stop();
    EXPECT_GT(relay.garbage.load(), 100);
    EXPECT_GT(relay.replayed.load(), 0);
    EXPECT_STREQ(third_.endMessage, "A match is already being played there");
    expectSameMatchEverywhere(p, folder);
}

TEST(NetMatch, SidesOutOfStepEndTheMatchOnBothAndKeepTheirReplays)
{
    ReplayFolder folder;
    const int port = freeUdpPort();
    NetSideOptions drifting = joinOptions(port, folder);
    drifting.nudgeAtFrame = 500;
    NetSideProcess host(hostOptions(port, folder));
    NetSideProcess join(drifting);
    Pair p{host.wait(60), join.wait(60)};
    for (const NetSideResult* r : {&p.host, &p.join}) {
        ASSERT_TRUE(r->reported);
        EXPECT_EQ(r->phase, static_cast<int>(NetPhase::Ended));
        EXPECT_STREQ(r->endMessage, "The match went out of step");
        // Found at the first hash after the bug, a second of frames later.
        EXPECT_GE(r->framesRun, 500);
        EXPECT_LE(r->framesRun, 500 + 2 * 60 + predictionFrames);
    }
    // Each side kept what it played, for the bug report.
    for (const char* side : {"/host.kvr", "/join.kvr", "/last.kvr"}) {
        Replay replay;
        std::string error;
        EXPECT_TRUE(readReplayFile(folder.path + side, replay, error)) << side << ": " << error;
    }
}

TEST(NetMatch, AnotherVersionIsRefusedOnBothSides)
{
    ReplayFolder folder;
    const int port = freeUdpPort();
    NetSideOptions older = joinOptions(port, folder);
    older.gameVersion = "0.9";
    NetSideProcess host(hostOptions(port, folder));
    NetSideProcess join(older);
    Pair p{host.wait(30), join.wait(30)};
    for (const NetSideResult* r : {&p.host, &p.join}) {
        ASSERT_TRUE(r->reported);
        EXPECT_EQ(r->phase, static_cast<int>(NetPhase::Ended));
        EXPECT_EQ(r->framesRun, 0);
    }
    EXPECT_STREQ(p.host.endMessage, "The other player's game is version 0.9; this one is " KALVORO_VERSION);
    EXPECT_STREQ(p.join.endMessage, "The other player's game is version " KALVORO_VERSION "; this one is 0.9");
}

TEST(NetMatch, AGameOfTheLockstepProtocolIsRefusedOnBothSides)
{
    ReplayFolder folder;
    const int port = freeUdpPort();
    NetSideOptions lockstep = joinOptions(port, folder);
    lockstep.protocolVersion = 1;
    NetSideProcess host(hostOptions(port, folder));
    NetSideProcess join(lockstep);
    Pair p{host.wait(30), join.wait(30)};
    for (const NetSideResult* r : {&p.host, &p.join}) {
        ASSERT_TRUE(r->reported);
        EXPECT_EQ(r->phase, static_cast<int>(NetPhase::Ended));
        EXPECT_EQ(r->framesRun, 0);
        EXPECT_STREQ(r->endMessage, "The other player's game speaks another network protocol");
    }
}

// The host plays through the game's own network screens, headless, and
// reports the last lines they showed when they went back to the menu.
NetSideResult hostThroughTheGameLoop(const NetSideOptions& options)
{
    NetSideResult result;
    char logPath[] = "/tmp/kalvoro-net-log-XXXXXX";
    const int log = mkstemp(logPath);
    dup2(log, 2);
    {
        MatchFolder folder;
        if (symlink(KALVORO_SOURCE_DIR "/serves.bri", "serves.bri") != 0) {
            // the joiner has them: the handshake would refuse
        }
        MatchScene match(false);
        Scene& scene = match.scene;
        for (int i = 0; i < scene.runObjectCount; ++i) {
            scene.runEnds[i][0] = scene.objects[i].numFaces;
        }
        Game game = loadGame();
        MatchView view(scene);
        Keyboard keyboard(nullptr);
        App app(scene, keyboard, game, view, false);
        ScreenCall host;
        host.screen = Screen::Host;
        host.network.host = true;
        host.network.port = options.port;
        app.follow({host}); // the match, then the message that ends it
    }
    std::ifstream in(logPath);
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.rfind("kalvoro: ", 0) == 0) {
            last = line.substr(9);
        }
    }
    unlink(logPath);
    std::snprintf(result.endMessage, sizeof result.endMessage, "%s", last.c_str());
    return result;
}

TEST(NetMatch, KilledOtherSideEndsTheMatchWithAMessageWithinSixSeconds)
{
    ReplayFolder folder;
    const int port = freeUdpPort();
    NetSideOptions hostSide = hostOptions(port, folder);
    NetSideProcess host(hostSide, hostThroughTheGameLoop);
    NetSideOptions doomed = joinOptions(port, folder);
    doomed.killAtFrame = 300;
    NetSideProcess join(doomed);
    const NetSideResult gone = join.wait(60);
    EXPECT_FALSE(gone.reported) << gone.endMessage << " after " << gone.framesRun << " frames";
    ASSERT_TRUE(WIFSIGNALED(join.status));
    EXPECT_EQ(WTERMSIG(join.status), SIGKILL);
    const NetSideResult left = host.wait(60);
    ASSERT_TRUE(left.reported);
    EXPECT_STREQ(left.endMessage, "Nothing heard from the other player for 5 seconds");
    const double seconds = std::chrono::duration<double>(host.finishedAt - join.finishedAt).count();
    EXPECT_LT(seconds, 6.0);
    std::printf("back in the menu %.2f s after the other side was killed\n", seconds);
    EXPECT_GT(seconds, 4.5);
}

TEST(NetMatch, OtherPlayerLeavingEndsTheMatchAtOnce)
{
    ReplayFolder folder;
    const int port = freeUdpPort();
    NetSideProcess host(hostOptions(port, folder));
    NetSideOptions leaving = joinOptions(port, folder);
    leaving.killAtFrame = 300;
    leaving.leaveAtFrame = true;
    NetSideProcess join(leaving);
    const NetSideResult gone = join.wait(60);
    const NetSideResult left = host.wait(60);
    ASSERT_TRUE(gone.reported);
    ASSERT_TRUE(left.reported);
    EXPECT_STREQ(left.endMessage, "The other player left the match");
    EXPECT_LT(std::chrono::duration<double>(host.finishedAt - join.finishedAt).count(), 2.0);
}

TEST(NetMatch, AByeWhileTheMatchIsPausedEndsItAtOnce)
{
    ReplayFolder folder;
    const int port = freeUdpPort();
    NetSideOptions pausing = hostOptions(port, folder);
    pausing.randomPresses = false;
    pausing.pauseAtFrame = 200;
    pausing.leaveAtShownFrame = 400;
    NetSideOptions joinSide = joinOptions(port, folder);
    joinSide.randomPresses = false;
    NetSideProcess host(pausing);
    NetSideProcess join(joinSide);
    const NetSideResult gone = host.wait(60);
    const NetSideResult left = join.wait(60);
    ASSERT_TRUE(gone.reported);
    ASSERT_TRUE(left.reported);
    EXPECT_LE(gone.framesRun, 200 + predictionFrames); // it left paused
    EXPECT_STREQ(left.endMessage, "The other player left the match");
    EXPECT_LT(std::chrono::duration<double>(join.finishedAt - host.finishedAt).count(), 2.0);
}

// A joiner of our own making at the ENet level: the handshake done right,
// then records that move nothing on, or a disconnect that says nothing.
enum class Rogue { FarAhead, LongPast, SilentDisconnect };

NetSideResult playRogue(const NetSideOptions& o, Rogue rogue)
{
    NetSideResult r;
    MatchFolder folder;
    if (symlink(KALVORO_SOURCE_DIR "/serves.bri", "serves.bri") != 0) {
        // as the host has them
    }
    startNetwork();
    ENetHost* host = enet_host_create(nullptr, 1, 2, 0, 0);
    ENetAddress to;
    enet_address_set_host(&to, "127.0.0.1");
    to.port = static_cast<enet_uint16>(o.port);
    host->checksum = enet_crc32;
    ENetPeer* peer = enet_host_connect(host, &to, 2, 0);
    auto send = [&](const NetMessage& m, bool reliable) {
        uint8_t bytes[maxNetMessageBytes];
        const size_t n = encodeNetMessage(m, bytes, sizeof bytes);
        enet_peer_send(peer, reliable ? 0 : 1,
                       enet_packet_create(bytes, n, reliable ? ENET_PACKET_FLAG_RELIABLE : 0));
    };
    bool started = false;
    int sent = 0;
    const auto began = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - began < std::chrono::seconds(15)) {
        ENetEvent event;
        while (enet_host_service(host, &event, 5) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                NetMessage hello;
                hello.kind = NetMessageKind::Hello;
                hello.protocolVersion = netProtocolVersion;
                std::snprintf(hello.gameVersion, sizeof hello.gameVersion, "%s", KALVORO_VERSION);
                hello.servesHash = servesFileHash();
                send(hello, true);
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                NetMessage m;
                if (decodeNetMessage(event.packet->data, event.packet->dataLength, m)) {
                    if (m.kind == NetMessageKind::Ping) {
                        NetMessage pong;
                        pong.kind = NetMessageKind::Pong;
                        pong.sequence = m.sequence;
                        send(pong, true);
                    } else if (m.kind == NetMessageKind::Start) {
                        started = true;
                    }
                }
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                enet_host_destroy(host);
                return r;
            }
        }
        if (!started) {
            continue;
        }
        NetMessage records;
        records.kind = NetMessageKind::Inputs;
        records.count = 1;
        records.firstFrame = rogue == Rogue::FarAhead ? 100000 : 0;
        send(records, false);
        if (rogue == Rogue::SilentDisconnect && ++sent == 20) {
            enet_peer_disconnect_now(peer, 0); // as the line's own give-up says it
            enet_host_flush(host);
        }
    }
    enet_host_destroy(host);
    return r;
}

TEST(NetMatch, RecordsThatMoveNothingOnEndTheMatchAsQuiet)
{
    struct Case {
        Rogue rogue;
        const char* message;
    };
    for (Case c : {Case{Rogue::FarAhead, "Nothing heard from the other player for 5 seconds"},
                   Case{Rogue::LongPast, "Nothing heard from the other player for 5 seconds"},
                   Case{Rogue::SilentDisconnect, "The connection to the other player was lost"}}) {
        ReplayFolder folder;
        const int port = freeUdpPort();
        NetSideProcess host(hostOptions(port, folder));
        NetSideOptions rogueSide;
        rogueSide.port = port;
        NetSideProcess rogue(rogueSide, [c](const NetSideOptions& o) { return playRogue(o, c.rogue); });
        const NetSideResult ended = host.wait(30);
        ASSERT_TRUE(ended.reported);
        EXPECT_EQ(ended.phase, static_cast<int>(NetPhase::Ended));
        EXPECT_STREQ(ended.endMessage, c.message);
        // It never ran past the window on records it never had.
        EXPECT_LE(ended.framesRun, 1);
        EXPECT_LT(ended.seconds, 6.5);
    }
}

} // namespace
