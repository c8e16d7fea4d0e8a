// The input stream, the state hash and the replay files.
#include "replay/replay.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/little_endian.h"

namespace {

constexpr char replayMagic[4] = {'K', 'V', 'R', 'P'};
constexpr uint32_t unsetTime = 0xFFFFFFFFu;
// About one second of frames at 60 a second between flushes and checkpoints.
constexpr int framesPerFlush = 60;
// The longest game version text a file may carry.
constexpr size_t maxVersionChars = 32;

struct VectorSink {
    std::vector<uint8_t> bytes;
    void put(uint8_t b) { bytes.push_back(b); }
};

// One item of the stream, built in place: nothing is allocated per frame.
struct ItemSink {
    // put does not check the bound, so an item must fit. The longest is a checkpoint or end: 1 tag
    // + 4 frame count + 8 hash = 13 bytes; a frame takes at most 1 + 2 + 5 = 8.
    uint8_t bytes[16];
    size_t used = 0;
    void put(uint8_t b) { bytes[used++] = b; }
};

using Writer = LittleEndianWriter<VectorSink>;

// Writes 29 bytes: five floats, two 32-bit counters and a flag. readPlayer takes the fields in the
// same order, so the two must change together, and matchStartBytes with them by twice the
// difference, as there are two players.
template <class Out>
void writePlayer(Out& w, const Player& p)
{
    for (float v : {p.x, p.y, p.z, p.vx, p.vy}) {
        w.f32(v);
    }
    w.u32(static_cast<uint32_t>(p.score));
    w.u32(static_cast<uint32_t>(p.touches));
    w.u8(p.onGround ? 1 : 0);
}

Player readPlayer(ByteReader& r)
{
    Player p;
    for (float* v : {&p.x, &p.y, &p.z, &p.vx, &p.vy}) {
        *v = r.f32();
    }
    p.score = static_cast<int32_t>(r.u32());
    p.touches = static_cast<int32_t>(r.u32());
    p.onGround = r.flag();
    return p;
}

bool inCourtRange(double v) { return v > -1e9 && v < 1e9; } // also false for NaN

} // namespace

// ---------------------------------------------------------------- frames

// ---------------------------------------------------------------- start values

void writeMatchStart(const MatchStart& s, uint8_t (&bytes)[matchStartBytes])
{
    // The order of the calls below is the format itself, mirrored by readMatchStart. It adds up to
    // 4 + 4 for mode and seed, 2 × 29 for the players, 73 for the ball and 54 for the rest: 193
    // bytes. Adding or moving a field changes the meaning of bytes already stored in replays.
    ArraySink all{bytes, matchStartBytes};
    LittleEndianWriter<ArraySink> w{all};
    w.u32(static_cast<uint32_t>(s.mode));
    w.u32(s.seed);
    writePlayer(w, s.players[0]);
    writePlayer(w, s.players[1]);
    const Ball& b = s.ball;
    for (double v : {b.x, b.y, b.z, b.vx, b.vy, b.vz, b.wx, b.wy, b.wz}) {
        w.f64(v);
    }
    w.u8(b.resting ? 1 : 0);
    w.f64(s.timeFactor);
    w.f64(s.speedFactor);
    w.u32(static_cast<uint32_t>(s.displayFrames));
    w.u8(s.calibrated ? 1 : 0);
    w.u8(s.slowMotion ? 1 : 0);
    w.u32(static_cast<uint32_t>(s.hitCooldown));
    w.f64(s.predictedLandingX);
    w.u32(s.measureStart);
    w.u32(s.measureEnd);
    w.u64(s.servesHash);
    w.u32(s.clockAtStart);
    assert(all.used == matchStartBytes);
}

// The array has its full size, so a false result comes from a flag byte, not from missing bytes; s
// has been written to even then. s.level is left as it was, which gives Normal for a version 1
// replay because parseReplay starts from a fresh Replay.
bool readMatchStart(const uint8_t (&bytes)[matchStartBytes], MatchStart& s)
{
    ByteReader r{bytes, matchStartBytes};
    s.mode = static_cast<int32_t>(r.u32());
    s.seed = r.u32();
    s.players[0] = readPlayer(r);
    s.players[1] = readPlayer(r);
    Ball& b = s.ball;
    for (double* v : {&b.x, &b.y, &b.z, &b.vx, &b.vy, &b.vz, &b.wx, &b.wy, &b.wz}) {
        *v = r.f64();
    }
    b.resting = r.flag();
    s.timeFactor = r.f64();
    s.speedFactor = r.f64();
    s.displayFrames = static_cast<int32_t>(r.u32());
    s.calibrated = r.flag();
    s.slowMotion = r.flag();
    // Signed values travel as their bit pattern: a pause of -1 is stored as 0xFFFFFFFF and the
    // cast gives -1 again.
    s.hitCooldown = static_cast<int32_t>(r.u32());
    s.predictedLandingX = r.f64();
    s.measureStart = r.u32();
    s.measureEnd = r.u32();
    s.servesHash = r.u64();
    s.clockAtStart = r.u32();
    return r.ok && r.at == matchStartBytes;
}

