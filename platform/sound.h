#pragma once
// The game's sound layer: a small software mixer on the SDL audio device.
// Samples are loaded from WAV files once; each sound event plays a sample on
// a free channel, sets its volume, pan and frequency, and forgets it.
//
// With no audio device the game runs silently: every call returns, nothing
// fails. A sample that failed to load has handle 0 and plays nothing.
//
// Tests can read a trace of the calls and their values (soundTrace), and can
// run the mixer by hand without a device (soundMixForTest).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound_mixer.h"

constexpr int SOUND_ALL_CHANNELS = -3; // soundStop: every channel
constexpr int SOUND_FREE_CHANNEL = -1; // soundPlay: any free channel
constexpr int SOUND_LOOP_OFF = 1;

// Opens the mixer: mixRate Hz stereo output, channelCount channels.
// Returns true when a device is playing; false means a silent game.
bool soundInit(int mixRate, int channelCount, unsigned flags);
// Loads a WAV file (game path); index -1 takes the next free sample index.
// Returns the sample handle, 0 when the file could not be loaded (or the
// layer is not open). Handles follow the load order, 1, 2, ...: a failed
// load keeps its place, so the samples after it have the same handles as
// when it loads. Any PCM rate and format SDL reads; the file's rate is the
// sample's default frequency. Samples never loop.
int soundSampleLoad(int index, const char* path, unsigned mode, int length);
// Starts a sample on channel (-1: any free one; when all are busy, the one
// that has played longest). Returns the channel, or -1 when nothing plays.
int soundPlay(int channel, int sample);
void soundSetVolume(int channel, int volume); // 0 .. 255; above 255 plays as 255
void soundSetPan(int channel, int pan);       // 0 left, 128 centre, 255 right
int soundGetFrequency(int channel);           // Hz; the output rate when nothing plays there
void soundSetFrequency(int channel, int hz);  // resampled; below 1 Hz plays at 1 Hz
void soundStop(int channel); // SOUND_ALL_CHANNELS stops all
// The player's volume over every sound, 0 .. 100 (100: as the game always
// sounded); kept through soundInit and soundClose.
void soundSetMasterVolume(int volume);
void soundClose(); // drops samples and channels; soundInit may follow

// ---- for tests ----
struct SoundCall {
    std::string op; // "play", "setVolume", "setPan", "getFrequency", "setFrequency", "stop", ...
    std::vector<int64_t> args;
    int64_t result;
};
void soundSetTracing(bool on);
const std::vector<SoundCall>& soundTrace();
void soundClearTrace();
// The mixer as it is, for tests: whether a device plays the sound, frameCount
// stereo frames mixed by hand (channels advance as if the device had played
// them), and what a channel is doing.
bool soundDeviceOpen();
void soundMixForTest(float* out, int frameCount);
SoundChannelState soundChannelState(int channel);
