// Playing by match code: the code, the match's keys, the lobby's requests
// and the punches through the routers, all on the game's own ENet socket.
#include "net/rendezvous.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "lobby/server.h"
#include "net/net.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char punchMagic[4] = {'K', 'V', 'P', 'H'};
constexpr uint8_t punchVersion = 1;
// magic, version, role, heard, u64 sender's nonce, the address it was sent
// to (u32, u16), tag
constexpr size_t punchBytes = 4 + 1 + 1 + 1 + 8 + 6 + 16;
constexpr size_t secretBits = 20;

double msSince(Clock::time_point then)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - then).count();
}

std::string ipText(uint32_t ip, uint16_t port)
{
    return lobbyAddressText(LobbyAddress{ip, port});
}

bool startSodium()
{
    static const bool started = sodium_init() >= 0;
    return started;
}

void putU64(uint8_t* out, uint64_t v)
{
    for (int i = 0; i < 8; i++) {
        out[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint64_t getU64(const uint8_t* in)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) {
        v = v << 8 | in[i];
    }
    return v;
}

uint64_t randomNonce()
{
    uint64_t n = 0;
    while (n == 0) {
        randombytes_buf(&n, sizeof n);
    }
    return n;
}

// This computer's IPv4 addresses on its networks (not the loopback one),
// with the game's port: a peer on the same network reaches one of them.
uint8_t networkAddresses(uint16_t port, LobbyAddress* out)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 0;
    }
    uint8_t count = 0;
    for (const ifaddrs* a = list; a != nullptr && count < maxLobbyLocalAddresses; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0 ||
            (a->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        out[count++] = LobbyAddress{ip, port};
    }
    freeifaddrs(list);
    return count;
}

std::string refusalText(LobbyRefusal refusal, const std::string& code)
{
    switch (refusal) {
    case LobbyRefusal::NoSuchCode:
        return "No match is waiting with the code " + code + ": check it with your friend";
    case LobbyRefusal::Taken:
        return "The match with the code " + code + " has its two players already";
    case LobbyRefusal::Expired:
        return "The code " + code + " has expired: host again for a new one";
    case LobbyRefusal::Full:
        return "The lobby has no code free: try again in a minute";
    case LobbyRefusal::Slow:
        return "Too many tries from this address: wait a minute and try again";
    }
    return "The lobby refused";
}

} // namespace

// ---- the code ----

std::string matchCodeText(const MatchCode& code)
{
    std::string text = lobbyPartText(code.lobbyPart) + "-";
    for (int i = secretPartLength - 1; i >= 0; i--) {
        text += codeAlphabet[(code.secret >> (5 * i)) & 31];
    }
    return text;
}

bool parseMatchCode(const std::string& text, MatchCode& code, std::string& error)
{
    std::string characters;
    for (const char c : text) {
        if (c == ' ' || c == '-') {
            continue;
        }
        if (codeCharacterValue(c) < 0) {
            error = std::string("A code has no \"") + c + "\": its characters are letters and digits without 0, O, 1 and I";
            return false;
        }
        characters += c;
    }
    if (characters.size() != size_t(lobbyPartLength + secretPartLength)) {
        error = "A code has " + std::to_string(lobbyPartLength + secretPartLength) +
                " characters, such as KQ7-M2ZP";
        return false;
    }
    uint32_t lobbyPart = 0, secret = 0;
    for (int i = 0; i < lobbyPartLength; i++) {
        lobbyPart = lobbyPart * 32 + static_cast<uint32_t>(codeCharacterValue(characters[size_t(i)]));
    }
    for (int i = lobbyPartLength; i < lobbyPartLength + secretPartLength; i++) {
        secret = secret * 32 + static_cast<uint32_t>(codeCharacterValue(characters[size_t(i)]));
    }
    code.lobbyPart = static_cast<uint16_t>(lobbyPart);
    code.secret = secret;
    return true;
}

bool drawSecretPart(uint32_t& secret)
{
    if (!startSodium()) {
        return false;
    }
    secret = randombytes_uniform(1u << secretBits);
    return true;
}