// What a Game may start from: values a real match can reach. A hostile
// replay or host must not be able to hand the match a state it was never
// built for (an endless point display, a mode without a player).
bool plausibleMatchStart(const MatchStart& s, std::string& reason)
{
    if (s.mode != 1 && s.mode != 2) {
        reason = "the match mode " + std::to_string(s.mode) + " is neither 1 nor 2";
        return false;
    }
    // 34 / speedFactor frames: even a frame time of a third of a millisecond
    // gives fewer than 3,500.
    if (s.displayFrames < 0 || s.displayFrames > 3500) {
        reason = "the point display length " + std::to_string(s.displayFrames) + " is out of range";
        return false;
    }
    if (s.hitCooldown < -1 || s.hitCooldown > 1000) {
        reason = "the header pause " + std::to_string(s.hitCooldown) + " is out of range";
        return false;
    }
    for (const Player& p : s.players) {
        for (double v : {double(p.x), double(p.y), double(p.z), double(p.vx), double(p.vy)}) {
            if (!inCourtRange(v)) {
                reason = "a player's start value is not a finite number in the court's range";
                return false;
            }
        }
        if (p.score < 0 || p.score > 1000 || p.touches < 0 || p.touches > 1000) {
            reason = "a player's score or touches are out of range";
            return false;
        }
    }
    const Ball& b = s.ball;
    for (double v : {b.x, b.y, b.z, b.vx, b.vy, b.vz, b.wx, b.wy, b.wz, s.timeFactor, s.predictedLandingX}) {
        if (!inCourtRange(v)) {
            reason = "a start value is not a finite number in the court's range";
            return false;
        }
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. Zero
    // passes only while uncalibrated, when the speed has yet to be measured; a calibrated 10 ms
    // frame gives 10 / 34 = 0.294118.
    if (!(s.speedFactor >= 0 && s.speedFactor <= 1000) || (s.calibrated && s.speedFactor == 0)) {
        reason = "the speed factor is out of range";
        return false;
    }
    return true;
}

MatchStart captureMatchStart(const Game& game, int mode, uint32_t seed, ComputerLevel level)
{
    MatchStart s;
    s.mode = mode;
    s.seed = seed;
    // A two-player match is stored as Normal whatever level was passed, so MatchRecorder::begin
    // writes it in format version 1 without a level byte.
    s.level = mode == 1 ? level : ComputerLevel::Normal;
    s.players[0] = game.players[0];
    s.players[1] = game.players[1];
    s.ball = game.ball;
    s.timeFactor = game.timeFactor;
    s.speedFactor = game.speedFactor;
    s.displayFrames = game.displayFrames;
    s.calibrated = game.calibrated;
    s.slowMotion = game.slowMotion;
    s.hitCooldown = game.hitCooldown;
    s.predictedLandingX = game.predictedLandingX;
    s.measureStart = game.measureStart;
    s.measureEnd = game.measureEnd;
    // Taken over the serves as resampled now, so it depends on the calibration as well as on the
    // recordings.
    s.servesHash = serveRecordingsHash(game.serves());
    // The seed is itself the clock reading at the start, so ReplayPlayer can count its clock from
    // it.
    s.clockAtStart = seed;
    return s;
}

// The calibration must be in the Game before loadServes resamples with it, and the hash is
// compared before startMatch, so a match with other serves does not begin. On false the Game's
// fields have already been replaced. clockAtStart is not used here; ReplayPlayer takes it from the
// same start values.
bool startRecordedMatch(Game& game, const MatchStart& s, std::string& reason)
{
    game.players[0] = s.players[0];
    game.players[1] = s.players[1];
    game.ball = s.ball;
    game.timeFactor = s.timeFactor;
    game.speedFactor = s.speedFactor;
    game.displayFrames = s.displayFrames;
    game.calibrated = s.calibrated;
    game.slowMotion = s.slowMotion;
    game.hitCooldown = s.hitCooldown;
    game.predictedLandingX = s.predictedLandingX;
    game.writesCalibration = false;
    game.measureStart = s.measureStart;
    game.measureEnd = s.measureEnd;
    game.loadServes(); // resampled for the recorded calibration
    if (serveRecordingsHash(game.serves()) != s.servesHash) {
        reason = "the serve recordings (serves.bri) differ from the ones the match was played with";
        return false;
    }
    game.startMatch(s.mode, s.seed, s.level);
    return true;
}

// ---------------------------------------------------------------- hashes

// ---------------------------------------------------------------- recording

MatchRecorder::~MatchRecorder()
{
    if (file != nullptr) {
        // A match left without finish (the window closed): what was played
        // stays readable, cut short.
        if (used > 0) {
            std::fwrite(buffer, 1, used, file);
        }
        std::fclose(file);
    }
}

bool MatchRecorder::begin(const std::string& filePath, const MatchStart& start)
{
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    // The counters restart with the file, because checkpoints store frameCount and parseReplay
    // counts frames from the header.
    used = 0;
    frameCount = 0;
    sinceFlush = 0;
    path = filePath;
    file = std::fopen(filePath.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "kalvoro: can't record the match in %s: %s\n", filePath.c_str(),
                     std::strerror(errno));
        return false;
    }
    VectorSink header;
    Writer w{header};
    for (char c : replayMagic) {
        w.u8(static_cast<uint8_t>(c));
    }
    // A Normal computer's match (and a two-player match) is written as it
    // always was, readable by every version of the game.
    const bool levelKept = start.level != ComputerLevel::Normal;
    w.u16(levelKept ? replayLevelFormatVersion : replayFormatVersion);
    const char* const version = KALVORO_VERSION;
    // parseReplay refuses a version text longer than maxVersionChars, so a longer one is cut here.
    const size_t versionLength = std::min(std::strlen(version), maxVersionChars);
    w.u8(static_cast<uint8_t>(versionLength));
    for (size_t i = 0; i < versionLength; i++) {
        w.u8(static_cast<uint8_t>(version[i]));
    }
    uint8_t startBytes[matchStartBytes];
    writeMatchStart(start, startBytes);
    for (uint8_t b : startBytes) {
        w.u8(b);
    }
    if (levelKept) {
        w.u8(static_cast<uint8_t>(start.level));
    }
    // At most 4 + 2 + 1 + 32 + 193 + 1 = 233 bytes, well within the buffer. The header is passed
    // on at once, not with the first second of frames, because parseReplay rejects a file broken
    // inside it, while one cut short later still plays.
    writeBytes(header.bytes.data(), header.bytes.size());
    std::fwrite(buffer, 1, used, file);
    used = 0;
    std::fflush(file);
    return true;
}

