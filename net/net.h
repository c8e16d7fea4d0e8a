#pragma once
// Network matches: two games on two computers play one match, each showing
// its own player's keys at once.
//
// The host listens on a UDP port (7640 unless told otherwise) and plays the
// right side; the other player joins it and plays the left side. Both run the
// same Game from the same start values (the host's), stepped 60 times a
// second with the same fixed frame lengths (fixedFrameMs), and every frame
// with the same record of both sides' keys, so both confirmed matches are the
// same to the last bit.
//
// Prediction and rollback: a side does not wait for the other side's record
// of a frame. It steps the match it shows at once with its own record and a
// prediction of the other's (the last record in, held on), and keeps a
// second match, the confirmed one, stepped only with both real records. When
// a record comes in that differs from its prediction, the shown match is put
// back to the confirmed one and stepped forward again to the frame it was
// at, within the same displayed frame (NetTimeline). Only the confirmed match
// is recorded to the replay, hashed and compared. A side runs at most
// predictionFrames frames ahead of the records it has; beyond that it waits.
//
// Time sync: each side keeps its lead over the other (how many frames of its
// own records the other lacks, against the same count the other reports);
// the side ahead lengthens its frames a little until the two are level, so
// neither predicts further than the line makes it.
//
// The line (ENet over UDP) has two channels:
//   0, reliable: the handshake and the start values, and the Bye
//   1, unreliable: the input records, each message carrying every record the
//      other side has not yet acknowledged, this side's latest state hash
//      and, at the end, the final one; a lost message costs nothing as long as
//      a later one arrives. Nothing reliable goes out during a match, so the
//      line's own give-up on an unanswered reliable message can't end a match
//      whose other side is still sending.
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
// 1: lockstep, the host's frame lengths in every record; 2: rollback on
// fixed frames. Another protocol is refused at the handshake.
constexpr uint16_t netProtocolVersion = 2;
constexpr size_t maxNetMessageBytes = 512;    // longer messages are dropped unread
constexpr int maxRecordsPerMessage = 64;      // input records in one message
constexpr int maxInputDelay = 2;              // frames
constexpr size_t maxVersionText = 32;

// The frame lengths of a network match: 16, 17, 17 ms and again, 1000 / 60
// ms on average, so that the match runs at the pace of a local one at 60
// frames a second. The same on both sides: they follow the frame number.
inline int fixedFrameMs(uint32_t frame)
{
    return static_cast<int>((uint64_t(frame) + 1) * 50 / 3 - uint64_t(frame) * 50 / 3);
}

enum class NetMessageKind : uint8_t {
    Hello = 1,  // magic, protocol, game version, serve recordings' hash
    Refuse = 2, // the reason the other side will not play
    Ping = 3,   // the host measures the round trip
    Pong = 4,
    Start = 5,  // the host's start values and the input delay
    Inputs = 6, // input records, the acknowledgement of the other's, a state hash
    Bye = 9,    // leaving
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
constexpr uint8_t sideMovement = SideLeft | SideRight | SideJump;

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
    // Inputs: the sender's records of frames firstFrame .. firstFrame + count
    // - 1 (its last: it has made no later one); ack: the sender has the
    // receiver's records of every frame before it. With hasCheck, the state
    // hash of the sender's confirmed match after frame checkFrame; final: the
    // match ended there.
    uint32_t firstFrame = 0;
    uint32_t ack = 0;
    uint8_t count = 0;
    uint8_t keys[maxRecordsPerMessage] = {};
    bool hasCheck = false;
    bool final = false;
    uint32_t checkFrame = 0;
    uint64_t checkHash = 0;
    int8_t lead = 0; // the sender's own records the receiver lacks, as far as it knows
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

// ---- the records ----

// How far the shown match may run ahead of the other side's records.
constexpr int predictionFrames = 15;

// Both sides' input records (SideKey bits) of a match, by frame: this side's
// of frames [0, made), the other side's of [0, received), each kept for the
// last ring frames. A plain value: the session fills it from the line,
// tests fill it by hand.
struct NetRecords {
    static constexpr uint32_t ring = 128;
    bool host = false;      // this side plays the right side
    uint32_t made = 0;      // this side's records of frames before it
    uint32_t received = 0;  // the other side's records of frames before it
    uint32_t confirmed = 0; // frames stepped with both records: older ones may go
    uint8_t own[ring] = {};
    uint8_t other[ring] = {};