// ---- sealing ----

void MatchSeal::derive(const MatchCode& code, uint64_t hostNonce, uint64_t joinerNonce, bool asHost)
{
    startSodium();
    // The master key: the secret part stretched (a memory-hard hash, so
    // that trying every secret part against a message seen on the way
    // takes hours, not a second), salted with the pairing.
    uint8_t salt[crypto_pwhash_SALTBYTES];
    uint8_t pairing[2 + 8 + 8];
    pairing[0] = static_cast<uint8_t>(code.lobbyPart);
    pairing[1] = static_cast<uint8_t>(code.lobbyPart >> 8);
    putU64(pairing + 2, hostNonce);
    putU64(pairing + 10, joinerNonce);
    crypto_generichash(salt, sizeof salt, pairing, sizeof pairing, nullptr, 0);
    char secret[16];
    std::snprintf(secret, sizeof secret, "kalvoro %05x", code.secret & 0xFFFFFu);
    uint8_t master[crypto_kdf_KEYBYTES];
    if (crypto_pwhash(master, sizeof master, secret, std::strlen(secret), salt, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                      crypto_pwhash_MEMLIMIT_INTERACTIVE / 4, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        // Out of memory: the plain hash, still a key both sides make alike.
        crypto_generichash(master, sizeof master, reinterpret_cast<const uint8_t*>(secret), std::strlen(secret),
                           salt, sizeof salt);
    }
    uint8_t hostToJoiner[32], joinerToHost[32];
    crypto_kdf_derive_from_key(hostToJoiner, sizeof hostToJoiner, 1, "KVmatch", master);
    crypto_kdf_derive_from_key(joinerToHost, sizeof joinerToHost, 2, "KVmatch", master);
    crypto_kdf_derive_from_key(punchKey, sizeof punchKey, 3, "KVmatch", master);
    std::memcpy(sendKey, asHost ? hostToJoiner : joinerToHost, 32);
    std::memcpy(receiveKey, asHost ? joinerToHost : hostToJoiner, 32);
    sodium_memzero(master, sizeof master);
    sent = 0;
    lastReceived[0] = lastReceived[1] = 0;
}

namespace {

void tagOf(const uint8_t key[32], uint8_t channel, const uint8_t* counter, const uint8_t* data, size_t size,
           uint8_t tag[16])
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, key, 32, 16);
    crypto_generichash_update(&state, &channel, 1);
    crypto_generichash_update(&state, counter, 8);
    crypto_generichash_update(&state, data, size);
    crypto_generichash_final(&state, tag, 16);
}

} // namespace

size_t MatchSeal::seal(uint8_t channel, const uint8_t* data, size_t size, uint8_t* out, size_t capacity)
{
    if (size + overhead > capacity) {
        return 0;
    }
    std::memmove(out, data, size);
    putU64(out + size, ++sent);
    tagOf(sendKey, channel, out + size, out, size, out + size + 8);
    return size + overhead;
}

bool MatchSeal::open(uint8_t channel, const uint8_t* data, size_t size, const uint8_t*& message, size_t& messageSize)
{
    if (size < overhead || channel > 1) {
        dropped++;
        return false;
    }
    const size_t n = size - overhead;
    uint8_t tag[16];
    tagOf(receiveKey, channel, data + n, data, n, tag);
    const uint64_t counter = getU64(data + n);
    if (crypto_verify_16(tag, data + n + 8) != 0 || counter <= lastReceived[channel]) {
        dropped++;
        return false;
    }
    lastReceived[channel] = counter;
    message = data;
    messageSize = n;
    return true;
}

void MatchSeal::punchTag(const uint8_t* data, size_t size, uint8_t tag[16]) const
{
    crypto_generichash(tag, 16, data, size, punchKey, sizeof punchKey);
}

// ---- the way through ----

const char* netPathText(NetPath path)
{
    switch (path) {
    case NetPath::Direct:
        return "direct";
    case NetPath::Mapped:
        return "through the router's mapping";
    case NetPath::Relayed:
        return "relayed";
    case NetPath::None:
        break;
    }
    return "none";
}

