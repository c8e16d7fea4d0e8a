#pragma once
// Network matches: two games on two computers play one match in lockstep.
//
// The host listens on a UDP port (7640 unless told otherwise) and plays the
// right side; the other player joins it and plays the left side. Both run the
// same Game from the same start values (the host's), and every frame both
// feed it the same record of keys and the host's elapsed milliseconds, so
// both screens show the same match to the last bit.
//
// The line (ENet over UDP) has two channels:
//   0, reliable: the handshake, the start values, the state hashes, the end
//   1, unreliable: the input records, each message carrying every record the
//      other side has not yet acknowledged, so a lost message costs nothing
//      as long as a later one arrives
//
// Lockstep with input delay D: while frame N runs, each side sends its keys
// for frame N + D; frame N runs when both sides' records for it are in. The
// host picks D from the round trip it measures before the start (so that a
// record arrives about when it is needed); either side sends further ahead
// when the line gets worse, at most 8 frames. The first D frames of a match
// have no keys and 16 ms each.
//
// Every message is checked by decodeNetMessage before anything reads it, and
// only messages from the one connected peer reach the match: a stranger, a
// third player, a broken, oversized or repeated message, or a handshake with
// the wrong magic is dropped. Nothing a packet says sizes an allocation.
//
// Discovery: a hosted match answers a small query on its own port, so a
// search sends the query to the local network's broadcast address (and to
// addresses it is given) and joins the first host that answers.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "replay/replay.h"

struct _ENetHost;
struct _ENetPeer;
class MatchSeal; // net/rendezvous.h

// ---- the messages ----

constexpr char netMagic[4] = {'K', 'V', 'N', 'T'};
constexpr uint16_t netProtocolVersion = 1;
constexpr size_t maxNetMessageBytes = 512;    // longer messages are dropped unread
constexpr int maxRecordsPerMessage = 24;      // input records in one message
constexpr int maxInputDelay = 8;              // frames
constexpr size_t maxVersionText = 32;
constexpr int nominalFrameMs = 16;            // a frame at 60 a second, rounded down
constexpr int maxFrameElapsedMs = 250;        // the host's elapsed time per frame is capped here

enum class NetMessageKind : uint8_t {
    Hello = 1,    // magic, protocol, game version, serve recordings' hash
    Refuse = 2,   // the reason the other side will not play
    Ping = 3,     // the host measures the round trip
    Pong = 4,
    Start = 5,    // the host's start values and the input delay
    Inputs = 6,   // input records and the acknowledgement of the other's
    Hash = 7,     // the state hash after a frame (every 60 frames)
    Finished = 8, // the match ended after frame `frame` with `hash`
    Bye = 9,      // leaving
};

enum class Refusal : uint8_t {
    Version = 1,  // another game version
    Protocol = 2, // another network protocol
    Serves = 3,   // other serve recordings
    Busy = 4,     // a match is being played already
};

// The bits of one side's input record: its own movement, and the presses of
// P and F9 that act for both sides.
enum SideKey : uint8_t {
    SideLeft = 1 << 0,
    SideRight = 1 << 1,
    SideJump = 1 << 2,
    SidePause = 1 << 3,      // P pressed: pause or resume
    SideSlowMotion = 1 << 4, // F9 pressed: slow motion on or off
};
constexpr uint8_t allSideKeys = 0x1F;

// One decoded message; which fields mean something depends on kind.
struct NetMessage {
    NetMessageKind kind = NetMessageKind::Bye;
    // Hello (and Refuse: the refusing side's version)
    uint16_t protocolVersion = 0;
    char gameVersion[maxVersionText + 1] = {};
    uint64_t servesHash = 0;
    // Refuse
    Refusal refusal = Refusal::Version;
    // Ping, Pong
    uint32_t sequence = 0;
    // Start
    MatchStart start;
    uint8_t inputDelay = 1;
    // Inputs: records for frames firstFrame .. firstFrame + count - 1, with
    // the host's elapsed milliseconds when hasElapsed; ack: the sender has
    // the receiver's records of every frame before it.
    uint32_t firstFrame = 0;
    uint32_t ack = 0;
    uint8_t count = 0;
    bool hasElapsed = false;
    uint8_t keys[maxRecordsPerMessage] = {};
    uint8_t elapsedMs[maxRecordsPerMessage] = {};
    // Hash, Finished
    uint32_t frame = 0;
    uint64_t hash = 0;
    // Bye
    bool outOfStep = false; // leaving because the hashes differed
};

// Reads one message. Returns false (and leaves nothing half-read that
// matters) for anything that is not exactly a well-formed message: a wrong
// magic, an unknown kind, a wrong length, values out of range.
bool decodeNetMessage(const uint8_t* data, size_t size, NetMessage& message);
// Writes one message into out (capacity bytes); returns its length, 0 when
// it does not fit.
size_t encodeNetMessage(const NetMessage& message, uint8_t* out, size_t capacity);

