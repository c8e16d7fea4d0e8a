/*
 * Plays samples by stepping a fixed-point position through their frames and summing the busy
 * channels into one stereo buffer. play resets a channel and derives its gains and step; the
 * setters recompute what depends on the changed setting, so mixing only reads those values. mix
 * clears the buffer, adds the channels, applies the master gain and then the limiter, whose gain
 * carries over between calls. A channel with sample handle 0 is idle. open must come before any
 * sample is claimed or stored, because it starts by dropping what was there.
 */
#include "platform/sound_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr double FIXED_ONE = 4294967296.0; // 1.0 in 32.32 fixed point
// Turns the low 32 bits of a position into a fraction of a frame: 0x80000000 gives 0.5.
constexpr float FRACTION_SCALE = 1.0f / 4294967296.0f;
constexpr double HALF_PI = 1.57079632679489661923;
constexpr double LIMITER_RELEASE_DB_PER_SECOND = 100; // -26 dB back to full in about 0.26 s
} // namespace

SoundSample makeSoundSample(const float* frames, int frameCount, int channelCount, int rate)
{
    SoundSample sample;
    sample.channelCount = channelCount == 2 ? 2 : 1;
    sample.frameCount = std::max(frameCount, 0);
    sample.rate = rate > 0 ? rate : 44100;
    size_t values = static_cast<size_t>(sample.frameCount) * sample.channelCount;
    // One zero frame past the end, so that interpolating the last frame needs no test.
    sample.data.assign(values + sample.channelCount, 0.0f);
    // Without input frames the sample keeps its full length and plays as silence.
    if (frames != nullptr && values > 0) {
        std::memcpy(sample.data.data(), frames, values * sizeof(float));
    }
    return sample;
}

void SoundMixer::open(int mixRate, int channelCount)
{
    close();
    mixRate_ = mixRate > 0 ? mixRate : 44100;
    channels_.assign(static_cast<size_t>(std::max(channelCount, 1)), Channel{});
    // A gain still turned down from earlier use would make the first sounds after opening too
    // quiet.
    limiterGain_ = 1;
    // An amplitude factor is 10^(dB / 20); dividing by the rate spreads it over one second of
    // frames. At 44,100 Hz the gain grows by a factor of about 1.00026 per frame.
    limiterRelease_ = static_cast<float>(std::pow(10.0, LIMITER_RELEASE_DB_PER_SECOND / 20.0 / mixRate_));
}

void SoundMixer::close()
{
    // isOpen reads a rate of 0 as closed, which makes play, claimHandle and storeSample refuse.
    mixRate_ = 0;
    channels_.clear();
    samples_.clear();
    loaded_.clear();
    nextHandle_ = 1;
    startCounter_ = 0;
}

int SoundMixer::claimHandle(int index)
{
    if (!isOpen()) {
        return 0;
    }
    // Index i stands for handle i + 1, which leaves 0 free to mean none. On a fresh mixer index 4
    // gives handle 5, and -1 after that gives 6.
    int handle = index < 0 ? nextHandle_ : index + 1;
    if (handle < 1 || handle > MAX_SAMPLES) {
        return 0;
    }
    // A lower index doesn't pull the counter back, so a later -1 can't hand out a handle claimed
    // before.
    nextHandle_ = std::max(nextHandle_, handle + 1);
    return handle;
}

void SoundMixer::storeSample(int handle, SoundSample sample)
{
    if (!isOpen() || handle < 1 || handle > MAX_SAMPLES) {
        return;
    }
    size_t place = static_cast<size_t>(handle - 1);
    // Handles can arrive with gaps, for instance after a failed load. The places in between stay
    // false in loaded_, and hasSample refuses them.
    if (place >= samples_.size()) {
        samples_.resize(place + 1);
        loaded_.resize(place + 1, false);
    }
    // Left running, such a channel would carry its old position and step into the new sample.
    for (Channel& c : channels_) {
        if (c.sample == handle) {
            c.sample = 0;
        }
    }
    samples_[place] = std::move(sample);
    loaded_[place] = true;
}

// loaded_ decides, not the sample's data, because a stored sample may have no frames.
bool SoundMixer::hasSample(int handle) const
{
    return handle >= 1 && static_cast<size_t>(handle) <= loaded_.size() && loaded_[handle - 1];
}

// Null for any number outside the channels, which covers negative ones and a closed mixer, as that
// has no channels. The pointer holds until open or close rebuilds the list.
SoundMixer::Channel* SoundMixer::channelAt(int channel)
{
    if (channel < 0 || channel >= channelCount()) {
        return nullptr;
    }
    return &channels_[channel];
}

const SoundMixer::Channel* SoundMixer::channelAt(int channel) const
{
    if (channel < 0 || channel >= channelCount()) {
        return nullptr;
    }
    return &channels_[channel];
}

