#pragma once
// The keys of the two sides' actions: the scan code the match reads for each
// (input/scancodes.h) and the key it is bound to, by SDL key-place name as
// SDL spells the places of a US keyboard ("A", "Left", "Space", "Right
// Shift", "Keypad 4"): a binding means the key in that place whatever the
// layout prints on it, as the game's own keys do.
#include <string>

// The actions a side has keys for, in the order of SideKeys::names.
enum KeyAction { MoveLeft = 0, MoveRight = 1, Jump = 2, keyActionCount = 3 };

// One side's keys by SDL key-place name (the defaults: A, D, W for the left
// side; Left, Right, Up for the right).
struct SideKeys {
    std::string names[keyActionCount];
};

// The scan code a side's action reads in the match, and the SDL key-place
// name of its default key.
int actionScanCode(int side, KeyAction action);
const char* defaultKeyName(int side, KeyAction action);
// A side's default keys (side 0 is the left).
SideKeys defaultSideKeys(int side);
