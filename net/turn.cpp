// The TURN relay's messages, the client that logs in and keeps the
// allocation, and the loopback shim between ENet and the relay.
#include "net/turn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "lobby/turn_credentials.h"

// ---- MD5 ----

namespace {

// The count must be 1 to 31: at 0 the right shift would be by 32, which C++ leaves undefined. The
// shift table below holds nothing outside 4 to 23.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Folds one 64-byte block into the running state h, which md5() carries from block to block, so
// blocks must be passed in message order.
void md5Block(uint32_t h[4], const uint8_t block[64])
{
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    // Words are read low byte first, whatever the host's byte order: bytes 01 02 03 04 become
    // 0x04030201. The casts come before the shifts so a high top byte doesn't land in a signed
    // int's sign bit.
    for (int i = 0; i < 16; i++) {
        m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    // Sixteen steps with each mixing function. g picks the message word, in a different order each
    // time: step 16 takes word 1, step 17 word 6, step 32 word 5 and step 48 word 0.
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old d becomes a only after b has been updated from the old a, so it has to be kept
        // aside before d is overwritten.
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k[i] + m[g], shift[i]);
        a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

} // namespace

// Hashes the whole blocks straight from data and builds the padded end in a local buffer. The
// result is used here only as the login key that onAnswer derives.
void md5(const uint8_t* data, size_t size, uint8_t out[16])
{
    uint32_t h[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    size_t at = 0;
    for (; size - at >= 64; at += 64) {
        md5Block(h, data + at);
    }
    // The last block or two: the rest, a one bit, zeros, the length in bits.
    uint8_t tail[128] = {};
    const size_t rest = size - at;
    // With size 0 data may be null, and memcpy must not be given a null pointer even for no bytes.
    if (rest > 0) {
        std::memcpy(tail, data + at, rest);
    }
    tail[rest] = 0x80;
    // The 0x80 byte and the eight length bytes must fit behind the rest. With 55 left over, 55 + 1
    // + 8 is exactly 64; with 56 it would be 65, so a second block is needed.
    const size_t tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(size) * 8;
    // The bit count goes in low byte first, unlike the network order of the messages below: 3
    // bytes of input are 24 bits, stored as 0x18 and seven zeros.
    for (int i = 0; i < 8; i++) {
        tail[tailSize - 8 + size_t(i)] = static_cast<uint8_t>(bits >> (8 * i));
    }
    md5Block(h, tail);
    if (tailSize == 128) {
        md5Block(h, tail + 64);
    }
    for (int i = 0; i < 16; i++) {
        out[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
    }
}

// ---- the messages ----

namespace {

// Network order, high byte first: 0x01 0x02 reads as 0x0102. These helpers check no bounds, so the
// caller must have made sure of the bytes.
uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t getU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void putU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void putU32(uint8_t* p, uint32_t v)
{
    putU16(p, static_cast<uint16_t>(v >> 16));
    putU16(p + 2, static_cast<uint16_t>(v));
}

// An XOR-...-ADDRESS of IPv4: 8 bytes.
bool readXorAddress(const uint8_t* p, size_t n, LobbyAddress& address)
{
    // Only the IPv4 form passes: a zero byte, family 1, then port and address. Any other form
    // makes decodeStun refuse the whole message.
    if (n != 8 || p[0] != 0 || p[1] != 0x01) {
        return false;
    }
    // The port is masked with the cookie's upper sixteen bits and the address with all of it. XOR
    // undoes itself, so StunWriter::xorAddress does the same to write.
    address.port = static_cast<uint16_t>(getU16(p + 2) ^ (stunMagicCookie >> 16));
    address.ip = getU32(p + 4) ^ stunMagicCookie;
    return true;
}

bool readText(const uint8_t* p, size_t n, std::string& text)
{
    if (n > maxStunText) {
        return false;
    }
    // Taken by length, as attribute text has no terminating zero.
    text.assign(reinterpret_cast<const char*>(p), n);
    return true;
}

} // namespace

// Refuses the whole message at the first thing out of place; m may then be partly filled and must
// not be used. On success m.data points into bytes, so it's valid only as long as that buffer is
// kept unchanged.
bool decodeStun(const uint8_t* bytes, size_t size, StunMessage& m)
{
    m = StunMessage{};
    // The size test stands first so the reads of the first eight bytes stay inside the datagram.
    // The two top bits are zero in STUN, while channel data has 01 there.
    if (size < stunHeaderBytes || size > maxStunBytes || (bytes[0] & 0xC0) != 0 ||
        getU32(bytes + 4) != stunMagicCookie) {
        return false;
    }
    const uint16_t type = getU16(bytes);
    const size_t length = getU16(bytes + 2);
    // The length field leaves out the header: with the 20-byte header, a 32-byte message must say
    // 12. Bytes left over at the end are refused as well.
    if (length % 4 != 0 || stunHeaderBytes + length != size) {
        return false;
    }
    // The method's twelve bits are spread around the class's two.
    const uint16_t method = static_cast<uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
    // The number is not checked against the known methods here; onDatagram compares it where it
    // matters, and answers are matched by transaction instead.
    m.method = static_cast<StunMethod>(method);
    // The class keeps its place in the type word, bits 4 and 8, so the writer can OR it in
    // unshifted. Type 0x0113 splits into method 3 and class 0x0110.
    m.messageClass = static_cast<StunClass>(type & 0x0110);
    std::memcpy(m.transaction, bytes + 8, 12);
    size_t at = stunHeaderBytes;
    bool afterIntegrity = false;
    while (at < size) {
        if (size - at < 4) {
            return false;
        }
        const uint16_t attribute = getU16(bytes + at);
        const size_t n = getU16(bytes + at + 2);
        // The length field counts the value without its padding, but the next attribute starts on
        // a multiple of four: a value of 5 bytes takes up 8.
        const size_t padded = (n + 3) & ~size_t(3);
        // Compared with what is left after the attribute's own header, so every read of the value
        // below stays inside the message.
        if (padded > size - at - 4) {
            return false;
        }
        const uint8_t* p = bytes + at + 4;
        // What follows the integrity isn't covered by its MAC, so nothing there may set a field of
        // m.
        if (afterIntegrity) {
            // Only the fingerprint may follow the integrity, and nothing after it.
            if (attribute != stunFingerprint || n != 4 || at + 8 != size) {
                return false;
            }
            at += 8;
            continue;
        }
        bool ok = true;
        switch (attribute) {
        case stunXorMappedAddress:
            // A second address of the same kind fails the message, so it doesn't matter that it
            // has overwritten the first by then.
            ok = readXorAddress(p, n, m.mapped) && !m.hasMapped;
            m.hasMapped = true;
            break;
        case stunXorRelayedAddress:
            ok = readXorAddress(p, n, m.relayed) && !m.hasRelayed;
            m.hasRelayed = true;
            break;
        case stunXorPeerAddress:
            ok = readXorAddress(p, n, m.peer) && !m.hasPeer;
            m.hasPeer = true;
            break;
        case stunLifetime:
            ok = n == 4 && !m.hasLifetime;
            m.lifetime = ok ? getU32(p) : 0;
            m.hasLifetime = true;
            break;
        case stunChannelNumber:
            ok = n == 4 && !m.hasChannel;
            // The channel is in the first two bytes of the four; the other two are reserved, which
            // is why sendRequest shifts its number up by sixteen.
            m.channel = ok ? getU16(p) : 0;
            m.hasChannel = true;
            break;
        case stunErrorCode:
            // The hundreds are in p[2] and the rest in p[3]: 4 and 38 make 438. A valid code is at
            // least 300, so an errorCode of 0 can stand for none seen yet.
            ok = n >= 4 && m.errorCode == 0 && p[2] >= 3 && p[2] <= 6 && p[3] < 100 && readText(p + 4, n - 4, m.reason);
            m.errorCode = ok ? p[2] * 100 + p[3] : 0;
            break;
        case stunRealm:
            ok = readText(p, n, m.realm);
            break;
        case stunNonce:
            ok = readText(p, n, m.nonce);
            break;
        case stunData:
            // Points at the value even when it is empty, so a null data means that the attribute
            // was absent, not that it had no bytes.
            ok = m.data == nullptr;
            m.data = p;
            m.dataSize = n;
            break;
        case stunMessageIntegrity:
            ok = n == 20;
            // Counted from the start of the message. The first attribute comes after the header,
            // so 0 is free to mean no integrity.
            m.integrityAt = at;
            afterIntegrity = true;
            break;
        case stunFingerprint:
            ok = n == 4 && at + 8 == size;
            break;
        default:
            // Attributes we need not understand (0x8000 and up, and the
            // rest of what a server says) are passed over; one that must
            // be understood is not ours to take.
            ok = attribute >= 0x8000 || attribute == stunUsername || attribute == stunMappedAddress ||
                 attribute == stunRequestedTransport ||
                 attribute == 0x0022 /* RESERVATION-TOKEN */ || attribute == 0x001A /* DONT-FRAGMENT */;
            break;
        }
        if (!ok) {
            return false;
        }
        for (size_t i = n; i < padded; i++) {
            if (p[i] != 0) {
                return false; // padding is zeros
            }
        }
        at += 4 + padded;
    }
    return true;
}

// m must come from decodeStun on these same bytes: the offset it recorded is what gets checked,
// and decodeStun's size limit is what keeps the copy below within its buffer.
bool stunIntegrityHolds(const uint8_t* bytes, size_t size, const StunMessage& m, const uint8_t* key, size_t keySize)
{
    // 24 is the attribute's 4-byte header and its 20-byte MAC.
    if (m.integrityAt == 0 || m.integrityAt + 24 > size) {
        return false;
    }
    // Over the message up to the integrity, its length field as though
    // the integrity were the last attribute.
    uint8_t copy[maxStunBytes];
    std::memcpy(copy, bytes, m.integrityAt);
    // With the integrity at offset 100 the length is set to 100 + 24 - 20 = 104, though a
    // fingerprint behind it makes the received field say 112. Without this the MAC of any message
    // with a fingerprint would not match.
    putU16(copy + 2, static_cast<uint16_t>(m.integrityAt + 24 - stunHeaderBytes));
    uint8_t mac[20];
    hmacSha1(key, keySize, copy, m.integrityAt, mac);
    // sodium_memcmp takes the same time wherever the bytes differ, and gives 0 when they are
    // equal.
    return sodium_memcmp(mac, bytes + m.integrityAt + 4, 20) == 0;
}

// Writes the header, spreading the method's bits around the class's the way decodeStun gathers
// them. The length starts at 0 and each attribute brings it up to date.
StunWriter::StunWriter(StunMethod method, StunClass messageClass, const uint8_t transaction[12])
{
    const uint16_t mth = static_cast<uint16_t>(method);
    const uint16_t type = static_cast<uint16_t>((mth & 0x000F) | ((mth & 0x0070) << 1) | ((mth & 0x0F80) << 2) |
                                                static_cast<uint16_t>(messageClass));
    putU16(buffer, type);
    putU16(buffer + 2, 0);
    putU32(buffer + 4, stunMagicCookie);
    std::memcpy(buffer + 8, transaction, 12);
}

void StunWriter::setLength(size_t length) { putU16(buffer + 2, static_cast<uint16_t>(length)); }

// Appends one attribute and keeps the header's length right after each. Once one doesn't fit,
// overflowed stays set and later ones are dropped too, so a message never goes on with a gap in
// the middle.
void StunWriter::attribute(uint16_t type, const void* data, size_t size)
{
    const size_t padded = (size + 3) & ~size_t(3);
    if (overflowed || size > 0xFFFF || used + 4 + padded > sizeof buffer) {
        overflowed = true;
        return;
    }
    putU16(buffer + used, type);
    putU16(buffer + used + 2, static_cast<uint16_t>(size));
    if (size > 0) {
        std::memcpy(buffer + used + 4, data, size);
    }
    // The padding must be zeros: decodeStun refuses anything else, and under an integrity it is
    // part of what gets hashed.
    std::memset(buffer + used + 4 + size, 0, padded - size);
    used += 4 + padded;
    setLength(used - stunHeaderBytes);
}

void StunWriter::u32(uint16_t type, uint32_t value)
{
    uint8_t v[4];
    putU32(v, value);
    attribute(type, v, 4);
}

void StunWriter::xorAddress(uint16_t type, const LobbyAddress& address)
{
    uint8_t v[8] = {0, 0x01};
    putU16(v + 2, static_cast<uint16_t>(address.port ^ (stunMagicCookie >> 16)));
    putU32(v + 4, address.ip ^ stunMagicCookie);
    attribute(type, v, 8);
}

// Signs everything written so far, so it has to come after all the attributes it should cover.
void StunWriter::integrity(const uint8_t* key, size_t keySize)
{
    if (overflowed || used + 24 > sizeof buffer) {
        overflowed = true;
        return;
    }
    // The MAC covers the header too, so the length must already count the integrity before
    // hashing. With 60 bytes used it becomes 60 + 24 - 20 = 64, the same value attribute() then
    // sets again.
    setLength(used + 24 - stunHeaderBytes);
    uint8_t mac[20];
    hmacSha1(key, keySize, buffer, used, mac);
    attribute(stunMessageIntegrity, mac, 20);
}

// Looks only at the top two bits, 01 for channel data and 00 for STUN, which is how both kinds
// share one socket.
bool isChannelData(const uint8_t* bytes, size_t size) { return size >= 4 && (bytes[0] & 0xC0) == 0x40; }

// On success data points into bytes and nothing is copied. On failure channel and dataSize may
// have been written already and mean nothing.
bool decodeChannelData(const uint8_t* bytes, size_t size, uint16_t& channel, const uint8_t*& data, size_t& dataSize)
{
    if (!isChannelData(bytes, size)) {
        return false;
    }
    channel = getU16(bytes);
    // A length of 5 is taken in a datagram of 9 to 12 bytes, with or without padding; 8 is too
    // short and 13 too long.
    dataSize = getU16(bytes + 2);
    // Over UDP the padding may be there or not.
    if (channel > 0x7FFF || 4 + dataSize > size || size > 4 + ((dataSize + 3) & ~size_t(3))) {
        return false;
    }
    data = bytes + 4;
    return true;
}

// Returns the bytes written, without padding, or 0 when they don't fit; transmit() sends nothing
// for a size of 0.
size_t encodeChannelData(uint16_t channel, const uint8_t* data, size_t size, uint8_t* out, size_t capacity)
{
    if (size > 0xFFFF || 4 + size > capacity) {
        return 0;
    }
    putU16(out, channel);
    putU16(out + 2, static_cast<uint16_t>(size));
    std::memcpy(out + 4, data, size);
    return 4 + size;
}

// ---- the client ----

namespace {

// One channel number is enough, as the client binds a single peer. It is the lowest that
// isChannelData recognises.
constexpr uint16_t peerChannel = 0x4000;

// Calendar time, for comparing with the credentials' expiry; the resend and refresh timers run on
// Clock instead.
uint32_t wallSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

} // namespace

// Only closes the socket. Giving the allocation back is release()'s work and has to happen before.
TurnClient::~TurnClient()
{
    if (fd >= 0) {
        ::close(fd);
    }
}

bool TurnClient::begin(const TurnCredentials& given, std::string& error)
{
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "Can't open a socket for the relay";
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(given.server.ip);
    to.sin_port = htons(given.server.port);
    // For UDP this sends nothing. It fixes the relay as the only address the socket talks to, and
    // lets a refused port come back as ECONNREFUSED from send and recv.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        error = "Can't reach the relay at " + lobbyAddressText(given.server);
        ::close(fd);
        fd = -1;
        return false;
    }
    beginWithoutSocket(given);
    return true;
}

// Starts the login with no socket needed: transmit() drops the bytes while fd is negative, but the
// request is still built and waits for its answer. The first Allocate goes out unsigned, as the
// realm and nonce come with the relay's 401.
void TurnClient::beginWithoutSocket(const TurnCredentials& given)
{
    credentials = given;
    phase = TurnPhase::Allocating;
    sendRequest(Task::Allocate);
}

void TurnClient::transmit(const uint8_t* bytes, size_t size)
{
    if (fd >= 0 && size > 0) {
        // Lost like any datagram when the socket is full: resent.
        if (::send(fd, bytes, size, MSG_NOSIGNAL) < 0 && errno == ECONNREFUSED && phase == TurnPhase::Allocated) {
            fail("The relay stopped answering");
        }
    }
}

// The first reason is kept, as later ones tend to follow from it. Clearing inFlight stops the
// resends, and nextTask starts nothing more in this phase.
void TurnClient::fail(const std::string& why)
{
    if (phase != TurnPhase::Failed) {
        phase = TurnPhase::Failed;
        failure = why;
    }
    inFlight = Task::None;
}

// May be called before there is an allocation: the address waits in toPermit until onAnswer
// reaches Allocated and calls nextTask. Repeats are ignored, and so are new ones once four are
// held.
void TurnClient::permit(uint32_t ip)
{
    if (std::find(permitted.begin(), permitted.end(), ip) != permitted.end() ||
        std::find(toPermit.begin(), toPermit.end(), ip) != toPermit.end() || permitted.size() + toPermit.size() >= 4) {
        return;
    }
    toPermit.push_back(ip);
    nextTask();
}

// There is one channel for the client's life: a later call is ignored, even for another peer.
// nextTask sets toBind itself to renew the binding.
void TurnClient::bindChannel(const LobbyAddress& peer)
{
    if (channelBound || toBind) {
        return;
    }
    toBind = true;
    bindPeer = peer;
    nextTask();
}

void TurnClient::sendTo(const LobbyAddress& peer, const uint8_t* data, size_t size)
{
    // Nothing is queued before the allocation; the data is dropped, as UDP might drop it anyway.
    if (phase != TurnPhase::Allocated) {
        return;
    }
    if (channelBound && peer == boundPeer) {
        uint8_t out[maxStunBytes];
        transmit(out, encodeChannelData(peerChannel, data, size, out, sizeof out));
        return;
    }
    // A Send indication until the channel is bound (no integrity: an
    // indication has none).
    uint8_t id[12];
    randombytes_buf(id, sizeof id);
    StunWriter w(StunMethod::Send, StunClass::Indication, id);
    w.xorAddress(stunXorPeerAddress, peer);
    w.attribute(stunData, data, size);
    transmit(w.bytes(), w.size());
}

// Builds, signs and sends a request and makes it the one in flight. The new transaction id means a
// late answer to an earlier request no longer matches and is ignored.
void TurnClient::sendRequest(Task task)
{
    randombytes_buf(transaction, sizeof transaction);
    // Release has no method of its own: it is a Refresh that asks for a lifetime of 0.
    const StunMethod method = task == Task::Allocate     ? StunMethod::Allocate
                              : task == Task::Permission ? StunMethod::CreatePermission
                              : task == Task::Bind       ? StunMethod::ChannelBind
                                                         : StunMethod::Refresh;
    StunWriter w(method, StunClass::Request, transaction);
    switch (task) {
    case Task::Allocate: {
        // 17 is UDP's protocol number; the three bytes after it are reserved and zero.
        const uint8_t udp[4] = {17, 0, 0, 0};
        w.attribute(stunRequestedTransport, udp, 4);
        break;
    }
    case Task::Permission:
        // One request carries all the waiting addresses. The port is 0 because a permission is for
        // an IP address, whatever port it sends from.
        for (const uint32_t ip : toPermit) {
            w.xorAddress(stunXorPeerAddress, LobbyAddress{ip, 0});
        }
        break;
    case Task::Bind:
        w.u32(stunChannelNumber, uint32_t(peerChannel) << 16);
        w.xorAddress(stunXorPeerAddress, bindPeer);
        break;
    case Task::Refresh:
        w.u32(stunLifetime, lifetimeS);
        break;
    case Task::Release:
        w.u32(stunLifetime, 0);
        break;
    case Task::None:
        return;
    }
    if (keyed) {
        // The integrity goes last so that its MAC covers the username, realm and nonce as well.
        w.text(stunUsername, credentials.username);
        w.text(stunRealm, realm);
        w.text(stunNonce, nonce);
        w.integrity(key, sizeof key);
    }
    // Kept byte for byte, so that a resend has the same transaction id and an answer to any of the
    // copies will do.
    requestSize = w.size();
    std::memcpy(request, w.bytes(), requestSize);
    inFlight = task;
    sent = 1;
    resendMs = times.firstResendMs;
    lastSentAt = Clock::now();
    transmit(request, requestSize);
}

// sends counts the first transmission too, and the failure comes only after the last copy has had
// its wait. Waits double up to a limit: from 500 ms with a limit of 1600 they would be 500, 1000,
// 1600, 1600.
void TurnClient::resend()
{
    const double waited = std::chrono::duration<double, std::milli>(Clock::now() - lastSentAt).count();
    if (inFlight == Task::None || waited < resendMs) {
        return;
    }
    if (sent >= times.sends) {
        fail(phase == TurnPhase::Allocating ? "The relay at " + lobbyAddressText(credentials.server) + " doesn't answer"
                                            : "The relay stopped answering");
        return;
    }
    sent++;
    resendMs = std::min(resendMs * 2, times.maxResendMs);
    lastSentAt = Clock::now();
    transmit(request, requestSize);
}

// Starts at most one request, the most urgent first: permissions, the channel, then the renewals.
// What isn't chosen stays due, and onAnswer calls here again when the answer is in.
void TurnClient::nextTask()
{
    if (phase != TurnPhase::Allocated || inFlight != Task::None) {
        return;
    }
    const auto now = Clock::now();
    auto secondsSince = [now](Clock::time_point then) {
        return std::chrono::duration<double>(now - then).count();
    };
    if (!toPermit.empty()) {
        sendRequest(Task::Permission);
    } else if (toBind) {
        sendRequest(Task::Bind);
    } else if (secondsSince(allocatedAt) > std::max<double>(lifetimeS / 2.0, lifetimeS - 60.0)) {
        // Due a minute before the end, or at half time for short lifetimes: 600 s is renewed after
        // max(300, 540) = 540 s, 100 s after max(50, 40) = 50 s.
        sendRequest(Task::Refresh);
    } else if (channelBound && secondsSince(boundAt) > times.bindingEveryS) {
        // Binding again refreshes the channel and the peer's permission.
        toBind = true;
        bindPeer = boundPeer;
        sendRequest(Task::Bind);
    } else if (!permitted.empty() && secondsSince(permittedAt) > times.permissionEveryS) {
        // Asked again, and let in meanwhile as before.
        toPermit = permitted;
        sendRequest(Task::Permission);
    }
}

// Has to be called regularly, as the client has no timer of its own. Resending comes first, so a
// request that has run out of tries fails the client before anything new starts.
void TurnClient::step()
{
    if (phase == TurnPhase::Failed || phase == TurnPhase::Idle) {
        return;
    }
    resend();
    nextTask();
}

void TurnClient::release()
{
    // Also while the logged-in Allocate may still be on its way: the relay
    // may have made the allocation whose answer this side never reads.
    if ((phase == TurnPhase::Allocated || (phase == TurnPhase::Allocating && keyed)) && fd >= 0) {
        // Sent once and not waited for: inFlight is cleared so nothing resends it, and in the Idle
        // phase onDatagram ignores the answer.
        sendRequest(Task::Release);
        inFlight = Task::None;
    }
    phase = TurnPhase::Idle;
}

std::string TurnClient::refusalText(const StunMessage& m) const
{
    switch (m.errorCode) {
    case 401:
        // An expiry of 0 counts as unknown, and the plain refusal is given.
        if (credentials.expiry != 0 && credentials.expiry <= wallSeconds()) {
            return "The relay refused the match's credentials: they have expired (host again for new ones)";
        }
        return "The relay refused the match's credentials";
    case 486:
        return "The relay is already carrying another match with these credentials";
    case 508:
        return "The relay has no room for another match";
    default:
        break;
    }
    // Reads like "The relay refused (403 Forbidden)", or just "(403)" when the relay gave no
    // reason.
    return "The relay refused (" + std::to_string(m.errorCode) + (m.reason.empty() ? "" : " " + m.reason) + ")";
}

// Returns how many bytes for the game were put in forwarded, with their sender in from. 0 means
// there is nothing to pass on: an answer handled here, a dropped datagram or an empty payload.
size_t TurnClient::onDatagram(const uint8_t* bytes, size_t size, LobbyAddress& from, uint8_t* forwarded,
                              size_t capacity)
{
    if (phase == TurnPhase::Failed || phase == TurnPhase::Idle) {
        return 0;
    }
    uint16_t channel = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    if (isChannelData(bytes, size)) {
        if (!channelBound || !decodeChannelData(bytes, size, channel, data, dataSize) || channel != peerChannel ||
            dataSize > capacity) {
            return 0;
        }
        // A channel frame names no sender; the channel itself stands for the peer it was bound to.
        from = boundPeer;
        std::memcpy(forwarded, data, dataSize);
        return dataSize;
    }
    StunMessage m;
    if (!decodeStun(bytes, size, m)) {
        return 0;
    }
    if (m.messageClass == StunClass::Indication) {
        // Data from a peer: only one this side let in.
        if (m.method != StunMethod::Data || !m.hasPeer || m.data == nullptr || m.dataSize > capacity ||
            std::find(permitted.begin(), permitted.end(), m.peer.ip) == permitted.end()) {
            return 0;
        }
        // Permission went by IP alone, so this is where the peer's port is learned.
        from = m.peer;
        std::memcpy(forwarded, m.data, m.dataSize);
        return m.dataSize;
    }
    // Requests are not for a client to answer and are passed over.
    if (m.messageClass == StunClass::Success || m.messageClass == StunClass::Error) {
        onAnswer(bytes, size, m);
    }
    return 0;
}

void TurnClient::onAnswer(const uint8_t* bytes, size_t size, const StunMessage& m)
{
    // Only the answer of the request in flight, and, once logged in, only
    // with its integrity holding (an error answer may lack one: 401, 438).
    if (inFlight == Task::None || std::memcmp(m.transaction, transaction, 12) != 0) {
        return;
    }
    // Always false before login, so a success is only believed once there is a key to check it
    // with. An answer dropped here leaves the request in flight, to be resent or to time out.
    const bool holds = keyed && stunIntegrityHolds(bytes, size, m, key, sizeof key);
    if (m.integrityAt != 0 && !holds) {
        return;
    }
    if (m.messageClass == StunClass::Success && !holds) {
        return;
    }
    // Cleared before the task is handled, as sendRequest and nextTask below may put a new request
    // in flight.
    const Task task = inFlight;
    inFlight = Task::None;
    if (m.messageClass == StunClass::Error) {
        // Taken only once: after login keyed is set, so another 401 means the credentials
        // themselves were refused and ends in fail().
        if (m.errorCode == 401 && !keyed && task == Task::Allocate && !m.realm.empty() && !m.nonce.empty()) {
            // The challenge: log in with the realm and nonce it names.
            realm = m.realm;
            nonce = m.nonce;
            const std::string words = credentials.username + ":" + realm + ":" + credentials.password;
            // TURN's long-term key is the MD5 of "username:realm:password", so it can't be made
            // before the relay has named its realm.
            md5(reinterpret_cast<const uint8_t*>(words.data()), words.size(), key);
            keyed = true;
            sendRequest(task);
            return;
        }
        // The count goes up only when the code and nonce fit: three stale answers in a row are
        // retried and a fourth fails. Any success sets it back to 0.
        if (m.errorCode == 438 && !m.nonce.empty() && staleAnswers++ < 3) {
            // A stale nonce: the same request with the new one.
            nonce = m.nonce;
            if (!m.realm.empty()) {
                realm = m.realm;
            }
            sendRequest(task);
            return;
        }
        if (task == Task::Release) {
            return;
        }
        fail(refusalText(m));
        return;
    }
    staleAnswers = 0;
    const auto now = Clock::now();
    switch (task) {
    case Task::Allocate:
        if (!m.hasRelayed) {
            fail("The relay gave no address");
            return;
        }
        relayed = m.relayed;
        mapped = m.mapped;
        // 600 s is TURN's default lifetime, used when the relay names none or one under a minute.
        lifetimeS = m.hasLifetime && m.lifetime >= 60 ? m.lifetime : 600;
        allocatedAt = now;
        phase = TurnPhase::Allocated;
        break;
    case Task::Permission:
        // A renewal asks for addresses that are already permitted, so each is looked up first to
        // keep the list from filling with repeats.
        for (const uint32_t ip : toPermit) {
            if (std::find(permitted.begin(), permitted.end(), ip) == permitted.end()) {
                permitted.push_back(ip);
            }
        }
        toPermit.clear();
        permittedAt = now;
        permissionsGiven++;
        break;
    case Task::Bind:
        toBind = false;
        channelBound = true;
        boundPeer = bindPeer;
        boundAt = now;
        channelsBound++;
        // Binding a channel also gives its peer's address permission at the relay, so Data
        // indications from it must be let through here too.
        if (std::find(permitted.begin(), permitted.end(), boundPeer.ip) == permitted.end()) {
            permitted.push_back(boundPeer.ip);
        }
        break;
    case Task::Refresh:
        lifetimeS = m.hasLifetime && m.lifetime >= 60 ? m.lifetime : lifetimeS;
        allocatedAt = now;
        break;
    default:
        break;
    }
    // Carries on at once with whatever waited for this answer, such as the permission asked for
    // before the allocation.
    nextTask();
}

// ---- the shim ----

RelayShim::~RelayShim()
{
    // The order matters: the thread uses the client and both sockets, so it must have ended before
    // the release and the close. After the join the lock isn't needed. A shim whose begin() failed
    // has no thread to join.
    stopping.store(true);
    if (thread.joinable()) {
        thread.join();
    }
    client.release();
    if (shimFd >= 0) {
        ::close(shimFd);
    }
}

bool RelayShim::begin(const TurnCredentials& credentials, uint16_t port, uint32_t peerIp, std::string& error,
                      const TurnTimes& times)
{
    shimFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // The port was left 0, so the system picks a free one, and getsockname tells which it was.
    if (shimFd < 0 || ::bind(shimFd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(shimFd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        error = "Can't open a loopback socket for the relay";
        return false;
    }
    shimPort = ntohs(at.sin_port);
    gamePort = port;
    // Must be set before client.begin(), which already sends the first request with these resend
    // times.
    client.times = times;
    if (!client.begin(credentials, error)) {
        return false;
    }
    // Queued before the thread starts, so without the lock; it goes out once the allocation is
    // there.
    client.permit(peerIp);
    thread = std::thread([this] { pump(); });
    return true;
}

// This and the getters below return copies under the lock, as pump() changes the client from its
// own thread.
TurnPhase RelayShim::phase() const
{
    std::lock_guard<std::mutex> hold(lock);
    return client.phase;
}

std::string RelayShim::failure() const
{
    std::lock_guard<std::mutex> hold(lock);
    return client.failure;
}

bool RelayShim::onChannel() const
{
    std::lock_guard<std::mutex> hold(lock);
    return client.channelBound;
}

int RelayShim::permissionsGiven() const
{
    std::lock_guard<std::mutex> hold(lock);
    return client.permissionsGiven;
}

int RelayShim::channelsBound() const
{
    std::lock_guard<std::mutex> hold(lock);
    return client.channelsBound;
}

LobbyAddress RelayShim::relayedAddress() const
{
    std::lock_guard<std::mutex> hold(lock);
    return client.relayed;
}

// The thread's loop, and after begin() the only place that drives the client until the destructor.
// Each round waits, moves datagrams both ways, then lets the client do its timed work.
void RelayShim::pump()
{
    sockaddr_in game{};
    game.sin_family = AF_INET;
    game.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    game.sin_port = htons(gamePort);
    uint8_t bytes[maxStunBytes + 4];
    uint8_t forwarded[maxStunBytes];
    while (!stopping.load()) {
        // The wait is outside the lock so the getters aren't held up by it. Its 20 ms bound how
        // late a stop or a due resend is noticed when no traffic comes.
        pollfd p[2] = {{client.socket(), POLLIN, 0}, {shimFd, POLLIN, 0}};
        ::poll(p, 2, 20);
        std::lock_guard<std::mutex> hold(lock);
        // From the relay: answers, and the peer's data for the game.
        for (int i = 0; i < 64 && (p[0].revents & (POLLIN | POLLERR)) != 0; i++) {
            // At most 64 a round, so a busy relay can't keep the game's side or step() waiting.
            // POLLERR is let in because this read is what collects the socket's pending error.
            const ssize_t n = ::recv(client.socket(), bytes, sizeof bytes, 0);
            // Usually the socket is just empty. A refusal counts only once allocated; before that
            // the client's resends decide when to give up.
            if (n < 0) {
                if (errno == ECONNREFUSED && client.phase == TurnPhase::Allocated) {
                    client.phase = TurnPhase::Failed;
                    client.failure = "The relay stopped answering";
                }
                break;
            }
            LobbyAddress from;
            const size_t got = client.onDatagram(bytes, static_cast<size_t>(n), from, forwarded, sizeof forwarded);
            if (got == 0) {
                continue;
            }
            if (!peerKnown) {
                // The first sender the relay lets in is the peer.
                peerKnown = true;
                peer = from;
                client.bindChannel(peer);
            }
            // The peer is an address with its port, so the same IP sending from another port isn't
            // passed to the game.
            if (from == peer) {
                ::sendto(shimFd, forwarded, got, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&game), sizeof game);
                receivedFromPeer++;
            }
        }
        // From the game: to the peer through the relay.
        for (int i = 0; i < 64 && (p[1].revents & POLLIN) != 0; i++) {
            sockaddr_in sender{};
            socklen_t senderLength = sizeof sender;
            // The 64 bytes held back leave room for a Send indication around the data: 20 of
            // header, 12 for the peer's address, 4 for the data attribute's header and up to 3 of
            // padding.
            const ssize_t n = ::recvfrom(shimFd, bytes, maxStunBytes - 64, 0, reinterpret_cast<sockaddr*>(&sender),
                                         &senderLength);
            if (n < 0) {
                break;
            }
            // Both sides are in network byte order, so they compare without conversion.
            if (sender.sin_addr.s_addr != game.sin_addr.s_addr || sender.sin_port != game.sin_port || !peerKnown) {
                continue; // only the game's socket, and only once there is someone to send to
            }
            client.sendTo(peer, bytes, static_cast<size_t>(n));
            sentToPeer++;
        }
        client.step();
        // The relayed port is set only by a successful Allocate, so lost means that a working
        // relay went away, not that one was never reached. It is not cleared again here.
        if (client.phase == TurnPhase::Failed && client.relayed.port != 0) {
            lost.store(true);
        }
    }
}
