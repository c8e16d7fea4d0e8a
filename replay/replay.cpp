// The input stream, the state hash and the replay files.
#include "replay/replay.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/little_endian.h"
#include "platform/files.h"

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
    uint8_t bytes[16];
    size_t used = 0;
    void put(uint8_t b) { bytes[used++] = b; }
};

using Writer = LittleEndianWriter<VectorSink>;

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

// What a pass over a replay's items found.
struct ItemScan {
    size_t items = 0;           // whole, good items before the end or the first damage
    bool complete = false;      // the End item was read
    std::string cutShortReason; // why the items stopped before an End item
    size_t endsAt = 0;          // the byte after the End item
};

// Reads the items of data from byte at: counts them, and keeps them in
// items unless it is null. A damaged or cut item ends the items there.
ItemScan scanItems(const uint8_t* data, size_t size, size_t at, std::vector<ReplayItem>* items)
{
    ItemScan scan;
    ByteReader r{data, size};
    r.at = at;
    int frames = 0;
    while (r.at < size) {
        const size_t itemStart = r.at;
        ReplayItem item;
        const uint8_t tag = r.u8();
        if (tag == ReplayItem::Frame) {
            item.kind = ReplayItem::Frame;
            item.frame.keys = r.u16();
            uint32_t elapsed = 0;
            if (!r.varint(elapsed)) {
                r.ok = false;
            }
            item.frame.elapsedMs = static_cast<int32_t>(elapsed);
            if (r.ok && (item.frame.keys & ~allFrameKeys) != 0) {
                scan.cutShortReason = "unknown key bits at frame " + std::to_string(frames);
                break;
            }
            // The loop measures a frame with the unsigned clock: only a stall
            // of more than 24 days could look negative.
            if (r.ok && item.frame.elapsedMs < 0) {
                scan.cutShortReason = "frame " + std::to_string(frames) + " has a negative length";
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
                scan.cutShortReason = "a checkpoint names frame " + std::to_string(item.frameIndex) +
                                      " after frame " + std::to_string(frames);
                break;
            }
        } else {
            scan.cutShortReason = "an unknown item at byte " + std::to_string(itemStart);
            break;
        }
        if (!r.ok) {
            scan.cutShortReason = "the file is cut short at byte " + std::to_string(itemStart);
            break;
        }
        scan.items++;
        if (items != nullptr) {
            items->push_back(item);
        }
        if (item.kind == ReplayItem::End) {
            scan.complete = true;
            scan.endsAt = r.at;
            break;
        }
    }
    if (!scan.complete && scan.cutShortReason.empty()) {
        scan.cutShortReason = "the file is cut short after frame " + std::to_string(frames);
    }
    return scan;
}

} // namespace

// ---------------------------------------------------------------- frames

// ---------------------------------------------------------------- start values

void writeMatchStart(const MatchStart& s, uint8_t (&bytes)[matchStartBytes])
{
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
    if (!(s.speedFactor >= 0 && s.speedFactor <= 1000) || (s.calibrated && s.speedFactor == 0)) {
        reason = "the speed factor is out of range";
        return false;
    }
    return true;
}

MatchStart captureMatchStart(const Game& game, int mode, uint32_t seed)
{
    MatchStart s;
    s.mode = mode;
    s.seed = seed;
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
    s.servesHash = serveRecordingsHash(game.serves());
    s.clockAtStart = seed;
    return s;
}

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
    game.startMatch(s.mode, s.seed);
    return true;
}

// ---------------------------------------------------------------- hashes

// ---------------------------------------------------------------- recording

MatchRecorder::~MatchRecorder()
{
    if (file != nullptr) {
        // A match left without finish (the window closed): what was played
        // stays readable, cut short.
        if (writeOut()) {
            closeFile();
        }
    }
}

