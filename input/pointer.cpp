// The mouse on SDL: its state and its focus, mapped through the picture's
// place in the window (platform/window.h fitPicture).
#include "input/pointer.h"

#include <SDL.h>

#include "platform/window.h"

namespace {

constexpr float pictureWidth = 800;
constexpr float pictureHeight = 600;

} // namespace

bool pictureFromWindow(int windowX, int windowY, int windowWidth, int windowHeight, int drawableWidth,
                       int drawableHeight, float* x, float* y)
{
    if (windowWidth <= 0 || windowHeight <= 0 || drawableWidth <= 0 || drawableHeight <= 0) {
        return false;
    }
    // In pixels (a high-density screen draws more of them than the window
    // counts), from the top.
    const double px = (windowX + 0.5) * drawableWidth / windowWidth;
    const double py = (windowY + 0.5) * drawableHeight / windowHeight;
    const PictureRect rect = fitPicture(drawableWidth, drawableHeight, 4, 3);
    const double top = drawableHeight - (rect.y + rect.height); // the rect counts from the bottom
    if (rect.width <= 0 || rect.height <= 0 || px < rect.x || px >= rect.x + rect.width || py < top ||
        py >= top + rect.height) {
        return false;
    }
    *x = static_cast<float>((px - rect.x) * pictureWidth / rect.width);
    *y = static_cast<float>((py - top) * pictureHeight / rect.height);
    return true;
}

Pointer::Pointer(Window* window) : window(window) {}

void Pointer::update()
{
    if (window == nullptr || window->sdlWindow == nullptr) {
        take(injectedInside, injectedX, injectedY, injectedDown);
        return;
    }
    SDL_Window* sdlWindow = static_cast<SDL_Window*>(window->sdlWindow);
    int mouseX = 0;
    int mouseY = 0;
    const Uint32 buttons = SDL_GetMouseState(&mouseX, &mouseY);
    int windowWidth = 0;
    int windowHeight = 0;
    SDL_GetWindowSize(sdlWindow, &windowWidth, &windowHeight);
    int drawableWidth = 0;
    int drawableHeight = 0;
    window->drawableSize(&drawableWidth, &drawableHeight);
    float x = state.x;
    float y = state.y;
    const bool inside = SDL_GetMouseFocus() == sdlWindow &&
                        pictureFromWindow(mouseX, mouseY, windowWidth, windowHeight, drawableWidth,
                                          drawableHeight, &x, &y);
    take(inside, x, y, (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0);
}

// A click is a press and its release both over the picture.
void Pointer::take(bool inside, float x, float y, bool buttonDown)
{
    state.moved = seen && inside && (!state.inside || x != state.x || y != state.y);
    seen = true;
    state.inside = inside;
    if (inside) {
        state.x = x;
        state.y = y;
    }
    if (buttonDown && !wasDown) {
        downInside = inside;
    }
    state.clicked = !buttonDown && wasDown && downInside && inside;
    wasDown = buttonDown;
}

void Pointer::inject(float x, float y, bool buttonDown)
{
    injectedInside = true;
    injectedX = x;
    injectedY = y;
    injectedDown = buttonDown;
}

void Pointer::injectAway()
{
    injectedInside = false;
    injectedDown = false;
}
