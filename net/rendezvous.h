#pragma once
// Playing a friend by match code: the game's side of the lobby
// (kalvoro-lobby, lobby/lobby.h), of the code, and of getting through the
// two players' routers.
//
// The host asks the lobby for a code's lobby part and draws the secret part
// itself; it shows both as one code, such as KQ7-M2ZP. The joiner gives the
// lobby part to the lobby, which tells each game where the other is (the
// address it saw each request come from, and the game's own addresses on
// its network). The secret part never leaves the two games: both make the
// match's keys from it and from the pairing, and every game message is
// sealed with them (MatchSeal), so that neither the lobby nor anyone on the
// way can make or change a message the other game takes.
//
// Getting through: everything goes from the game's own ENet socket, so the
// router's mapping the lobby saw is the one the other game aims at. Once
// paired, both sides send small sealed "punches" to every address of the
// other at once, a few a second; a router that maps a socket to one public
// port whatever the destination (most home routers) lets the other side's
// punches in as answers to its own. The first address a genuine punch
// comes from is the path; the session then runs on the same socket.
//
// When the lobby has a relay, the host allocates on it at once (net/turn.h)
// and tells the lobby its relayed address, which the joiner asks for. A
// direct path is preferred: only when none has answered in punchForMs does
// the joiner punch the relayed address too, plainly from its own socket;
// the host's side of it is the loopback shim, which its punches and then
// its ENet line go to. The sealed punches confirm that path as any other.
//
//   Rendezvous r;  r.host("lobby.example.org", error);   // or r.join(lobby, "KQ7-M2ZP", error)
//   while (r.phase != RendezvousPhase::Through && r.phase != RendezvousPhase::Failed) r.service(10);
//   r.handOver(session, error);  // the session plays on the line, sealed
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <natpmp.h>

#include "lobby/protocol.h"
#include "net/turn.h"

struct _ENetHost;
struct _ENetEvent;
class NetSession;

// ---- the code ----

struct MatchCode {
    uint16_t lobbyPart = 0; // below lobbyCodeCount
    uint32_t secret = 0;    // 20 bits
};

// "KQ7-M2ZP"
std::string matchCodeText(const MatchCode& code);
// Reads a code as a player types it: lower case, spaces and the dash are
// taken; false with the reason for anything else.
bool parseMatchCode(const std::string& text, MatchCode& code, std::string& error);
// A secret part from the system's cryptographic random source (libsodium);
// false when it can't be had.
bool drawSecretPart(uint32_t& secret);

// ---- sealing the messages ----

// The two keys of a match (one each way) and the punches' key, made from
// the code and both sides' request nonces; seals a message with a counter
// and a 16-byte tag, and opens only what the other side sealed, each
// counter once, in order on each channel.
class PortMapping;

class MatchSeal {
public:
    static constexpr size_t overhead = 8 + 16; // counter and tag

    void derive(const MatchCode& code, uint64_t hostNonce, uint64_t joinerNonce, bool asHost);
    // Writes the sealed message into out; its length, 0 when it does not fit.
    size_t seal(uint8_t channel, const uint8_t* data, size_t size, uint8_t* out, size_t capacity);
    // Checks a sealed message: true with the message (inside data) when it
    // is the other side's, unaltered and newer than the last on its channel;
    // otherwise false, and it is counted in dropped.
    bool open(uint8_t channel, const uint8_t* data, size_t size, const uint8_t*& message, size_t& messageSize);

    // The punch tag: 16 bytes over what the punch says.
    void punchTag(const uint8_t* data, size_t size, uint8_t tag[16]) const;

    uint64_t dropped = 0;          // messages that failed
    std::shared_ptr<PortMapping> mapping; // the host's router's, kept while the line is played
    std::shared_ptr<RelayShim> relay;     // the host's relay, kept while a relayed line is played
    uint32_t peerIp = 0;           // where the other side's line comes from (host order)
    uint16_t peerPort = 0;

private:
    uint8_t sendKey[32] = {};
    uint8_t receiveKey[32] = {};
    uint8_t punchKey[32] = {};
    uint64_t sent = 0;
    uint64_t lastReceived[2] = {0, 0};
};

