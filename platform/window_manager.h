#pragma once
// What the desktop around the game window does for it. Apart from window.cpp
// because the X11 headers' names clash with the game's own.

struct SDL_Window;

// Whether a window manager that answers full-screen requests runs on the
// window's display. Full screen is asked of the window manager; with none
// there (a bare X server such as Xvfb) SDL waits a tenth of a second for an
// answer that never comes, and a borderless window the size of the desktop
// shows the same. Displays other than X11 are taken to answer.
bool answersFullScreen(SDL_Window* window);
