#pragma once
// Finding the game's words on a screenshot of the real program: where the
// loops put them and whether a box of the picture holds gold letters on a
// dark ground.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/app_program.h"

// A box of the picture, in fractions of its place (0,0 top left).
struct Box {
    double left, top, right, bottom;
};
// Where the loops put their words (in 800 x 600 picture units: the reason
// at y 56 to 100, "Paused" at 236 to 300, the winner at 200 to 264, the
// menu's line at 575 to 595, below the keys' panel), the middle part of each line.
constexpr Box reasonBox{0.42, 0.100, 0.58, 0.160};
// "Paused" stands under the ceiling while the ball is low, over the floor
// while it is high.
constexpr Box pauseHighBox{0.44, 0.335, 0.56, 0.415};
constexpr Box pauseLowBox{0.44, 0.667, 0.56, 0.757};
constexpr Box winnerBox{0.40, 0.340, 0.60, 0.430};
constexpr Box resultBox{0.30, 0.962, 0.70, 0.988};

inline double lum(const uint8_t* p) { return (p[0] * 3 + p[1] * 6 + p[2]) / 10.0; }
inline bool gold(const uint8_t* p) { return p[0] > 190 && p[1] > 140 && p[2] < 120 && p[0] - p[2] > 100; }

// What a box of the screen holds: the share of shaded (dark) pixels, of gold
// ones and of light ones.
struct Look {
    double dark = 0, gold = 0, light = 0;
};

inline Look lookAt(const AppImage& image, const Box& box)
{
    Look look;
    if (image.width == 0) {
        return look;
    }
    AppPictureRect rect = appPictureRect(image.width, image.height);
    int x0 = static_cast<int>(rect.x0 + box.left * rect.width);
    int x1 = static_cast<int>(rect.x0 + box.right * rect.width);
    int y0 = static_cast<int>(rect.y0 + box.top * rect.height);
    int y1 = static_cast<int>(rect.y0 + box.bottom * rect.height);
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = image.at(x, y);
            look.dark += lum(p) < 90 ? 1 : 0;
            look.gold += gold(p) ? 1 : 0;
            look.light += lum(p) > 150 ? 1 : 0;
            ++n;
        }
    }
    if (n > 0) {
        look.dark /= n;
        look.gold /= n;
        look.light /= n;
    }
    return look;
}

// Gold letters in a dark box: the hall's bright wall and windows have neither
// so much shade nor any gold there (the ball passing is too small for both).
inline bool hasWords(const AppImage& image, const Box& box)
{
    Look look = lookAt(image, box);
    return look.dark > 0.35 && look.gold > 0.04;
}

inline std::string describe(const AppImage& image, const Box& box)
{
    Look look = lookAt(image, box);
    char text[120];
    std::snprintf(text, sizeof text, "dark %.2f gold %.2f light %.2f", look.dark, look.gold, look.light);
    return text;
}

// "Paused" in either of its places.
inline bool hasPauseWords(const AppImage& image) { return hasWords(image, pauseHighBox) || hasWords(image, pauseLowBox); }
inline std::string describePause(const AppImage& image)
{
    return "high: " + describe(image, pauseHighBox) + ", low: " + describe(image, pauseLowBox);
}
