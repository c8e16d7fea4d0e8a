// The lobby's messages: writing them and reading them back with every
// length and value checked.
#include "lobby/protocol.h"

#include <cstdio>
#include <cstring>

#include "core/little_endian.h"

namespace {

using Out = LittleEndianWriter<ArraySink>;

// Turns lobby messages into datagrams and back. The encoder and the decoder each switch on the
// kind and must go through its fields in the same order, using the paired helpers for addresses
// and texts. Reading failures are gathered in the reader's ok flag, which the decoder tests once
// after its switch, while values out of range end it at once. Requests are padded to a fixed
// length and answers are not, and the decoder holds each to its own rule.
void writeAddress(Out& w, const LobbyAddress& a)
{
    w.u32(a.ip);
    w.u16(a.port);
}

// Separate statements fix the order, ip before port, to match writeAddress; as arguments of one
// call the two reads could run in either order.
LobbyAddress readAddress(ByteReader& r)
{
    LobbyAddress a;
    a.ip = r.u32();
    a.port = r.u16();
    return a;
}

void writeAddresses(Out& w, uint8_t count, const LobbyAddress* list)
{
    w.u8(count);
    for (int i = 0; i < count && i < maxLobbyLocalAddresses; i++) {
        writeAddress(w, list[i]);
    }
}

bool readAddresses(ByteReader& r, uint8_t& count, LobbyAddress* list)
{
    count = r.u8();
    // Checked before the loop, since list has room for only maxLobbyLocalAddresses. Setting ok
    // matters because decodeLobbyMessage ignores the returned value.
    if (count > maxLobbyLocalAddresses) {
        r.ok = false;
        return false;
    }
    for (int i = 0; i < count; i++) {
        list[i] = readAddress(r);
    }
    return r.ok;
}

void writeText(Out& w, const char* text)
{
    // The limit of 48 keeps the length within its one byte and stops the scan if the text has no
    // terminator.
    const size_t n = strnlen(text, maxLobbyText);
    w.u8(static_cast<uint8_t>(n));
    w.bytes(text, n);
}

bool readText(ByteReader& r, char (&out)[maxLobbyText + 1])
{
    const size_t n = r.u8();
    // The length must fit both out, which has one byte more for the terminator, and what is left
    // of the datagram, before a character is read.
    if (!r.ok || n > maxLobbyText || !r.take(n)) {
        r.ok = false;
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        const uint8_t c = r.data[r.at + i];
        // A space (0x20) is refused too, along with control characters and everything above ASCII.
        if (c < 0x21 || c > 0x7E) {
            r.ok = false;
            return false;
        }
        out[i] = static_cast<char>(c);
    }
    out[n] = 0;
    r.at += n;
    return true;
}

// A u16 can hold up to 65535, but three characters of 32 values make only 32768 codes, so the
// upper half is refused.
bool validCode(uint16_t code) { return code < lobbyCodeCount; }

} // namespace

std::string lobbyAddressText(const LobbyAddress& a)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a.ip >> 24, (a.ip >> 16) & 0xFF, (a.ip >> 8) & 0xFF,
                  a.ip & 0xFF, a.port);
    return text;
}

// Lists the kinds one by one because Relay (8) comes after the answers 5 to 7, so no single range
// covers the requests. A new request kind must be added here to be padded and checked as one.
bool isLobbyRequest(LobbyKind kind)
{
    return kind == LobbyKind::Register || kind == LobbyKind::Check || kind == LobbyKind::Join ||
           kind == LobbyKind::Cancel || kind == LobbyKind::Relay;
}

bool isLobbyDatagram(const uint8_t* data, size_t size)
{
    // Six bytes are the magic, the version and the kind, so decodeLobbyMessage may read data[4]
    // and data[5] after this.
    return size >= 6 && std::memcmp(data, lobbyMagic, 4) == 0;
}

size_t encodeLobbyMessage(const LobbyMessage& m, uint8_t* out, size_t capacity)
{
    ArraySink sink{out, capacity};
    Out w{sink};
    w.bytes(lobbyMagic, 4);
    w.u8(lobbyProtocolVersion);
    w.u8(static_cast<uint8_t>(m.kind));
    w.u64(m.nonce);
    switch (m.kind) {
    case LobbyKind::Register:
        writeAddresses(w, m.localCount, m.local);
        break;
    case LobbyKind::Check:
    case LobbyKind::Cancel:
        w.u16(m.code);
        break;
    case LobbyKind::Join:
        w.u16(m.code);
        writeAddresses(w, m.localCount, m.local);
        break;
    case LobbyKind::Registered:
        w.u16(m.code);
        w.u16(m.seconds);
        break;
    case LobbyKind::Paired:
        w.u16(m.code);
        w.u8(static_cast<uint8_t>(m.role));
        w.u64(m.peerNonce);
        writeAddress(w, m.peerPublic);
        writeAddresses(w, m.localCount, m.local);
        w.u8(m.hasRelay ? 1 : 0);
        if (m.hasRelay) {
            writeAddress(w, m.relay.address);
            w.u32(m.relay.expiry);
            writeText(w, m.relay.username);
            writeText(w, m.relay.password);
        }
        break;
    case LobbyKind::Refused:
        w.u16(m.code);
        w.u8(static_cast<uint8_t>(m.refusal));
        break;
    case LobbyKind::Relay:
    case LobbyKind::RelayAt:
        w.u16(m.code);
        w.u8(static_cast<uint8_t>(m.relayStatus));
        writeAddress(w, m.relayed);
        break;
    }
    if (isLobbyRequest(m.kind)) {
        // The longest request, a Join with four addresses, has 14 + 2 + 1 + 24 = 41 bytes of
        // fields, so 87 zeros follow it.
        while (sink.used < lobbyRequestBytes) {
            w.u8(0);
        }
    }
    return sink.fits() ? sink.used : 0;
}

