// Mixing cost: one second of 44,100 Hz stereo output with every one of the
// 32 channels busy, in the 1024-frame blocks the audio callback asks for.
// The budget is 20 ms of processor time per second of sound.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/sound_mixer.h"

namespace {
constexpr int RATE = 44100;
constexpr int BLOCK = 1024;

// A 30 s tone, so that no channel runs out during the measurement.
SoundSample longTone(int channelCount)
{
    std::vector<float> values(static_cast<size_t>(RATE) * 30 * channelCount);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i / channelCount)));
    }
    return makeSoundSample(values.data(), RATE * 30, channelCount, RATE);
}

// 32 channels at assorted pans, volumes and frequencies (every one resampled
// except the first few), restarted whenever they would end.
void mixOneSecond(benchmark::State& state, int channelCount)
{
    SoundMixer mixer;
    mixer.open(RATE, 32);
    int handle = mixer.claimHandle(-1);
    mixer.storeSample(handle, longTone(channelCount));
    auto startAll = [&]() {
        mixer.stop(SoundMixer::ALL_CHANNELS);
        for (int i = 0; i < 32; ++i) {
            int channel = mixer.play(-1, handle);
            mixer.setVolume(channel, 100 + 4 * i);
            mixer.setPan(channel, i * 8);
            if (i >= 4) {
                mixer.setFrequency(channel, 14700 + 1000 * i);
            }
        }
    };
    startAll();
    std::vector<float> out(2 * BLOCK);
    int mixed = 0;
    for (auto _ : state) {
        for (int done = 0; done < RATE; done += BLOCK) {
            mixer.mix(out.data(), std::min(BLOCK, RATE - done));
            benchmark::DoNotOptimize(out.data());
        }
        if (++mixed % 10 == 0) {
            state.PauseTiming();
            startAll();
            state.ResumeTiming();
        }
    }
}

void BM_MixOneSecond32Mono(benchmark::State& state) { mixOneSecond(state, 1); }
void BM_MixOneSecond32Stereo(benchmark::State& state) { mixOneSecond(state, 2); }
} // namespace

BENCHMARK(BM_MixOneSecond32Mono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixOneSecond32Stereo)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