int rendezvousLineIntercept(ENetHost* host, ENetEvent*)
{
    const uint8_t* data = host->receivedData;
    const size_t n = host->receivedDataLength;
    if (n >= 4 && (std::memcmp(data, lobbyMagic, 4) == 0 || std::memcmp(data, punchMagic, 4) == 0)) {
        return 1;
    }
    return 0;
}

Rendezvous::Rendezvous() { startNetwork(); }

Rendezvous::~Rendezvous()
{
    if (enet != nullptr) {
        cancel();
        enet_host_destroy(enet);
    }
}

bool Rendezvous::open(const std::string& lobby, int port, std::string& error)
{
    if (!startSodium()) {
        error = "Can't start the cryptography library";
        return false;
    }
    if (lobby.empty()) {
        error = "No lobby is set: give one with --lobby HOST[:PORT] or lobby = HOST in settings.ini";
        return false;
    }
    std::string reason;
    if (!resolveLobbyAddress(lobby, defaultLobbyPort, lobbyAddress, reason)) {
        error = "The lobby " + lobby + ": " + reason;
        return false;
    }
    lobbyText = lobby;
    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = static_cast<enet_uint16>(port);
    // Room for a third player on the host, who is told the match is taken.
    enet = enet_host_create(&address, 4, 2, 0, 0);
    if (enet == nullptr) {
        error = "Can't open a network socket";
        return false;
    }
    ENetAddress bound;
    if (enet_socket_get_address(enet->socket, &bound) == 0) {
        localPort = bound.port;
        enet->address.port = bound.port;
    }
    return true;
}

bool Rendezvous::host(const std::string& lobby, std::string& error, int port)
{
    if (!open(lobby, port, error)) {
        return false;
    }
    asHost = true;
    if (!drawSecretPart(matchCode.secret)) {
        error = "Can't draw a code: no random source";
        return false;
    }
    request = LobbyMessage{};
    request.kind = LobbyKind::Register;
    request.nonce = randomNonce();
    request.localCount = localAddresses(static_cast<uint16_t>(localPort), request.local);
    phase = RendezvousPhase::Asking;
    lastHeard = Clock::now();
    // The router is asked for a mapping first (UPnP IGD and NAT-PMP), where
    // one may be: the code is asked for once it has answered or not in time.
    if (times.mapPortMs > 0 && (lobbyAddress.ip >> 24) != 127) {
        mapping = std::make_shared<PortMapping>();
        mapping->begin(static_cast<uint16_t>(localPort), times.mapPortMs);
        return true;
    }
    send(request);
    return true;
}

void Rendezvous::mapped()
{
    if (mapping->mapped && request.localCount < maxLobbyLocalAddresses) {
        // The mapping's address first among this side's own.
        for (int i = request.localCount; i > 0; i--) {
            request.local[i] = request.local[i - 1];
        }
        request.local[0] = mapping->publicAddress;
        request.localCount++;
    }
    send(request);
}

uint8_t Rendezvous::localAddresses(uint16_t port, LobbyAddress* out) const
{
    // A lobby on this computer sees the loopback address, which is all a
    // game on this computer needs.
    return (lobbyAddress.ip >> 24) == 127 ? 0 : networkAddresses(port, out);
}

bool Rendezvous::join(const std::string& lobby, const std::string& text, std::string& error, int port)
{
    if (!parseMatchCode(text, matchCode, error)) {
        return false;
    }
    if (!open(lobby, port, error)) {
        return false;
    }
    asHost = false;
    code = matchCodeText(matchCode);
    request = LobbyMessage{};
    request.kind = LobbyKind::Join;
    request.nonce = randomNonce();
    request.code = matchCode.lobbyPart;
    request.localCount = localAddresses(static_cast<uint16_t>(localPort), request.local);
    phase = RendezvousPhase::Asking;
    lastHeard = Clock::now();
    send(request);
    return true;
}

