// The keyboard on SDL: every update reads SDL's keyboard state (after
// pumping SDL's events, which is what refreshes that state) and translates it
// into the game's 256 scan-code snapshot with the table of the standard PC
// keyboard below. Keys SDL knows but the table lacks are simply never down.
//
// While the game window is not in front SDL gives no keyboard state: it
// reports every key up from the moment the window loses the keyboard focus,
// so the game sees no keys typed into other windows. A key held when the
// focus went away would so read as released, a completed press (Esc held
// while switching away would leave the match); the keyboard forgets such
// keys instead, until they are let go with the window in front again.
#include "input/keyboard.h"

#include <SDL.h>

#include <cstring>

#include "core/error.h"
#include "input/gamepad.h"
#include "input/scancodes.h"
#include "platform/window.h"

namespace {

struct KeyMapping {
    SDL_Scancode sdl;
    int dik;
};

// SDL's (USB usage) scan codes to the PC keyboard's scan codes.
const KeyMapping keyTable[] = {
    {SDL_SCANCODE_ESCAPE, DIK_ESCAPE},
    {SDL_SCANCODE_1, DIK_1}, {SDL_SCANCODE_2, DIK_2}, {SDL_SCANCODE_3, DIK_3},
    {SDL_SCANCODE_4, DIK_4}, {SDL_SCANCODE_5, DIK_5}, {SDL_SCANCODE_6, DIK_6},
    {SDL_SCANCODE_7, DIK_7}, {SDL_SCANCODE_8, DIK_8}, {SDL_SCANCODE_9, DIK_9},
    {SDL_SCANCODE_0, DIK_0},
    {SDL_SCANCODE_MINUS, DIK_MINUS}, {SDL_SCANCODE_EQUALS, DIK_EQUALS},
    {SDL_SCANCODE_BACKSPACE, DIK_BACK}, {SDL_SCANCODE_TAB, DIK_TAB},
    {SDL_SCANCODE_Q, DIK_Q}, {SDL_SCANCODE_W, DIK_W}, {SDL_SCANCODE_E, DIK_E},
    {SDL_SCANCODE_R, DIK_R}, {SDL_SCANCODE_T, DIK_T}, {SDL_SCANCODE_Y, DIK_Y},
    {SDL_SCANCODE_U, DIK_U}, {SDL_SCANCODE_I, DIK_I}, {SDL_SCANCODE_O, DIK_O},
    {SDL_SCANCODE_P, DIK_P},
    {SDL_SCANCODE_LEFTBRACKET, DIK_LBRACKET}, {SDL_SCANCODE_RIGHTBRACKET, DIK_RBRACKET},
    {SDL_SCANCODE_RETURN, DIK_RETURN}, {SDL_SCANCODE_LCTRL, DIK_LCONTROL},
    {SDL_SCANCODE_A, DIK_A}, {SDL_SCANCODE_S, DIK_S}, {SDL_SCANCODE_D, DIK_D},
    {SDL_SCANCODE_F, DIK_F}, {SDL_SCANCODE_G, DIK_G}, {SDL_SCANCODE_H, DIK_H},
    {SDL_SCANCODE_J, DIK_J}, {SDL_SCANCODE_K, DIK_K}, {SDL_SCANCODE_L, DIK_L},
    {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON}, {SDL_SCANCODE_APOSTROPHE, DIK_APOSTROPHE},
    {SDL_SCANCODE_GRAVE, DIK_GRAVE}, {SDL_SCANCODE_LSHIFT, DIK_LSHIFT},
    {SDL_SCANCODE_BACKSLASH, DIK_BACKSLASH},
    {SDL_SCANCODE_Z, DIK_Z}, {SDL_SCANCODE_X, DIK_X}, {SDL_SCANCODE_C, DIK_C},
    {SDL_SCANCODE_V, DIK_V}, {SDL_SCANCODE_B, DIK_B}, {SDL_SCANCODE_N, DIK_N},
    {SDL_SCANCODE_M, DIK_M},
    {SDL_SCANCODE_COMMA, DIK_COMMA}, {SDL_SCANCODE_PERIOD, DIK_PERIOD},
    {SDL_SCANCODE_SLASH, DIK_SLASH}, {SDL_SCANCODE_RSHIFT, DIK_RSHIFT},
    {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY}, {SDL_SCANCODE_LALT, DIK_LMENU},
    {SDL_SCANCODE_SPACE, DIK_SPACE}, {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL},
    {SDL_SCANCODE_F1, DIK_F1}, {SDL_SCANCODE_F2, DIK_F2}, {SDL_SCANCODE_F3, DIK_F3},
    {SDL_SCANCODE_F4, DIK_F4}, {SDL_SCANCODE_F5, DIK_F5}, {SDL_SCANCODE_F6, DIK_F6},
    {SDL_SCANCODE_F7, DIK_F7}, {SDL_SCANCODE_F8, DIK_F8}, {SDL_SCANCODE_F9, DIK_F9},
    {SDL_SCANCODE_F10, DIK_F10},
    {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK}, {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL},
    {SDL_SCANCODE_KP_7, DIK_NUMPAD7}, {SDL_SCANCODE_KP_8, DIK_NUMPAD8},
    {SDL_SCANCODE_KP_9, DIK_NUMPAD9}, {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT},
    {SDL_SCANCODE_KP_4, DIK_NUMPAD4}, {SDL_SCANCODE_KP_5, DIK_NUMPAD5},
    {SDL_SCANCODE_KP_6, DIK_NUMPAD6}, {SDL_SCANCODE_KP_PLUS, DIK_ADD},
    {SDL_SCANCODE_KP_1, DIK_NUMPAD1}, {SDL_SCANCODE_KP_2, DIK_NUMPAD2},
    {SDL_SCANCODE_KP_3, DIK_NUMPAD3}, {SDL_SCANCODE_KP_0, DIK_NUMPAD0},
    {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL},
    {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102},
    {SDL_SCANCODE_F11, DIK_F11}, {SDL_SCANCODE_F12, DIK_F12},
    {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER}, {SDL_SCANCODE_RCTRL, DIK_RCONTROL},
    {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE}, {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ},
    {SDL_SCANCODE_RALT, DIK_RMENU}, {SDL_SCANCODE_PAUSE, DIK_PAUSE},
    {SDL_SCANCODE_HOME, DIK_HOME}, {SDL_SCANCODE_UP, DIK_UP},
    {SDL_SCANCODE_PAGEUP, DIK_PRIOR}, {SDL_SCANCODE_LEFT, DIK_LEFT},
    {SDL_SCANCODE_RIGHT, DIK_RIGHT}, {SDL_SCANCODE_END, DIK_END},
    {SDL_SCANCODE_DOWN, DIK_DOWN}, {SDL_SCANCODE_PAGEDOWN, DIK_NEXT},
    {SDL_SCANCODE_INSERT, DIK_INSERT}, {SDL_SCANCODE_DELETE, DIK_DELETE},
    {SDL_SCANCODE_LGUI, DIK_LWIN}, {SDL_SCANCODE_RGUI, DIK_RWIN},
    {SDL_SCANCODE_APPLICATION, DIK_APPS},
};

constexpr uint8_t keyDown = 0x80;

const char* const defaultKeys[2][keyActionCount] = {{"A", "D", "W"}, {"Left", "Right", "Up"}};
const int actionScanCodes[2][keyActionCount] = {{DIK_A, DIK_D, DIK_W},
                                                {DIK_LEFT, DIK_RIGHT, DIK_UP}};

// Runs on the thread that pumps SDL's events, as each event is queued,
// whoever pumps: the window's pump and the keyboard's own both do.
int watchFocus(void* keyboard, SDL_Event* event)
{
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        static_cast<Keyboard*>(keyboard)->focusLost();
    }
    return 1;
}