// When the next item would not fit, the buffered bytes go to the file first: with 4090 used, an
// 8-byte frame would reach 4098, so the 4090 are written and used becomes 8. size must not exceed
// the buffer's 4096 bytes. Sixty frames, even each with a clock item, and their checkpoint come to
// 60 × 13 + 13 = 793 bytes, so the regular flush normally comes first.
void MatchRecorder::writeBytes(const void* data, size_t size)
{
    if (file == nullptr) {
        return;
    }
    if (used + size > sizeof buffer) {
        std::fwrite(buffer, 1, used, file);
        used = 0;
    }
    std::memcpy(buffer + used, data, size);
    used += size;
}

// Keeps the values that afterFrame compares with the Game once the frame has run. The slow-motion
// bit is masked out because afterFrame sets it from what the frame did, not from the key.
void MatchRecorder::beforeFrame(const Game& game, int elapsedMs, uint16_t keys)
{
    pending.elapsedMs = elapsedMs;
    pending.keys = static_cast<uint16_t>(keys & ~KeySlowMotion);
    slowMotionBefore = game.slowMotion;
    measureStartBefore = game.measureStart;
    measureEndBefore = game.measureEnd;
}

void MatchRecorder::afterFrame(const Game& game)
{
    if (file == nullptr) {
        return;
    }
    // The speed measurement read the clock in this frame: the replay must
    // read the same value.
    bool readClock = false;
    uint32_t reading = 0;
    // A changed measureStart or measureEnd means that this frame read the clock, and the new value
    // is the reading. The unsetTime tests keep a cleared field from being recorded as one.
    if (game.measureStart != measureStartBefore && game.measureStart != unsetTime) {
        readClock = true;
        reading = game.measureStart;
    } else if (game.measureEnd != measureEndBefore && game.measureEnd != unsetTime) {
        readClock = true;
        reading = game.measureEnd;
    } else if (measureStartBefore != unsetTime && game.measureStart == unsetTime) {
        // Ten frames within a millisecond: measured as nothing, restarted.
        readClock = true;
        reading = measureStartBefore;
    }
    if (readClock) {
        // The clock item must come before its frame, because ReplayPlayer::step holds a reading
        // until the next frame item and applies it there.
        ItemSink item;
        LittleEndianWriter<ItemSink> out{item};
        out.u8(ReplayItem::Clock);
        out.u32(reading);
        writeBytes(item.bytes, item.used);
    }

    uint16_t keys = pending.keys;
    // The bit says that slow motion was switched in this frame, in either direction, not which
    // state it is in; the starting state is in MatchStart.
    if (game.slowMotion != slowMotionBefore) {
        keys |= KeySlowMotion;
    }
    ItemSink item;
    LittleEndianWriter<ItemSink> out{item};
    out.u8(ReplayItem::Frame);
    out.u16(keys);
    // 17 ms becomes the single byte 0x11. 300 ms becomes 0xAC 0x02: the low seven bits are 44,
    // marked with 0x80 because 300 >> 7 = 2 remains, then 2. The loop tests at its end so that 0
    // ms still writes one byte.
    uint32_t elapsed = static_cast<uint32_t>(pending.elapsedMs);
    do { // LEB128: seven bits a byte, low bits first
        const uint8_t low = elapsed & 0x7F;
        elapsed >>= 7;
        out.u8(static_cast<uint8_t>(low | (elapsed != 0 ? 0x80 : 0)));
    } while (elapsed != 0);
    writeBytes(item.bytes, item.used);
    frameCount++;

    // Comes after frameCount++, so the checkpoint names the frames already run, this one included.
    // Flushing right behind it leaves the file ending on a whole item.
    if (++sinceFlush >= framesPerFlush) {
        sinceFlush = 0;
        writeHashItem(ReplayItem::Checkpoint, matchStateHash(game));
        flushIfDue();
    }
}