// The hash of "serves.bri" as recorded (not resampled): the two games of a
// match must have the same recordings.
uint64_t servesFileHash();

// ---- the session ----

// Starts ENet for the process, once (every session and search does).
// Returns false when the network cannot be had.
bool startNetwork();

enum class NetPhase {
    Idle,
    Listening,  // host: waiting for a player
    Connecting, // joiner: waiting for the host to answer
    Handshake,  // connected: versions compared, the round trip measured
    Agreed,     // host: ready to send the start; joiner: waiting for it
    Playing,    // the start values are out
    Finished,   // the match ended on both sides with the same hash
    Ended,      // something went wrong or someone left: see endMessage
};

// How a session looks at the other side of the line, for the screens.
struct NetStatus {
    bool waiting = false;   // a frame has waited for the other side for half a second
    int inputDelay = 0;     // this side's lead in frames
    int roundTripMs = 0;    // as measured at the start
};

class NetSession {
public:
    NetSession();
    ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    // Listens on port (all addresses) for one player. False with a message
    // when the port cannot be had.
    bool host(int port, std::string& error);
    // Connects to a host ("1.2.3.4" or a name) on port.
    bool join(const std::string& address, int port, std::string& error);
    // Plays on a line a rendezvous set up (net/rendezvous.h): takes its ENet
    // host; the joiner connects to the peer the seal names. Every message
    // is sealed, and one that fails to open is dropped and counted.
    bool takeLine(_ENetHost* line, bool asHost, std::shared_ptr<MatchSeal> sealed, std::string& error);
    // Messages dropped for failing their seal.
    uint64_t messagesDropped() const;
    // Sends what is due and takes in what has arrived, waiting at most waitMs
    // for the first event. Call every pass.
    void service(int waitMs);
    // Leaves: tells the other side (Bye), waits a moment for it to go out.
    void leave();

    NetPhase phase = NetPhase::Idle;
    bool isHost = false;
    std::string endMessage;  // why the session ended (Ended)
    std::string peerAddress; // the other side, "1.2.3.4:port"
    int localPort = 0;       // host: the port listened on

    // What this side says at the handshake; tests change it to play an
    // older game.
    std::string gameVersion = KALVORO_VERSION;
    uint64_t servesHash = 0; // filled from servesFileHash() by host/join

    // ---- the start (host) ----
    // The input delay picked from the measured round trip (Agreed).
    int chosenDelay() const { return delay; }
    // Sends the start values and begins the lockstep (Agreed -> Playing).
    void sendStart(const MatchStart& start);

    // ---- the start (joiner) ----
    // In phase Agreed once the host's start values have arrived.
    bool startReceived() const { return haveStart; }
    const MatchStart& receivedStart() const { return start; }
    // Begins the lockstep after the joiner's Game has started (-> Playing);
    // refuse instead when the start cannot be played here.
    void acceptStart();
    void refuseStart(Refusal refusal, const std::string& message);

    // ---- the lockstep (Playing) ----
    // Gives this side's keys (SideKey bits) and, on the host, the elapsed
    // milliseconds since the last call, for every frame up to the lead that
    // has no record yet. Returns whether a record was made.
    bool offerInput(uint8_t sideKeys, int elapsedMs);
    // Whether the next offerInput will make a record.
    bool needsInput() const;
    // Whether both sides' records of the next frame are in.
    bool frameReady() const;
    // Takes the next frame: the combined FrameKey bits (the host's keys on
    // the right side, the joiner's on the left, P and F9 from either) and
    // the host's elapsed milliseconds. Only when frameReady().
    FrameInput takeFrame(bool& pauseToggled);
    int nextFrame() const { return static_cast<int>(frameNumber); }
    // Whether the state after the frame just taken is to be hashed: every
    // 60th frame; then give the hash (after the frame has run) to sendHash,
    // which sends it and compares it with the other side's.
    bool hashDue() const { return frameNumber % hashEveryFrames == 0; }
    void sendHash(uint64_t stateHash);
    static constexpr uint32_t hashEveryFrames = 60;
    // The match is over after the last frame taken, with this hash.
    void finish(uint64_t finalHash);

    NetStatus status() const;
    uint64_t bytesSent() const;
    uint64_t bytesReceived() const;
    uint64_t packetsSent() const;

private:
    void onConnect(_ENetPeer* newPeer);
    void onReceive(_ENetPeer* from, const uint8_t* data, size_t size, uint8_t channel);
    void onDisconnect(_ENetPeer* gone);
    void handle(const NetMessage& message);
    void handleHello(const NetMessage& message);
    void handleInputs(const NetMessage& message);
    void handleHash(uint32_t frame, uint64_t hash);
    void compareFinal();
    void sendReliable(const NetMessage& message);
    void sendOn(uint8_t channel, const uint8_t* bytes, size_t size, uint32_t flags);
    void sendInputs();
    void sendHello();
    void sendPing();
    void end(const std::string& message);
    void refuse(Refusal refusal, const std::string& message);
    void checkQuiet();
    void growDelayIfNeeded();
    void dropPeer();
    void linger();
    double millisecondsSince(std::chrono::steady_clock::time_point then) const;