bool MatchRecorder::begin(const std::string& filePath, const MatchStart& start)
{
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    used = 0;
    frameCount = 0;
    sinceFlush = 0;
    path = filePath;
    file = createHostFile(filePath);
    if (file == nullptr) {
        std::fprintf(stderr, "kalvoro: can't record the match in %s: %s\n", filePath.c_str(),
                     std::strerror(errno));
        return false;
    }
    // The recorder keeps its own buffer: each of its writes is one write to
    // the file, and the answer to it is the file's.
    std::setvbuf(file, nullptr, _IONBF, 0);
    VectorSink header;
    Writer w{header};
    for (char c : replayMagic) {
        w.u8(static_cast<uint8_t>(c));
    }
    w.u16(replayFormatVersion);
    const char* const version = KALVORO_VERSION;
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
    writeBytes(header.bytes.data(), header.bytes.size());
    if (!writeOut()) {
        // Not even the start is in the file: it is no replay at all.
        ::unlink(filePath.c_str());
        return false;
    }
    return true;
}

void MatchRecorder::writeBytes(const void* data, size_t size)
{
    if (file == nullptr) {
        return;
    }
    if (used + size > sizeof buffer && !writeOut()) {
        return;
    }
    std::memcpy(buffer + used, data, size);
    used += size;
}

bool MatchRecorder::writeOut()
{
    if (file == nullptr) {
        return false;
    }
    errno = 0;
    if (used > 0 && std::fwrite(buffer, 1, used, file) != used) {
        stopRecording(errno);
        return false;
    }
    used = 0;
    return true;
}

bool MatchRecorder::closeFile()
{
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!closed) {
        reportStop(errno);
    }
    return closed;
}

void MatchRecorder::stopRecording(int error)
{
    std::fclose(file);
    file = nullptr;
    used = 0;
    reportStop(error);
}

void MatchRecorder::reportStop(int error)
{
    std::fprintf(stderr, "kalvoro: recording stopped: can't write %s (%s); the match plays on\n", path.c_str(),
                 error != 0 ? std::strerror(error) : "the write was cut short");
}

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
        ItemSink item;
        LittleEndianWriter<ItemSink> out{item};
        out.u8(ReplayItem::Clock);
        out.u32(reading);
        writeBytes(item.bytes, item.used);
    }

    uint16_t keys = pending.keys;
    if (game.slowMotion != slowMotionBefore) {
        keys |= KeySlowMotion;
    }
    ItemSink item;
    LittleEndianWriter<ItemSink> out{item};
    out.u8(ReplayItem::Frame);
    out.u16(keys);
    uint32_t elapsed = static_cast<uint32_t>(pending.elapsedMs);
    do { // LEB128: seven bits a byte, low bits first
        const uint8_t low = elapsed & 0x7F;
        elapsed >>= 7;
        out.u8(static_cast<uint8_t>(low | (elapsed != 0 ? 0x80 : 0)));
    } while (elapsed != 0);
    writeBytes(item.bytes, item.used);
    frameCount++;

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

void MatchRecorder::flushIfDue() { writeOut(); }

bool MatchRecorder::finish(const Game& game)
{
    if (file == nullptr) {
        return false;
    }
    writeHashItem(ReplayItem::End, matchStateHash(game));
    return writeOut() && closeFile();
}

// ---------------------------------------------------------------- reading