    // The first frames (the input delay) have empty records on both sides.
    void begin(bool isHost, int inputDelay);
    // Room for this side's next record, and the other side's.
    bool roomForOwn() const { return made < confirmed + ring - 2; }
    bool roomForOther() const { return received < confirmed + ring - 2; }
    void addOwn(uint8_t keys) { own[made++ % ring] = keys; }
    void addOther(uint8_t keys) { other[received++ % ring] = keys; }
    // The other side's record of frame, or its prediction past the records
    // received: the movement of the last record in, held on (no presses).
    uint8_t otherOrPredicted(uint32_t frame) const;
};

// A frame's input from the two sides' records: the host's keys on the right
// side, the joiner's on the left, F9 from either, and the frame's fixed
// length; pauseToggled: P from either.
FrameInput combineRecords(uint32_t frame, uint8_t hostKeys, uint8_t joinerKeys, bool& pauseToggled);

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
    bool waiting = false;   // the match has waited for the other side for half a second
    int inputDelay = 0;     // frames between this side's keys and its figure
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

    // What this side says at the handshake; tests change them to play an
    // older game.
    std::string gameVersion = KALVORO_VERSION;
    uint16_t protocolVersion = netProtocolVersion;
    uint64_t servesHash = 0; // filled from servesFileHash() by host/join

    // ---- the start (host) ----
    // The input delay picked from the measured round trip (Agreed).
    int chosenDelay() const { return delay; }
    // The round trip measured at the handshake, in milliseconds.
    int roundTripMs() const { return measuredRoundTripMs; }
    // Sends the start values and begins the match (Agreed -> Playing).
    void sendStart(const MatchStart& start);

    // ---- the start (joiner) ----
    // In phase Agreed once the host's start values have arrived.
    bool startReceived() const { return haveStart; }
    const MatchStart& receivedStart() const { return start; }
    // Begins the match after the joiner's Game has started (-> Playing);
    // refuse instead when the start cannot be played here.
    void acceptStart();
    void refuseStart(Refusal refusal, const std::string& message);

    // ---- the records (Playing) ----
    NetRecords records;
    // Makes this side's record of the next frame and sends it at once:
    // sideKeys' movement and every press given since the last record
    // (presses given while no record is made wait for the next one). False
    // when no record can be made (not playing, finished, no room).
    bool makeRecord(uint8_t sideKeys);
    // A press of P or F9 for the next record.
    void addPresses(uint8_t sideKeys);
    // How many frames this side runs ahead of the other, smoothed: half the
    // difference between the two sides' leads (records made less records
    // received; the line's delay is in both and cancels out). Positive: this
    // side should slow down.
    double framesAhead() const;
    // The confirmed match's hash after frame (every hashEveryFrames frames):
    // sent with the records, compared with the other side's of that frame.
    void sendCheck(uint32_t frame, uint64_t stateHash);
    static constexpr uint32_t hashEveryFrames = 60;
    // The match is over after frame with this hash.
    void finish(uint32_t frame, uint64_t finalHash);
    // Whether the match has waited for the other side's records (shown as
    // "waiting" after half a second).
    void setWaiting(bool waiting);

    NetStatus status() const;
    uint64_t bytesSent() const;
    uint64_t bytesReceived() const;
    uint64_t packetsSent() const;

private:
    void onConnect(_ENetPeer* newPeer);
    void onReceive(_ENetPeer* from, const uint8_t* data, size_t size, uint8_t channel);
    void onDisconnect(_ENetPeer* gone, uint32_t data);
    void handle(const NetMessage& message);
    void handleHello(const NetMessage& message);
    void handleInputs(const NetMessage& message);
    bool handleCheck(uint32_t frame, uint64_t hash);
    void compareFinal();
    void sendReliable(const NetMessage& message);
    void sendOn(uint8_t channel, const uint8_t* bytes, size_t size, uint32_t flags);
    void sendInputs();
    void sendHello();
    void sendPing();
    void end(const std::string& message);
    void refuse(Refusal refusal, const std::string& message);
    void checkQuiet();
    void dropPeer();
    void linger();
    double millisecondsSince(std::chrono::steady_clock::time_point then) const;

    _ENetHost* enet = nullptr;
    _ENetPeer* peer = nullptr;
    std::shared_ptr<MatchSeal> seal; // set by takeLine
    // The last time the other side moved the match on: a handshake message,
    // a record not had before, its final hash.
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