    _ENetHost* enet = nullptr;
    _ENetPeer* peer = nullptr;
    std::shared_ptr<MatchSeal> seal; // set by takeLine
    std::chrono::steady_clock::time_point lastHeard;
    std::chrono::steady_clock::time_point lastSent;
    std::chrono::steady_clock::time_point phaseBegan;
    std::chrono::steady_clock::time_point waitBegan;
    bool waitingForPeer = false;

    // handshake
    bool helloReceived = false;
    static constexpr int pingCount = 5;
    uint32_t pingsAnswered = 0;
    std::chrono::steady_clock::time_point pingSentAt;
    double pingMs[pingCount] = {};
    int delay = 1;
    int measuredRoundTripMs = 0;
    MatchStart start;
    bool haveStart = false;

    // lockstep: records of frames [0, produced) made here, of [0, received)
    // from the other side; rings big enough for every frame in flight
    static constexpr uint32_t ringSize = 64;
    uint8_t localKeys[ringSize] = {};
    uint8_t localElapsed[ringSize] = {};
    uint8_t remoteKeys[ringSize] = {};
    uint8_t remoteElapsed[ringSize] = {};
    uint32_t produced = 0;
    uint32_t received = 0;
    uint32_t ackedByPeer = 0; // the other side has our records before this
    uint32_t frameNumber = 0; // the next frame to run
    uint32_t framesRun = 0;   // frames taken, for the hash cadence
    int lead = 1;
    int pendingElapsed = 0;   // host: milliseconds since the last record made
    uint8_t pendingPresses = 0; // P and F9 pressed since the last record made

    // state hashes: ours and theirs of the same frames, compared when both are in
    struct FrameHash {
        uint32_t frame = 0;
        uint64_t hash = 0;
        bool set = false;
    };
    static constexpr int hashSlots = 16;
    FrameHash ownHashes[hashSlots];
    FrameHash peerHashes[hashSlots];

    // the end of the match
    bool finishedHere = false;
    FrameHash finalHere;
    FrameHash finalThere;
};

// ---- a network match on a Game ----

// The speed calibration a network match takes when its host has none yet:
// what a computer at 60 frames a second measures.
constexpr double uncalibratedSpeedFactor = 0.5;

// Runs the frames of a network match on its own copy of the Game: starts it
// from the host's values on both sides (the copy writes no "cpu.cfg"), steps
// it with the lockstep's records and records it to a replay file. The local
// Game is never touched, so its local matches play as before.
class NetMatch {
public:
    // The match is played on a copy of local (its calibration and where its
    // players stand): the local game is left as it was.
    NetMatch(NetSession& session, const Game& local);
    ~NetMatch();
    NetMatch(const NetMatch&) = delete;
    NetMatch& operator=(const NetMatch&) = delete;

    // Starts the Game once the session is Agreed (and, on the joiner, the
    // start is in). Returns whether the match has started; call every pass.
    // replayPath: where to record ("" for no recording).
    bool startWhenReady(uint32_t seed, const std::string& replayPath);
    // One pass: offers this side's keys, then runs the next frame if both
    // records are in. Returns whether a frame ran (and so is to be drawn).
    bool pass(uint8_t sideKeys, int elapsedMs);
    // Ends the recording (also done by the destructor).
    void close();

    Game game; // the match being played

    bool started = false;
    bool paused = false;
    bool over = false; // the Game reached the end of the match
    int framesRun = 0;
    std::string replayPath;

private:
    NetSession& session;
    MatchRecorder recorder;
    bool closed = false;
};

// ---- finding a hosted match ----

class NetSearch {
public:
    NetSearch() = default;
    ~NetSearch();
    NetSearch(const NetSearch&) = delete;
    NetSearch& operator=(const NetSearch&) = delete;

    // Asks every given address (numeric IPv4) and, with broadcast, the local
    // network's broadcast address for a match hosted on port. False when no
    // socket can be had.
    bool begin(int port, const std::vector<std::string>& addresses, std::string& error, bool broadcast = false);
    // Waits at most waitMs for an answer, asking again every quarter second.
    // True once a host has answered: its address and port are in found*.
    bool poll(int waitMs);

    std::string foundAddress;
    int foundPort = 0;

private:
    void ask();
    intptr_t socket = -1;
    int port = 0;
    std::vector<uint32_t> targets; // network byte order
    std::chrono::steady_clock::time_point lastAsked;
};

// This computer's address on its network, for the host's screen: the first
// IPv4 address that is not a loopback one, or "127.0.0.1".
std::string localNetworkAddress();