void MatchRecorder::writeHashItem(uint8_t kind, uint64_t hash)
{
    ItemSink item;
    LittleEndianWriter<ItemSink> out{item};
    out.u8(kind);
    out.u32(static_cast<uint32_t>(frameCount));
    out.u64(hash);
    writeBytes(item.bytes, item.used);
}

// Makes no test of its own: the callers decide when a flush is due and have checked that the file
// is open. fflush hands the bytes to the operating system, which keeps them if the game crashes.
void MatchRecorder::flushIfDue()
{
    std::fwrite(buffer, 1, used, file);
    used = 0;
    std::fflush(file);
}

// The End item is what makes the replay complete for parseReplay. With file set to null, a second
// finish, later frames and the destructor do nothing until begin opens another file.
void MatchRecorder::finish(const Game& game)
{
    if (file == nullptr) {
        return;
    }
    writeHashItem(ReplayItem::End, matchStateHash(game));
    flushIfDue();
    std::fclose(file);
    file = nullptr;
}

// ---------------------------------------------------------------- reading

bool parseReplay(const uint8_t* data, size_t size, Replay& replay, std::string& error)
{
    replay = Replay{};
    ByteReader r{data, size};
    // The size is tested first, so memcmp does not read past a shorter or empty input.
    if (size < 4 || std::memcmp(data, replayMagic, 4) != 0) {
        error = "not a Kalvoro replay (the file does not start with KVRP)";
        return false;
    }
    r.at = 4;
    replay.formatVersion = r.u16();
    if (!r.ok) {
        error = "the replay ends inside its header";
        return false;
    }
    if (replay.formatVersion != replayFormatVersion && replay.formatVersion != replayLevelFormatVersion) {
        error = "the replay is of format version " + std::to_string(replay.formatVersion) +
                "; this game reads versions " + std::to_string(replayFormatVersion) + " and " +
                std::to_string(replayLevelFormatVersion);
        return false;
    }
    const size_t versionLength = r.u8();
    if (!r.ok || versionLength > maxVersionChars || !r.take(versionLength)) {
        error = "the replay ends inside its header";
        return false;
    }
    replay.gameVersion.assign(reinterpret_cast<const char*>(data + r.at), versionLength);
    r.at += versionLength;
    uint8_t startBytes[matchStartBytes];
    if (!r.copy(startBytes, matchStartBytes)) {
        error = "the replay ends inside its start values";
        return false;
    }
    if (!readMatchStart(startBytes, replay.start)) {
        error = "the replay's start values are damaged: a yes-or-no value is neither";
        return false;
    }
    if (replay.formatVersion == replayLevelFormatVersion) {
        const uint8_t level = r.u8();
        if (!r.ok) {
            error = "the replay ends inside its start values";
            return false;
        }
        if (level >= computerLevelCount) {
            error = "the replay's computer level " + std::to_string(level) + " is not one this game knows";
            return false;
        }
        replay.start.level = static_cast<ComputerLevel>(level);
    }
    if (!plausibleMatchStart(replay.start, error)) {
        error = "the replay's start values are damaged: " + error;
        return false;
    }

    // Every item takes at least two bytes: the count of items is bounded by
    // the file, so nothing is reserved beyond what it can hold.
    replay.items.reserve((size - r.at) / 2);
    // From here on damage no longer fails the call: a branch sets cutShortReason and leaves the
    // loop, and the items read so far stay playable. frames counts Frame items alone, which is the
    // number a checkpoint must name.
    int frames = 0;
    while (r.at < size) {
        const size_t itemStart = r.at;
        ReplayItem item;
        const uint8_t tag = r.u8();
        if (tag == ReplayItem::Frame) {
            item.kind = ReplayItem::Frame;
            item.frame.keys = r.u16();
            uint32_t elapsed = 0;
            // A length that cannot be decoded is put into r.ok, so that the common test below the
            // branches handles it.
            if (!r.varint(elapsed)) {
                r.ok = false;
            }
            item.frame.elapsedMs = static_cast<int32_t>(elapsed);
            // r.ok is tested first, so that a frame whose bytes ran out is reported as cut short
            // and not as having unknown keys.
            if (r.ok && (item.frame.keys & ~allFrameKeys) != 0) {
                replay.cutShortReason = "unknown key bits at frame " + std::to_string(frames);
                break;
            }
            // The loop measures a frame with the unsigned clock: only a stall
            // of more than 24 days could look negative.
            if (r.ok && item.frame.elapsedMs < 0) {
                replay.cutShortReason = "frame " + std::to_string(frames) + " has a negative length";
                break;
            }
            frames++;
        } else if (tag == ReplayItem::Clock) {
            item.kind = ReplayItem::Clock;
            item.clock = r.u32();
        } else if (tag == ReplayItem::Checkpoint || tag == ReplayItem::End) {
            item.kind = static_cast<ReplayItem::Kind>(tag);
            item.frameIndex = static_cast<int32_t>(r.u32());
            item.hash = r.u64();
            if (r.ok && item.frameIndex != frames) {
                replay.cutShortReason = "a checkpoint names frame " + std::to_string(item.frameIndex) +
                                        " after frame " + std::to_string(frames);
                break;
            }
        } else {
            replay.cutShortReason = "an unknown item at byte " + std::to_string(itemStart);
            break;
        }
        // One test for the whole item: if a read failed, the half-filled item is dropped here
        // before it can reach replay.items.
        if (!r.ok) {
            replay.cutShortReason = "the file is cut short at byte " + std::to_string(itemStart);
            break;
        }
        replay.items.push_back(item);
        // complete and cutShortReason can both be set: bytes behind the End item are noted, but
        // the match itself is whole.
        if (item.kind == ReplayItem::End) {
            replay.complete = true;
            if (r.at != size) {
                replay.cutShortReason = "bytes after the end of the match";
            }
            break;
        }
    }
    // The data ended exactly between two items without an End, as after a crash just behind a
    // flush, so nothing above has given a reason.
    if (!replay.complete && replay.cutShortReason.empty()) {
        replay.cutShortReason = "the file is cut short after frame " + std::to_string(frames);
    }
    return true;
}