void Rendezvous::send(const LobbyMessage& message)
{
    uint8_t bytes[lobbyRequestBytes];
    const size_t n = encodeLobbyMessage(message, bytes, sizeof bytes);
    sendTo(lobbyAddress.ip, lobbyAddress.port, bytes, n);
    lastSent = Clock::now();
}

void Rendezvous::sendTo(uint32_t ip, uint16_t port, const uint8_t* data, size_t size)
{
    ENetAddress to;
    to.host = htonl(ip);
    to.port = port;
    ENetBuffer buffer;
    buffer.data = const_cast<uint8_t*>(data);
    buffer.dataLength = size;
    enet_socket_send(enet->socket, &to, &buffer, 1);
}

void Rendezvous::cancel()
{
    if (enet != nullptr && asHost && phase == RendezvousPhase::Waiting) {
        LobbyMessage m;
        m.kind = LobbyKind::Cancel;
        m.nonce = request.nonce;
        m.code = matchCode.lobbyPart;
        send(m);
        phase = RendezvousPhase::Idle;
    }
    letGoOfMapping();
}

void Rendezvous::fail(const std::string& why)
{
    phase = RendezvousPhase::Failed;
    failure = why;
    letGoOfMapping();
}

void Rendezvous::letGoOfMapping()
{
    // No match on this line: the router's mapping goes now, not when this
    // object does.
    if (mapping != nullptr) {
        mapping->letGo();
    }
}

void Rendezvous::service(int waitMs)
{
    if (enet == nullptr || phase == RendezvousPhase::Through || phase == RendezvousPhase::Failed ||
        phase == RendezvousPhase::Idle) {
        return;
    }
    // The socket is read here directly until the line is handed over:
    // nothing of ENet's runs on it before then.
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    if (enet_socket_wait(enet->socket, &condition, static_cast<enet_uint32>(std::max(0, waitMs))) == 0 &&
        (condition & ENET_SOCKET_WAIT_RECEIVE) != 0) {
        for (int i = 0; i < 64; i++) {
            uint8_t bytes[maxLobbyMessageBytes + 1];
            ENetBuffer buffer;
            buffer.data = bytes;
            buffer.dataLength = sizeof bytes;
            ENetAddress from;
            const int n = enet_socket_receive(enet->socket, &from, &buffer, 1);
            if (n <= 0) {
                break;
            }
            onDatagram(ntohl(from.host), from.port, bytes, static_cast<size_t>(n));
            if (phase == RendezvousPhase::Through || phase == RendezvousPhase::Failed) {
                return;
            }
        }
    }

    switch (phase) {
    case RendezvousPhase::Asking:
        if (mapping != nullptr && !mapping->done) {
            if (mapping->step(times.mapPortMs)) {
                mapped();
                lastHeard = Clock::now();
            }
            break;
        }
        if (msSince(lastHeard) > times.lobbySilenceMs) {
            fail("The lobby at " + lobbyText + " doesn't answer");
        } else if (msSince(lastSent) > times.resendMs) {
            send(request);
        }
        break;
    case RendezvousPhase::Waiting:
        if (msSince(lastSent) > times.checkEveryMs) {
            LobbyMessage check;
            check.kind = LobbyKind::Check;
            check.nonce = request.nonce;
            check.code = matchCode.lobbyPart;
            send(check);
        }
        break;
    case RendezvousPhase::Punching:
        serveRelay();
        if (msSince(punchBegan) > times.punchForMs + (relayInPlay() ? times.relayForMs : 0)) {
            if (wrongPunches > 0) {
                fail("The other game has another code: check the code's last four characters");
            } else if (!hasRelay) {
                fail("Can't reach the other player: no direct way through the routers");
            } else if (!relayFailure.empty()) {
                fail("Can't reach the other player: no direct way through the routers, and " + relayFailure);
            } else {
                fail("Can't reach the other player: no direct way through the routers, nor through the relay");
            }
        } else if (msSince(lastPunch) >= times.punchEveryMs) {
            punch();
        }
        break;
    default:
        break;
    }
}

