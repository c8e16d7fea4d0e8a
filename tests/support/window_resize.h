#pragma once
// Display tests: the game's window made a chosen size at the top left of the
// screen, as a player's resize would.
#include <SDL.h>

#include "platform/window.h"

// False when the X server doesn't take the size within two seconds.
inline bool resizeWindow(Window& window, int width, int height)
{
    SDL_Window* sdl = static_cast<SDL_Window*>(window.sdlWindow);
    SDL_SetWindowPosition(sdl, 0, 0);
    SDL_SetWindowSize(sdl, width, height);
    for (int i = 0; i < 200; i++) {
        window.pumpMessages();
        int w = 0;
        int h = 0;
        window.drawableSize(&w, &h);
        if (w == width && h == height) {
            return true;
        }
        SDL_Delay(10);
    }
    return false;
}
