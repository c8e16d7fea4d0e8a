#pragma once
// How far two frames read back from the device (RGBA, the same size) lie
// apart: the mean difference over every colour channel of every pixel, and
// the pixels with a channel more than 16 apart.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

struct FrameDifference {
    double meanAbs = 0;
    int far = 0;
};

inline FrameDifference frameDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    FrameDifference d;
    long long sum = 0;
    for (size_t p = 0; p + 3 < a.size() && p + 3 < b.size(); p += 4) {
        int most = 0;
        for (int c = 0; c < 3; c++) {
            const int diff = std::abs(int(a[p + c]) - int(b[p + c]));
            sum += diff;
            most = std::max(most, diff);
        }
        d.far += most > 16 ? 1 : 0;
    }
    d.meanAbs = double(sum) / (double(a.size()) / 4 * 3);
    return d;
}