void Rendezvous::onDatagram(uint32_t ip, uint16_t port, const uint8_t* data, size_t size)
{
    if (ip == lobbyAddress.ip && port == lobbyAddress.port && isLobbyDatagram(data, size)) {
        LobbyMessage m;
        if (decodeLobbyMessage(data, size, m) && m.nonce == request.nonce && !isLobbyRequest(m.kind)) {
            onLobby(m);
        }
        return;
    }
    if (phase != RendezvousPhase::Punching) {
        return;
    }
    if (size >= 4 && std::memcmp(data, punchMagic, 4) == 0) {
        // From any address: a genuine punch from one the lobby did not
        // name is the other side behind a router that gives each
        // destination a port of its own, and is answered there.
        onPunch(ip, port, data, size);
    } else if (asHost && isCandidate(ip, port)) {
        // The joiner's line already: it has heard the host. (This datagram
        // is lost; ENet sends it again.)
        seal->peerIp = ip;
        seal->peerPort = port;
        peerAddress = ipText(ip, port);
        if (relay != nullptr && LobbyAddress{ip, port} == relay->shimAddress()) {
            path = NetPath::Relayed;
        } else if (path == NetPath::None || path == NetPath::Relayed) {
            path = NetPath::Direct; // (a mapped path the punches found stays so)
        }
        phase = RendezvousPhase::Through;
    }
}

void Rendezvous::onLobby(const LobbyMessage& m)
{
    lastHeard = Clock::now();
    switch (m.kind) {
    case LobbyKind::Registered:
        if (asHost && (phase == RendezvousPhase::Asking || phase == RendezvousPhase::Waiting)) {
            if (phase == RendezvousPhase::Asking) {
                matchCode.lobbyPart = m.code;
                code = matchCodeText(matchCode);
            }
            phase = RendezvousPhase::Waiting;
        }
        break;
    case LobbyKind::Paired:
        if (phase != RendezvousPhase::Asking && phase != RendezvousPhase::Waiting) {
            break;
        }
        if (m.code != matchCode.lobbyPart || (m.role == LobbyRole::Host) != asHost) {
            break;
        }
        peerNonce = m.peerNonce;
        hostPublic = m.peerPublic;
        hostToldMapping = false;
        for (int i = 0; i < m.localCount; i++) {
            hostToldMapping = hostToldMapping || (!asHost && m.local[i].ip == m.peerPublic.ip);
        }
        seal = std::make_shared<MatchSeal>();
        seal->mapping = mapping;
        seal->derive(matchCode, asHost ? request.nonce : peerNonce, asHost ? peerNonce : request.nonce, asHost);
        candidates.clear();
        candidates.push_back(m.peerPublic);
        for (int i = 0; i < m.localCount; i++) {
            if (std::find(candidates.begin(), candidates.end(), m.local[i]) == candidates.end()) {
                candidates.push_back(m.local[i]);
            }
        }
        phase = RendezvousPhase::Punching;
        punchBegan = Clock::now();
        if (m.hasRelay) {
            startRelay(m);
        }
        punch();
        break;
    case LobbyKind::RelayAt:
        if (phase != RendezvousPhase::Punching || m.code != matchCode.lobbyPart) {
            break;
        }
        if (asHost) {
            relayTold = relayTold || m.relayStatus == relayStatus;
        } else if (relayStatus == LobbyRelayStatus::Unknown && m.relayStatus != LobbyRelayStatus::Unknown) {
            relayStatus = m.relayStatus;
            relayedAddress = m.relayed;
            if (relayStatus == LobbyRelayStatus::Failed) {
                relayFailure = "the other player's relay failed";
            }
        }
        break;
    case LobbyKind::Refused:
        if (phase == RendezvousPhase::Asking || phase == RendezvousPhase::Waiting) {
            fail(refusalText(m.refusal, code.empty() ? lobbyPartText(m.code) : code));
        }
        break;
    default:
        break;
    }
}

