#pragma once
// What the software renderer's start-up trial found on this machine, kept
// between runs. Where the trial finds the processor too slow for the drawing
// threads chosen by the screen's size, the game starts its video a second
// time with more; that second start and the trial cost about 130 ms of
// start-up on a 2 GHz Xeon. The verdict is kept, so that the next start on
// the same processor and renderer begins with those threads at once.
//
// The record lives in the player's cache folder ("kalvoro/renderer-trial"
// under XDG_CACHE_HOME, else ~/.cache), as a few "name = value" lines:
//
//   # written by Kalvoro: what its start-up trial found; delete to measure again
//   processor = Intel(R) Xeon(R) Processor @ 2.00GHz, 15 threads
//   renderer = llvmpipe (LLVM 15.0.6, 256 bits), 4.5 (Compatibility Profile) Mesa 22.3.6
//   screen = 1920x1080
//   layer = 14.5
//   spread = 0.03
//   threads = 4
//
// A record that doesn't read as that is no record: the trial is drawn again
// (so is one written before the screen and the spread were kept).
#include <string>

struct TrialRecord {
    std::string processor; // thisProcessor() where the trial was drawn
    std::string renderer;  // the renderer and its version (GL_RENDERER, GL_VERSION)
    int screenWidth = 0;   // the desktop's size when it was drawn (0 x 0: unknown)
    int screenHeight = 0;
    double layerMs = 0.0;  // one 800 x 600 layer of the trial, milliseconds
    double spread = 0.0;   // how far its runs spread (TrialTiming), 0 to 100
    int threads = 0;       // the drawing threads the trial gave, 1 to 64
};

// Where the record is kept; empty where there is no cache folder (no HOME,
// and no absolute XDG_CACHE_HOME).
std::string trialRecordPath();

// The processor's model name and how many threads it runs, as a record names
// it.
std::string thisProcessor();

std::string trialRecordText(const TrialRecord& record);
// False (record untouched) for text that is not a whole, sensible record.
bool parseTrialRecord(const std::string& text, TrialRecord* record);

// False when there is no record at path or it doesn't read as one.
bool readTrialRecord(const std::string& path, TrialRecord* record);
// Replaces the record at path as a whole (its folders made as needed);
// false, and the old record left as it was, when it can't.
bool writeTrialRecord(const std::string& path, const TrialRecord& record);
