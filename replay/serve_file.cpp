// Reading the computer's serve recordings from "serves.bri", and the line
// reader the game's two text files share.
#include "replay/match_files.h"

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

ServeRows readServeRows(FILE* file)
{
    ServeRows rows;
    rows.maxRows = maxServeRows();
    TextLineReader reader(file, serveLineChars);
    char line[serveLineChars + 1];

    reader.readLine(line);
    const int recordingCount = readLeadingInt(line);
    if (!countFits(reader, recordingCount, maxServeRecordings())) {
        return rows; // a count like that is a damaged file
    }
    const int64_t rowLimit = maxServeRows();
    for (int i = 0; i < recordingCount; ++i) {
        reader.readLine(line);
        const int h = readLeadingInt(line);
        std::vector<ServeStep> readRows;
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
        // A dropped recording keeps its place, empty.
        rows.recordings.push_back(keep ? std::move(readRows) : std::vector<ServeStep>());
    }
    return rows;
}

std::vector<ServeRecording> readServes(FILE* file, double speedFactor)
{
    return resampleServes(readServeRows(file), speedFactor);
}

std::shared_ptr<const ServeRows> loadServeFile()
{
    FILE* file = openGameFile("serves.bri", "r");
    auto rows = std::make_shared<const ServeRows>(readServeRows(file));
    if (file != nullptr) {
        std::fclose(file);
    }
    return rows;
}
