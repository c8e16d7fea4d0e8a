// Stand-in sound layer: records the calls and plays nothing. The mixer on the
// SDL audio device replaces it.
#include "platform/sound.h"

namespace {
bool tracing = false;
std::vector<SoundCall> calls;
void record(const char* op, std::vector<int64_t> args, int64_t result)
{
    if (tracing) {
        calls.push_back(SoundCall{op, std::move(args), result});
    }
}
} // namespace

bool soundInit(int mixRate, int channelCount, unsigned flags)
{
    record("init", {mixRate, channelCount, flags}, 0);
    return false;
}
int soundSampleLoad(int index, const char*, unsigned mode, int length)
{
    record("sampleLoad", {index, mode, length}, 0);
    return 0;
}
int soundPlay(int channel, int sample)
{
    record("play", {channel, sample}, 0);
    return 0;
}
void soundSetVolume(int channel, int volume) { record("setVolume", {channel, volume}, 0); }
void soundSetPan(int channel, int pan) { record("setPan", {channel, pan}, 0); }
int soundGetFrequency(int channel)
{
    record("getFrequency", {channel}, 44100);
    return 44100;
}
void soundSetFrequency(int channel, int hz) { record("setFrequency", {channel, hz}, 0); }
void soundStop(int channel) { record("stop", {channel}, 0); }
void soundClose() { record("close", {}, 0); }

void soundSetTracing(bool on) { tracing = on; }
const std::vector<SoundCall>& soundTrace() { return calls; }
void soundClearTrace() { calls.clear(); }
