#pragma once
// Test helpers for sound: writing small WAV files in the formats SDL reads,
// making tones, and measuring mixed stereo frames.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace soundtest {

// How the WAV stores each value: 8-bit unsigned, 16/24/32-bit signed PCM, or 32-bit float.
enum class WavEncoding { U8, S16, S24, S32, F32 };

inline void putU16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}
inline void putU32(std::vector<uint8_t>& b, uint32_t v)
{
    putU16(b, v & 0xffff);
    putU16(b, v >> 16);
}

// Writes interleaved values in -1 .. 1 as a WAV file; returns false when it cannot write.
inline bool writeWav(const std::string& path, const std::vector<float>& values, int channelCount,
                     int rate, WavEncoding encoding)
{
    int bits = encoding == WavEncoding::U8 ? 8 : encoding == WavEncoding::S16 ? 16 : encoding == WavEncoding::S24 ? 24 : 32;
    std::vector<uint8_t> data;
    for (float value : values) {
        double v = value < -1 ? -1 : value > 1 ? 1 : value;
        switch (encoding) {
        case WavEncoding::U8:
            data.push_back(static_cast<uint8_t>(std::lround(v * 127.0 + 128.0)));
            break;
        case WavEncoding::S16:
            putU16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))));
            break;
        case WavEncoding::S24: {
            uint32_t s = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 8388607.0)));
            data.push_back(s & 0xff);
            data.push_back((s >> 8) & 0xff);
            data.push_back((s >> 16) & 0xff);
            break;
        }
        case WavEncoding::S32:
            putU32(data, static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * 2147483647.0))));
            break;
        case WavEncoding::F32: {
            float f = static_cast<float>(v);
            uint32_t u;
            std::memcpy(&u, &f, sizeof u);
            putU32(data, u);
            break;
        }
        }
    }
    int blockAlign = channelCount * bits / 8;
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    putU32(file, static_cast<uint32_t>(36 + data.size()));
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putU32(file, 16);
    putU16(file, encoding == WavEncoding::F32 ? 3 : 1);
    putU16(file, static_cast<uint32_t>(channelCount));
    putU32(file, static_cast<uint32_t>(rate));
    putU32(file, static_cast<uint32_t>(rate * blockAlign));
    putU16(file, static_cast<uint32_t>(blockAlign));
    putU16(file, static_cast<uint32_t>(bits));
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    putU32(file, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

// frameCount frames of a sine of hz at rate, amplitude peak, one channel.
inline std::vector<float> sineTone(double hz, int rate, int frameCount, double peak)
{
    std::vector<float> v(static_cast<size_t>(frameCount));
    for (int i = 0; i < frameCount; ++i) {
        v[i] = static_cast<float>(peak * std::sin(2 * 3.14159265358979 * hz * i / rate));
    }
    return v;
}

// Energy (sum of squares) of the left and right halves of stereo frames.
struct StereoEnergy {
    double left = 0;
    double right = 0;
};
inline StereoEnergy energyOf(const std::vector<float>& stereo)
{
    StereoEnergy e;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        e.left += double(stereo[i]) * stereo[i];
        e.right += double(stereo[i + 1]) * stereo[i + 1];
    }
    return e;
}

inline float peakOf(const std::vector<float>& stereo)
{
    float p = 0;
    for (float v : stereo) {
        p = std::fabs(v) > p ? std::fabs(v) : p;
    }
    return p;
}

// Index one past the last stereo frame whose left or right is above threshold.
inline int soundingFrames(const std::vector<float>& stereo, float threshold = 1e-6f)
{
    int last = 0;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        if (std::fabs(stereo[i]) > threshold || std::fabs(stereo[i + 1]) > threshold) {
            last = static_cast<int>(i / 2) + 1;
        }
    }
    return last;
}

// Sign changes of the left channel over its first frameCount frames.
inline int zeroCrossings(const std::vector<float>& stereo, int frameCount)
{
    int count = 0;
    float previous = 0;
    for (int i = 0; i < frameCount && 2 * static_cast<size_t>(i) < stereo.size(); ++i) {
        float v = stereo[2 * i];
        if (v != 0) {
            if ((previous < 0 && v > 0) || (previous > 0 && v < 0)) {
                ++count;
            }
            previous = v;
        }
    }
    return count;
}

} // namespace soundtest
