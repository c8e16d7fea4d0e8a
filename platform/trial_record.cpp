/*
 * Turns a trial's result into a few lines of text and back, and keeps that text in one small cache
 * file. Writing goes through trialRecordText into a temporary file that is renamed over the old
 * one; reading loads a bounded amount and leaves the judging to parseTrialRecord, which takes the
 * text whole or not at all. The two sides must agree on names and number formats, since a name the
 * parser doesn't know spoils the record. Nothing is shared between calls, and failures come back
 * as false.
 */
#include "platform/trial_record.h"

#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace {

// A record is a handful of short lines; anything longer is not one.
constexpr size_t maxRecordBytes = 4096;

// A value as one line holds it: no line breaks of its own.
std::string oneLine(std::string text)
{
    // The parser splits at line breaks, so one left inside a value would make a stray line and
    // lose the whole record. Trimming matches the parser's own, so a name reads back equal to the
    // one written.
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return trimmed(text);
}

// A whole decimal number from least to most, into *number.
bool wholeNumber(const std::string& text, long least, long most, int* number)
{
    // strtol itself would let leading blanks and a sign by, so the first character must be a
    // digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    char* after = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
    // good number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &after, 10);
    if (errno != 0 || *after != '\0' || value < least || value > most) {
        return false;
    }
    *number = static_cast<int>(value);
    return true;
}

} // namespace

std::string trialRecordPath()
{
    const std::string folder = userFolder("XDG_CACHE_HOME", ".cache");
    // An empty path is refused by both readTrialRecord and writeTrialRecord, so callers may pass
    // it on unchecked.
    return folder.empty() ? "" : folder + "/kalvoro/renderer-trial";
}

std::string thisProcessor()
{
    std::string model = "unknown processor";
    if (FILE* file = openHostFile("/proc/cpuinfo", "r")) {
        char line[512];
        // fgets hands over a line longer than the buffer in pieces, and each piece counts towards
        // the 256.
        for (int i = 0; i < 256 && std::fgets(line, sizeof line, file) != nullptr; i++) {
            const char* colon = std::strchr(line, ':');
            if (std::strncmp(line, "model name", 10) == 0 && colon != nullptr) {
                const std::string name = oneLine(colon + 1);
                if (!name.empty()) {
                    model = name;
                }
                break;
            }
        }
        std::fclose(file);
    }
    // The thread count is part of the name that records are compared by, so the same model with
    // another count is another processor.
    return model + ", " + std::to_string(SDL_GetCPUCount()) + " threads";
}

std::string trialRecordText(const TrialRecord& record)
{
    // Three figures, which read back as a time over zero wherever the
    // record's was (a tenth of a millisecond would lose the smallest).
    char layer[32];
    std::snprintf(layer, sizeof layer, "%.3g", record.layerMs);
    char spread[32];
    std::snprintf(spread, sizeof spread, "%.3g", record.spread);
    return "# written by Kalvoro: what its start-up trial found; delete to measure again\n"
           "processor = " + oneLine(record.processor) + "\n" +
           "renderer = " + oneLine(record.renderer) + "\n" +
           "screen = " + std::to_string(record.screenWidth) + "x" + std::to_string(record.screenHeight) + "\n" +
           "layer = " + layer + "\n" +
           "spread = " + spread + "\n" +
           "threads = " + std::to_string(record.threads) + "\n";
}

bool parseTrialRecord(const std::string& text, TrialRecord* record)
{
    if (text.size() > maxRecordBytes) {
        return false;
    }
    // Filled apart from the caller's record, which is assigned only after every check has passed.
    TrialRecord read;
    bool haveProcessor = false;
    bool haveRenderer = false;
    bool haveScreen = false;
    bool haveLayer = false;
    bool haveSpread = false;
    bool haveThreads = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = trimmed(text.substr(start, end - start));
        // A last line without a line break ends at text.size(), so start passes the end and the
        // loop stops.
        start = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Only the first equals sign divides the line; later ones stay in the value.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            return false;
        }
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (name == "processor" && !value.empty()) {
            read.processor = value;
            haveProcessor = true;
        } else if (name == "renderer" && !value.empty()) {
            read.renderer = value;
            haveRenderer = true;
        } else if (name == "layer") {
            char* after = nullptr;
            errno = 0;
            read.layerMs = std::strtod(value.c_str(), &after);
            // An empty value needs its own test: strtod stops at once on the terminator, which
            // looks like a complete read. "14.5ms" fails because after points at the m.
            haveLayer = errno == 0 && !value.empty() && *after == '\0' && std::isfinite(read.layerMs) &&
                        read.layerMs > 0.0;
            if (!haveLayer) {
                return false;
            }
        } else if (name == "screen") {
            const size_t x = value.find('x');
            // "1920x1080" splits at index 4 into 1920 and 1080; "0x0", an unknown screen, passes
            // too.
            haveScreen = x != std::string::npos && wholeNumber(value.substr(0, x), 0, 65535, &read.screenWidth) &&
                         wholeNumber(value.substr(x + 1), 0, 65535, &read.screenHeight);
            if (!haveScreen) {
                return false;
            }
        } else if (name == "spread") {
            char* after = nullptr;
            errno = 0;
            read.spread = std::strtod(value.c_str(), &after);
            haveSpread = errno == 0 && !value.empty() && *after == '\0' && std::isfinite(read.spread) &&
                         read.spread >= 0.0 && read.spread <= 100.0;
            if (!haveSpread) {
                return false;
            }
        } else if (name == "threads") {
            haveThreads = wholeNumber(value, 1, 64, &read.threads);
            if (!haveThreads) {
                return false;
            }
        } else {
            // An empty processor or renderer also ends up here, not just an unknown name.
            return false;
        }
    }
    if (!haveProcessor || !haveRenderer || !haveScreen || !haveLayer || !haveSpread || !haveThreads) {
        return false;
    }
    *record = read;
    return true;
}

bool readTrialRecord(const std::string& path, TrialRecord* record)
{
    if (path.empty()) {
        return false;
    }
    FILE* file = openHostFile(path, "rb");
    if (file == nullptr) {
        return false;
    }
    // One byte over the limit, so that a longer file reads as 4097 bytes and is refused by its
    // size instead of being parsed cut short.
    std::string text(maxRecordBytes + 1, '\0');
    const size_t count = std::fread(&text[0], 1, text.size(), file);
    std::fclose(file);
    text.resize(count);
    return parseTrialRecord(text, record);
}

bool writeTrialRecord(const std::string& path, const TrialRecord& record)
{
    if (path.empty() || !makeFolders(folderOf(path))) {
        return false;
    }
    // In the same folder as the record, because rename can't cross file systems; mkstemp fills in
    // the X's with a name not yet in use.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        return false;
    }
    // A cache: no sync to the disk. A record lost in a crash only means the
    // trial is drawn again.
    const bool written = writeAll(fd, trialRecordText(record));
    // Closed even when writing failed, so the descriptor isn't leaked; close can also report a
    // late write error.
    const bool closed = close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
