#pragma once
// Gamepads: SDL's game controllers, plugged in and pulled out at any time,
// played through the keyboard's snapshot. At every keyboard update the pads
// held buttons and sticks set the keys a player would press, so the match,
// its replays and its network play see keys and nothing else:
//
//   in a match   left stick or D-pad: the side's move keys (Left / Right for
//                the right side, A / D for the left), south button (A on
//                most pads): the side's jump key (Up, W), Start: P, Back: Esc
//   in the menu  left stick or D-pad: the arrows, south button: Return,
//                Start: F2, Back: Esc (any pad)
//
// Pads take numbered places in the order they come: the first pad plays the
// right side (against the computer and in a two-player match), the second
// the left side of a two-player match; a side without a pad keeps its keys.
// A pad pulled out keeps its place for the rest of the match, so plugged in
// again it plays its side again; between match and menu the places close up.
// Pulling out a pad that plays a side asks the match to pause.
//
// The buttons whose keys act when let go (the menu's, Start, Back) count
// only from a fresh press when they are held across a change between menu
// and match or while the pad is plugged in: the south button still held as
// a match ends takes no item of the menu. Moving and jumping
// follow the pad as it is.
//
// While the game's window is not in front the pads press nothing, and a
// button held meanwhile counts only from a fresh press.
//
// Without SDL's game controllers (or with the pads off) no pad plays and the
// keyboard is the game's only input; one warning says why.
#include <cstdint>

// Which pad plays which side, as the settings' "pads" line chooses:
// auto (first pad the right side, second the left), swapped (in a
// two-player match the first pad plays the left side, the second the right),
// off (no pads).
enum class PadOrder { Auto, Swapped, Off };

struct PadAssignment {
    PadOrder order = PadOrder::Auto;
};

// What the pads play: the menu (mode 0) or a match of the game's mode
// (1: against the computer, 2: two players).
constexpr int padMenuMode = 0;

// Opens SDL's game controllers and takes in the pads already plugged in.
// A failure is one warning on standard error, and no pad plays. Opening an
// open set again does nothing.
void openGamepads();
// Lets go of every pad and of SDL's game controllers; harmless when closed.
void closeGamepads();
bool gamepadsOpen();

// Takes the assignment from the settings; pads already plugged in follow it
// at once. The default is auto.
void setPadAssignment(const PadAssignment& assignment);

// Tells the pads what they play from now on (padMenuMode, 1 or 2). A change
// closes up the pads' places, forgets a pad pulled out before it, and makes
// buttons held now count only after they have been let go.
void setPadMode(int mode);

// The keyboard's part: takes in pads plugged in and lets go of pads pulled
// out since the last call, then sets (bit 7) the keys the pads hold in the
// 256-entry scan-code snapshot. Keys the keyboard holds stay down.
void addGamepadKeys(uint8_t snapshot[256]);

// True once after a pad that plays a side in the match has been pulled out.
bool gamepadPulledOut();

// The number of pads plugged in and taken in.
int gamepadCount();