int highestSdlScancode()
{
    int highest = 0;
    for (const KeyMapping& mapping : keyTable) {
        if (mapping.sdl > highest) {
            highest = mapping.sdl;
        }
    }
    return highest;
}

} // namespace

int actionScanCode(int side, KeyAction action) { return actionScanCodes[side & 1][action]; }

const char* defaultKeyName(int side, KeyAction action) { return defaultKeys[side & 1][action]; }

std::string keyPlaceName(int key)
{
    for (const KeyMapping& mapping : keyTable) {
        if (mapping.dik == key) {
            return SDL_GetScancodeName(mapping.sdl);
        }
    }
    return "";
}

SideKeys defaultSideKeys(int side)
{
    SideKeys keys;
    for (int action = 0; action < keyActionCount; action++) {
        keys.names[action] = defaultKeys[side & 1][action];
    }
    return keys;
}

Keyboard::Keyboard(Window* window) : window(window), open(false)
{
    // At start every key behaves as idle: a Reported entry turns Idle at the
    // key's first query.
    std::memset(snapshot, 0, sizeof snapshot);
    std::memset(injected, 0, sizeof injected);
    for (int32_t& state : pressState) {
        state = Reported;
    }
    const SideKeys defaults[2] = {defaultSideKeys(0), defaultSideKeys(1)};
    bindKeys(defaults);
    if (window == nullptr) {
        open = true; // the injected keyboard of tests
        return;
    }

    // SDL's event layer is what feeds its keyboard state.
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) < 0) {
        throw Error("Error in DirectInput8Create");
    }
    open = true;
    int keyCount = 0;
    const Uint8* state = SDL_GetKeyboardState(&keyCount);
    if (state == nullptr) {
        release();
        throw Error("Error in CreateDevice: no keyboard found");
    }
    if (keyCount <= highestSdlScancode()) {
        release();
        throw Error("Error in KeybDevice->SetDataFormat");
    }
    if (window->sdlWindow == nullptr) {
        release();
        throw Error("Error in KeybDevice->SetCooperativeLevel: no game window");
    }
    SDL_AddEventWatch(watchFocus, this);
    watching = true;
    openGamepads(); // the game's pads come with its keyboard
}

Keyboard::~Keyboard() { release(); }

