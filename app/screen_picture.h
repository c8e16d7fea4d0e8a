#pragma once
// A picture over the whole screen, drawn as one complete frame: the image is
// loaded into a texture once and a four-vertex quad covering the screen is
// built once; every draw clears, draws the quad with identity transforms and
// presents. The splash picture and the menu picture are ScreenPictures.
//
// The picture is stretched over the whole back buffer whatever its own size,
// with the image's top-left corner at the screen's top-left corner.
#include "graphics/device.h"
#include "text/text.h"

class ScreenPicture {
public:
    // Loads the picture (game path) and builds the quad on the device.
    // Raises Error "Error in kalvoro.jpg loading!" (the same text for every
    // picture), "Error in CreateVertexBuffer!" or "Error in locking VertexBuffer!".
    ScreenPicture(Device& device, const char* path);

    // Clears, draws the picture and presents. Results are not tested. A
    // non-empty overlay is drawn over the picture before it is presented,
    // and non-empty captions over that (with a drawer of their own, so that
    // neither is written again while it stands).
    void draw(const TextOverlay* overlay = nullptr, const TextOverlay* captions = nullptr);

    // Gives the picture's texture back to the device once it is not shown
    // again (the splash, once the menu takes over); drawn after that, the
    // frame is the quad untextured.
    void release();

    // The texture and the quad live as long as the device: destroying a
    // picture gives nothing back, so it is safe whatever outlives whom.
    VertexBufferId vertexBuffer = 0;
    TextureId texture = 0;
    Device* device; // the Scene's device, not owned
    TextDrawer text; // the overlays drawn over the picture
    TextDrawer captionText; // the captions over them
};
