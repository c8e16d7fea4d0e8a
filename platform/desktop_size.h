#pragma once
// The desktop's size before SDL's video is started, for the choices the
// environment carries to the libraries the window loads. Apart from
// window.cpp because the X11 headers' names clash with the game's own.

// The size of the X display's default screen in pixels; false where there
// is no X display to ask (no DISPLAY, or it can't be opened).
bool desktopSizeBeforeVideo(int* width, int* height);
