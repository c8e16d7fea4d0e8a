// The sound layer: the mixer driven by hand (pan, volume, frequency,
// channel allocation, limiting), WAV loading through the public calls, a
// machine without sound, and the real callback path on SDL's disk driver.
#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/sound.h"
#include "platform/sound_mixer.h"
#include "tests/support/sound_wav.h"

using namespace soundtest;

namespace {
constexpr int RATE = 44100;
constexpr double PI = 3.14159265358979;

std::vector<float> mixFrames(SoundMixer& mixer, int frameCount)
{
    std::vector<float> out(2 * static_cast<size_t>(frameCount));
    mixer.mix(out.data(), frameCount);
    return out;
}

std::vector<float> mixApi(int frameCount)
{
    std::vector<float> out(2 * static_cast<size_t>(frameCount));
    soundMixForTest(out.data(), frameCount);
    return out;
}

// A mixer at 44,100 Hz with 32 channels and one mono sample loaded.
struct MixerWithTone {
    SoundMixer mixer;
    int handle = 0;
    explicit MixerWithTone(const std::vector<float>& mono, int rate = RATE)
    {
        mixer.open(RATE, 32);
        handle = mixer.claimHandle(-1);
        mixer.storeSample(handle, makeSoundSample(mono.data(), static_cast<int>(mono.size()), 1, rate));
    }
};

std::string makeTempDir()
{
    char pattern[] = "/tmp/kalvoro-sound-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "/tmp";
}
} // namespace

// ---- the mixer by hand ----

TEST(SoundMixer, OneChannelFollowsTheEqualPowerPanLaw)
{
    struct Row {
        int pan;
        double left, right; // gains at full volume
    };
    const double c = std::sqrt(0.5);
    const Row rows[] = {
        {0, 1, 0},
        {64, std::cos(PI / 8), std::sin(PI / 8)},
        {128, c, c},
        {255, 0, 1},
        {-40, 1, 0},  // below 0 plays as hard left
        {400, 0, 1},  // above 255 as hard right
    };
    std::vector<float> tone = sineTone(441, RATE, 4410, 0.5);
    double toneEnergy = 0;
    for (float v : tone) {
        toneEnergy += double(v) * v;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pan);
        MixerWithTone m(tone);
        int channel = m.mixer.play(-1, m.handle);
        ASSERT_EQ(channel, 0);
        m.mixer.setPan(channel, row.pan);
        StereoEnergy e = energyOf(mixFrames(m.mixer, 5000));
        EXPECT_NEAR(e.left / toneEnergy, row.left * row.left, 1e-4);
        EXPECT_NEAR(e.right / toneEnergy, row.right * row.right, 1e-4);
        // Equal power: the total does not move with the pan.
        EXPECT_NEAR((e.left + e.right) / toneEnergy, 1.0, 1e-4);
    }
}

TEST(SoundMixer, VolumeScalesTheAmplitude)
{
    struct Row {
        int volume;
        double gain;
    };
    const Row rows[] = {{255, 1}, {128, 128 / 255.0}, {51, 0.2}, {0, 0}, {340, 1}, {-5, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.volume);
        MixerWithTone m(std::vector<float>(1000, 0.5f));
        int channel = m.mixer.play(-1, m.handle);
        m.mixer.setVolume(channel, row.volume);
        std::vector<float> out = mixFrames(m.mixer, 100);
        EXPECT_NEAR(out[20], 0.5 * std::sqrt(0.5) * row.gain, 1e-6); // left at the centre pan
        EXPECT_NEAR(out[21], out[20], 1e-6);
        EXPECT_EQ(m.mixer.channelState(channel).volume, std::clamp(row.volume, 0, 255));
    }
}

