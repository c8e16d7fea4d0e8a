// Loading the computer's serve recordings from "serves.bri".
#include "game/serves.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "platform/files.h"

TextLineReader::TextLineReader(FILE* file, int maxChars)
    : file(file), maxChars(maxChars), done(file == nullptr)
{
    if (file != nullptr) {
        int64_t size = openFileSize(file);
        long at = size >= 0 ? std::ftell(file) : -1;
        fileSize = at >= 0 ? size - at : -1; // from where the reading starts
    }
}

int TextLineReader::take()
{
    int c = std::getc(file);
    if (c != EOF) {
        ++bytesRead;
    }
    return c;
}

bool TextLineReader::readLine(char* line)
{
    line[0] = '\0';
    if (done) {
        return false;
    }
    int count = 0;
    for (;;) {
        int c = take();
        if (c == EOF) {
            // A last line without a newline still counts; after it, nothing.
            done = true;
            line[count] = '\0';
            return count > 0;
        }
        if (c == '\r') {
            int next = take();
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, file);
                --bytesRead;
            }
        }
        if (c == '\n') {
            line[count] = '\0';
            return true;
        }
        line[count++] = static_cast<char>(c);
        if (count == maxChars) {
            line[count] = '\0';
            // A line of exactly maxChars characters ends normally; a longer
            // one is cut here and nothing after it is read.
            int next = take();
            if (next == '\r') {
                int after = take();
                if (after == '\n' || after == EOF) {
                    done = after == EOF;
                    return true;
                }
                done = true;
                return true;
            }
            if (next == '\n') {
                return true;
            }
            done = true;
            return true;
        }
    }
}

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips the non-whitespace characters, then the whitespace characters.
const char* skipToNextNumber(const char* p)
{
    while (*p != '\0' && !isSpace(*p)) {
        ++p;
    }
    while (*p != '\0' && isSpace(*p)) {
        ++p;
    }
    return p;
}

} // namespace

int readLeadingInt(const char* text)
{
    const char* p = text;
    while (isSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value <= static_cast<long long>(INT_MAX) + 1) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

ServeStep parseServeRow(const char* line)
{
    // A row is "a b c" with no whitespace before a. Leading whitespace shifts
    // the scan (b is then read from a's digits), and a row with fewer than
    // three numbers gets 0 for the missing ones; either way the scan never
    // leaves the line.
    ServeStep step;
    step.leftKey = readLeadingInt(line);
    const char* p = skipToNextNumber(line);
    step.rightKey = readLeadingInt(p);
    p = skipToNextNumber(p);
    step.jumpKey = readLeadingInt(p);
    return step;
}

namespace {
// New rows per read row at most: the game's own measurement gives at least
// 1 ms for ten frames, a speedFactor of 1/340 and 170 new rows a row.
constexpr double maxStretch = 170;
} // namespace

ServeRecording resampleServe(const std::vector<ServeStep>& readRows, double speedFactor)
{
    ServeRecording recording;
    const double h = static_cast<double>(readRows.size());
    const double m = speedFactor / 0.5; // the machine's frame time / 17 ms
    if (!(m > 0) || readRows.empty()) {
        return recording; // frame time not known yet (or nonsense): no replay
    }
    const double newCount = std::trunc(h / m);
    // A factor the measurement cannot give is a damaged file. Past that, only
    // memory bounds the rows.
    if (!(newCount <= maxStretch * h) || !(newCount <= static_cast<double>(maxServeRows()))) {
        return recording;
    }
    recording.rowCount = static_cast<int>(newCount);
    recording.rows.resize(static_cast<size_t>(recording.rowCount));
    double s = 0.0;
    for (int k = 0; k < recording.rowCount; ++k) {
        size_t row = static_cast<size_t>(s);
        if (row >= readRows.size()) {
            row = readRows.size() - 1;
        }
        recording.rows[static_cast<size_t>(k)] = readRows[row];
        s += m;
    }
    return recording;
}

int64_t maxServeRows()
{
    return std::min<int64_t>(INT_MAX, static_cast<int64_t>(readerMemoryLimit() / sizeof(ServeStep)));
}

int64_t maxServeRecordings()
{
    return std::min<int64_t>(INT_MAX, static_cast<int64_t>(readerMemoryLimit() / sizeof(ServeRecording)));
}

namespace {

// Whether count lines (of at least one byte each) can follow in the file
// and their records fit in memory.
bool countFits(const TextLineReader& reader, int count, int64_t most)
{
    const int64_t left = reader.bytesLeft();
    return count <= most && (left < 0 || count <= left);
}

} // namespace

std::vector<ServeRecording> readServes(FILE* file, double speedFactor)
{
    std::vector<ServeRecording> recordings;
    TextLineReader reader(file, serveLineChars);
    char line[serveLineChars + 1];

    reader.readLine(line);
    const int recordingCount = readLeadingInt(line);
    if (!countFits(reader, recordingCount, maxServeRecordings())) {
        return recordings; // a count like that is a damaged file
    }
    const int64_t rowLimit = maxServeRows();
    std::vector<ServeStep> readRows;
    for (int i = 0; i < recordingCount; ++i) {
        reader.readLine(line);
        const int h = readLeadingInt(line);
        readRows.clear();
        bool keep = countFits(reader, h, rowLimit);
        if (keep && h > 0) {
            try {
                readRows.reserve(static_cast<size_t>(h));
            } catch (const std::bad_alloc&) {
                keep = false;
            }
        }
        for (int r = 0; r < h; ++r) {
            if (!keep && reader.exhausted()) {
                break; // the rest of a dropped recording would read as empty anyway
            }
            reader.readLine(line);
            if (keep) {
                readRows.push_back(parseServeRow(line));
            }
        }
        if (keep) {
            try {
                recordings.push_back(resampleServe(readRows, speedFactor));
            } catch (const std::bad_alloc&) {
                recordings.push_back(ServeRecording());
            }
        } else {
            recordings.push_back(ServeRecording());
        }
    }
    return recordings;
}

void Game::loadServes()
{
    FILE* file = openGameFile("serves.bri", "r");
    serves = readServes(file, speedFactor);
    if (file != nullptr) {
        std::fclose(file);
    }
}