// The snapshot is built in steps: the keys as SDL (or a test) has them, the
// keys forgotten at a focus loss held back, then the keys the pads press.
void Keyboard::update()
{
    if (!open) {
        throw Error("Error in KeybDevice->GetDeviceState");
    }
    bool focused = injectedFocus;
    if (window == nullptr) {
        if (beforeInjectedUpdate) {
            beforeInjectedUpdate();
        }
    } else {
        SDL_PumpEvents();
        // The state is all the game reads, and the typed text: the queued key
        // events would only pile up.
        SDL_Event event;
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) > 0) {
            if (typed.size() < 256) {
                typed += event.text.text;
            }
        }
        SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEMOTION - 1);
        focused = SDL_GetKeyboardFocus() == static_cast<SDL_Window*>(window->sdlWindow);
    }
    // Taken from the snapshot about to be replaced, after the pump that may
    // have brought the focus loss.
    if (focusWasLost) {
        forgetKeysDownAtFocusLoss();
    }
    if (window == nullptr) {
        std::memcpy(snapshot, injected, sizeof snapshot);
    } else {
        readSdlKeys();
    }
    holdBackForgottenKeys(focused);
    addGamepadKeys(snapshot); // the pads press keys too
}

// SDL's keyboard state under the game's scan codes; each side's actions then
// read their bound keys (the default binding reads the very same keys).
void Keyboard::readSdlKeys()
{
    int keyCount = 0;
    const Uint8* state = SDL_GetKeyboardState(&keyCount);
    std::memset(snapshot, 0, sizeof snapshot);
    for (const KeyMapping& mapping : keyTable) {
        if (mapping.sdl < keyCount && state[mapping.sdl] != 0) {
            snapshot[mapping.dik] = keyDown;
        }
    }
    for (int side = 0; side < 2; side++) {
        for (int action = 0; action < keyActionCount; action++) {
            const int sdl = boundKeys[side][action];
            const bool down = sdl > SDL_SCANCODE_UNKNOWN && sdl < keyCount && state[sdl] != 0;
            snapshot[actionScanCode(side, static_cast<KeyAction>(action))] = down ? keyDown : 0;
        }
    }
}

// Every key down in the last snapshot, or down at its last query, is
// forgotten: its press is dropped and it reads as up until let go.
void Keyboard::forgetKeysDownAtFocusLoss()
{
    focusWasLost = false;
    for (int key = 0; key < 256; key++) {
        if ((snapshot[key] & keyDown) != 0 || pressState[key] == Held) {
            forgotten[key] = true;
            if (pressState[key] == Held) {
                pressState[key] = Idle;
            }
        }
    }
}

// A forgotten key stays up in the snapshot while it is down (SDL shows it
// down again when the focus comes back with the key still held) and is
// remembered again once it is seen up with the window in front.
void Keyboard::holdBackForgottenKeys(bool focused)
{
    for (int key = 0; key < 256; key++) {
        if (!forgotten[key]) {
            continue;
        }
        if ((snapshot[key] & keyDown) != 0) {
            snapshot[key] = 0;
        } else if (focused) {
            forgotten[key] = false;
        }
    }
}

bool Keyboard::isDown(int key) const { return (snapshot[key & 0xFF] & keyDown) != 0; }

bool Keyboard::wasPressed(int key)
{
    key &= 0xFF;
    if (pressState[key] == Reported) {
        pressState[key] = Idle;
    }
    if ((snapshot[key] & keyDown) != 0) {
        pressState[key] = Held;
        return false;
    }
    if (pressState[key] == Held) {
        pressState[key] = Reported;
        return true;
    }
    return false;
}

void Keyboard::release()
{
    if (!open) {
        return;
    }
    open = false;
    if (watching) {
        SDL_DelEventWatch(watchFocus, this);
        watching = false;
    }
    if (window != nullptr) {
        closeGamepads();
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
}

void Keyboard::bindKeys(const SideKeys keys[2])
{
    for (int side = 0; side < 2; side++) {
        for (int action = 0; action < keyActionCount; action++) {
            SDL_Scancode code = SDL_GetScancodeFromName(keys[side].names[action].c_str());
            if (code == SDL_SCANCODE_UNKNOWN) {
                code = SDL_GetScancodeFromName(defaultKeyName(side, static_cast<KeyAction>(action)));
            }
            boundKeys[side][action] = code;
        }
    }
}

std::string Keyboard::takeTyped()
{
    std::string text;
    text.swap(typed);
    return text;
}

void Keyboard::focusLost() { focusWasLost = true; }

void Keyboard::injectKey(int key, bool down) { injected[key & 0xFF] = down ? keyDown : 0; }

void Keyboard::injectSnapshot(const uint8_t states[256]) { std::memcpy(injected, states, sizeof injected); }

void Keyboard::injectClear() { std::memset(injected, 0, sizeof injected); }

void Keyboard::injectTyped(const std::string& text) { typed += text; }

void Keyboard::injectFocus(bool focused)
{
    injectedFocus = focused;
    if (!focused) {
        focusLost();
    }
}
