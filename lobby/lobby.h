#pragma once
// The lobby: pairs two games by a match code, in memory, one datagram at a
// time. It has no socket and no clock of its own: the server
// (lobby/server.h) hands it each datagram with the address it came from and
// the time, and sends what it answers; the tests and the benchmark drive it
// the same way.
//
// A host asks for a code (Register) and gets the lobby part of one, free
// for codeLifetimeS unless a joiner comes (Join with that part): then both
// are told the other's public and local addresses (Paired), and the code is
// free again. The answers of a pairing are kept for pairedKeptS so that a
// resent request gets them again, and a third game with the same code is
// told the code is taken. In that time the pair's host may tell its relayed
// address (Relay), and the joiner ask for it: each is answered what the
// host told, and only from the address it was paired at.
//
// Limits per IPv4 address: requests (a token bucket of requestBurst,
// refilled at requestsPerSecond), and guesses, which are joins that find no
// host (guessBurst, refilled at guessesPerMinute). Past either, the address
// is told once to slow down and then ignored until it has waited. At most
// maxAddresses addresses are followed at once; a new one past that is
// ignored until the sweep has let idle ones go.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "lobby/protocol.h"

struct LobbyLimits {
    int codeLifetimeS = 600;
    int pairedKeptS = 20;
    int requestBurst = 40;
    int requestsPerSecond = 20;
    int guessBurst = 10;
    int guessesPerMinute = 10;
    size_t maxAddresses = 200000;
};

// A TURN relay whose credentials the lobby mints for each pairing.
struct LobbyRelayConfig {
    LobbyAddress address;
    std::string secret;      // shared with the TURN server (its static-auth-secret)
    int lifetimeS = 3600;    // how long the credentials are good for
};

// The time a datagram arrived: a steady clock for the lobby's own timers,
// the wall clock for the relay credentials' expiry.
struct LobbyTime {
    uint64_t ms = 0;
    uint32_t unixSeconds = 0;
};

// One datagram to send.
struct LobbyOutput {
    LobbyAddress to;
    size_t size = 0;
    uint8_t bytes[maxLobbyMessageBytes];
};

struct LobbyCounters {
    uint64_t requests = 0;  // well-formed requests taken in
    uint64_t malformed = 0; // datagrams that were no request
    uint64_t pairings = 0;
    uint64_t expired = 0;   // codes that went unused
    uint64_t refused = 0;   // answers that refused
    uint64_t limited = 0;   // requests over an address's limits
};

// A hash keyed by a random number drawn at the start, so that nobody can
// choose nonces or addresses that pile into one bucket of a table.
struct LobbyKeyedHash {
    uint64_t key = 0;
    size_t operator()(uint64_t v) const;
};

class Lobby {
public:
    // log: one line per pairing (and nothing else), not owned; may be null.
    explicit Lobby(FILE* log, const LobbyLimits& limits = LobbyLimits{});

    // Mints relay credentials for every pairing from now on.
    void setRelay(const LobbyRelayConfig& relay);

    // Takes one datagram from `from`; writes the datagrams it calls for
    // (none, one, or for a pairing two) into out, which has room for two,
    // and returns how many.
    int receive(const uint8_t* data, size_t size, LobbyAddress from, LobbyTime now, LobbyOutput* out);

    // Lets expired codes, old pairings and idle addresses go. Call about
    // once a second.
    void sweep(LobbyTime now);

    size_t waitingCodes() const { return waiting; }
    size_t followedAddresses() const { return buckets.size(); }
    LobbyCounters counters;

private:
    struct Slot {
        uint64_t hostNonce = 0;
        uint64_t madeMs = 0;
        uint64_t takenUntilMs = 0; // paired lately: a third game is told it is taken
        LobbyAddress host;
        LobbyAddress local[maxLobbyLocalAddresses];
        uint8_t localCount = 0;
        bool waiting = false;
    };
    // A side's Paired answer, kept for its resent requests.
    struct Recent {
        LobbyAddress to;
        LobbyAddress peer;
        LobbyAddress peerLocal[maxLobbyLocalAddresses];
        uint64_t peerNonce = 0;
        uint64_t untilMs = 0;
        uint32_t relayExpiry = 0;
        uint16_t code = 0;
        uint8_t peerLocalCount = 0;
        LobbyRole role = LobbyRole::Host;
        LobbyRelayStatus relayStatus = LobbyRelayStatus::Unknown; // what the host told of its relay
        LobbyAddress relayed;
    };
    struct Bucket {
        int64_t requestMilli = 0; // tokens, in thousandths
        int64_t guessMilli = 0;
        uint64_t lastMs = 0;
        bool warned = false;      // told to slow down since it last had a token
    };
    int registerHost(const LobbyMessage& request, LobbyAddress from, LobbyTime now, LobbyOutput& out);
    int check(const LobbyMessage& request, LobbyAddress from, LobbyTime now, LobbyOutput& out);
    int join(const LobbyMessage& request, LobbyAddress from, LobbyTime now, Bucket& bucket, LobbyOutput* out);
    void cancel(const LobbyMessage& request, LobbyAddress from);
    int relayAt(const LobbyMessage& request, LobbyAddress from, LobbyOutput& out);
    Bucket* bucketFor(uint32_t ip, LobbyTime now);
    bool freeCode(uint16_t& code, LobbyTime now);
    void release(uint16_t code);
    void remember(const Recent& recent, uint64_t nonce);
    void writePaired(const Recent& recent, uint64_t nonce, LobbyOutput& out) const;
    void writeRegistered(uint64_t nonce, uint16_t code, LobbyTime now, LobbyOutput& out) const;
    void writeRefused(uint64_t nonce, uint16_t code, LobbyRefusal refusal, LobbyAddress to, LobbyOutput& out);
    uint16_t randomCode();

    FILE* log;
    LobbyLimits limits;
    bool hasRelay = false;
    LobbyRelayConfig relay;
    std::vector<Slot> slots;   // by code
    size_t waiting = 0;
    std::unordered_map<uint64_t, uint16_t, LobbyKeyedHash> registrations; // host nonce -> its code
    std::unordered_map<uint64_t, Recent, LobbyKeyedHash> recent;         // a paired side's nonce -> its answer
    std::deque<std::pair<uint64_t, uint64_t>> recentOrder;         // (until, nonce), oldest first
    std::unordered_map<uint64_t, Bucket, LobbyKeyedHash> buckets;        // by IPv4 address
    uint64_t lastBucketSweepMs = 0;
    uint8_t randomBytes[256];
    size_t randomUsed = sizeof randomBytes;
};

// Fills out with bytes of the system's cryptographic random source
// (getrandom); false when it can't be had.
bool systemRandom(void* out, size_t size);