int SoundMixer::play(int channel, int handle)
{
    if (!isOpen() || !hasSample(handle)) {
        return -1;
    }
    int chosen = -1;
    if (channel < 0) {
        // The first free channel; with none free, the one that started longest ago.
        for (int i = 0; i < channelCount() && chosen < 0; ++i) {
            if (channels_[i].sample == 0) {
                chosen = i;
            }
        }
        if (chosen < 0) {
            chosen = 0;
            for (int i = 1; i < channelCount(); ++i) {
                // startOrder rises with each play, so the smallest is the oldest: with 5, 3 and 9,
                // channel 1 is taken.
                if (channels_[i].startOrder < channels_[chosen].startOrder) {
                    chosen = i;
                }
            }
        }
    } else if (channel < channelCount()) {
        chosen = channel;
    } else {
        return -1;
    }
    Channel& c = channels_[chosen];
    // Volume, pan and position go back to their defaults, so a caller's settings must follow play,
    // not precede it.
    c = Channel{};
    c.sample = handle;
    c.frequency = samples_[handle - 1].rate;
    c.startOrder = ++startCounter_;
    updateGains(c);
    updateStep(c);
    return chosen;
}

void SoundMixer::updateGains(Channel& c) const
{
    // Equal-power pan: 0 is hard left, 128 the centre (-3 dB on each side),
    // 255 hard right; the two halves are scaled apart so that 128 sits
    // exactly in the middle. A stereo sample's left and right take the same
    // gains, so it sounds like its mono mixdown would at the same settings.
    double place = c.pan <= CENTRE_PAN ? 0.5 * c.pan / CENTRE_PAN
                                       : 0.5 + 0.5 * (c.pan - CENTRE_PAN) / (255.0 - CENTRE_PAN);
    // Pan 64 gives place 0.25, an angle of 22.5 degrees: the left side gets about 0.92 of the
    // volume and the right about 0.38.
    double gain = c.volume / 255.0;
    c.gainLeft = static_cast<float>(gain * std::cos(place * HALF_PI));
    c.gainRight = static_cast<float>(gain * std::sin(place * HALF_PI));
    if (c.pan == 0) {
        c.gainRight = 0;
    }
    // The cosine of a rounded half pi is tiny but not zero, so the silent side is set outright.
    if (c.pan == 255) {
        c.gainLeft = 0;
    }
}

void SoundMixer::updateStep(Channel& c) const
{
    // A 22,050 Hz sample on a 44,100 Hz output advances half a frame per output frame, stored as
    // 0x80000000.
    double step = static_cast<double>(c.frequency) / mixRate_ * FIXED_ONE;
    // The lower bound keeps step from being 0, since mixChannel divides by it.
    c.step = static_cast<uint64_t>(std::clamp(step, 1.0, 281474976710656.0)); // at most 2^16 frames
}

void SoundMixer::setVolume(int channel, int volume)
{
    Channel* c = channelAt(channel);
    // A channel whose sample has ended is idle again, so a late change is dropped.
    if (c == nullptr || c->sample == 0) {
        return;
    }
    c->volume = std::clamp(volume, 0, 255);
    updateGains(*c);
}

void SoundMixer::setPan(int channel, int pan)
{
    Channel* c = channelAt(channel);
    if (c == nullptr || c->sample == 0) {
        return;
    }
    c->pan = std::clamp(pan, 0, 255);
    updateGains(*c);
}

int SoundMixer::frequency(int channel) const
{
    const Channel* c = channelAt(channel);
    if (c == nullptr || c->sample == 0) {
        return mixRate_ > 0 ? mixRate_ : 44100;
    }
    return c->frequency;
}

void SoundMixer::setFrequency(int channel, int hz)
{
    Channel* c = channelAt(channel);
    if (c == nullptr || c->sample == 0) {
        return;
    }
    c->frequency = std::max(hz, 1);
    // The position is left alone, so the pitch changes in mid-sample without a jump.
    updateStep(*c);
}

void SoundMixer::stop(int channel)
{
    // Tested before channelAt, which gives null for a negative number.
    if (channel == ALL_CHANNELS) {
        for (Channel& c : channels_) {
            c.sample = 0;
        }
        return;
    }
    Channel* c = channelAt(channel);
    if (c != nullptr) {
        c->sample = 0;
    }
}

SoundChannelState SoundMixer::channelState(int channel) const
{
    SoundChannelState state;
    const Channel* c = channelAt(channel);
    // A stopped channel still holds its last settings; the default state is returned so that they
    // don't show.
    if (c == nullptr || c->sample == 0) {
        return state;
    }
    state.playing = true;
    state.sample = c->sample;
    state.volume = c->volume;
    state.pan = c->pan;
    state.frequency = c->frequency;
    state.position = static_cast<double>(c->position) / FIXED_ONE;
    state.startOrder = c->startOrder;
    return state;
}