    // the records
    uint32_t ackedByPeer = 0;   // the other side has our records before this
    uint8_t pendingPresses = 0; // P and F9 pressed since the last record made
    double ownLead = 0;         // smoothed: records made less the other's received, here
    double peerLead = 0;        // smoothed: the same, as the other side reports it
    bool leadsKnown = false;

    // state hashes: ours and theirs of the same frames, compared when both are in
    struct FrameHash {
        uint32_t frame = 0;
        uint64_t hash = 0;
        bool set = false;
    };
    static constexpr int hashSlots = 16;
    FrameHash ownHashes[hashSlots];
    FrameHash peerHashes[hashSlots];
    FrameHash latestCheck; // ours, sent with every message

    // the end of the match
    bool finishedHere = false;
    FrameHash finalHere;
    FrameHash finalThere;
};

// ---- the match shown and the match confirmed ----

// The part of a match the view follows as state rather than as events: the
// score digit's morph of a point display, as far as it has gone.
struct NetMorph {
    bool open = false;
    int32_t side = 0, digit = 0, toDigit = 0, frames = 0;
    int32_t steps = 0; // DisplayStepped events carried out: steps 0 .. steps - 1
    bool sameDisplay(const NetMorph& other) const
    {
        return open && other.open && side == other.side && digit == other.digit && toDigit == other.toDigit &&
               frames == other.frames;
    }
};

// One match of a rollback: the Game after `frame` frames, whether it is
// paused, and what the view follows of it.
struct NetMoment {
    Game game;
    uint32_t frame = 0; // frames taken (paused ones too)
    int framesRun = 0;  // frames the Game was stepped
    bool paused = false;
    NetMorph morph;
    MatchPose pose;     // where the models stood after the last movement
    bool fog = false;
};

// The frames of a network match on this side: the confirmed match, stepped
// only with both sides' real records, and the shown match, stepped ahead of
// the other side's records with their prediction. Before each frame it
// steps, the shown match is kept (the last snapshotFrames of them); when a
// record comes in that differs from what a shown frame was stepped with, the
// shown match goes back to the one kept before that frame and is stepped
// again to the frame it was at, within the same pass. The shown match never
// runs more than predictionFrames ahead of the confirmed one.
//
// What the view is given (viewEvents) follows one rule: the view carries out
// each moment once, as it is first shown, and only what a shown frame has
// at the end of the pass. Sounds and points are given at the end of the
// pass: one that a rollback in the same pass takes back is never heard. A
// frame stepped again gives the view nothing it was given before: a sound or
// point it repeats (the same kind, sample and side within soundMatchFrames
// frames) was played already and is not played again; one it takes back has
// been heard (a sound already playing finishes) and leaves nothing behind;
// one that only the corrected frames have is played late if its frame is at
// most lateSoundFrames older than the frames already shown, and otherwise
// never (its moment has passed on this screen). The digit's morph, the fog
// and where the models and the camera stand follow the shown match's state,
// so a rollback corrects them without replaying them (the camera glides to
// where the corrected match has it over a few frames, never jumps); the
// ball's spin is added once for each frame first shown. Confirmed frames give the view
// nothing.
class NetTimeline {
public:
    static constexpr int lateSoundFrames = 2;
    static constexpr int soundMatchFrames = 2;
    static constexpr int snapshotFrames = 32; // shown matches kept, one before each frame

    // Both matches from the started Game (whose start events the caller has
    // given the view).
    void start(const Game& started);

    // ---- one pass ----
    // Clears what the view was given by the last pass.
    void beginPass();
    // Steps the confirmed match by its next frame when both records of it
    // are in and it has been shown; recorder (may be null) records it.
    // Returns whether a frame was taken.
    bool confirmNext(NetRecords& records, MatchRecorder* recorder);
    // Compares the other side's records that came in with what the shown
    // frames were stepped with, and on the first difference rolls back (see
    // above). Returns the frames stepped again (0: the predictions held).
    int correct(const NetRecords& records);
    // Whether the shown match may step another frame: this side's record of
    // it is made, the match is not over, and it would not run further than
    // predictionFrames ahead of the confirmed match.
    bool canStepShown(const NetRecords& records) const;
    // Steps the shown match by one new frame (canStepShown).
    void stepShown(const NetRecords& records);
    // The shown match becomes the confirmed one (the match is over).
    void showConfirmed();
    // Brings the view's morph to the shown match's and adds the pose: call
    // at the end of the pass.
    void endPass();

