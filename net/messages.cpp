// The network messages: writing them and reading them back with every
// length and value checked.
#include <algorithm>
#include <cstring>

#include "core/little_endian.h"
#include "replay/match_files.h"
#include "net/net.h"
#include "platform/files.h"

namespace {

using Out = LittleEndianWriter<ArraySink>;

// A version text: its length in a byte, then at most maxVersionText
// characters.
void writeText(Out& w, const char* s)
{
    // A longer text is cut, not refused: 40 characters go out as the length 32 and the first 32,
    // so readText's limit holds for whatever is written here.
    const size_t n = std::min(std::strlen(s), maxVersionText);
    w.u8(static_cast<uint8_t>(n));
    w.bytes(s, n);
}

// A version text back: at most maxVersionText printable characters.
bool readText(ByteReader& r, char (&out)[maxVersionText + 1])
{
    const size_t n = r.u8();
    // take only checks that n bytes are left; the position moves further down, once every
    // character has passed. Failure is kept in r.ok, so a caller may ignore the return value and
    // test r.ok at the end.
    if (!r.ok || n > maxVersionText || !r.take(n)) {
        r.ok = false;
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        const uint8_t c = r.data[r.at + i];
        // A zero byte is refused too, so the string in out is as long as its length byte said.
        if (c < 0x20 || c > 0x7E) {
            r.ok = false;
            return false;
        }
        out[i] = static_cast<char>(c);
    }
    out[n] = 0;
    r.at += n;
    return true;
}

void writeStart(Out& w, const MatchStart& s)
{
    uint8_t bytes[matchStartBytes];
    writeMatchStart(s, bytes);
    w.bytes(bytes, sizeof bytes);
}

// The result counts only while r.ok holds: on a failed read it is a default or partly filled
// MatchStart.
MatchStart readStart(ByteReader& r)
{
    MatchStart s;
    uint8_t bytes[matchStartBytes];
    if (!r.copy(bytes, matchStartBytes)) {
        return s;
    }
    if (!readMatchStart(bytes, s)) {
        r.ok = false;
    }
    return s;
}

// Start values a network match can begin from: those of any real match,
// for two players, with a calibration. A hostile host must not be able to
// hand the Game a state it was never built for.
bool plausibleStart(const MatchStart& s)
{
    std::string reason;
    return s.mode == 2 && s.calibrated && s.speedFactor > 0 && plausibleMatchStart(s, reason);
}

} // namespace

size_t encodeNetMessage(const NetMessage& m, uint8_t* out, size_t capacity)
{
    ArraySink sink{out, capacity};
    Out w{sink};
    w.u8(static_cast<uint8_t>(m.kind));
    switch (m.kind) {
    case NetMessageKind::Hello:
        w.bytes(netMagic, 4);
        w.u16(m.protocolVersion);
        writeText(w, m.gameVersion);
        w.u64(m.servesHash);
        break;
    case NetMessageKind::Refuse:
        w.u8(static_cast<uint8_t>(m.refusal));
        writeText(w, m.gameVersion);
        break;
    case NetMessageKind::Ping:
    case NetMessageKind::Pong:
        w.u32(m.sequence);
        break;
    case NetMessageKind::Start:
        writeStart(w, m.start);
        w.u8(m.inputDelay);
        break;
    case NetMessageKind::Inputs: {
        const int count = std::min<int>(m.count, maxRecordsPerMessage);
        w.u32(m.firstFrame);
        w.u32(m.ack);
        w.u8(static_cast<uint8_t>((m.hasCheck ? 1 : 0) | (m.hasCheck && m.final ? 2 : 0)));
        w.u8(static_cast<uint8_t>(count));
        w.u8(static_cast<uint8_t>(m.lead));
        w.bytes(m.keys, static_cast<size_t>(count));
        if (m.hasCheck) {
            w.u32(m.checkFrame);
            w.u64(m.checkHash);
        }
        break;
    }
    case NetMessageKind::Bye:
        w.u8(m.outOfStep ? 1 : 0);
        break;
    }
    return sink.fits() ? sink.used : 0;
}

bool decodeNetMessage(const uint8_t* data, size_t size, NetMessage& m)
{
    m = NetMessage{};
    if (data == nullptr || size == 0 || size > maxNetMessageBytes) {
        return false;
    }
    ByteReader r{data, size};
    const uint8_t kind = r.u8();
    switch (kind) {
    case uint8_t(NetMessageKind::Hello):
        m.kind = NetMessageKind::Hello;
        if (!r.take(4) || std::memcmp(data + r.at, netMagic, 4) != 0) {
            return false; // not one of ours
        }
        r.at += 4;
        m.protocolVersion = r.u16();
        readText(r, m.gameVersion);
        m.servesHash = r.u64();
        break;
    case uint8_t(NetMessageKind::Refuse): {
        m.kind = NetMessageKind::Refuse;
        const uint8_t reason = r.u8();
        if (reason < uint8_t(Refusal::Version) || reason > uint8_t(Refusal::Busy)) {
            return false;
        }
        m.refusal = static_cast<Refusal>(reason);
        readText(r, m.gameVersion);
        break;
    }
    case uint8_t(NetMessageKind::Ping):
    case uint8_t(NetMessageKind::Pong):
        m.kind = static_cast<NetMessageKind>(kind);
        m.sequence = r.u32();
        break;
    case uint8_t(NetMessageKind::Start):
        m.kind = NetMessageKind::Start;
        m.start = readStart(r);
        m.inputDelay = r.u8();
        if (r.ok && (!plausibleStart(m.start) || m.inputDelay > maxInputDelay)) {
            return false;
        }
        break;
    case uint8_t(NetMessageKind::Inputs): {
        m.kind = NetMessageKind::Inputs;
        m.firstFrame = r.u32();
        m.ack = r.u32();
        const uint8_t flags = r.u8();
        m.count = r.u8();
        m.lead = static_cast<int8_t>(r.u8());
        // flags: 1 a state hash follows, 2 it is the final one (only with 1)
        if (!r.ok || flags > 3 || flags == 2 || m.count > maxRecordsPerMessage) {
            return false;
        }
        // Frame numbers stay far from wrapping: a match has a few ten
        // thousand frames.
        if (m.firstFrame > 0x7FFFFFFFu || m.ack > 0x7FFFFFFFu) {
            return false;
        }
        for (int i = 0; i < m.count; i++) {
            m.keys[i] = r.u8();
            if ((m.keys[i] & ~allSideKeys) != 0) {
                return false;
            }
        }
        m.hasCheck = (flags & 1) != 0;
        m.final = (flags & 2) != 0;
        if (m.hasCheck) {
            m.checkFrame = r.u32();
            m.checkHash = r.u64();
            if (m.checkFrame > 0x7FFFFFFFu) {
                return false;
            }
        }
        break;
    }
    case uint8_t(NetMessageKind::Bye): {
        m.kind = NetMessageKind::Bye;
        const uint8_t reason = r.u8();
        if (reason > 1) {
            return false;
        }
        m.outOfStep = reason == 1;
        break;
    }
    default:
        return false;
    }
    return r.ok && r.at == r.size; // all of it read, nothing left over
}

uint64_t servesFileHash()
{
    // Read at the speed the rows were recorded at (no resampling).
    FILE* file = openGameFile("serves.bri", "r");
    // A fixed speed, not this computer's calibration, keeps the hash equal on two computers with
    // the same file.
    const std::vector<ServeRecording> serves = readServes(file, 0.5);
    if (file != nullptr) {
        std::fclose(file);
    }
    return serveRecordingsHash(serves);
}
