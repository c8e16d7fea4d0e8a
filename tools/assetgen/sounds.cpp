// The six sound effects, synthesised: three header thumps, two floor bounces
// and the chime for a point. Every sound is a sum of decaying partials and a
// little filtered noise; the numbers below give each its pitch and timbre.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "assetgen.h"

namespace {

const int sampleRate = 44100;
const double twoPi = 6.283185307179586;
const double peakLevel = 0.8912509381337456; // -1 dBFS

void put16(FILE* f, int v) {
    std::fputc(v & 0xff, f);
    std::fputc((v >> 8) & 0xff, f);
}

void put32(FILE* f, uint32_t v) {
    put16(f, int(v & 0xffff));
    put16(f, int(v >> 16));
}

// A struck body: its pitch falls from glide * f to f within glideTime,
// partials (ratio, level, decay time) ring out, a noise burst marks the contact.
struct Strike {
    double frequency;       // Hz, the settled fundamental
    double glide;           // start pitch / settled pitch
    double glideTime;       // s
    double partials[4][3];  // ratio to the fundamental, level, decay time in s
    double noiseLevel;
    double noiseTime;       // s, decay of the contact noise
    double noiseBrightness; // 0 .. 1, one-pole low-pass coefficient of the noise
    double length;          // s
    uint32_t seed;
};

std::vector<double> strike(const Strike& s) {
    int n = int(s.length * sampleRate);
    std::vector<double> out(n);
    Rng rng(s.seed);
    double phase[4] = {0, 0, 0, 0};
    double noise = 0;
    for (int i = 0; i < n; ++i) {
        double t = double(i) / sampleRate;
        double bend = 1.0 + (s.glide - 1.0) * std::exp(-t / s.glideTime);
        double value = 0;
        for (int p = 0; p < 4; ++p) {
            const double* partial = s.partials[p];
            if (partial[1] == 0) continue;
            phase[p] += twoPi * s.frequency * partial[0] * bend / sampleRate;
            value += partial[1] * std::exp(-t / partial[2]) * std::sin(phase[p]);
        }
        noise += (rng.symmetric() - noise) * s.noiseBrightness;
        value += s.noiseLevel * std::exp(-t / s.noiseTime) * noise;
        out[i] = value;
    }
    return out;
}

// A bright bell: inharmonic partials with long, different decays.
std::vector<double> chime() {
    const double f = 1046.5; // C6
    const double partials[][3] = {
        {0.5, 0.35, 0.9}, {1.0, 1.0, 0.75}, {2.0, 0.45, 0.5}, {2.76, 0.55, 0.38},
        {4.07, 0.30, 0.25}, {5.40, 0.22, 0.16}, {8.93, 0.12, 0.08},
    };
    int n = int(1.3 * sampleRate);
    std::vector<double> out(n);
    for (int i = 0; i < n; ++i) {
        double t = double(i) / sampleRate;
        double value = 0;
        for (const auto& p : partials) {
            // A slight beat on each partial keeps the tone alive.
            double beat = 1.0 + 0.08 * std::sin(twoPi * 3.1 * p[0] * t);
            value += p[1] * beat * std::exp(-t / p[2]) * std::sin(twoPi * f * p[0] * t);
        }
        out[i] = value;
    }
    return out;
}

} // namespace

void writeWav(const std::string& path, std::vector<double> samples, double fadeOut) {
    const size_t n = samples.size();
    if (n < 1000) throw std::runtime_error("sound too short: " + path);
    // Free of DC: take the mean out with a Hann-shaped correction, which
    // leaves both ends untouched (the Hann window's mean is one half).
    double mean = 0;
    for (double v : samples) mean += v;
    mean /= double(n);
    for (size_t i = 0; i < n; ++i) {
        double hann = 0.5 - 0.5 * std::cos(twoPi * double(i) / double(n - 1));
        samples[i] -= 2.0 * mean * hann;
    }
    // Fades against clicks, raised cosine.
    const size_t fadeIn = sampleRate * 2 / 1000, fadeOutSamples = size_t(fadeOut * sampleRate);
    for (size_t i = 0; i < fadeIn; ++i) {
        samples[i] *= 0.5 - 0.5 * std::cos(3.141592653589793 * double(i) / double(fadeIn));
    }
    for (size_t i = 0; i < fadeOutSamples && i < n; ++i) {
        samples[n - 1 - i] *= 0.5 - 0.5 * std::cos(3.141592653589793 * double(i) / double(fadeOutSamples));
    }
    // The fades moved the mean a little; take the rest out the same way.
    mean = 0;
    for (double v : samples) mean += v;
    mean /= double(n);
    for (size_t i = 0; i < n; ++i) {
        double hann = 0.5 - 0.5 * std::cos(twoPi * double(i) / double(n - 1));
        samples[i] -= 2.0 * mean * hann;
    }
    double peak = 0;
    for (double v : samples) peak = std::max(peak, std::fabs(v));
    double gain = peakLevel * 32767.0 / peak;

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    uint32_t dataBytes = uint32_t(n * 2);
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1); // PCM
    put16(f, 1); // mono
    put32(f, sampleRate);
    put32(f, sampleRate * 2);
    put16(f, 2);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, dataBytes);
    for (double v : samples) put16(f, int(std::lround(v * gain)));
    std::fclose(f);
}

void writeSounds(const std::string& soundDir) {
    // Headers: a round thump (03), a higher, hollow knock (04), a deep, full one (05).
    const Strike head03 = {185, 1.7, 0.012, {{1, 1, 0.07}, {2.1, 0.35, 0.04}, {3.3, 0.12, 0.02}, {0, 0, 1}},
                           0.7, 0.008, 0.35, 0.30, 303};
    const Strike head04 = {260, 1.4, 0.010, {{1, 1, 0.05}, {2.32, 0.6, 0.05}, {4.1, 0.25, 0.02}, {0, 0, 1}},
                           0.5, 0.006, 0.6, 0.26, 404};
    const Strike head05 = {130, 2.0, 0.018, {{1, 1, 0.10}, {3, 0.35, 0.06}, {5, 0.18, 0.04}, {7, 0.08, 0.03}},
                           0.5, 0.010, 0.2, 0.36, 505};
    // Floor bounces: a low thud with the wooden floor ringing above it.
    const Strike floor01 = {82, 1.5, 0.02, {{1, 1, 0.09}, {5.2, 0.30, 0.06}, {8.7, 0.12, 0.03}, {0, 0, 1}},
                            0.9, 0.006, 0.5, 0.32, 101};
    const Strike floor02 = {104, 1.3, 0.015, {{1, 1, 0.07}, {4.6, 0.35, 0.08}, {7.9, 0.16, 0.04}, {0, 0, 1}},
                            0.8, 0.005, 0.7, 0.30, 202};
    writeWav(soundDir + "/head_03.wav", strike(head03));
    writeWav(soundDir + "/head_04.wav", strike(head04));
    writeWav(soundDir + "/head_05.wav", strike(head05));
    writeWav(soundDir + "/floor_01.wav", strike(floor01));
    writeWav(soundDir + "/floor_02.wav", strike(floor02));
    // The bell still rings at its end: let it die away over the last 0.4 s.
    writeWav(soundDir + "/cong.wav", chime(), 0.4);
}
