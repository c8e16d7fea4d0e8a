#pragma once
// What a game and the lobby say to each other: one UDP datagram a message,
// the same on both sides (the game's net/rendezvous.cpp, the lobby's
// lobby/lobby.cpp).
//
// A match code such as KQ7-M2ZP has two parts: the first three characters
// are the lobby's part, a number the lobby hands out to a waiting host and
// pairs a joiner by; the last four are the secret part, which the host draws
// and which never leaves the two games (they prove to each other that they
// know it). So the lobby learns who pairs with whom, never the secret.
//
// Every datagram is "KVLB", a version byte and a kind byte, then the kind's
// fields, little-endian:
//
//   game -> lobby (requests, each exactly lobbyRequestBytes: zeros after the
//   fields, so no answer is ever bigger than what asked for it)
//     Register   u64 nonce, addresses             a host asks for a code
//     Check      u64 nonce, u16 code              a waiting host: still mine? (keeps the router's mapping open)
//     Join       u64 nonce, u16 code, addresses   a joiner gives the code's lobby part
//     Cancel     u64 nonce, u16 code              the host no longer waits
//     Relay      u64 nonce, u16 code, u8 status, address
//                                                 paired host: my relay's address (status Relayed) or
//                                                 that it failed; paired joiner (status Unknown): where is it?
//   lobby -> game (answers, exactly as long as their fields)
//     Registered u64 nonce, u16 code, u16 seconds the code is the host's for this long unless joined
//     Paired     u64 nonce, u16 code, u8 role, u64 peer nonce, address peer public, addresses peer local,
//                u8 relay (0 or 1) [address, u32 expiry, text username, text password]
//     Refused    u64 nonce, u16 code, u8 reason
//     RelayAt    u64 nonce, u16 code, u8 status, address
//                                                 what the pair's host told of its relay so far
//
// An address is u32 IPv4 (host order) and u16 port; "addresses" is a count
// (at most maxLobbyLocalAddresses) and that many addresses: the game's own
// addresses on its network, which a peer on the same network reaches
// directly. The public address is the one the lobby saw the request come
// from. The nonce is the asking game's random number for its request, the
// same in every resend: a resent request gets the same answer. A text is a
// length byte and that many printable ASCII characters.
//
// The relay, when the lobby has one: a TURN server and credentials for it
// that expire at `expiry` (seconds since 1970), minted from the secret the
// lobby and the TURN server share (username "expiry:code", password the
// base64 of HMAC-SHA1 of the username under the secret). Only the host
// allocates on the relay; it tells the lobby the relayed address (Relay),
// which the joiner asks for (Relay too) and then punches plainly.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr char lobbyMagic[4] = {'K', 'V', 'L', 'B'};
constexpr uint8_t lobbyProtocolVersion = 1;
constexpr int defaultLobbyPort = 7641;
constexpr size_t lobbyRequestBytes = 128;    // every request is exactly this long
constexpr size_t maxLobbyMessageBytes = 160; // nothing longer is read
constexpr int maxLobbyLocalAddresses = 4;
constexpr size_t maxLobbyText = 48;          // relay username and password
constexpr uint16_t lobbyCodeCount = 32768;   // codes 0 .. 32767: three characters of the code alphabet

enum class LobbyKind : uint8_t {
    Register = 1,
    Check = 2,
    Join = 3,
    Cancel = 4,
    Registered = 5,
    Paired = 6,
    Refused = 7,
    Relay = 8,
    RelayAt = 9,
};

// What the host says of its relay (Relay, RelayAt).
enum class LobbyRelayStatus : uint8_t {
    Unknown = 0, // nothing told yet (a joiner's question)
    Relayed = 1, // the address is the host's relayed one
    Failed = 2,  // the host's relay refused it or does not answer
};

enum class LobbyRefusal : uint8_t {
    NoSuchCode = 1, // no host waits with this code
    Taken = 2,      // the code has paired already (a third game)
    Expired = 3,    // the code went unused for too long
    Full = 4,       // the lobby has no code free
    Slow = 5,       // too many requests or guesses from this address: wait a minute
};

enum class LobbyRole : uint8_t { Host = 1, Joiner = 2 };

struct LobbyAddress {
    uint32_t ip = 0; // IPv4, host byte order
    uint16_t port = 0;
    bool operator==(const LobbyAddress& o) const { return ip == o.ip && port == o.port; }
    bool operator!=(const LobbyAddress& o) const { return !(*this == o); }
};

// "1.2.3.4:5678"
std::string lobbyAddressText(const LobbyAddress& address);

struct LobbyRelay {
    LobbyAddress address;
    uint32_t expiry = 0;
    char username[maxLobbyText + 1] = {};
    char password[maxLobbyText + 1] = {};
};

// One decoded message; which fields mean something depends on kind.
struct LobbyMessage {
    LobbyKind kind = LobbyKind::Refused;
    uint64_t nonce = 0;
    uint16_t code = 0;                 // all but Register
    uint8_t localCount = 0;            // Register, Join: the sender's addresses; Paired: the peer's
    LobbyAddress local[maxLobbyLocalAddresses];
    uint16_t seconds = 0;              // Registered
    LobbyRole role = LobbyRole::Host;  // Paired: the receiver's part
    uint64_t peerNonce = 0;            // Paired
    LobbyAddress peerPublic;           // Paired
    bool hasRelay = false;             // Paired
    LobbyRelay relay;
    LobbyRefusal refusal = LobbyRefusal::NoSuchCode; // Refused
    LobbyRelayStatus relayStatus = LobbyRelayStatus::Unknown; // Relay, RelayAt
    LobbyAddress relayed;              // Relay, RelayAt: the host's relayed address
};

// Whether the datagram is meant for a lobby or a game's rendezvous at all
// (the magic), before it is read.
bool isLobbyDatagram(const uint8_t* data, size_t size);
// Reads one message: false for anything that is not exactly a well-formed
// one (wrong magic or version, unknown kind, wrong length, a request whose
// padding is not zeros, a code out of range, too many addresses, a text
// that is not printable).
bool decodeLobbyMessage(const uint8_t* data, size_t size, LobbyMessage& message);
// Writes it into out (capacity bytes): its length, 0 when it does not fit.
size_t encodeLobbyMessage(const LobbyMessage& message, uint8_t* out, size_t capacity);
bool isLobbyRequest(LobbyKind kind);

// ---- the code's text ----

// The 32 characters of a code: digits and capital letters without 0, O, 1
// and I, which read alike.
constexpr char codeAlphabet[33] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr int lobbyPartLength = 3;  // characters, 15 bits
constexpr int secretPartLength = 4; // characters, 20 bits

// The lobby part's three characters, e.g. "KQ7".
std::string lobbyPartText(uint16_t code);
// The value of one character of the alphabet (lower case taken as upper),
// or -1.
int codeCharacterValue(char c);
