#pragma once
// The software mixer behind the sound layer, free of SDL so that tests and
// benchmarks can run it by hand. It keeps the loaded samples and a fixed set
// of channels, and mixes them into interleaved stereo float frames.
//
// Each channel plays one sample once, from start to end, at its own volume,
// pan and frequency; a sample played at another frequency than the output
// rate is resampled with linear interpolation. The channels are summed in
// floating point and the sum passes a peak limiter, so that many loud sounds
// at once get quieter instead of clipping.
//
// Not thread-safe: the sound layer calls it under the audio device's lock.
#include <cstdint>
#include <vector>

// One sample, converted once at load to float frames at its own rate.
struct SoundSample {
    std::vector<float> data; // frameCount frames of channelCount values, then one zero frame
    int channelCount = 1;    // 1 mono, 2 stereo (left, right)
    int frameCount = 0;
    int rate = 44100; // Hz: its default playback frequency
};

// Builds a sample from interleaved float frames (one or two channels).
SoundSample makeSoundSample(const float* frames, int frameCount, int channelCount, int rate);

// What a channel is doing, as the tests see it.
struct SoundChannelState {
    bool playing = false;
    int sample = 0;        // handle of the sample playing, 0 when idle
    int volume = 0;        // 0 .. 255
    int pan = 0;           // 0 .. 255, 128 centre
    int frequency = 0;     // Hz
    double position = 0;   // frames of the sample played so far
    uint64_t startOrder = 0; // larger = started later
};

class SoundMixer {
public:
    static constexpr int DEFAULT_VOLUME = 255;
    static constexpr int CENTRE_PAN = 128;
    static constexpr int MAX_SAMPLES = 4096;
    static constexpr int ALL_CHANNELS = -3;
    static constexpr float LIMIT = 0.98f; // output peak ceiling

    void open(int mixRate, int channelCount);
    void close(); // drops the samples and channels
    bool isOpen() const { return mixRate_ > 0; }
    int mixRate() const { return mixRate_; }
    int channelCount() const { return static_cast<int>(channels_.size()); }

    // Handle a sample load will get: index -1 takes the slot after the last
    // one ever asked for, so that handles follow the load order (1, 2, ...)
    // even when a load in between fails. Returns 0 for an index out of range.
    int claimHandle(int index);
    // Stores a sample under a handle from claimHandle; channels playing an
    // earlier sample of that handle stop.
    void storeSample(int handle, SoundSample sample);
    bool hasSample(int handle) const;

    // Starts a sample from its beginning at the default volume and centre
    // pan, at the sample's own rate. channel -1: a free channel, or, when all
    // are busy, the one that started longest ago. Returns the channel, or -1
    // when nothing plays (unknown handle, channel out of range, mixer closed).
    int play(int channel, int handle);
    void setVolume(int channel, int volume); // taken into 0 .. 255
    void setPan(int channel, int pan);       // taken into 0 .. 255
    // Hz; a channel with nothing on it reports the output rate.
    int frequency(int channel) const;
    void setFrequency(int channel, int hz); // below 1 Hz plays at 1 Hz
    void stop(int channel);                 // ALL_CHANNELS: every channel
    SoundChannelState channelState(int channel) const;
    int playingCount() const;

    // The player's volume over everything, 0 (silent) .. 100 (the sound as
    // the channels' own volumes make it, untouched); taken into that range.
    // Kept through open and close. Steps follow the square of the volume, so
    // that 50 sounds about half as loud rather than hardly quieter.
    void setMasterVolume(int volume);
    int masterVolume() const { return masterVolume_; }

    // Writes frameCount stereo frames (left, right) to out.
    void mix(float* out, int frameCount);

private:
    struct Channel {
        int sample = 0;      // handle, 0 idle
        uint64_t position = 0; // frames in 32.32 fixed point
        uint64_t step = 0;     // position advance per output frame
        int volume = DEFAULT_VOLUME;
        int pan = CENTRE_PAN;
        int frequency = 0;
        uint64_t startOrder = 0;
        float gainLeft = 0;
        float gainRight = 0;
    };
    Channel* channelAt(int channel);
    const Channel* channelAt(int channel) const;
    void updateGains(Channel& c) const;
    void updateStep(Channel& c) const;
    void mixChannel(Channel& c, float* out, int frameCount);
    void limit(float* out, int frameCount);

    int mixRate_ = 0;
    std::vector<Channel> channels_;
    std::vector<SoundSample> samples_; // handle h at h - 1
    std::vector<bool> loaded_;         // a sample is stored at that place
    int nextHandle_ = 1;
    uint64_t startCounter_ = 0;
    int masterVolume_ = 100;
    float masterGain_ = 1; // applied to the channels' sum, before the limiter
    float limiterGain_ = 1;
    float limiterRelease_ = 1; // gain factor per frame while recovering
};
