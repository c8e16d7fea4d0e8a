// The sound layer on SDL's audio device: the mixer (sound_mixer.h) runs in
// the device's callback, on SDL's audio thread; the game thread's calls take
// the device lock only for the moment they change the mixer. Samples are
// read and converted before the lock is taken.
//
// Without a device the mixer still keeps its samples and channels, so every
// call answers as it would with sound, but nothing mixes them: the game is
// silent and carries on.
#include "platform/sound.h"

#include <initializer_list>

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/sound_mixer.h"

namespace {
// Never destroyed: the audio thread may still be mixing while the process
// exits (a failure report ends the program with exit(1) from anywhere).
SoundMixer& mixer = *new SoundMixer;
SDL_AudioDeviceID device = 0;
bool audioSubsystemOpen = false;
bool warned = false;
bool tracing = false;
std::vector<SoundCall> calls;

// The arguments come as an initializer list so that a call with tracing off
// allocates nothing: the game plays sounds from inside its frame step.
void record(const char* op, std::initializer_list<int64_t> args, int64_t result)
{
    if (tracing) {
        calls.push_back(SoundCall{op, std::vector<int64_t>(args), result});
    }
}

// Holds the audio device's lock while it lives, when there is a device.
class DeviceLock {
public:
    DeviceLock()
    {
        if (device != 0) {
            SDL_LockAudioDevice(device);
        }
    }
    ~DeviceLock()
    {
        if (device != 0) {
            SDL_UnlockAudioDevice(device);
        }
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
};

void SDLCALL mixCallback(void*, Uint8* stream, int length)
{
    mixer.mix(reinterpret_cast<float*>(stream), length / static_cast<int>(2 * sizeof(float)));
}

// A machine without sound is told once per run, not once per call.
void warnOnce(const char* reason)
{
    if (!warned) {
        warned = true;
        std::fprintf(stderr, "Kalvoro: no sound device (%s); playing silently\n", reason);
    }
}

void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA, which SDL may load to find a device, prints several lines of its own
// on a machine without a sound card. SDL already tells us why opening failed,
// so ALSA's printing is turned off (when the library is there at all).
void quietAlsa()
{
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr) {
        return;
    }
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    auto setHandler = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr) {
        setHandler(quietAlsaError);
    }
    // The library stays loaded: SDL uses the same one, with our handler.
}

void closeDevice();

bool openDevice(int mixRate)
{
    quietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        warnOnce(SDL_GetError());
        return false;
    }
    audioSubsystemOpen = true;
    SDL_AudioSpec wanted;
    std::memset(&wanted, 0, sizeof wanted);
    wanted.freq = mixRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = 1024; // about 23 ms at 44,100 Hz
    wanted.callback = mixCallback;
    SDL_AudioSpec obtained;
    // No changes allowed: SDL converts our float stereo to what the hardware takes.
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        warnOnce(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioSubsystemOpen = false;
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    // However the program ends, the device stops before anything is torn down.
    static bool closeAtExit = false;
    if (!closeAtExit) {
        closeAtExit = true;
        std::atexit(closeDevice);
    }
    return true;
}

void closeDevice()
{
    if (device != 0) {
        SDL_CloseAudioDevice(device); // waits for a running callback
        device = 0;
    }
    if (audioSubsystemOpen) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioSubsystemOpen = false;
    }
}

// Reads a WAV file in any format SDL reads and converts it to float frames
// at the file's own rate: mono stays mono, everything else becomes stereo.
bool readWav(const char* gamePath, SoundSample& sample)
{
    if (gamePath == nullptr) {
        return false;
    }
    std::string path = hostPath(gamePath);
    SDL_AudioSpec wav;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV(path.c_str(), &wav, &buffer, &length) == nullptr) {
        return false;
    }
    int channelCount = wav.channels == 1 ? 1 : 2;
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, wav.format, wav.channels, wav.freq, AUDIO_F32SYS, channelCount,
                          wav.freq) < 0) {
        SDL_FreeWAV(buffer);
        return false;
    }
    // float storage keeps the work buffer aligned for the converted frames.
    size_t workBytes = static_cast<size_t>(length) * static_cast<size_t>(cvt.len_mult);
    std::vector<float> work((workBytes + sizeof(float) - 1) / sizeof(float) + 1);
    std::memcpy(work.data(), buffer, length);
    SDL_FreeWAV(buffer);
    cvt.buf = reinterpret_cast<Uint8*>(work.data());
    cvt.len = static_cast<int>(length);
    cvt.len_cvt = cvt.len;
    if (cvt.needed && SDL_ConvertAudio(&cvt) != 0) {
        return false;
    }
    int frameCount = cvt.len_cvt / static_cast<int>(channelCount * sizeof(float));
    sample = makeSoundSample(work.data(), frameCount, channelCount, wav.freq);
    return true;
}
} // namespace

bool soundInit(int mixRate, int channelCount, unsigned flags)
{
    if (mixer.isOpen()) {
        closeDevice();
        mixer.close();
    }
    mixer.open(mixRate, channelCount);
    bool playing = openDevice(mixer.mixRate());
    record("init", {mixRate, channelCount, flags}, playing ? 1 : 0);
    return playing;
}

// mode and length are the library's usual arguments; samples never loop and
// are always read whole.
int soundSampleLoad(int index, const char* path, unsigned mode, int length)
{
    int handle = 0;
    {
        DeviceLock lock;
        handle = mixer.claimHandle(index);
    }
    SoundSample sample;
    if (handle != 0 && readWav(path, sample)) {
        DeviceLock lock;
        mixer.storeSample(handle, std::move(sample));
    } else {
        handle = 0;
    }
    record("sampleLoad", {index, mode, length}, handle);
    return handle;
}

int soundPlay(int channel, int sample)
{
    int played = -1;
    {
        DeviceLock lock;
        played = mixer.play(channel, sample);
    }
    record("play", {channel, sample}, played);
    return played;
}

void soundSetVolume(int channel, int volume)
{
    {
        DeviceLock lock;
        mixer.setVolume(channel, volume);
    }
    record("setVolume", {channel, volume}, 0);
}

void soundSetPan(int channel, int pan)
{
    {
        DeviceLock lock;
        mixer.setPan(channel, pan);
    }
    record("setPan", {channel, pan}, 0);
}

int soundGetFrequency(int channel)
{
    int hz = 0;
    {
        DeviceLock lock;
        hz = mixer.frequency(channel);
    }
    record("getFrequency", {channel}, hz);
    return hz;
}

void soundSetFrequency(int channel, int hz)
{
    {
        DeviceLock lock;
        mixer.setFrequency(channel, hz);
    }
    record("setFrequency", {channel, hz}, 0);
}

void soundStop(int channel)
{
    {
        DeviceLock lock;
        mixer.stop(channel);
    }
    record("stop", {channel}, 0);
}

void soundSetMasterVolume(int volume)
{
    {
        DeviceLock lock;
        mixer.setMasterVolume(volume);
    }
    record("setMasterVolume", {volume}, 0);
}

void soundClose()
{
    closeDevice();
    mixer.close();
    record("close", {}, 0);
}

void soundSetTracing(bool on) { tracing = on; }
const std::vector<SoundCall>& soundTrace() { return calls; }
void soundClearTrace() { calls.clear(); }

bool soundDeviceOpen() { return device != 0; }

void soundMixForTest(float* out, int frameCount)
{
    DeviceLock lock;
    mixer.mix(out, frameCount);
}

SoundChannelState soundChannelState(int channel)
{
    DeviceLock lock;
    return mixer.channelState(channel);
}
