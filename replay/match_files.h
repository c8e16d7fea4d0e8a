#pragma once
// The match's own files: the computer's recorded serves ("serves.bri"), the
// speed calibration ("cpu.cfg"), and the small line reader they share. The
// match itself reads no file: these are read before it starts and written
// when its events say so.
//
// "serves.bri" is plain text: a line with the number of recordings, then for
// each recording a line with its row count h followed by h row lines
// "a b c" (move-left, move-right, jump; non-zero = held). Rows are recorded
// at 17 ms per row and resampled on loading to the machine's frame time.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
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

// Reads all recordings from an open file (null: no recordings), as they
// are in the file. Does not close the file.
ServeRows readServeRows(FILE* file);
// The same, resampled with speedFactor.
std::vector<ServeRecording> readServes(FILE* file, double speedFactor);
// Reads "serves.bri" from the working folder (none: no recordings).
std::shared_ptr<const ServeRows> loadServeFile();

// ---- the speed calibration "cpu.cfg" ----
// Two lines: the point display length in frames that the measurement derived
// (an integer) and the speed factor, the measured frame time divided by
// 34 ms (%g style, for example 0.294118).

// Line length of "cpu.cfg".
constexpr int calibrationLineChars = 98;

// Reads the two lines of an open calibration file (null reads as empty).
// Does not close the file.
CalibrationValues readCalibrationValues(FILE* file);

// The file's text: "<displayFrames>\n<speedFactor>\n".
std::string formatCalibration(int displayFrames, double speedFactor);

// Writes the file at gamePath through a temporary file in the same folder that
// is then renamed over it, so an interrupted write never leaves half a file;
// the file's data and then its folder are flushed to the disk, so the new
// file survives a crash of the machine too. Returns false when anything
// failed (the old file, if any, is then kept). Takes the disk's time (some
// milliseconds): the game calls it through a CalibrationWriter.
bool writeCalibrationFile(const char* gamePath, int displayFrames, double speedFactor);

// Writes the calibration file on a thread of its own, so that the wait for
// the disk falls on no frame. The owner joins the thread when it is
// destroyed (or when it asks, with wait). Where no thread can be started the
// file is written at once.
class CalibrationWriter {
public:
    CalibrationWriter() = default;
    ~CalibrationWriter() { wait(); }
    CalibrationWriter(const CalibrationWriter&) = delete;
    CalibrationWriter& operator=(const CalibrationWriter&) = delete;

    // Starts writing; a write still running is waited for first.
    void write(const char* gamePath, int displayFrames, double speedFactor);
    // Waits for the write to end; true when the last write succeeded.
    bool wait();

private:
    std::thread thread;
    bool written = false; // set by the thread, read after the join
};

// The calibration of this run: "cpu.cfg" from the working folder, or null
// when there is none (the run then measures its speed).
bool readCalibrationFile(CalibrationValues& values);
