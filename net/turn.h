#pragma once
// The relayed path: the game's side of a TURN relay (STUN and TURN over
// UDP), and the loopback shim that puts the relay between ENet and the
// other player.
//
// Only the host allocates. It logs in with the credentials the lobby handed
// the pair (the long-term credential: a 401 names the realm and a nonce,
// then every request carries MESSAGE-INTEGRITY, HMAC-SHA1 under
// MD5(username:realm:password)), lets the joiner's public IP in (a
// permission is per IP, so a symmetric router's fresh port for the relay is
// let in too), and learns the relayed address, which the joiner is told
// through the lobby and punches plainly from its own socket. The first
// datagram from the joiner's IP names its port: a channel is bound to it and
// from then on everything goes as ChannelData, four bytes a datagram.
//
// ENet on the host knows nothing of this: it talks to a UDP socket on
// 127.0.0.1 (the shim), pumped by a thread of its own that wraps what ENet
// sends into ChannelData for the relay and hands back what the relay
// forwards, from the same loopback address. The seal's checks stay where
// they are: the relay can drop messages, never make one the other game
// takes.
//
//   RelayShim relay;
//   relay.begin(credentials, gamePort, joinerIp, error);
//   ... relay.allocated(), relay.relayedAddress() ... the game's socket sends to relay.shimAddress()
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lobby/protocol.h"

// MD5 (RFC 1321), 16 bytes into out: the long-term credential's key.
void md5(const uint8_t* data, size_t size, uint8_t out[16]);

// ---- the messages ----

constexpr uint32_t stunMagicCookie = 0x2112A442;
constexpr size_t stunHeaderBytes = 20;
constexpr size_t maxStunBytes = 1500;
constexpr size_t maxStunText = 128; // realm, nonce, reason: longer is not read

enum class StunMethod : uint16_t {
    Binding = 0x001,
    Allocate = 0x003,
    Refresh = 0x004,
    Send = 0x006,
    Data = 0x007,
    CreatePermission = 0x008,
    ChannelBind = 0x009,
};

enum class StunClass : uint16_t { Request = 0x000, Indication = 0x010, Success = 0x100, Error = 0x110 };

enum StunAttribute : uint16_t {
    stunMappedAddress = 0x0001,
    stunUsername = 0x0006,
    stunMessageIntegrity = 0x0008,
    stunErrorCode = 0x0009,
    stunChannelNumber = 0x000C,
    stunLifetime = 0x000D,
    stunXorPeerAddress = 0x0012,
    stunData = 0x0013,
    stunRealm = 0x0014,
    stunNonce = 0x0015,
    stunXorRelayedAddress = 0x0016,
    stunRequestedTransport = 0x0019,
    stunXorMappedAddress = 0x0020,
    stunFingerprint = 0x8028,
};

// One message read; which fields mean something depends on what it holds.
// Pointers point into the datagram read.
struct StunMessage {
    StunMethod method = StunMethod::Binding;
    StunClass messageClass = StunClass::Request;
    uint8_t transaction[12] = {};
    int errorCode = 0; // 300..699, 0 when none
    std::string reason, realm, nonce;
    bool hasMapped = false, hasRelayed = false, hasPeer = false, hasLifetime = false, hasChannel = false;
    LobbyAddress mapped, relayed, peer;
    uint32_t lifetime = 0;
    uint16_t channel = 0;
    const uint8_t* data = nullptr; // DATA
    size_t dataSize = 0;
    size_t integrityAt = 0; // where MESSAGE-INTEGRITY starts, 0: none
};

// Reads one STUN message: false for anything but exactly a well-formed one
// (its length, the magic cookie, every attribute inside it and padded, an
// address of IPv4, a known attribute's length right). Attributes after
// MESSAGE-INTEGRITY but the fingerprint are not taken, as the integrity
// does not cover them.
bool decodeStun(const uint8_t* bytes, size_t size, StunMessage& message);
// Whether the message's MESSAGE-INTEGRITY is there and right under key.
bool stunIntegrityHolds(const uint8_t* bytes, size_t size, const StunMessage& message, const uint8_t* key,
                        size_t keySize);

