#pragma once
// The game's icon for its window: the picture packaging/kalvoro.svg (built
// into the program) drawn into pixels, which the window gives the window
// manager (on X, _NET_WM_ICON), so that a dock shows the same icon as the
// desktop entry.
//
// The drawing knows the few shapes the icon is made of, not all of SVG:
// rect (with rx), circle and path (M, L, H, V, Q and Z, absolute or
// relative), filled with a colour (#rgb, #rrggbb, white, black, none) or a
// radial gradient of the bounding box (cx, cy, r, its stops), stroked with a
// width and an optional dash pattern; the svg element's viewBox (or width
// and height) maps onto the pixels. Anything else is let by.
#include <cstdint>
#include <string>
#include <vector>

// The text of packaging/kalvoro.svg.
extern const char* const gameIconSvg;

// Draws svg into size x size pixels, RGBA with straight alpha, top row
// first, 4 x 4 samples a pixel. False with a reason in error for a text that
// is no svg picture (no <svg> element, or no size).
bool drawIcon(const std::string& svg, int size, std::vector<uint8_t>* rgba, std::string* error);
