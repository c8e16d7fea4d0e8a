#pragma once
// Display tests: the game's window at a chosen size, as a player's resize
// (or the window system) would make it.
#include <SDL.h>

#include "platform/window.h"

// Pumps the window's events until its drawable area has the size; false
// when it hasn't within two seconds.
inline bool waitForDrawable(Window& window, int width, int height)
{
    for (int tries = 0; tries < 200; ++tries) {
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

// Makes the window width x height at the top left of the screen; false when
// the X server doesn't take the size within two seconds.
inline bool resizeWindow(Window& window, int width, int height)
{
    SDL_Window* sdl = static_cast<SDL_Window*>(window.sdlWindow);
    SDL_SetWindowPosition(sdl, 0, 0);
    SDL_SetWindowSize(sdl, width, height);
    return waitForDrawable(window, width, height);
}