// The player's volume from the settings: 100 leaves every bit of the output
// as it was, lower volumes scale it by the square of the fraction, and it
// outlasts closing and opening the mixer.
TEST(SoundMixer, MasterVolumeScalesEverythingAndFullIsUntouched)
{
    std::vector<float> tone = sineTone(441, RATE, 4410, 0.5);
    MixerWithTone plain(tone);
    plain.mixer.play(-1, plain.handle);
    plain.mixer.setPan(0, 40);
    const std::vector<float> reference = mixFrames(plain.mixer, 4000);

    struct Row {
        int volume;
        double gain;
    };
    const Row rows[] = {{100, 1}, {50, 0.25}, {10, 0.01}, {0, 0}, {250, 1}, {-3, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.volume);
        MixerWithTone m(tone);
        m.mixer.setMasterVolume(row.volume);
        m.mixer.play(-1, m.handle);
        m.mixer.setPan(0, 40);
        std::vector<float> out = mixFrames(m.mixer, 4000);
        if (row.gain == 1) {
            EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0);
        }
        for (size_t i = 0; i < out.size(); i += 97) {
            EXPECT_NEAR(out[i], reference[i] * row.gain, 1e-6) << i;
        }
    }
    SoundMixer kept;
    kept.setMasterVolume(30);
    kept.open(RATE, 4);
    kept.close();
    kept.open(RATE, 4);
    EXPECT_EQ(kept.masterVolume(), 30);
}

TEST(SoundMixer, FrequencyChangesLengthAndPitchWithSmoothResampling)
{
    // A 441 Hz tone of 0.1 s recorded at 44,100 Hz; a third of the frequency
    // (the slow motion) makes it last three times as long a third as high.
    struct Row {
        int hz;
        double stretch;
    };
    const Row rows[] = {{44100, 1}, {14700, 3}, {22050, 2}, {88200, 0.5}};
    const int frames = 4410;
    std::vector<float> tone = sineTone(441, RATE, frames, 0.5);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hz);
        MixerWithTone m(tone);
        int channel = m.mixer.play(-1, m.handle);
        m.mixer.setPan(channel, 0);
        EXPECT_EQ(m.mixer.frequency(channel), 44100);
        m.mixer.setFrequency(channel, row.hz);
        EXPECT_EQ(m.mixer.frequency(channel), row.hz);
        std::vector<float> out = mixFrames(m.mixer, 20000);

        int sounding = soundingFrames(out);
        EXPECT_NEAR(sounding, frames * row.stretch, 2);
        double seconds = sounding / double(RATE);
        double pitch = zeroCrossings(out, sounding) / 2.0 / seconds;
        EXPECT_NEAR(pitch, 441 / row.stretch, 441 / row.stretch * 0.02);
        // Linear interpolation stays close to the ideal slower sine; taking
        // the nearest frame would be off by up to a few hundredths.
        // (The last recorded frame fades to silence, so it is left out.)
        double worst = 0;
        for (int i = 0; i < (frames - 1) * row.stretch; ++i) {
            double ideal = 0.5 * std::sin(2 * PI * (441 / row.stretch) * i / RATE);
            worst = std::max(worst, std::fabs(out[2 * i] - ideal));
        }
        EXPECT_LT(worst, 2e-3);
        EXPECT_FALSE(m.mixer.channelState(channel).playing) << "the channel is free after its sample";
    }
}

TEST(SoundMixer, ThirtyThirdSoundTakesTheChannelThatPlayedLongest)
{
    MixerWithTone m(sineTone(300, RATE, RATE, 0.1));
    int other = m.mixer.claimHandle(-1);
    m.mixer.storeSample(other, makeSoundSample(std::vector<float>(RATE, 0.1f).data(), RATE, 1, RATE));

    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(m.mixer.play(-1, m.handle), i) << "a free channel each time";
        mixFrames(m.mixer, 10);
    }
    EXPECT_EQ(m.mixer.playingCount(), 32);

    EXPECT_EQ(m.mixer.play(-1, other), 0) << "channel 0 started first";
    SoundChannelState taken = m.mixer.channelState(0);
    EXPECT_EQ(taken.sample, other);
    EXPECT_EQ(taken.position, 0);
    EXPECT_EQ(m.mixer.channelState(1).position, 310) << "the others play on";

    m.mixer.stop(5);
    EXPECT_EQ(m.mixer.play(-1, other), 5) << "a freed channel before any busy one";
    EXPECT_EQ(m.mixer.play(-1, other), 1) << "now channel 1 has played longest";
    EXPECT_EQ(m.mixer.playingCount(), 32);
    EXPECT_EQ(m.mixer.play(7, other), 7) << "a named channel restarts with the new sound";
    EXPECT_EQ(m.mixer.channelState(7).position, 0);
    EXPECT_EQ(m.mixer.play(-1, other), 2);
}