void Rendezvous::startRelay(const LobbyMessage& m)
{
    hasRelay = true;
    relayCredentials.server = m.relay.address;
    relayCredentials.username = m.relay.username;
    relayCredentials.password = m.relay.password;
    relayCredentials.expiry = m.relay.expiry;
    relayStatus = LobbyRelayStatus::Unknown;
    relayTold = false;
    relayPunched = false;
    lastRelayAsk = Clock::now() - std::chrono::hours(1);
    if (!asHost) {
        return;
    }
    // Only the host allocates, at once, letting in the joiner's public IP
    // (whatever port its router gives the way to the relay).
    relay = std::make_shared<RelayShim>();
    std::string why;
    if (!relay->begin(relayCredentials, static_cast<uint16_t>(localPort), m.peerPublic.ip, why, times.turn)) {
        relayFailure = why;
        relay.reset();
        relayStatus = LobbyRelayStatus::Failed;
    }
}

bool Rendezvous::relayInPlay() const
{
    if (!hasRelay) {
        return false;
    }
    return asHost ? relay != nullptr && relay->phase() != TurnPhase::Failed
                  : relayStatus != LobbyRelayStatus::Failed;
}

// The relay's part of each pass while punching: the host tells the lobby
// its relayed address (or that the relay failed) until the lobby has it;
// the joiner asks for it, and punches it once no direct path has answered.
void Rendezvous::serveRelay()
{
    if (!hasRelay) {
        return;
    }
    if (asHost && relay != nullptr && relayStatus == LobbyRelayStatus::Unknown) {
        const TurnPhase turn = relay->phase();
        if (turn == TurnPhase::Allocated) {
            relayStatus = LobbyRelayStatus::Relayed;
            relayedAddress = relay->relayedAddress();
            // The host's punches go through the shim too: they reach the
            // joiner once it has punched the relay.
            const LobbyAddress shim = relay->shimAddress();
            if (!isCandidate(shim.ip, shim.port)) {
                candidates.push_back(shim);
            }
        } else if (turn == TurnPhase::Failed) {
            relayStatus = LobbyRelayStatus::Failed;
            relayFailure = relay->failure();
            if (!relayFailure.empty()) {
                relayFailure[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(relayFailure[0])));
            }
        }
    }
    const bool ask = asHost ? relayStatus != LobbyRelayStatus::Unknown && !relayTold
                            : relayStatus == LobbyRelayStatus::Unknown;
    if (ask && msSince(lastRelayAsk) > times.resendMs) {
        LobbyMessage m;
        m.kind = LobbyKind::Relay;
        m.nonce = request.nonce;
        m.code = matchCode.lobbyPart;
        m.relayStatus = asHost ? relayStatus : LobbyRelayStatus::Unknown;
        m.relayed = asHost && relayStatus == LobbyRelayStatus::Relayed ? relayedAddress : LobbyAddress{};
        send(m);
        lastRelayAsk = Clock::now();
    }
    if (!asHost && !heard && !relayPunched && relayStatus == LobbyRelayStatus::Relayed &&
        msSince(punchBegan) > times.punchForMs) {
        // No direct path answered in time: the relay's address too.
        candidates.push_back(relayedAddress);
        relayPunched = true;
        punch();
    }
}

bool Rendezvous::isCandidate(uint32_t ip, uint16_t port) const
{
    return std::find(candidates.begin(), candidates.end(), LobbyAddress{ip, port}) != candidates.end();
}