// A message being written: its attributes in order, then (for a request
// that logs in) MESSAGE-INTEGRITY.
class StunWriter {
public:
    StunWriter(StunMethod method, StunClass messageClass, const uint8_t transaction[12]);
    void attribute(uint16_t type, const void* data, size_t size);
    void text(uint16_t type, const std::string& text) { attribute(type, text.data(), text.size()); }
    void u32(uint16_t type, uint32_t value);
    void xorAddress(uint16_t type, const LobbyAddress& address);
    // Appends MESSAGE-INTEGRITY under key.
    void integrity(const uint8_t* key, size_t keySize);
    const uint8_t* bytes() const { return buffer; }
    // Its length, 0 when it overflowed.
    size_t size() const { return overflowed ? 0 : used; }

private:
    void setLength(size_t length);
    uint8_t buffer[maxStunBytes];
    size_t used = stunHeaderBytes;
    bool overflowed = false;
};

// ChannelData: a channel number (0x4000..0x7FFF), a length and the data.
bool isChannelData(const uint8_t* bytes, size_t size);
// Reads one: false when it is not exactly one (its padding up to four bytes taken).
bool decodeChannelData(const uint8_t* bytes, size_t size, uint16_t& channel, const uint8_t*& data,
                       size_t& dataSize);
// Writes one into out: its length, 0 when it does not fit.
size_t encodeChannelData(uint16_t channel, const uint8_t* data, size_t size, uint8_t* out, size_t capacity);

// ---- the client ----

struct TurnCredentials {
    LobbyAddress server;
    std::string username; // "EXPIRY:LABEL"
    std::string password;
    uint32_t expiry = 0;  // seconds since 1970
};

enum class TurnPhase { Idle, Allocating, Allocated, Failed };

// How long a request waits for its answer and how often it is sent; tests
// shorten them.
struct TurnTimes {
    int firstResendMs = 200; // doubled on each resend, up to maxResendMs
    int maxResendMs = 1600;
    int sends = 7;           // a request unanswered after this many: the relay is gone
    int permissionEveryS = 240; // a permission lives 300 s
    int bindingEveryS = 480;    // a channel lives 600 s
};

// The TURN client's state over one UDP socket connected to the server. It
// owns no thread: whoever owns it hands it every datagram the socket gets
// and calls step() often. What the relay forwards from the peer comes back
// through onDatagram's `forwarded`.
class TurnClient {
public:
    TurnClient() = default;
    ~TurnClient();
    TurnClient(const TurnClient&) = delete;
    TurnClient& operator=(const TurnClient&) = delete;

    // Opens the socket towards the server and asks for an allocation.
    // False with a message a player reads when no socket can be had.
    bool begin(const TurnCredentials& credentials, std::string& error);
    // Asks for one without a socket: what it would send is dropped (the
    // fuzz target feeds it the server's answers).
    void beginWithoutSocket(const TurnCredentials& credentials);
    // Lets a peer's IP in (now, or once allocated); at most four.
    void permit(uint32_t ip);
    // Binds a channel to the peer: from then on its data goes as ChannelData.
    void bindChannel(const LobbyAddress& peer);
    // Sends data to a permitted peer through the relay.
    void sendTo(const LobbyAddress& peer, const uint8_t* data, size_t size);
    // Takes a datagram the socket got from the server: the answer of a
    // request (believed only when it is the one asked and, where it can be,
    // its integrity holds), or data a peer sent, which is written into
    // `forwarded` (capacity bytes) with its sender: its length, else 0.
    size_t onDatagram(const uint8_t* bytes, size_t size, LobbyAddress& from, uint8_t* forwarded, size_t capacity);
    // Resends and refreshes what is due.
    void step();
    // Gives the allocation back (a Refresh of lifetime 0, not waited for).
    void release();