bool readReplayFile(const std::string& path, Replay& replay, std::string& error)
{
    // Only a regular file, opened without blocking (a named pipe in its place
    // would otherwise wait forever).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "can't open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asked of the open descriptor, not of the path, so type and size belong to the very file that
    // is read below.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > maxReplayFileBytes) {
        ::close(fd);
        error = path + " is too large for a replay (" + std::to_string(info.st_size) + " bytes)";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t got = 0;
    // read may return fewer bytes than asked or be interrupted by a signal, so it is repeated
    // until the buffer is full. A file that has shrunk since fstat ends early; the resize below
    // then drops the unfilled zeros, which would otherwise be parsed as data.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    if (!parseReplay(bytes.data(), bytes.size(), replay, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- playing back

ReplayPlayer::ReplayPlayer(const Replay& r, Game& g) : replay(r), game(g), clock(r.start.clockAtStart) {}

// Consumes items up to and including one frame, so a checkpoint is compared at the start of the
// call after its frame, while the Game still holds the state to be hashed. After the last frame
// one more call is needed to compare the End hash. False means that the End was met or the items
// ran out; reachedEnd tells the two apart.
bool ReplayPlayer::step()
{
    // The clock reading the next frame's speed measurement made, if it made one.
    bool clockRead = false;
    uint32_t reading = 0;
    while (next < replay.items.size()) {
        const ReplayItem& item = replay.items[next++];
        switch (item.kind) {
        case ReplayItem::Clock:
            clockRead = true;
            reading = item.clock;
            break;
        case ReplayItem::Frame:
            // The unsigned sum wraps at 2^32, as a 32-bit millisecond clock does. From 1000, a 17
            // ms frame gives 1017; a Clock item of 1019 before that frame makes it 1019 instead,
            // and the next 17 ms frame continues at 1036.
            clock += static_cast<uint32_t>(item.frame.elapsedMs);
            if (clockRead) {
                clock = reading; // what the measurement read, to the millisecond
            }
            game.frameStep(item.frame, clock);
            last = item.frame;
            frameIndex++;
            return true;
        case ReplayItem::Checkpoint:
        case ReplayItem::End:
            if (item.kind == ReplayItem::End) {
                endSeen = true;
            }
            // Once a mismatch is held, no further hashes are computed, but playback goes on to the
            // end of the stream.
            if (mismatch.empty() && matchStateHash(game) != item.hash) {
                mismatch = "the match went another way than recorded: the state after frame " +
                           std::to_string(item.frameIndex) + " differs";
            }
            if (endSeen) {
                return false;
            }
            break;
        }
    }
    return false;
}

// ---------------------------------------------------------------- the folder

std::string nextReplayPath(const std::string& folder)
{
    // mkdir makes one level, so the parent folder must exist.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return "";
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    // Year first and in fixed widths, so that sorting by name sorts by time, on which keepReplay
    // relies to find the oldest.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    // A second match within the same second gets _1, and so on up to _99; with all hundred names
    // taken the result is empty. The file itself is created later, by MatchRecorder::begin.
    for (int n = 0; n < 100; n++) {
        std::string path = folder + "/" + stamp + (n == 0 ? "" : "_" + std::to_string(n)) + ".kvr";
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            return path;
        }
    }
    return "";
}

