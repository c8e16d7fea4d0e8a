#pragma once
// The speed calibration "cpu.cfg": two lines, the point display length in
// frames that the measurement derived (an integer) and the speed factor, the
// measured frame time divided by 34 ms (%g style, for example 0.294118).
#include <cstdio>
#include <string>
#include <thread>

struct CalibrationValues {
    int displayFrames = 0; // line 1, read like atoi
    double speedFactor = 0; // line 2, read like atof; 0 when it holds no number
};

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