    int socket() const { return fd; }
    TurnPhase phase = TurnPhase::Idle;
    std::string failure;      // why (Failed), for the player
    LobbyAddress relayed;     // the relay's address for this allocation (Allocated)
    LobbyAddress mapped;      // this side's public address, as the relay saw it
    LobbyAddress boundPeer;   // the peer of the channel, once bound
    bool channelBound = false;
    // Answered CreatePermissions and ChannelBinds, the first and each asked again.
    int permissionsGiven = 0;
    int channelsBound = 0;
    TurnTimes times;

private:
    enum class Task { None, Allocate, Permission, Bind, Refresh, Release };
    using Clock = std::chrono::steady_clock;
    void sendRequest(Task task);
    void resend();
    void nextTask();
    void onAnswer(const uint8_t* bytes, size_t size, const StunMessage& m);
    void fail(const std::string& why);
    void transmit(const uint8_t* bytes, size_t size);
    std::string refusalText(const StunMessage& m) const;

    int fd = -1;
    TurnCredentials credentials;
    std::string realm, nonce;
    uint8_t key[16] = {};
    bool keyed = false;
    // The request in flight, one at a time.
    Task inFlight = Task::None;
    uint8_t transaction[12] = {};
    uint8_t request[maxStunBytes];
    size_t requestSize = 0;
    int sent = 0;
    int resendMs = 0;
    int staleAnswers = 0; // 438s in a row: a few, then it is a refusal
    Clock::time_point lastSentAt;
    // What is waiting to be asked.
    std::vector<uint32_t> permitted;  // IPs let in
    std::vector<uint32_t> toPermit;   // IPs still to ask for
    bool toBind = false;
    LobbyAddress bindPeer;
    uint32_t lifetimeS = 600;
    Clock::time_point allocatedAt, permittedAt, boundAt;
};

// ---- the shim ----

// The relay between the host's ENet socket and the joiner: a TURN client
// and a loopback socket, pumped by a thread of their own from begin() to
// the end. The first peer that sends from a permitted IP is the peer: a
// channel is bound to it and only its data reaches the game.
class RelayShim {
public:
    RelayShim() = default;
    ~RelayShim();
    RelayShim(const RelayShim&) = delete;
    RelayShim& operator=(const RelayShim&) = delete;

    // Opens both sockets, asks for the allocation and lets peerIp in; the
    // game's socket is the one on gamePort. False with the reason.
    bool begin(const TurnCredentials& credentials, uint16_t gamePort, uint32_t peerIp, std::string& error,
               const TurnTimes& times = TurnTimes{});
    TurnPhase phase() const;
    std::string failure() const;
    LobbyAddress relayedAddress() const;
    // Where the game sends to reach the peer through the relay: 127.0.0.1
    // and the shim's port.
    LobbyAddress shimAddress() const { return LobbyAddress{0x7F000001u, shimPort}; }
    // The relay stopped answering or refused what it had given: the line
    // through it is gone.
    bool gone() const { return lost.load(); }
    // Whether the peer's data goes as ChannelData by now.
    bool onChannel() const;
    // How often the relay has given the permission and bound the channel.
    int permissionsGiven() const;
    int channelsBound() const;
    // Datagrams carried each way (for the figures and the tests).
    uint64_t toPeer() const { return sentToPeer.load(); }
    uint64_t fromPeer() const { return receivedFromPeer.load(); }

private:
    void pump();
    mutable std::mutex lock;
    TurnClient client;
    int shimFd = -1;
    uint16_t shimPort = 0;
    uint16_t gamePort = 0;
    bool peerKnown = false;
    LobbyAddress peer;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> lost{false};
    std::atomic<uint64_t> sentToPeer{0}, receivedFromPeer{0};
};
