// The pads on SDL's game controller interface. Pads are found by looking
// through SDL's joystick list at every keyboard update, not through SDL's
// device events: the window's event pump throws away every event it does not
// read, and a look at the list costs a few calls. The pads' state is read
// from SDL's controllers after SDL_GameControllerUpdate, which also moves
// SDL's virtual joysticks (the tests' pads) along.
#include "input/gamepad.h"

#include <SDL.h>

#include <cstdio>
#include <vector>

#include "input/scancodes.h"

namespace {

constexpr uint8_t keyDown = 0x80;
// Places for pads; a ninth pad and beyond are not taken in.
constexpr int padPlaces = 8;
// How far the left stick is pushed before it counts, of 32767: about a
// third, past the drift of a worn stick.
constexpr int stickDeadZone = 11000;

struct Pad {
    SDL_GameController* controller = nullptr; // null: the place is free
    SDL_JoystickID instanceId = -1;
    uint32_t heldOver = 0; // buttons (1 << SDL_GameControllerButton) that count once let go
};

struct SideKeys {
    int left, right, jump;
};
constexpr SideKeys leftSideKeys{DIK_A, DIK_D, DIK_W};
constexpr SideKeys rightSideKeys{DIK_LEFT, DIK_RIGHT, DIK_UP};

struct Pads {
    bool open = false;
    PadAssignment assignment;
    int mode = padMenuMode;
    bool pulledOut = false;
    Pad places[padPlaces];
    // Joysticks seen that are no pads (or failed to open): not looked at again.
    std::vector<SDL_JoystickID> passedOver;
};

Pads pads;

bool held(const Pad& pad, SDL_GameControllerButton button)
{
    return SDL_GameControllerGetButton(pad.controller, button) != 0;
}

// Held, and not held over: for the buttons whose keys act when let go.
bool pressed(const Pad& pad, SDL_GameControllerButton button)
{
    return held(pad, button) && (pad.heldOver & (1u << button)) == 0;
}

uint32_t buttonsDown(SDL_GameController* controller)
{
    uint32_t down = 0;
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
        if (SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button)) != 0) {
            down |= 1u << button;
        }
    }
    return down;
}

// The place (0: first pad) whose pad plays the side in the current mode, or
// -1 when no pad does. Side 1 is the right side, 0 the left.
int placeForSide(int side)
{
    if (pads.mode == 1) {
        // Against the computer the first pad there is plays the player's side.
        if (side == 0) {
            return -1;
        }
        for (int place = 0; place < padPlaces; ++place) {
            if (pads.places[place].controller != nullptr) {
                return place;
            }
        }
        return -1;
    }
    if (pads.mode == 2) {
        bool swapped = pads.assignment.order == PadOrder::Swapped;
        return (side == 1) != swapped ? 0 : 1;
    }
    return -1;
}

bool playsASide(int place)
{
    return place == placeForSide(0) || place == placeForSide(1);
}

bool isTakenIn(SDL_JoystickID id)
{
    for (const Pad& pad : pads.places) {
        if (pad.controller != nullptr && pad.instanceId == id) {
            return true;
        }
    }
    for (SDL_JoystickID passed : pads.passedOver) {
        if (passed == id) {
            return true;
        }
    }
    return false;
}

// Lets go of pads whose device is gone. One that played a side asks for
// the pause; its place stays free until the mode changes, so the pad plugged
// in next plays that side.
void letGoOfPulledPads()
{
    for (int place = 0; place < padPlaces; ++place) {
        Pad& pad = pads.places[place];
        if (pad.controller == nullptr || SDL_GameControllerGetAttached(pad.controller)) {
            continue;
        }
        if (pads.mode != padMenuMode && playsASide(place)) {
            pads.pulledOut = true;
        }
        SDL_GameControllerClose(pad.controller);
        pad = Pad{};
    }
}

// Opens joysticks that are game controllers and not yet taken in, each into
// the first free place.
void takeInPluggedPads()
{
    int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        if (id < 0 || isTakenIn(id)) {
            continue;
        }
        int free = 0;
        while (free < padPlaces && pads.places[free].controller != nullptr) {
            free++;
        }
        if (free == padPlaces) {
            return; // every place taken: later pads wait for one
        }
        if (!SDL_IsGameController(index)) {
            pads.passedOver.push_back(id);
            continue;
        }
        SDL_GameController* controller = SDL_GameControllerOpen(index);
        if (controller == nullptr) {
            std::fprintf(stderr, "kalvoro: a gamepad could not be opened and is not played: %s\n",
                         SDL_GetError());
            pads.passedOver.push_back(id);
            continue;
        }
        Pad& pad = pads.places[free];
        pad.controller = controller;
        pad.instanceId = id;
        pad.heldOver = buttonsDown(controller);
    }
}