TEST(SoundMixer, StopAllSilencesEveryChannel)
{
    MixerWithTone m(sineTone(300, RATE, RATE, 0.1));
    for (int i = 0; i < 5; ++i) {
        m.mixer.play(-1, m.handle);
    }
    m.mixer.stop(-1); // not a channel: nothing stops
    EXPECT_EQ(m.mixer.playingCount(), 5);
    m.mixer.stop(SoundMixer::ALL_CHANNELS);
    EXPECT_EQ(m.mixer.playingCount(), 0);
    EXPECT_EQ(peakOf(mixFrames(m.mixer, 1000)), 0.0f);
}

TEST(SoundMixer, ManyLoudSoundsAreLimitedNotClipped)
{
    MixerWithTone m(sineTone(220, RATE, RATE, 0.9));
    for (int i = 0; i < 32; ++i) {
        m.mixer.play(-1, m.handle); // all in phase: a sum of about 20
    }
    std::vector<float> out = mixFrames(m.mixer, RATE / 2);
    float peak = peakOf(out);
    EXPECT_LE(peak, SoundMixer::LIMIT + 1e-6f);
    EXPECT_GT(peak, 0.9f * SoundMixer::LIMIT) << "still loud";
    // The tone keeps its shape: a hard clamp would square it off, which
    // correlates with the sine at about 0.9 only.
    double product = 0, outSquares = 0, sineSquares = 0;
    for (int i = RATE / 4; i < RATE / 2; ++i) {
        double ideal = std::sin(2 * PI * 220 * i / RATE);
        product += out[2 * i] * ideal;
        outSquares += double(out[2 * i]) * out[2 * i];
        sineSquares += ideal * ideal;
    }
    EXPECT_GT(product / std::sqrt(outSquares * sineSquares), 0.999);
    // Once the loud sounds end the gain comes back up: a quiet sound is heard at its own level.
    m.mixer.stop(SoundMixer::ALL_CHANNELS);
    mixFrames(m.mixer, RATE);
    int channel = m.mixer.play(-1, m.handle);
    m.mixer.setVolume(channel, 51);
    EXPECT_NEAR(peakOf(mixFrames(m.mixer, 2000)), 0.9 * 0.2 * std::sqrt(0.5), 1e-3);
}

// ---- the public calls, on a machine without sound ----

class SoundLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTempDir();
        setenv("SDL_AUDIODRIVER", "kalvoro-no-such-driver", 1);
    }
    void TearDown() override
    {
        soundClose();
        soundSetTracing(false);
        soundClearTrace();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // Writes a WAV into the test folder; returns its game path (backslashes).
    std::string wav(const char* name, const std::vector<float>& values, int channelCount = 1,
                    int rate = RATE, WavEncoding encoding = WavEncoding::S16)
    {
        EXPECT_TRUE(writeWav(dir + "/" + name, values, channelCount, rate, encoding));
        return dir + "\\" + name;
    }
    std::string dir;
};

