#pragma once
// The software renderer's trial: a picture drawn unseen on the window's GL
// context before the window shows, timed, so that the window can choose its
// drawing threads (platform/window.h). The window only runs it; the drawing
// is here.

// Draws a trial on the current context's back buffer (never shown) and
// gives how long one 800 x 600 layer of a bilinear texture takes, in
// milliseconds: 256 x 192 pixels (twelve of the renderer's tiles, about a
// tenth of the picture) eight times over, the better of two tries. GL's
// state is left as a new context has it.
double timeTrialLayer();