bool parseReplay(const uint8_t* data, size_t size, Replay& replay, std::string& error)
{
    replay = Replay{};
    ByteReader r{data, size};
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
    if (replay.formatVersion != replayFormatVersion) {
        error = "the replay is of format version " + std::to_string(replay.formatVersion) +
                "; this game reads version " + std::to_string(replayFormatVersion);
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
    if (!plausibleMatchStart(replay.start, error)) {
        error = "the replay's start values are damaged: " + error;
        return false;
    }

    // The items are counted (and checked) before any room is made for them:
    // room for exactly those the file holds, no more.
    const ItemScan scan = scanItems(data, size, r.at, nullptr);
    if (scan.complete && scan.endsAt != size) {
        error = "the replay is damaged: " + std::to_string(size - scan.endsAt) +
                " bytes after the end of the match";
        return false;
    }
    const uint64_t itemBytes = static_cast<uint64_t>(scan.items) * sizeof(ReplayItem);
    if (itemBytes > readerMemoryLimit()) {
        error = "the replay's " + std::to_string(scan.items) + " items need more memory than this computer has";
        return false;
    }
    try {
        replay.items.reserve(scan.items);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read the replay's " + std::to_string(scan.items) + " items (" +
                std::to_string(itemBytes / (1024 * 1024) + 1) + " MB)";
        return false;
    }
    scanItems(data, size, r.at, &replay.items);
    replay.complete = scan.complete;
    replay.cutShortReason = scan.cutShortReason;
    return true;
}

bool readReplayFile(const std::string& path, Replay& replay, std::string& error)
{
    // Only a regular file, opened without blocking (a named pipe in its place
    // would otherwise wait forever).
    std::string bytes;
    std::string reason;
    FileReading reading = FileReading::Missing;
    try {
        reading = readSmallFile(path, maxReplayFileBytes, &bytes, &reason);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read " + path;
        return false;
    }
    switch (reading) {
    case FileReading::Read:
        break;
    case FileReading::Missing:
        error = "can't open " + path + ": " + std::strerror(ENOENT);
        return false;
    case FileReading::Unreadable:
        error = "can't read " + path + ": " + reason;
        return false;
    case FileReading::TooLarge:
        error = path + " is too large for a replay (more than " +
                std::to_string(maxReplayFileBytes / (1024 * 1024)) + " MB)";
        return false;
    }
    if (!parseReplay(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), replay, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- playing back

ReplayPlayer::ReplayPlayer(const Replay& r, Game& g) : replay(r), game(g), clock(r.start.clockAtStart) {}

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
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return "";
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    for (int n = 0; n < 100; n++) {
        std::string path = folder + "/" + stamp + (n == 0 ? "" : "_" + std::to_string(n)) + ".kvr";
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            return path;
        }
    }
    return "";
}

namespace {

// The game's own names for the replays it keeps: the date and time the
// match began, and a number where two began in one second
// ("2026-01-31_20-15-07.kvr", "2026-01-31_20-15-07_1.kvr").
bool isDatedReplayName(const std::string& name)
{
    const char* const shape = "dddd-dd-dd_dd-dd-dd";
    const size_t stampLength = std::strlen(shape);
    if (name.size() < stampLength + 4 || name.compare(name.size() - 4, 4, ".kvr") != 0) {
        return false;
    }
    for (size_t i = 0; i < stampLength; i++) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (shape[i] == 'd' ? !digit : name[i] != shape[i]) {
            return false;
        }
    }
    const std::string number = name.substr(stampLength, name.size() - 4 - stampLength);
    if (number.empty()) {
        return true;
    }
    if (number.size() < 2 || number.size() > 3 || number[0] != '_' || number[1] == '0') {
        return false;
    }
    return std::all_of(number.begin() + 1, number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

void keepReplay(const std::string& finishedPath, const std::string& folder)
{
    if (finishedPath.empty()) {
        return;
    }
    // last.kvr is always a whole replay: a recording that stopped early or
    // doesn't read back whole leaves the one before.
    Replay finished;
    std::string error;
    if (!readReplayFile(finishedPath, finished, error)) {
        std::fprintf(stderr, "kalvoro: %s; last.kvr stays as it was\n", error.c_str());
    } else if (!finished.complete) {
        std::fprintf(stderr, "kalvoro: %s is not a whole replay (%s); last.kvr stays as it was\n",
                     finishedPath.c_str(), finished.cutShortReason.c_str());
    } else {
        // A hard link made under a name of its own and renamed over the old
        // last.kvr, which is never half written.
        const std::string last = folder + "/last.kvr";
        for (int n = 0; n < 100; n++) {
            const std::string temporary =
                folder + "/.last.kvr." + std::to_string(::getpid()) + "-" + std::to_string(n);
            if (::link(finishedPath.c_str(), temporary.c_str()) == 0) {
                if (::rename(temporary.c_str(), last.c_str()) != 0) {
                    ::unlink(temporary.c_str());
                }
                break;
            }
            if (errno != EEXIST) {
                break;
            }
        }
    }
    // The dated replays sort by name in the order they were played. Any
    // other file in the folder is the player's, and stays.
    std::vector<std::string> dated;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (isDatedReplayName(name)) {
                dated.push_back(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(dated.begin(), dated.end());
    for (size_t i = 0; i + keptReplays < dated.size(); i++) {
        ::unlink((folder + "/" + dated[i]).c_str());
    }
}