int SoundMixer::playingCount() const
{
    return static_cast<int>(std::count_if(channels_.begin(), channels_.end(),
                                          [](const Channel& c) { return c.sample != 0; }));
}

// Adds one channel to the sum already in out. The channel must be busy: handle 0 has no place in
// samples_.
void SoundMixer::mixChannel(Channel& c, float* out, int frameCount)
{
    const SoundSample& s = samples_[c.sample - 1];
    // frameCount fits in 31 bits, so end stays below 2^63 and adding a step to it can't overflow.
    uint64_t end = static_cast<uint64_t>(s.frameCount) << 32;
    if (c.position >= end) {
        c.sample = 0;
        return;
    }
    // Frames until the position passes the end of the sample.
    uint64_t left = (end - c.position + c.step - 1) / c.step;
    // left is rounded up: 3 frames at a step of 2 give 2 output frames, at positions 0 and 2. Each
    // position read is thus below end, and the next frame used for interpolation is at most the
    // zero frame.
    int count = left < static_cast<uint64_t>(frameCount) ? static_cast<int>(left) : frameCount;
    const float* data = s.data.data();
    uint64_t position = c.position;
    const float gainLeft = c.gainLeft;
    const float gainRight = c.gainRight;
    if (s.channelCount == 1) {
        for (int i = 0; i < count; ++i) {
            size_t at = static_cast<size_t>(position >> 32);
            float fraction = static_cast<float>(position & 0xffffffffu) * FRACTION_SCALE;
            float a = data[at];
            // A quarter of the way from 0.4 to 0.8 gives 0.5.
            float v = a + (data[at + 1] - a) * fraction;
            out[2 * i] += v * gainLeft;
            out[2 * i + 1] += v * gainRight;
            position += c.step;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            // Left and right alternate in data, so frame n starts at 2n and the following frame's
            // values lie two further on.
            size_t at = static_cast<size_t>(position >> 32) * 2;
            float fraction = static_cast<float>(position & 0xffffffffu) * FRACTION_SCALE;
            float l = data[at] + (data[at + 2] - data[at]) * fraction;
            float r = data[at + 1] + (data[at + 3] - data[at + 1]) * fraction;
            out[2 * i] += l * gainLeft;
            out[2 * i + 1] += r * gainRight;
            position += c.step;
        }
    }
    c.position = position;
    // A sample that ends exactly with the buffer has count equal to frameCount; the position test
    // frees its channel now, not at the next mix.
    if (count < frameCount || c.position >= end) {
        c.sample = 0;
    }
}

void SoundMixer::limit(float* out, int frameCount)
{
    // Instant attack, so no frame goes above LIMIT; the gain then recovers
    // by a fixed number of decibels a second, which keeps the crests of a
    // steady loud sound nearly the same shape. Below the ceiling, with the
    // gain back at 1, the output is the plain sum.
    float gain = limiterGain_;
    for (int i = 0; i < frameCount; ++i) {
        // Recovery comes before the peak test, so the frame is tested with the gain it would be
        // multiplied by.
        gain = std::min(gain * limiterRelease_, 1.0f);
        float peak = std::max(std::fabs(out[2 * i]), std::fabs(out[2 * i + 1]));
        if (peak * gain > LIMIT) {
            // A peak of 1.96 brings the gain to 0.5 and the frame out at 0.98. Both sides share
            // the gain, which keeps their balance.
            gain = LIMIT / peak;
        }
        out[2 * i] *= gain;
        out[2 * i + 1] *= gain;
    }
    // Kept for the next call, so that the gain doesn't jump between buffers.
    limiterGain_ = gain;
}

void SoundMixer::setMasterVolume(int volume)
{
    masterVolume_ = std::clamp(volume, 0, 100);
    const float fraction = masterVolume_ / 100.0f;
    // Volume 50 gives 0.5 * 0.5 = 0.25, about -12 dB.
    masterGain_ = fraction * fraction;
}

void SoundMixer::mix(float* out, int frameCount)
{
    if (frameCount <= 0) {
        return;
    }
    // Cleared before the isOpen test, so a closed mixer delivers silence and not whatever the
    // buffer held.
    std::fill(out, out + 2 * static_cast<size_t>(frameCount), 0.0f);
    if (!isOpen()) {
        return;
    }
    for (Channel& c : channels_) {
        if (c.sample != 0) {
            mixChannel(c, out, frameCount);
        }
    }
    // At full volume the sum is left exactly as it was.
    if (masterVolume_ < 100) {
        for (size_t i = 0; i < 2 * static_cast<size_t>(frameCount); i++) {
            out[i] *= masterGain_;
        }
    }
    // Runs last, so the ceiling holds for the final output, and also with no channel busy, so the
    // gain goes on recovering through silence.
    limit(out, frameCount);
}
