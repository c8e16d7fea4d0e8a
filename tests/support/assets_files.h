#pragma once
// Files for the asset tests: a scratch folder, running the asset generator,
// and comparing what it writes with the committed data.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "graphics/jpeg_decode.h"

// A fresh folder under the system's temporary folder, removed at the end.
class AssetScratch {
public:
    explicit AssetScratch(const std::string& name) {
        path = std::filesystem::temp_directory_path() /
               (name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~AssetScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    AssetScratch(const AssetScratch&) = delete;
    AssetScratch& operator=(const AssetScratch&) = delete;
    std::filesystem::path path;
};

// Makes dir the working folder while it lives (the game reads its files
// relative to the working folder).
class AssetWorkingFolder {
public:
    explicit AssetWorkingFolder(const std::filesystem::path& dir) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~AssetWorkingFolder() { std::filesystem::current_path(previous); }
    AssetWorkingFolder(const AssetWorkingFolder&) = delete;
    AssetWorkingFolder& operator=(const AssetWorkingFolder&) = delete;

private:
    std::filesystem::path previous;
};

inline std::string assetReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Model text alike token by token, numbers within a rounding step of the
// last printed digit (another maths library may round a last digit apart).
inline bool assetSameModelText(const std::string& a, const std::string& b, std::string* where) {
    std::istringstream la(a), lb(b);
    std::string x, y;
    int line = 0;
    while (true) {
        bool more = bool(std::getline(la, x)), other = bool(std::getline(lb, y));
        ++line;
        if (!more || !other) {
            if (more != other) *where = "line count differs at line " + std::to_string(line);
            return more == other;
        }
        if (x == y) continue;
        std::istringstream ta(x), tb(y);
        std::string p, q;
        while (true) {
            bool m = bool(ta >> p), n = bool(tb >> q);
            if (!m || !n) {
                if (m != n) {
                    *where = "line " + std::to_string(line);
                    return false;
                }
                break;
            }
            if (p == q) continue;
            char* endP = nullptr;
            char* endQ = nullptr;
            double vp = std::strtod(p.c_str(), &endP), vq = std::strtod(q.c_str(), &endQ);
            if (*endP != 0 || *endQ != 0 || std::fabs(vp - vq) > 0.00011) {
                *where = "line " + std::to_string(line) + ": " + x + " / " + y;
                return false;
            }
        }
    }
}

// Decoded pictures alike: same size, every channel within maxStep (a
// different JPEG library build may round its colour conversion apart).
inline bool assetSameJpeg(const std::filesystem::path& a, const std::filesystem::path& b, int maxStep,
                          std::string* where) {
    JpegImage x, y;
    if (decodeJpegFile(a.string(), &x) != JpegResult::Ok || decodeJpegFile(b.string(), &y) != JpegResult::Ok) {
        *where = "does not decode";
        return false;
    }
    if (x.width != y.width || x.height != y.height) {
        *where = "size differs";
        return false;
    }
    for (size_t i = 0; i < x.rgba.size(); ++i) {
        if (std::abs(int(x.rgba[i]) - int(y.rgba[i])) > maxStep) {
            *where = "pixel " + std::to_string(i / 4) + " differs";
            return false;
        }
    }
    return true;
}

// A 16-bit PCM WAV file as the asset generator writes it: the 44-byte
// header, then the samples.
struct AssetWav {
    bool ok = false;
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;
};

inline AssetWav assetReadWav(const std::filesystem::path& path) {
    AssetWav wav;
    std::string bytes = assetReadFile(path);
    auto u16 = [&](size_t at) { return int(uint8_t(bytes[at])) | int(uint8_t(bytes[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
        bytes.compare(36, 4, "data") != 0) {
        return wav;
    }
    wav.format = u16(20);
    wav.channels = u16(22);
    wav.rate = int(u32(24));
    wav.bits = u16(34);
    uint32_t dataBytes = u32(40);
    if (dataBytes + 44 > bytes.size()) return wav;
    for (size_t i = 0; i < dataBytes / 2; ++i) wav.samples.push_back(int16_t(u16(44 + 2 * i)));
    wav.ok = true;
    return wav;
}
