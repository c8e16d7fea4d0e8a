#pragma once
// The software renderer's trial: a picture drawn unseen on the back buffer
// of the window's GL context before its first frame, timed, so that the window can choose its
// drawing threads (platform/window.h). The window only runs it; the drawing
// is here.
#include "platform/window.h"

// Draws a trial on the current context's back buffer (never shown) and
// gives how long one 800 x 600 layer of a bilinear texture takes, in
// milliseconds, and how far the runs spread. Only a fixed region is drawn
// and cleared, 256 x 192 pixels (twelve of the renderer's tiles) whatever
// the window's size, in five short runs of one layer and five of three,
// taking turns. The layer's time is the fastest three-layer run less the
// fastest one-layer run, over two (a run the processor was taken from
// only takes longer; the difference leaves out handing each run to the
// renderer); the spread is how far the middle runs' figure lies from that,
// 0.05 for 5%. GL's state is left as a new context has it.
TrialTiming timeTrialLayer();
