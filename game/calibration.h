#pragma once
// The speed calibration "cpu.cfg": two lines, the point display length in
// frames that the measurement derived (an integer) and the speed factor, the
// measured frame time divided by 34 ms (%g style, for example 0.294118).
#include <cstdio>
#include <string>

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
// is then renamed over it, so an interrupted write never leaves half a file.
// Returns false when anything failed (the old file, if any, is then kept).
bool writeCalibrationFile(const char* gamePath, int displayFrames, double speedFactor);
