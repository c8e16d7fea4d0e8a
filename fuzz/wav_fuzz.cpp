// Feeds arbitrary bytes to the sound layer as a WAV file: loaded as a sample
// and, when it loads, played at its own frequency and at two others and
// mixed by hand. Every mixed value must be finite and within the limiter's
// ceiling.
//
// Seeds: data/sound.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/sound.h"

namespace {

// The sample file, in a scratch folder made once (removed at exit).
const std::string& samplePath()
{
    static std::string folder;
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/kalvoro_wav_fuzz_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        folder = pattern;
        path = folder + "/fuzz.wav";
        std::atexit([] {
            unlink(path.c_str());
            rmdir(folder.c_str());
        });
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        soundInit(44100, 32, 0);
    }
    return path;
}

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = samplePath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    int sample = soundSampleLoad(0, path.c_str(), SOUND_LOOP_OFF, 0); // always slot 0
    if (sample == 0) {
        return 0;
    }
    check(sample == 1);
    float out[2 * 512];
    for (int hz : {0, 1, 300000}) {
        int channel = soundPlay(SOUND_FREE_CHANNEL, sample);
        check(channel >= 0);
        if (hz != 0) {
            soundSetFrequency(channel, hz);
        }
        soundSetPan(channel, hz % 256);
        for (int round = 0; round < 4; ++round) {
            soundMixForTest(out, 512);
            for (float v : out) {
                check(std::isfinite(v) && std::fabs(v) <= 0.99f);
            }
        }
    }
    soundStop(SOUND_ALL_CHANNELS);
    return 0;
}
