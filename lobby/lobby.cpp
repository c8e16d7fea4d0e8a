// The lobby's state: the codes waiting for a joiner, the pairings of the
// last seconds, and each address's limits.
#include "lobby/lobby.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lobby/turn_credentials.h"

// Fills all of out or returns false. getrandom may deliver fewer bytes than asked or be
// interrupted by a signal, so each pass asks only for the rest; 64 passes bound the loop. After
// false the buffer may be partly written.
bool systemRandom(void* out, size_t size)
{
    uint8_t* p = static_cast<uint8_t*>(out);
    size_t got = 0;
    for (int tries = 0; got < size && tries < 64; tries++) {
        const ssize_t n = getrandom(p + got, size - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return got == size;
}

// Mixes in a key, as nonces and addresses come from the senders and shouldn't decide which entries
// share a hash bucket. Each step can be undone, so two different values still differ in the 64-bit
// result.
size_t LobbyKeyedHash::operator()(uint64_t v) const
{
    // splitmix64's finaliser over the value mixed with the key.
    uint64_t z = v ^ key;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<size_t>(z ^ (z >> 31));
}

Lobby::Lobby(FILE* logTo, const LobbyLimits& l)
    : log(logTo), limits(l), slots(lobbyCodeCount)
{
    uint64_t keys[3] = {0x6b616c76ull, 0x6f726f31ull, 0x6c6f6262ull};
    systemRandom(keys, sizeof keys); // without one the hashes are merely fixed
    // The tables are built anew here because an unordered container takes its hash object at
    // construction. Each gets its own key.
    registrations = decltype(registrations)(1024, LobbyKeyedHash{keys[0]});
    recent = decltype(recent)(1024, LobbyKeyedHash{keys[1]});
    buckets = decltype(buckets)(1024, LobbyKeyedHash{keys[2]});
}

// Call this before the first pairing: the credentials' expiry is fixed when two sides are paired,
// and is 0 while no relay is set.
void Lobby::setRelay(const LobbyRelayConfig& r)
{
    relay = r;
    hasRelay = true;
}

uint16_t Lobby::randomCode()
{
    // A code takes two bytes, so the buffer is refilled as soon as fewer than two are left.
    if (randomUsed + 2 > sizeof randomBytes) {
        if (!systemRandom(randomBytes, sizeof randomBytes)) {
            // No random source: codes still pair, they are merely guessable.
            for (size_t i = 0; i < sizeof randomBytes; i++) {
                randomBytes[i] = static_cast<uint8_t>(randomBytes[i] * 167 + i * 13 + 1);
            }
        }
        randomUsed = 0;
    }
    // The low byte comes first: bytes 0x34, 0x12 give 0x1234, 4660, before the remainder brings it
    // into the range of slots.
    const uint16_t v = static_cast<uint16_t>(randomBytes[randomUsed] | randomBytes[randomUsed + 1] << 8);
    randomUsed += 2;
    return static_cast<uint16_t>(v % lobbyCodeCount);
}

// Returns how many answers were written to out, 0 to 2; a join can fill two, so out needs room for
// both. Packets that don't decode, or aren't requests, are dropped before the address gets a
// bucket, so they take no place in the table.
int Lobby::receive(const uint8_t* data, size_t size, LobbyAddress from, LobbyTime now, LobbyOutput* out)
{
    LobbyMessage request;
    if (!decodeLobbyMessage(data, size, request) || !isLobbyRequest(request.kind)) {
        counters.malformed++;
        return 0;
    }
    Bucket* bucket = bucketFor(from.ip, now);
    if (bucket == nullptr) {
        counters.limited++;
        return 0;
    }
    // Tokens are counted in thousandths, and a request needs a whole one. An address that runs out
    // is told Slow once and then gets silence until bucketFor clears warned. A Cancel gets no
    // answer either way.
    if (bucket->requestMilli < 1000) {
        counters.limited++;
        if (bucket->warned || request.kind == LobbyKind::Cancel) {
            return 0;
        }
        bucket->warned = true;
        writeRefused(request.nonce, request.code, LobbyRefusal::Slow, from, out[0]);
        return 1;
    }
    bucket->requestMilli -= 1000;
    counters.requests++;
    switch (request.kind) {
    case LobbyKind::Register:
        return registerHost(request, from, now, out[0]);
    case LobbyKind::Check:
        return check(request, from, now, out[0]);
    case LobbyKind::Join:
        return join(request, from, now, *bucket, out);
    case LobbyKind::Cancel:
        cancel(request, from);
        return 0;
    case LobbyKind::Relay:
        return relayAt(request, from, out[0]);
    default:
        return 0;
    }
}

// The address's bucket, its tokens brought up to now; null when the table
// of addresses is full and this one is not in it.
Lobby::Bucket* Lobby::bucketFor(uint32_t ip, LobbyTime now)
{
    auto at = buckets.find(ip);
    if (at == buckets.end()) {
        if (buckets.size() >= limits.maxAddresses) {
            return nullptr;
        }
        Bucket fresh;
        fresh.requestMilli = int64_t(limits.requestBurst) * 1000;
        fresh.guessMilli = int64_t(limits.guessBurst) * 1000;
        fresh.lastMs = now.ms;
        at = buckets.emplace(ip, fresh).first;
    }
    Bucket& b = at->second;
    // A clock that steps back counts as no time passed. The cap of one hour keeps the products
    // below small however long the address was silent.
    const uint64_t passed = now.ms > b.lastMs ? std::min<uint64_t>(now.ms - b.lastMs, 3600000) : 0;
    b.lastMs = std::max(b.lastMs, now.ms);
    // One millisecond at N requests a second earns N thousandths: at 5 a second, 200 ms earn 1000,
    // one request. Guesses are set per minute, hence the division by 60: at 6 a minute, 500 ms
    // earn 50. Neither grows past its burst.
    b.requestMilli = std::min<int64_t>(b.requestMilli + int64_t(passed) * limits.requestsPerSecond,
                                       int64_t(limits.requestBurst) * 1000);
    b.guessMilli = std::min<int64_t>(b.guessMilli + int64_t(passed) * limits.guessesPerMinute / 60,
                                     int64_t(limits.guessBurst) * 1000);
    // Both kinds of token must be back to a whole one before the address can be warned again.
    if (b.requestMilli >= 1000 && b.guessMilli >= 1000) {
        b.warned = false;
    }
    return &b;
}

int Lobby::registerHost(const LobbyMessage& m, LobbyAddress from, LobbyTime now, LobbyOutput& out)
{
    // Paired already, and this resend crossed the answer.
    const auto paired = recent.find(m.nonce);
    // This comes before the search for a waiting code because pairing erases the registration: a
    // late resend would otherwise be given a second code.
    if (paired != recent.end() && paired->second.to == from && paired->second.role == LobbyRole::Host) {
        writePaired(paired->second, m.nonce, out);
        return 1;
    }
    const auto known = registrations.find(m.nonce);
    if (known != registrations.end()) {
        const Slot& slot = slots[known->second];
        // The host's own resend gets the same code with the time it has left; madeMs stays, so
        // resending doesn't lengthen the code's life.
        if (slot.waiting && slot.hostNonce == m.nonce && slot.host == from) {
            writeRegistered(m.nonce, known->second, now, out);
            return 1;
        }
        // Another address with this nonce: not the same host's resend.
        writeRefused(m.nonce, 0, LobbyRefusal::Full, from, out);
        return 1;
    }
    uint16_t code = 0;
    if (!freeCode(code, now)) {
        writeRefused(m.nonce, 0, LobbyRefusal::Full, from, out);
        return 1;
    }
    Slot& slot = slots[code];
    // Clears what an earlier host or pairing left in the slot, takenUntilMs included.
    slot = Slot{};
    slot.hostNonce = m.nonce;
    slot.madeMs = now.ms;
    slot.host = from;
    slot.localCount = m.localCount;
    std::copy(m.local, m.local + m.localCount, slot.local);
    slot.waiting = true;
    // waiting counts the slots whose waiting flag is set, and registrations has an entry for each
    // of them. This method and release change all three together.
    waiting++;
    registrations.emplace(m.nonce, code);
    writeRegistered(m.nonce, code, now, out);
    return 1;
}

// A free code: a few random tries, then the first free one after a random
// place. A code paired lately is passed over while others are free.
bool Lobby::freeCode(uint16_t& code, LobbyTime now)
{
    if (waiting >= lobbyCodeCount) {
        return false;
    }
    for (int tries = 0; tries < 16; tries++) {
        const uint16_t c = randomCode();
        if (!slots[c].waiting && slots[c].takenUntilMs <= now.ms) {
            code = c;
            return true;
        }
    }
    const uint16_t start = randomCode();
    // The scan wraps past the last code to 0 and looks only at waiting, so when the random tries
    // fail it can also give out a code paired lately.
    for (uint32_t i = 0; i < lobbyCodeCount; i++) {
        const uint16_t c = static_cast<uint16_t>((start + i) % lobbyCodeCount);
        if (!slots[c].waiting) {
            code = c;
            return true;
        }
    }
    return false;
}

// Tells a host how its code stands: paired, still waiting, or Expired. Expired also covers a
// cancelled code and one that belongs to another nonce or address.
int Lobby::check(const LobbyMessage& m, LobbyAddress from, LobbyTime now, LobbyOutput& out)
{
    const auto paired = recent.find(m.nonce);
    if (paired != recent.end() && paired->second.to == from && paired->second.role == LobbyRole::Host &&
        paired->second.code == m.code) {
        writePaired(paired->second, m.nonce, out);
        return 1;
    }
    const Slot& slot = slots[m.code];
    if (slot.waiting && slot.hostNonce == m.nonce && slot.host == from) {
        writeRegistered(m.nonce, m.code, now, out);
        return 1;
    }
    writeRefused(m.nonce, m.code, LobbyRefusal::Expired, from, out);
    return 1;
}

int Lobby::join(const LobbyMessage& m, LobbyAddress from, LobbyTime now, Bucket& bucket, LobbyOutput* out)
{
    // A resend of a join that paired: both answers again (the host's may
    // have been lost too).
    const auto paired = recent.find(m.nonce);
    // Handled before the guess limit, so a joiner who lost the answer can ask again without paying
    // a guess.
    if (paired != recent.end() && paired->second.to == from && paired->second.role == LobbyRole::Joiner &&
        paired->second.code == m.code) {
        writePaired(paired->second, m.nonce, out[0]);
        const auto host = recent.find(paired->second.peerNonce);
        if (host != recent.end() && host->second.role == LobbyRole::Host) {
            writePaired(host->second, paired->second.peerNonce, out[1]);
            return 2;
        }
        return 1;
    }
    // Out of guesses: nothing more is told, found or not.
    if (bucket.guessMilli < 1000) {
        counters.limited++;
        writeRefused(m.nonce, m.code, LobbyRefusal::Slow, from, out[0]);
        return 1;
    }
    Slot& slot = slots[m.code];
    if (!slot.waiting) {
        // Only a code that nobody holds costs a guess. A code just taken and a successful join
        // cost none.
        if (slot.takenUntilMs > now.ms) {
            writeRefused(m.nonce, m.code, LobbyRefusal::Taken, from, out[0]);
        } else {
            bucket.guessMilli -= 1000;
            writeRefused(m.nonce, m.code, LobbyRefusal::NoSuchCode, from, out[0]);
        }
        return 1;
    }

    // Worked out once and kept in both records, so that later answers carry the same expiry and so
    // the same credentials.
    const uint32_t relayExpiry = hasRelay ? now.unixSeconds + static_cast<uint32_t>(relay.lifetimeS) : 0;
    Recent toHost;
    toHost.to = slot.host;
    toHost.peer = from;
    toHost.peerNonce = m.nonce;
    toHost.peerLocalCount = m.localCount;
    std::copy(m.local, m.local + m.localCount, toHost.peerLocal);
    toHost.untilMs = now.ms + uint64_t(limits.pairedKeptS) * 1000;
    toHost.relayExpiry = relayExpiry;
    toHost.code = m.code;
    toHost.role = LobbyRole::Host;
    // The two records mirror each other: code, end time and relay expiry are shared, while to,
    // peer, nonce and local addresses change sides. Each names the other's nonce, which is how
    // join and relayAt get from one side to the other.
    Recent toJoiner = toHost;
    toJoiner.to = from;
    toJoiner.peer = slot.host;
    toJoiner.peerNonce = slot.hostNonce;
    toJoiner.peerLocalCount = slot.localCount;
    std::copy(slot.local, slot.local + slot.localCount, toJoiner.peerLocal);
    toJoiner.role = LobbyRole::Joiner;
    remember(toHost, slot.hostNonce);
    remember(toJoiner, m.nonce);
    writePaired(toJoiner, m.nonce, out[0]);
    writePaired(toHost, slot.hostNonce, out[1]);

    counters.pairings++;
    if (log != nullptr) {
        const uint64_t waited = (now.ms - slot.madeMs) / 1000;
        std::fprintf(log, "paired %s: host %s, joiner %s, after %llu s\n", lobbyPartText(m.code).c_str(),
                     lobbyAddressText(slot.host).c_str(), lobbyAddressText(from).c_str(),
                     static_cast<unsigned long long>(waited));
    }
    release(m.code);
    // Later joiners hear Taken while the pairing is remembered. With 30 s kept and a pairing at
    // 100000 ms, that lasts until 130000 ms; from then on the answer is NoSuchCode.
    slot.takenUntilMs = toHost.untilMs;
    return 2;
}

// Nonce and address must both match, so only the host that registered the code can withdraw it.
// Anything else is ignored, as is a cancel after the pairing.
void Lobby::cancel(const LobbyMessage& m, LobbyAddress from)
{
    const Slot& slot = slots[m.code];
    if (slot.waiting && slot.hostNonce == m.nonce && slot.host == from) {
        release(m.code);
    }
}

int Lobby::relayAt(const LobbyMessage& m, LobbyAddress from, LobbyOutput& out)
{
    // Only a side of a pairing of these seconds, from where it was paired.
    const auto at = recent.find(m.nonce);
    if (at == recent.end() || at->second.to != from || at->second.code != m.code) {
        return 0;
    }
    Recent& side = at->second;
    // Only the host's report is stored, and it is copied into the joiner's record for the joiner's
    // next request to find. A joiner's request, or a host's with Unknown, only reads what is
    // stored.
    if (side.role == LobbyRole::Host && m.relayStatus != LobbyRelayStatus::Unknown) {
        side.relayStatus = m.relayStatus;
        side.relayed = m.relayed;
        const auto joiner = recent.find(side.peerNonce);
        if (joiner != recent.end() && joiner->second.role == LobbyRole::Joiner) {
            joiner->second.relayStatus = m.relayStatus;
            joiner->second.relayed = m.relayed;
        }
    }
    LobbyMessage answer;
    answer.kind = LobbyKind::RelayAt;
    answer.nonce = m.nonce;
    answer.code = m.code;
    answer.relayStatus = side.relayStatus;
    answer.relayed = side.relayed;
    out.to = from;
    out.size = encodeLobbyMessage(answer, out.bytes, sizeof out.bytes);
    return 1;
}

void Lobby::release(uint16_t code)
{
    Slot& slot = slots[code];
    // A second release does nothing, which keeps the waiting count right.
    if (!slot.waiting) {
        return;
    }
    registrations.erase(slot.hostNonce);
    slot.waiting = false;
    waiting--;
}

// The queue stays in order of end time because each record gets the same lifetime from a clock
// that moves forward; sweep relies on that when it looks only at the front.
void Lobby::remember(const Recent& r, uint64_t nonce)
{
    recent[nonce] = r;
    recentOrder.emplace_back(r.untilMs, nonce);
}

// Builds the answer from the record alone, so it can be sent again after the slot has been
// released or reused.
void Lobby::writePaired(const Recent& r, uint64_t nonce, LobbyOutput& out) const
{
    LobbyMessage m;
    m.kind = LobbyKind::Paired;
    m.nonce = nonce;
    m.code = r.code;
    m.role = r.role;
    m.peerNonce = r.peerNonce;
    m.peerPublic = r.peer;
    m.localCount = r.peerLocalCount;
    std::copy(r.peerLocal, r.peerLocal + r.peerLocalCount, m.local);
    if (hasRelay) {
        m.hasRelay = true;
        m.relay.address = relay.address;
        m.relay.expiry = r.relayExpiry;
        // The same credentials for both sides of the pairing, and for a resend.
        const std::string user = turnUsername(r.relayExpiry, lobbyPartText(r.code));
        const std::string password = turnPassword(relay.secret, user);
        std::snprintf(m.relay.username, sizeof m.relay.username, "%s", user.c_str());
        std::snprintf(m.relay.password, sizeof m.relay.password, "%s", password.c_str());
    }
    out.to = r.to;
    out.size = encodeLobbyMessage(m, out.bytes, sizeof out.bytes);
}

void Lobby::writeRegistered(uint64_t nonce, uint16_t code, LobbyTime now, LobbyOutput& out) const
{
    const Slot& slot = slots[code];
    const uint64_t endMs = slot.madeMs + uint64_t(limits.codeLifetimeS) * 1000;
    LobbyMessage m;
    m.kind = LobbyKind::Registered;
    m.nonce = nonce;
    m.code = code;
    // Whole seconds left, rounded down: made at 10000 ms with a life of 600 s, at 70500 ms there
    // are 539 left. It is 0 for a code past its end that sweep hasn't released yet, and is capped
    // to fit 16 bits.
    m.seconds = static_cast<uint16_t>(endMs > now.ms ? std::min<uint64_t>((endMs - now.ms) / 1000, 65535) : 0);
    out.to = slot.host;
    out.size = encodeLobbyMessage(m, out.bytes, sizeof out.bytes);
}

void Lobby::writeRefused(uint64_t nonce, uint16_t code, LobbyRefusal refusal, LobbyAddress to, LobbyOutput& out)
{
    counters.refused++;
    LobbyMessage m;
    m.kind = LobbyKind::Refused;
    m.nonce = nonce;
    m.code = code;
    m.refusal = refusal;
    out.to = to;
    out.size = encodeLobbyMessage(m, out.bytes, sizeof out.bytes);
}

// Nothing else here ends old codes, pairings or buckets, so it has to be called regularly.
void Lobby::sweep(LobbyTime now)
{
    const uint64_t lifetimeMs = uint64_t(limits.codeLifetimeS) * 1000;
    if (waiting > 0) {
        for (uint32_t c = 0; c < lobbyCodeCount; c++) {
            if (slots[c].waiting && now.ms - slots[c].madeMs >= lifetimeMs) {
                release(static_cast<uint16_t>(c));
                counters.expired++;
            }
        }
    }
    while (!recentOrder.empty() && recentOrder.front().first <= now.ms) {
        const auto at = recent.find(recentOrder.front().second);
        // (a nonce remembered again later has a later time: that one stays)
        if (at != recent.end() && at->second.untilMs <= now.ms) {
            recent.erase(at);
        }
        recentOrder.pop_front();
    }
    // An address whose buckets have filled up again is like a new one.
    const bool crowded = buckets.size() >= limits.maxAddresses / 2;
    if (crowded || now.ms - lastBucketSweepMs >= 10000) {
        lastBucketSweepMs = now.ms;
        // The time the slower of the two buckets needs to fill from empty. Bursts of 20 at 5 a
        // second and 10 at 6 a minute take 4000 and 100000 ms, so an address goes after 100 s of
        // silence. The lower bound of 1 avoids dividing by zero.
        const uint64_t refillMs =
            std::max<uint64_t>(uint64_t(limits.requestBurst) * 1000 / std::max(1, limits.requestsPerSecond),
                               uint64_t(limits.guessBurst) * 60000 / std::max(1, limits.guessesPerMinute));
        for (auto at = buckets.begin(); at != buckets.end();) {
            if (now.ms - at->second.lastMs >= refillMs) {
                at = buckets.erase(at);
            } else {
                ++at;
            }
        }
    }
}
