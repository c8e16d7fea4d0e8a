#pragma once
// The software renderer's trial: a picture drawn unseen on the window's GL
// context before the window shows, timed, so that the window can choose its
// drawing threads (platform/window.h). The window only runs it; the drawing
// is here.
#include "platform/window.h"

// Draws a trial on the current context's back buffer (never shown) and
// gives how long one 800 x 600 layer of a bilinear texture takes, in
// milliseconds, and how far the runs spread. Only a fixed region is drawn
// and cleared, 256 x 192 pixels (twelve of the renderer's tiles) whatever
// the window's size, three layers a run, nine short runs; the layer's time
// is the fastest run's (a run the processor was taken from only takes
// longer), the spread is the middle run's over the fastest, less one. GL's
// state is left as a new context has it.
TrialTiming timeTrialLayer();