void keepReplay(const std::string& finishedPath, const std::string& folder)
{
    if (finishedPath.empty()) {
        return;
    }
    // last.kvr: a hard link made under a temporary name and renamed over the
    // old one, so last.kvr is always a whole replay.
    const std::string last = folder + "/last.kvr";
    // A leftover of this name is removed first, since link fails on an existing name. It lies in
    // the same folder so that rename can replace last.kvr in one step, and it does not end in
    // .kvr, so the listing below passes over it.
    const std::string temporary = folder + "/.last.kvr.tmp";
    ::unlink(temporary.c_str());
    // The link is a second name for the same data, so last.kvr stays readable after its dated name
    // is removed. Where link fails, for example across file systems, the former last.kvr stays as
    // it is.
    if (::link(finishedPath.c_str(), temporary.c_str()) == 0) {
        if (::rename(temporary.c_str(), last.c_str()) != 0) {
            ::unlink(temporary.c_str());
        }
    }
    // The dated replays sort by name in the order they were played.
    std::vector<std::string> dated;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // last.kvr is left out, so it neither counts among the kept replays nor gets removed.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kvr") == 0 && name != "last.kvr" &&
                name[0] != '.') {
                dated.push_back(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(dated.begin(), dated.end());
    // The addition stands on the left because dated.size() - keptReplays would wrap to a huge
    // unsigned number with fewer than 20 files. With 23 names the loop removes indices 0 to 2, the
    // three oldest; with 20 or fewer, none.
    for (size_t i = 0; i + keptReplays < dated.size(); i++) {
        ::unlink((folder + "/" + dated[i]).c_str());
    }
}
