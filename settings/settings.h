#pragma once
// The player's settings: window or full screen, the window's size, the size
// the scene is drawn at, the keys of each side, the gamepads, the sound
// volume and the captions. Kept in "settings.ini" under
// $XDG_CONFIG_HOME/kalvoro (~/.config/kalvoro when that is not set), one
// "name = value" a line:
//
//   screen = fullscreen     (or window)
//   window = 1024x768       (the window's size when not full screen)
//   drawing = auto          (or WxH at 4:3, like 1440x1080)
//   left.left = A           (the left side's keys ...)
//   left.right = D
//   left.jump = W
//   right.left = Left       (... and the right side's)
//   right.right = Right
//   right.jump = Up
//   pads = auto             (or swapped, or off)
//   volume = 100            (0 .. 100)
//   captions = on           (or off)
//
// Lines starting with # or ; are comments; blank lines are let by.
//
// Keys are named as SDL names the key places of a US keyboard ("A", "Left",
// "Space", "Right Shift", "Keypad 4"; any case): a binding means the key in
// that place whatever the layout prints on it, as the game's own keys do.
//
// A missing file means the defaults, which are the game as it always was. A
// broken file never stops the game: each bad line is one warning on standard
// error with its line number, what is wrong and the value used instead.
// Two actions on one key: the later binding is dropped with a warning.
#include <cstdio>
#include <string>
#include <vector>

#include "input/gamepad.h" // PadOrder: which pad plays which side

// The actions a side has keys for, in the order of SideKeys::names.
enum KeyAction { MoveLeft = 0, MoveRight = 1, Jump = 2, keyActionCount = 3 };

// One side's keys by SDL key-place name, as SDL spells it (the defaults:
// A, D, W for the left side; Left, Right, Up for the right).
struct SideKeys {
    std::string names[keyActionCount];
};

struct Settings {
    bool fullScreen = true;   // screen = fullscreen | window
    int windowWidth = 800;    // window = WxH: the size of the window when not full screen
    int windowHeight = 600;
    int drawingWidth = 0;     // drawing = WxH; 0 x 0 is auto
    int drawingHeight = 0;
    SideKeys keys[2] = {{{"A", "D", "W"}}, {{"Left", "Right", "Up"}}}; // [0] left side, [1] right
    PadOrder pads = PadOrder::Auto; // pads = auto | swapped | off
    int volume = 100;         // 0 silent .. 100 full (the sound as it always was)
    bool captions = true;     // captions = on | off
};

// The scan code (the game's key numbering, input/scancodes.h) a side's action
// reads in the match, and the SDL key-place name of its default key.
int actionScanCode(int side, KeyAction action);
const char* defaultKeyName(int side, KeyAction action);

// "$XDG_CONFIG_HOME/kalvoro/settings.ini", or "$HOME/.config/kalvoro/settings.ini";
// empty when neither variable is set.
std::string settingsFilePath();

// Reads settings from text: bad lines leave their defaults, and each gets one
// line in warnings ("settings.ini line 3: ..."). source names the file in them.
Settings parseSettings(const std::string& text, const std::string& source,
                       std::vector<std::string>* warnings);

// Reads the file at path; a missing file gives the defaults and no warning,
// an unreadable one a warning. Each warning also goes to standard error.
Settings readSettings(const std::string& path);

// The whole file for the settings, every setting on its line.
std::string settingsText(const Settings& settings);

// Writes the file whole: into a temporary file in the same folder, flushed to
// the disk, then renamed over the old one, so a crash or full disk leaves the
// old settings or the new ones, never half a file. Makes the folder when it
// is missing. Returns false with a warning on standard error when it cannot.
bool writeSettings(const std::string& path, const Settings& settings);
