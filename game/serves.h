#pragma once
// The computer's recorded serves ("serves.bri") and the small line reader
// that the game's two text files ("serves.bri", "cpu.cfg") share.
//
// "serves.bri" is plain text: a line with the number of recordings, then for
// each recording a line with its row count h followed by h row lines
// "a b c" (move-left, move-right, jump; non-zero = held). Rows are recorded
// at 17 ms per row and resampled on loading to the machine's frame time.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "game/game.h"

// Reads a text file line by line, each line taken as at most maxChars
// characters. A carriage return right before a newline is dropped. A line
// longer than maxChars is cut to its first maxChars characters and ends the
// reading: every later line reads as empty, as does every line after the end
// of the file (or of a file that could not be opened).
class TextLineReader {
public:
    TextLineReader(FILE* file, int maxChars);
    // Fills line (maxChars + 1 bytes) with the next line, zero-terminated.
    // Returns false when the line is one of the empty ones past the end.
    bool readLine(char* line);
    bool exhausted() const { return done; }
    // Bytes of the file not yet read; -1 when its size is not known.
    int64_t bytesLeft() const { return fileSize < 0 ? -1 : fileSize - bytesRead; }

private:
    int take(); // getc, counting the bytes read
    FILE* file; // not owned; may be null
    int maxChars;
    bool done; // nothing more will be read
    int64_t fileSize = -1;
    int64_t bytesRead = 0;
};

// The number at the start of text, read like atoi (leading whitespace, an
// optional sign, digits; 0 when there are none). Saturates at the int limits
// where atoi would overflow.
int readLeadingInt(const char* text);

// Scans one row line: a from the start, then b and c each after skipping the
// non-whitespace and then the whitespace characters. The scan stops at the
// end of the line; a value with nothing left to read is 0.
ServeStep parseServeRow(const char* line);

// Stretches or shrinks rows recorded at 17 ms per row to frames of
// speedFactor x 34 ms: with m = speedFactor / 0.5, trunc(h / m) new rows,
// new row k being read row floor(s) with s a running double sum that starts
// at 0 and grows by m. A speedFactor of 0 (frame time unknown) gives an
// empty recording, as does one below 1/340, which the game's measurement
// never gives (more than 170 new rows for each read row: a damaged
// calibration), or one that would give more rows than memory holds (see
// maxServeRows).
ServeRecording resampleServe(const std::vector<ServeStep>& readRows, double speedFactor);

// Counts have no fixed limit. A recording count or row count is bounded by
// the file: every recording takes at least its count line and every row a
// line, and each line at least one byte, so a count larger than the bytes
// left after it is taken as a damaged file (no recordings; an empty
// recording whose lines are passed over). Any count is also bounded by the
// memory its records would take (half the machine's; see
// readerMemoryLimit), and a row count by what an int holds.
int64_t maxServeRows();
int64_t maxServeRecordings();

// Line length of "serves.bri".
constexpr int serveLineChars = 18;

// Reads all recordings from an open file (null: no recordings), resampled
// with speedFactor. Does not close the file.
std::vector<ServeRecording> readServes(FILE* file, double speedFactor);