void Rendezvous::punch()
{
    // The first punches go only as far as past this side's own router (two
    // hops): they open its mapping towards the other side but die before
    // they reach the other's router, which would otherwise keep a record
    // of them that makes it give its own side's punches another port.
    const bool nearOnly = !heard && msSince(punchBegan) < times.nearPunchMs;
    int hops = nearOnly ? 2 : 64;
    setsockopt(static_cast<int>(enet->socket), IPPROTO_IP, IP_TTL, &hops, sizeof hops);
    auto punchTo = [this](const LobbyAddress& to) {
        uint8_t bytes[punchBytes];
        std::memcpy(bytes, punchMagic, 4);
        bytes[4] = punchVersion;
        bytes[5] = asHost ? 1 : 2;
        bytes[6] = heard ? 1 : 0;
        putU64(bytes + 7, request.nonce);
        for (int i = 0; i < 4; i++) {
            bytes[15 + i] = static_cast<uint8_t>(to.ip >> (8 * i));
        }
        bytes[19] = static_cast<uint8_t>(to.port);
        bytes[20] = static_cast<uint8_t>(to.port >> 8);
        seal->punchTag(bytes, punchBytes - 16, bytes + punchBytes - 16);
        sendTo(to.ip, to.port, bytes, sizeof bytes);
    };
    if (heard && !asHost) {
        punchTo(LobbyAddress{seal->peerIp, seal->peerPort});
    } else {
        for (const LobbyAddress& a : candidates) {
            punchTo(a);
        }
    }
    if (nearOnly) {
        hops = 64;
        setsockopt(static_cast<int>(enet->socket), IPPROTO_IP, IP_TTL, &hops, sizeof hops);
    }
    lastPunch = Clock::now();
}

void Rendezvous::onPunch(uint32_t ip, uint16_t port, const uint8_t* data, size_t size)
{
    if (size != punchBytes || data[4] != punchVersion || data[5] != (asHost ? 2 : 1) ||
        getU64(data + 7) != peerNonce) {
        return;
    }
    uint8_t tag[16];
    seal->punchTag(data, punchBytes - 16, tag);
    if (crypto_verify_16(tag, data + punchBytes - 16) != 0) {
        wrongPunches++;
        return;
    }
    if (!isCandidate(ip, port) && candidates.size() < 16) {
        candidates.push_back(LobbyAddress{ip, port});
    }
    const bool first = !heard;
    heard = true;
    LobbyAddress aimedAt;
    aimedAt.ip = static_cast<uint32_t>(data[15] | data[16] << 8 | data[17] << 16 | uint32_t(data[18]) << 24);
    aimedAt.port = static_cast<uint16_t>(data[19] | data[20] << 8);
    if (asHost) {
        // Through the router's mapping when the joiner reached this side at
        // the address the mapping gave.
        if (relay != nullptr && LobbyAddress{ip, port} == relay->shimAddress()) {
            path = NetPath::Relayed;
        } else {
            path = mapping != nullptr && mapping->mapped && aimedAt == mapping->publicAddress ? NetPath::Mapped
                                                                                             : NetPath::Direct;
        }
        // The first genuine punch is answered at once; the joiner's line
        // comes from where it says it has heard the host.
        if (first || data[6] == 1) {
            seal->peerIp = ip;
            seal->peerPort = port;
            peerAddress = ipText(ip, port);
        }
        if (data[6] == 1) {
            phase = RendezvousPhase::Through;
        } else if (first) {
            punch();
        }
        return;
    }
    // The joiner takes the first address the host answers from, and tells
    // the host so from the same socket, to that address alone (twice, in
    // case one is lost; the line's first datagram tells it too). It is the
    // router's mapping when the host told an address on its public one
    // beside the one the lobby saw, and answered from it.
    if (relayPunched && LobbyAddress{ip, port} == relayedAddress) {
        path = NetPath::Relayed;
    } else {
        path = ip == hostPublic.ip && hostToldMapping ? NetPath::Mapped : NetPath::Direct;
    }
    seal->peerIp = ip;
    seal->peerPort = port;
    peerAddress = ipText(ip, port);
    punch();
    punch();
    phase = RendezvousPhase::Through;
}

bool Rendezvous::handOver(NetSession& session, std::string& error)
{
    if (phase != RendezvousPhase::Through || enet == nullptr) {
        error = "No way through to hand over";
        return false;
    }
    ENetHost* line = enet;
    enet = nullptr;
    // The router's mapping is the session's now (in the seal), let go when it ends.
    mapping.reset();
    // The relay stays only under a relayed line; otherwise its allocation
    // is given back now, free for another game.
    seal->relay = path == NetPath::Relayed ? relay : nullptr;
    relay.reset();
    return session.takeLine(line, asHost, seal, error);
}