bool decodeLobbyMessage(const uint8_t* data, size_t size, LobbyMessage& m)
{
    // Clears what an earlier message left. When false is returned m may be partly filled and must
    // not be used.
    m = LobbyMessage{};
    if (size > maxLobbyMessageBytes || !isLobbyDatagram(data, size) || data[4] != lobbyProtocolVersion) {
        return false;
    }
    ByteReader r{data, size, 6};
    const uint8_t kind = data[5];
    // The kinds run from 1 to 9 without a gap, so two comparisons are enough; a kind added at the
    // end must move the upper bound.
    if (kind < uint8_t(LobbyKind::Register) || kind > uint8_t(LobbyKind::RelayAt)) {
        return false;
    }
    m.kind = static_cast<LobbyKind>(kind);
    m.nonce = r.u64();
    switch (m.kind) {
    case LobbyKind::Register:
        readAddresses(r, m.localCount, m.local);
        break;
    case LobbyKind::Check:
    case LobbyKind::Cancel:
        m.code = r.u16();
        break;
    case LobbyKind::Join:
        m.code = r.u16();
        readAddresses(r, m.localCount, m.local);
        break;
    case LobbyKind::Registered:
        m.code = r.u16();
        m.seconds = r.u16();
        break;
    case LobbyKind::Paired: {
        m.code = r.u16();
        const uint8_t role = r.u8();
        if (role != uint8_t(LobbyRole::Host) && role != uint8_t(LobbyRole::Joiner)) {
            return false;
        }
        m.role = static_cast<LobbyRole>(role);
        m.peerNonce = r.u64();
        m.peerPublic = readAddress(r);
        readAddresses(r, m.localCount, m.local);
        m.hasRelay = r.flag();
        if (m.hasRelay) {
            m.relay.address = readAddress(r);
            m.relay.expiry = r.u32();
            readText(r, m.relay.username);
            readText(r, m.relay.password);
        }
        break;
    }
    case LobbyKind::Refused: {
        m.code = r.u16();
        const uint8_t reason = r.u8();
        if (reason < uint8_t(LobbyRefusal::NoSuchCode) || reason > uint8_t(LobbyRefusal::Slow)) {
            return false;
        }
        m.refusal = static_cast<LobbyRefusal>(reason);
        break;
    }
    case LobbyKind::Relay:
    case LobbyKind::RelayAt: {
        m.code = r.u16();
        const uint8_t status = r.u8();
        // Unknown is 0, the lowest a byte can be, so only the upper bound needs a test.
        if (status > uint8_t(LobbyRelayStatus::Failed)) {
            return false;
        }
        m.relayStatus = static_cast<LobbyRelayStatus>(status);
        m.relayed = readAddress(r);
        // An address only with Relayed, and then a whole one.
        if ((m.relayStatus == LobbyRelayStatus::Relayed) != (m.relayed.ip != 0 && m.relayed.port != 0) ||
            (m.relayStatus != LobbyRelayStatus::Relayed && m.relayed != LobbyAddress{})) {
            // Relayed with port 0 fails the first comparison. Unknown with ip 0 and port 5 passes
            // it, as that address is not whole, and is caught by the second.
            return false;
        }
        break;
    }
    }
    if (!r.ok || (m.kind != LobbyKind::Register && !validCode(m.code))) {
        return false;
    }
    if (isLobbyRequest(m.kind)) {
        // A request is padded with zeros to its fixed length, and that is all.
        if (size != lobbyRequestBytes) {
            return false;
        }
        // r.at is where the fields ended: 16 for a Check, which leaves 112 bytes to be zero.
        for (size_t i = r.at; i < size; i++) {
            if (data[i] != 0) {
                return false;
            }
        }
        return true;
    }
    // An answer must end with its last field: a Registered is 18 bytes, and one more makes it
    // malformed.
    return r.at == size;
}

std::string lobbyPartText(uint16_t code)
{
    std::string text(lobbyPartLength, ' ');
    for (int i = lobbyPartLength - 1; i >= 0; i--) {
        // Base 32, last character first: 18117 gives 5, 22 and 17 from the right, so "KQ7". Code 0
        // is "222" and 32767 is "ZZZ".
        text[static_cast<size_t>(i)] = codeAlphabet[code % 32];
        code = static_cast<uint16_t>(code / 32);
    }
    return text;
}

int codeCharacterValue(char c)
{
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    // strchr also finds the terminator, so a zero character would otherwise give 32 instead of -1.
    // 'k' gives 17 like 'K', and '0' gives -1.
    const char* at = c != 0 ? std::strchr(codeAlphabet, c) : nullptr;
    return at != nullptr ? static_cast<int>(at - codeAlphabet) : -1;
}