    // What the view is to carry out after this pass, in order.
    const std::vector<GameEvents>& viewEvents() const { return batches; }
    // Whether the shown match changed in this pass (a frame or a rollback).
    bool changed() const { return passChanged; }

    NetMoment shown;
    NetMoment confirmed;
    uint32_t shownHighWater = 0; // frames shown so far (the most shown.frame has reached)

    // Figures: rollbacks made and the frames that were shown wrong (a
    // rollback steps again the frames after the confirmed match, as many or
    // fewer).
    long rollbacks = 0;
    long framesRolledBack = 0;
    int lastRollback = 0;

private:
    // A sound or point of a shown frame: given to the view at the end of
    // the pass, kept for a while to be known again.
    struct Heard {
        uint32_t frame = 0;
        GameEvent event;
        bool affirmed = true; // the shown frames (as stepped now) have it
        bool played = false;  // given to the view
    };
    static constexpr int heardSlots = 64;

    void stepMoment(NetMoment& moment, const NetRecords& records, bool predict);
    void takeEvents(uint32_t frame, bool fresh, const GameEvents& events);
    void emit(const GameEvent& event);
    void forget();

    uint8_t predicted[NetRecords::ring] = {}; // the other side's keys each shown frame was stepped with
    std::vector<NetMoment> kept;              // snapshotFrames: the shown match before frame f at f % snapshotFrames
    uint32_t displayedUpTo = 0;               // frames shown before this pass
    uint32_t checkedUpTo = 0; // the other side's records before this were compared
    Heard heard[heardSlots];
    int heardCount = 0;
    NetMorph viewMorph;       // the morph as the view has it
    double spin[3] = {0, 0, 0}; // the spin of the frames first shown in this pass
    // Where the camera stood before rollbacks less where the corrected match
    // has it (pan, pitch, yaw): added to the pose and let go over a few
    // frames, so the camera glides to the corrected match.
    float cameraOffset[3] = {0, 0, 0};
    bool passChanged = false;
    std::vector<GameEvents> batches;
};

// ---- a network match on a Game ----

// The speed calibration a network match takes when its host has none yet:
// what a computer at 60 frames a second measures.
constexpr double uncalibratedSpeedFactor = 0.5;

// Runs the frames of a network match on its own copy of the Game: starts it
// from the host's values on both sides (the copy writes no "cpu.cfg"), keeps
// the 60 frames a second, makes this side's records, steps the shown and the
// confirmed matches and records the confirmed one to a replay file. The local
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
    // replayPath: where to record ("" for no recording). The start's events
    // are in game.events for the view.
    bool startWhenReady(uint32_t seed, const std::string& replayPath);
    // One pass, elapsedMs after the last: the frames due (60 a second, a
    // little fewer while this side is ahead of the other), each with a record
    // of this side's keys (SideKey bits), and whatever the other side's
    // records confirm and correct. Returns whether the shown match changed
    // (and so is to be drawn); viewEvents() then says what the view is to
    // carry out.
    bool pass(uint8_t sideKeys, int elapsedMs);
    // What the view is to carry out after the last pass, in order.
    const std::vector<GameEvents>& viewEvents() const { return timeline.viewEvents(); }
    // Milliseconds until the next frame is due (for the pass's wait).
    int msUntilNextFrame() const;
    // The confirmed match: the one recorded and compared.
    const Game& confirmedGame() const { return timeline.confirmed.game; }
    // Ends the recording (also done by the destructor).
    void close();

    NetTimeline timeline;
    Game& game;             // the match shown
    bool started = false;
    bool paused = false;    // the shown match is paused
    bool over = false;      // the confirmed match reached the end of the match
    int framesRun = 0;      // confirmed frames the Game was stepped
    bool stalled = false;   // the last pass had a frame due that had to wait
    // Benchmarks and tests: the match ends after this confirmed frame as if
    // it were over (0: played to its end).
    uint32_t lastFrame = 0;
    std::string replayPath;

private:
    void end();

    NetSession& session;
    MatchRecorder recorder;
    bool closed = false;
    int dueUnits = 0;       // time owed to the frames, in thirds of a millisecond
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