TEST_F(SoundLayer, WalkThroughWithoutDevice)
{
    // The game's whole use of the layer, as it would run on a machine with no
    // sound card: every call answers, and the mixer still works when driven.
    soundSetTracing(true);
    EXPECT_FALSE(soundInit(44100, 32, 0));
    EXPECT_FALSE(soundDeviceOpen());
    int sample = soundSampleLoad(-1, wav("head.wav", sineTone(441, RATE, 4410, 0.5)).c_str(), SOUND_LOOP_OFF, 0);
    EXPECT_EQ(sample, 1);
    int channel = soundPlay(SOUND_FREE_CHANNEL, sample);
    EXPECT_EQ(channel, 0);
    soundSetVolume(channel, 128);
    soundSetPan(channel, 205);
    int hz = soundGetFrequency(channel);
    EXPECT_EQ(hz, 44100);
    soundSetFrequency(channel, hz / 3);

    SoundChannelState state = soundChannelState(channel);
    EXPECT_TRUE(state.playing);
    EXPECT_EQ(state.volume, 128);
    EXPECT_EQ(state.pan, 205);
    EXPECT_EQ(state.frequency, 14700);
    StereoEnergy e = energyOf(mixApi(1000));
    EXPECT_GT(e.right, 2 * e.left) << "pan 205 is right of centre";
    EXPECT_GT(e.left, 0);

    soundStop(SOUND_ALL_CHANNELS);
    EXPECT_FALSE(soundChannelState(channel).playing);
    soundClose();

    struct Expected {
        const char* op;
        std::vector<int64_t> args;
        int64_t result;
    };
    const Expected expected[] = {
        {"init", {44100, 32, 0}, 0},      {"sampleLoad", {-1, 1, 0}, 1}, {"play", {-1, 1}, 0},
        {"setVolume", {0, 128}, 0},       {"setPan", {0, 205}, 0},       {"getFrequency", {0}, 44100},
        {"setFrequency", {0, 14700}, 0}, {"stop", {-3}, 0},             {"close", {}, 0},
    };
    const std::vector<SoundCall>& trace = soundTrace();
    ASSERT_EQ(trace.size(), std::size(expected));
    for (size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i].op, expected[i].op);
        EXPECT_EQ(trace[i].args, expected[i].args) << trace[i].op;
        EXPECT_EQ(trace[i].result, expected[i].result) << trace[i].op;
    }
}

TEST_F(SoundLayer, LoadsEveryPcmFormatAtItsOwnRate)
{
    struct Row {
        WavEncoding encoding;
        int channelCount;
        int rate;
    };
    const Row rows[] = {
        {WavEncoding::U8, 1, 11025},  {WavEncoding::S16, 1, 44100}, {WavEncoding::S16, 2, 22050},
        {WavEncoding::S24, 1, 48000}, {WavEncoding::S32, 2, 44100}, {WavEncoding::F32, 1, 8000},
    };
    soundInit(44100, 32, 0);
    int expectedHandle = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.encoding) << " " << row.channelCount << " " << row.rate);
        // A twentieth of a second; stereo files have 0.5 on the left, -0.25 on the right.
        int frames = row.rate / 20;
        std::vector<float> values;
        for (int i = 0; i < frames; ++i) {
            values.push_back(0.5f);
            if (row.channelCount == 2) {
                values.push_back(-0.25f);
            }
        }
        int sample = soundSampleLoad(-1, wav("f.wav", values, row.channelCount, row.rate, row.encoding).c_str(), 1, 0);
        ASSERT_EQ(sample, expectedHandle++);
        int channel = soundPlay(-1, sample);
        ASSERT_GE(channel, 0);
        EXPECT_EQ(soundGetFrequency(channel), row.rate) << "the file's rate is the default frequency";
        std::vector<float> out = mixApi(RATE / 5);
        EXPECT_NEAR(soundingFrames(out), RATE / 20, 3);
        const double c = std::sqrt(0.5);
        EXPECT_NEAR(out[200], 0.5 * c, 0.01);
        EXPECT_NEAR(out[201], (row.channelCount == 2 ? -0.25 : 0.5) * c, 0.01);
    }
}

