#pragma once
// The keyboard: once per frame its owner takes a snapshot of all 256 key
// states (indexed by scan code, bit 7 set for a key that is down), and the
// game asks two questions about single keys: is it held now (isDown), and has
// a press of it just been completed (wasPressed, true once, when the key is
// seen up again after being seen down by an earlier query of that key).
//
// With a window the snapshot comes from SDL's keyboard state. Without one
// (tests) it comes from injectKey/injectSnapshot.
//
// The keys of the two sides can be bound to other keys (bindKeys): the bound
// key then shows in the snapshot under the scan code the match reads for that
// action (A, D, W and Left, Right, Up), so the match, and what a replay
// records of it, sees the same scan codes whatever the keys.
//
// Losing the window's focus completes no press: a key that was down when the
// focus went reads as up (and its press as never made) until it has been let
// go and is pressed anew in the game's window.
#include <cstdint>
#include <functional>
#include <string>

#include "input/side_keys.h"

class Window;

class Keyboard {
public:
    enum PressState : int32_t { Idle = 0, Reported = 1, Held = 2 };

    // Opens the keyboard for the window (null: the injected keyboard of tests).
    // Raises Error when the keyboard cannot be set up.
    explicit Keyboard(Window* window);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // Takes a new snapshot. Raises Error "Error in KeybDevice->GetDeviceState"
    // when the keyboard has been released.
    void update();
    bool isDown(int key) const;
    bool wasPressed(int key);
    // Gives the keyboard back; calling it again does nothing.
    void release();
    // The text typed since the last call (UTF-8, as the keyboard's layout
    // gives it, held keys repeating), gathered at each update: for a field
    // the player types into. At most 256 bytes wait.
    std::string takeTyped();

    // The keys of each side's actions by SDL key-place name (side_keys.h); a
    // name SDL doesn't know leaves that action on its default key.
    void bindKeys(const SideKeys keys[2]);
    // Called when the window loses the keyboard focus (SDL's focus event,
    // seen by the keyboard's own event watch). The next update() forgets the
    // keys that were down.
    void focusLost();

    // ---- for tests: the state the next update() copies into the snapshot ----
    void injectKey(int key, bool down);
    void injectSnapshot(const uint8_t states[256]);
    void injectClear();
    void injectTyped(const std::string& text);
    // Whether the injected keyboard's window has the focus; false also
    // counts as a focus loss, as SDL's event would.
    void injectFocus(bool focused);
    // Called by update() on the injected keyboard just before it copies the
    // injected state: lets a test script the keys (and the clock) pass by pass
    // of a loop it cannot step into.
    std::function<void()> beforeInjectedUpdate;

    uint8_t snapshot[256];
    int32_t pressState[256];

private:
    void readSdlKeys();
    void forgetKeysDownAtFocusLoss();
    void holdBackForgottenKeys(bool focused);

    Window* window;     // not owned
    bool open;          // false once released
    uint8_t injected[256];
    bool injectedFocus = true;
    bool focusWasLost = false;  // set by focusLost(), taken by update()
    bool forgotten[256] = {};   // down at a focus loss, not yet let go in focus
    int boundKeys[2][keyActionCount]; // SDL scan codes of each side's actions
    bool watching = false;      // the focus event watch is installed
    std::string typed;          // taken by takeTyped()
};

// The SDL key-place name (side_keys.h) of the key the game reads under the
// scan code: "Space", "Left", "Keypad 4"; empty for a scan code no key gives.
std::string keyPlaceName(int key);