// ---- the router's mapping ----

// A port mapping the host's router gives where it offers them: the
// router's public address and a port on it that forwards to the game's
// socket whatever sends to it. Both protocols home routers speak are asked
// at once, UPnP IGD (libminiupnpc) and NAT-PMP (libnatpmp, e.g. miniupnpd
// or an Apple router); the first to give a mapping is taken. PCP, NAT-PMP's
// successor, is not asked: libnatpmp has no PCP client, and a router that
// speaks PCP only gives no mapping here (the other ways through remain).
//
// A mapping is named "Kalvoro" and leased for an hour, so that one never
// let go (the game killed) ends by itself. It is removed when let go, by
// whichever protocol made it: both, where both answered.
//
// miniupnpc's calls block (SSDP's wait, then HTTP to the router), so UPnP
// runs on a thread of the mapping's own; step() only looks at what it has
// found, and the destructor joins it.
enum class MappingProtocol { None, Upnp, NatPmp };

class PortMapping {
public:
    static constexpr int leaseSeconds = 3600;

    PortMapping() = default;
    ~PortMapping(); // lets go, and waits for UPnP's thread
    PortMapping(const PortMapping&) = delete;
    PortMapping& operator=(const PortMapping&) = delete;

    // Asks the home network's router for the game's UDP port, by both
    // protocols (the time limit sets UPnP's search).
    void begin(uint16_t port, int limitMs);
    // Takes the router's answers; true once done (mapped, refused, or no
    // answer within limitMs). Never blocks.
    bool step(int limitMs);
    // Removes what the router mapped, by each protocol that mapped it (a
    // mapping UPnP makes after this is removed as soon as it is made).
    // Once only; the destructor calls it too.
    void letGo();

    bool done = false;
    bool mapped = false;
    MappingProtocol by = MappingProtocol::None; // the one whose mapping was taken
    LobbyAddress publicAddress;

private:
    // UPnP's side, shared with its thread: written there until finished.
    struct UpnpAsk {
        std::atomic<bool> finished{false};
        std::mutex lock;        // over abandoned and mapped, where they meet
        bool abandoned = false; // let go before the answer came
        bool mapped = false;    // a mapping of this computer's, to be removed
        LobbyAddress publicAddress;
        std::string controlUrl, serviceType, externalPort; // where and what to remove
    };
    static void askUpnp(UpnpAsk& ask, uint16_t port, int searchMs);
    void stepNatPmp();
    void takeUpnp();

    UpnpAsk upnp;
    std::thread upnpThread;
    bool upnpTaken = false;   // its answer was looked at
    natpmp_t natpmp{};
    bool opened = false;      // NAT-PMP's socket
    bool natpmpDone = false;
    bool askingAddress = false;
    bool natpmpAsked = false; // a mapping was asked for: lifetime 0 removes it
    bool natpmpMapped = false;
    LobbyAddress natpmpAddress;
    bool letGone = false;
    uint16_t privatePort = 0;
    std::chrono::steady_clock::time_point began;
};

// ---- the way through ----

enum class RendezvousPhase {
    Idle,
    Asking,   // the request is out to the lobby
    Waiting,  // host: the code is shown, waiting for the joiner
    Punching, // paired: trying the other side's addresses
    Through,  // a path answered: hand over to a session
    Failed,   // see failure
};

enum class NetPath { None, Direct, Mapped, Relayed };
// "direct", "through the router's mapping", "relayed"
const char* netPathText(NetPath path);

// How long each step may take; tests shorten them.
struct RendezvousTimes {
    int resendMs = 400;         // a request not answered is sent again
    int lobbySilenceMs = 8000;  // no answer at all: the lobby is not there
    int checkEveryMs = 10000;   // a waiting host asks whether its code still stands
    int punchEveryMs = 100;
    int nearPunchMs = 300;      // the first punches reach no further than this side's router
    int mapPortMs = 2000;       // the host's router has this long to give a mapping (0: not asked)
    int punchForMs = 5000;      // no path by then: no direct way through (the relay is tried)
    int relayForMs = 4000;      // and no path by this much later either: no way through at all
    TurnTimes turn;             // the host's relay client's
};

