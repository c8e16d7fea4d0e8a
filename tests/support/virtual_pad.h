#pragma once
// A pad for tests: one of SDL's virtual joysticks with a game controller's
// buttons and axes, which SDL lists and maps like a pad plugged in, so the
// game takes it in through the same calls as a real one.
//
//   PadSubsystem sdl;          // SDL's joysticks for the test's lifetime
//   openGamepads();
//   VirtualPad pad;            // plugged in
//   pad.button(SDL_CONTROLLER_BUTTON_A, true);
//   keyboard.update();         // the pad's keys are in the snapshot
//   pad.pullOut();
#include <SDL.h>

// Keeps SDL's joystick layer up, so that virtual pads can be made before
// and after the game opens and closes its game controllers.
class PadSubsystem {
public:
    PadSubsystem()
    {
        // Only the tests' pads: no device of the machine takes a place.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        ready = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    }
    ~PadSubsystem()
    {
        if (ready) {
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        }
    }
    PadSubsystem(const PadSubsystem&) = delete;
    PadSubsystem& operator=(const PadSubsystem&) = delete;
    bool ready = false;
};

class VirtualPad {
public:
    VirtualPad() { plugIn(); }
    ~VirtualPad() { pullOut(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool plugIn()
    {
        if (joystick != nullptr) {
            return true;
        }
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.name = "Kalvoro test pad";
        int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) {
            return false;
        }
        joystick = SDL_JoystickOpen(index);
        return joystick != nullptr;
    }

    // Unplugs the pad; the game sees it gone at its next update.
    void pullOut()
    {
        if (joystick == nullptr) {
            return;
        }
        SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (SDL_JoystickGetDeviceInstanceID(index) == id) {
                SDL_JoystickDetachVirtual(index);
                return;
            }
        }
    }

    bool plugged() const { return joystick != nullptr; }

    // The new state shows at SDL's next joystick update (the game's).
    void button(SDL_GameControllerButton which, bool down)
    {
        if (joystick != nullptr) {
            SDL_JoystickSetVirtualButton(joystick, which, down ? 1 : 0);
        }
    }
    void stickX(int16_t x)
    {
        if (joystick != nullptr) {
            SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, x);
        }
    }
    void release()
    {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
            button(static_cast<SDL_GameControllerButton>(b), false);
        }
        stickX(0);
    }

    SDL_Joystick* joystick = nullptr;
};
