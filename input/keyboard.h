#pragma once
// The keyboard: once per frame its owner takes a snapshot of all 256 key
// states (indexed by scan code, bit 7 set for a key that is down), and the
// game asks two questions about single keys: is it held now (isDown), and has
// a press of it just been completed (wasPressed, true once, when the key is
// seen up again after being seen down by an earlier query of that key).
//
// With a window the snapshot comes from SDL's keyboard state. Without one
// (tests) it comes from injectKey/injectSnapshot.
#include <cstdint>
#include <functional>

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

    // ---- for tests: the state the next update() copies into the snapshot ----
    void injectKey(int key, bool down);
    void injectSnapshot(const uint8_t states[256]);
    void injectClear();
    // Called by update() on the injected keyboard just before it copies the
    // injected state: lets a test script the keys (and the clock) pass by pass
    // of a loop it cannot step into.
    std::function<void()> beforeInjectedUpdate;

    uint8_t snapshot[256];
    int32_t pressState[256];

private:
    Window* window;     // not owned
    bool open;          // false once released
    uint8_t injected[256];
};