class Rendezvous {
public:
    Rendezvous();
    ~Rendezvous();
    Rendezvous(const Rendezvous&) = delete;
    Rendezvous& operator=(const Rendezvous&) = delete;

    // Opens the game's socket (port 0: any free one) and asks the lobby
    // ("HOST[:PORT]") for a code. False with a message a player reads.
    bool host(const std::string& lobby, std::string& error, int port = 0);
    // Opens the game's socket and asks the lobby to pair it with the code's host.
    bool join(const std::string& lobby, const std::string& code, std::string& error, int port = 0);
    // Sends what is due and takes in what has arrived, waiting at most
    // waitMs for it. Call every pass until Through or Failed.
    void service(int waitMs);
    // Tells the lobby a waiting host no longer waits, and lets the
    // router's mapping go (as a failure does).
    void cancel();
    // Through: gives the socket and the path to the session, which plays
    // sealed from now on. False with the reason.
    bool handOver(NetSession& session, std::string& error);

    RendezvousPhase phase = RendezvousPhase::Idle;
    std::string code;     // host: the code to show, once Waiting; joiner: as given
    std::string failure;  // why (Failed), for the player
    NetPath path = NetPath::None;
    std::string peerAddress; // the path's far end, "1.2.3.4:5678"
    int localPort = 0;       // the game's socket
    RendezvousTimes times;
    // Punches that came with a wrong tag: the other side has another code.
    int wrongPunches = 0;
    std::shared_ptr<MatchSeal> seal;
    // The relay the lobby handed the pair (hasRelay), and on the host its
    // allocation on it, until the line is handed over.
    bool hasRelay = false;
    TurnCredentials relayCredentials;
    std::shared_ptr<RelayShim> relay;
    std::string relayFailure; // why the host's relay is of no use
    // The game's socket's ENet host, until it is handed over.
    _ENetHost* line() const { return enet; }

private:
    bool open(const std::string& lobby, int port, std::string& error);
    void send(const LobbyMessage& message);
    void sendTo(uint32_t ip, uint16_t port, const uint8_t* data, size_t size);
    void onDatagram(uint32_t ip, uint16_t port, const uint8_t* data, size_t size);
    void onLobby(const LobbyMessage& message);
    void onPunch(uint32_t ip, uint16_t port, const uint8_t* data, size_t size);
    void punch();
    void fail(const std::string& why);
    bool isCandidate(uint32_t ip, uint16_t port) const;
    void mapped();
    void letGoOfMapping();
    uint8_t localAddresses(uint16_t port, LobbyAddress* out) const;
    void startRelay(const LobbyMessage& paired);
    void serveRelay();
    bool relayInPlay() const;

    _ENetHost* enet = nullptr;
    bool asHost = false;
    LobbyAddress lobbyAddress;
    std::string lobbyText;
    LobbyMessage request;     // what is asked (resent until answered)
    MatchCode matchCode;
    uint64_t peerNonce = 0;
    std::shared_ptr<PortMapping> mapping;
    LobbyAddress hostPublic;      // joiner: where the lobby saw the host
    bool hostToldMapping = false; // joiner: the host told an address on its public one
    std::vector<LobbyAddress> candidates;
    bool heard = false;       // a genuine punch of the other side's came in
    std::chrono::steady_clock::time_point lastSent, lastHeard, punchBegan, lastPunch, lastRelayAsk;
    // The relay's part in the rendezvous: what the host tells the lobby
    // (and whether the lobby has it), what the joiner has heard.
    LobbyRelayStatus relayStatus = LobbyRelayStatus::Unknown;
    LobbyAddress relayedAddress;
    bool relayTold = false;   // host: the lobby has relayStatus
    bool relayPunched = false; // joiner: the relayed address is among the candidates
};

// ENet's handler of raw datagrams on a line a rendezvous handed over: the
// lobby's and late punches are dropped there, everything else goes on to
// ENet.
int rendezvousLineIntercept(_ENetHost* host, _ENetEvent* event);