TEST_F(SoundLayer, FailedLoadGivesHandleZeroThatPlaysNothing)
{
    EXPECT_EQ(soundSampleLoad(-1, wav("early.wav", {0.5f, 0.5f}).c_str(), 1, 0), 0) << "before init";
    soundInit(44100, 32, 0);
    std::ofstream(dir + "/text.wav") << "this is not a sound";
    std::string tone = wav("tone.wav", std::vector<float>(4410, 0.5f));
    const std::string paths[] = {tone, dir + "\\missing.wav", dir + "\\text.wav", tone};
    const int handles[] = {1, 0, 0, 4}; // the later sample keeps its place in the load order
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(soundSampleLoad(-1, paths[i].c_str(), 1, 0), handles[i]) << paths[i];
    }
    EXPECT_EQ(soundSampleLoad(-1, nullptr, 1, 0), 0);

    for (int sample : {0, 2, 3, 99, -1}) {
        SCOPED_TRACE(sample);
        int channel = soundPlay(-1, sample);
        EXPECT_EQ(channel, -1);
        // The effects pass the channel on unchecked: all harmless.
        soundSetVolume(channel, 255);
        soundSetPan(channel, 128);
        soundSetFrequency(channel, soundGetFrequency(channel) / 3);
        soundStop(channel);
    }
    EXPECT_EQ(soundPlay(32, 1), -1) << "no channel 32 of 32";
    EXPECT_EQ(peakOf(mixApi(1000)), 0.0f);
    EXPECT_EQ(soundPlay(-1, 4), 0) << "the good sample still plays";
}

TEST_F(SoundLayer, NoDeviceWarnsOnceAndCanReopen)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(soundInit(44100, 32, 0));
    int first = soundSampleLoad(-1, wav("a.wav", std::vector<float>(100, 0.5f)).c_str(), 1, 0);
    EXPECT_EQ(first, 1);
    soundPlay(-1, first);
    soundClose();
    EXPECT_FALSE(soundChannelState(0).playing) << "closing drops the channels";
    EXPECT_EQ(soundPlay(-1, first), -1) << "and the samples";
    soundStop(SOUND_ALL_CHANNELS);
    soundClose(); // twice is harmless
    EXPECT_FALSE(soundInit(22050, 4, 0));
    EXPECT_EQ(soundSampleLoad(-1, wav("b.wav", std::vector<float>(100, 0.5f)).c_str(), 1, 0), 1)
        << "a new start numbers samples afresh";
    EXPECT_EQ(soundGetFrequency(-1), 22050);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(SoundLayer, DummyDriverPlaysToNowhere)
{
    // SDL's dummy driver opens a device that consumes the sound unheard; the
    // channels then run out on their own, as on a real card.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    soundInit(44100, 32, 0);
    int sample = soundSampleLoad(-1, wav("short.wav", std::vector<float>(441, 0.5f)).c_str(), 1, 0);
    int channel = soundPlay(-1, sample);
    EXPECT_EQ(channel, 0);
    soundSetVolume(channel, 300);
    soundSetPan(channel, -1);
    soundSetFrequency(channel, soundGetFrequency(channel) / 3);
    for (int i = 0; i < 300 && soundDeviceOpen() && soundChannelState(channel).playing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(!soundDeviceOpen() || !soundChannelState(channel).playing);
    soundStop(SOUND_ALL_CHANNELS);
}

// ---- the real device path, on SDL's disk driver ----

TEST_F(SoundLayer, DiskDriverRecordsTheMixedSound)
{
    std::string raw = dir + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    ASSERT_TRUE(soundInit(44100, 32, 0)) << "the disk driver opens as a device";
    EXPECT_TRUE(soundDeviceOpen());
    int sample = soundSampleLoad(-1, wav("tone.wav", sineTone(441, RATE, RATE / 5, 0.5)).c_str(), 1, 0);
    int channel = soundPlay(-1, sample);
    ASSERT_EQ(channel, 0);
    soundSetPan(channel, 0);
    // The callback plays the sample to its end in about 0.2 s of device time.
    for (int i = 0; i < 500 && soundChannelState(channel).playing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(soundChannelState(channel).playing);
    soundClose();

    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    ASSERT_GE(out.size(), 2u * RATE / 5);
    StereoEnergy e = energyOf(out);
    EXPECT_NEAR(peakOf(out), 0.5, 0.01);
    EXPECT_NEAR(e.left, 0.25 / 2 * RATE / 5, 0.05 * e.left) << "the whole tone, on the left";
    EXPECT_EQ(e.right, 0);
}