void addSideKeys(const Pad& pad, const SideKeys& keys, uint8_t snapshot[256])
{
    int stickX = SDL_GameControllerGetAxis(pad.controller, SDL_CONTROLLER_AXIS_LEFTX);
    if (stickX < -stickDeadZone || held(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) {
        snapshot[keys.left] |= keyDown;
    }
    if (stickX > stickDeadZone || held(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) {
        snapshot[keys.right] |= keyDown;
    }
    if (held(pad, SDL_CONTROLLER_BUTTON_A)) {
        snapshot[keys.jump] |= keyDown;
    }
    if (pressed(pad, SDL_CONTROLLER_BUTTON_START)) {
        snapshot[DIK_P] |= keyDown;
    }
    if (pressed(pad, SDL_CONTROLLER_BUTTON_BACK)) {
        snapshot[DIK_ESCAPE] |= keyDown;
    }
}

// The menus' keys: the stick or the D-pad the arrows (they act when let go,
// as the keys do; the screens let a direction held into them go by), the
// south button Return.
void addMenuKeys(const Pad& pad, uint8_t snapshot[256])
{
    const int stickX = SDL_GameControllerGetAxis(pad.controller, SDL_CONTROLLER_AXIS_LEFTX);
    const int stickY = SDL_GameControllerGetAxis(pad.controller, SDL_CONTROLLER_AXIS_LEFTY);
    if (stickX < -stickDeadZone || pressed(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) {
        snapshot[DIK_LEFT] |= keyDown;
    }
    if (stickX > stickDeadZone || pressed(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) {
        snapshot[DIK_RIGHT] |= keyDown;
    }
    if (stickY < -stickDeadZone || pressed(pad, SDL_CONTROLLER_BUTTON_DPAD_UP)) {
        snapshot[DIK_UP] |= keyDown;
    }
    if (stickY > stickDeadZone || pressed(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) {
        snapshot[DIK_DOWN] |= keyDown;
    }
    if (pressed(pad, SDL_CONTROLLER_BUTTON_A)) {
        snapshot[DIK_RETURN] |= keyDown;
    }
    if (pressed(pad, SDL_CONTROLLER_BUTTON_START)) {
        snapshot[DIK_F2] |= keyDown;
    }
    if (pressed(pad, SDL_CONTROLLER_BUTTON_BACK)) {
        snapshot[DIK_ESCAPE] |= keyDown;
    }
}

// With the game's window on screen the pads play only while it has the
// keyboard focus, as the keyboard does (SDL would keep a stick pushed when
// the focus went as pushed). Without video (the tests) there is no window.
bool windowInFront()
{
    return SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetKeyboardFocus() != nullptr;
}

// Moves the pads down into free places, keeping their order.
void closeUpPlaces()
{
    int next = 0;
    for (int place = 0; place < padPlaces; ++place) {
        if (pads.places[place].controller != nullptr) {
            Pad pad = pads.places[place];
            pads.places[place] = Pad{};
            pads.places[next++] = pad;
        }
    }
}

} // namespace

void openGamepads()
{
    if (pads.open) {
        return;
    }
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "kalvoro: gamepads are not available, the keyboard plays: %s\n",
                     SDL_GetError());
        return;
    }
    pads.open = true;
    pads.pulledOut = false;
    pads.passedOver.clear();
    if (pads.assignment.order != PadOrder::Off) {
        takeInPluggedPads();
    }
}

void closeGamepads()
{
    if (!pads.open) {
        return;
    }
    for (Pad& pad : pads.places) {
        if (pad.controller != nullptr) {
            SDL_GameControllerClose(pad.controller);
        }
        pad = Pad{};
    }
    pads.passedOver.clear();
    pads.open = false;
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool gamepadsOpen() { return pads.open; }

void setPadAssignment(const PadAssignment& assignment)
{
    pads.assignment = assignment;
    if (assignment.order == PadOrder::Off) {
        // Let go of the pads, so that nothing counts as pulled out later.
        for (Pad& pad : pads.places) {
            if (pad.controller != nullptr) {
                SDL_GameControllerClose(pad.controller);
            }
            pad = Pad{};
        }
        pads.passedOver.clear();
        pads.pulledOut = false;
    }
}

void setPadMode(int mode)
{
    if (mode == pads.mode) {
        return;
    }
    pads.mode = mode;
    pads.pulledOut = false;
    closeUpPlaces();
    for (Pad& pad : pads.places) {
        if (pad.controller != nullptr) {
            pad.heldOver = buttonsDown(pad.controller);
        }
    }
}

void addGamepadKeys(uint8_t snapshot[256])
{
    if (!pads.open || pads.assignment.order == PadOrder::Off) {
        return;
    }
    SDL_GameControllerUpdate();
    // Nothing reads the pads' events; without a window nothing else would
    // take them off the queue.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    letGoOfPulledPads();
    takeInPluggedPads();
    bool inFront = windowInFront();
    for (Pad& pad : pads.places) {
        if (pad.controller != nullptr) {
            // Held-over buttons let go count again; away from the window
            // every button held is held over.
            if (!inFront) {
                pad.heldOver = buttonsDown(pad.controller);
            } else if (pad.heldOver != 0) {
                pad.heldOver &= buttonsDown(pad.controller);
            }
        }
    }
    if (!inFront) {
        return;
    }
    if (pads.mode == padMenuMode) {
        for (const Pad& pad : pads.places) {
            if (pad.controller != nullptr) {
                addMenuKeys(pad, snapshot);
            }
        }
        return;
    }
    for (int side = 0; side < 2; ++side) {
        int place = placeForSide(side);
        if (place >= 0 && pads.places[place].controller != nullptr) {
            addSideKeys(pads.places[place], side == 1 ? rightSideKeys : leftSideKeys, snapshot);
        }
    }
}

bool gamepadPulledOut()
{
    bool pulled = pads.pulledOut;
    pads.pulledOut = false;
    return pulled;
}

int gamepadCount()
{
    int count = 0;
    for (const Pad& pad : pads.places) {
        count += pad.controller != nullptr ? 1 : 0;
    }
    return count;
}
