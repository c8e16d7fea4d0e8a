#include "app/screen_picture.h"

#include <cstring>

#include "core/error.h"

namespace {

// One corner of the quad, vertex format 0x142 (24 bytes).
struct PictureVertex {
    float x, y, z;
    uint32_t color; // ARGB
    float u, v;
};
static_assert(sizeof(PictureVertex) == 24, "picture vertices are 24 bytes");

// Given straight in clip space (all transforms are the identity while the
// quad is drawn), as a strip whose two triangles run clockwise on screen.
// Every depth lies in front of the cleared depth of 1.0.
const PictureVertex quad[4] = {
    {-1.0f, 1.0f, 0.1f, 0xFFFFFFFFu, 0.0f, 0.0f},  // top left
    {1.0f, 1.0f, 0.5f, 0xFFFFFFFFu, 1.0f, 0.0f},   // top right
    {-1.0f, -1.0f, 0.5f, 0xFFFFFFFFu, 0.0f, 1.0f}, // bottom left
    {1.0f, -1.0f, 0.5f, 0xFFFFFFFFu, 1.0f, 1.0f},  // bottom right
};

} // namespace

ScreenPicture::ScreenPicture(Device& device, const char* path) : device(&device)
{
    if (device.createTextureFromFileEx(path, 1, &texture) != D3D_OK) {
        throw Error("Error in kalvoro.jpg loading!");
    }
    if (device.createVertexBuffer(sizeof quad, 0, FVF_XYZ_DIFFUSE_TEX1, D3DPOOL_DEFAULT,
                                  &vertexBuffer) < 0) {
        throw Error("Error in CreateVertexBuffer!");
    }
    uint8_t* data = nullptr;
    if (device.lockVertexBuffer(vertexBuffer, 0, sizeof quad, &data, 0) < 0) {
        throw Error("Error in locking VertexBuffer!");
    }
    std::memcpy(data, quad, sizeof quad);
    device.unlockVertexBuffer(vertexBuffer);
}

void ScreenPicture::draw(const TextOverlay* overlay, const TextOverlay* captions)
{
    const Matrix identity = matrixIdentity();
    device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->setTransform(D3DTS_VIEW, identity);
    device->setTransform(D3DTS_PROJECTION, identity);
    device->setTransform(D3DTS_WORLD, identity);
    device->beginScene();
    device->setVertexShader(FVF_XYZ_DIFFUSE_TEX1);
    device->setTexture(0, texture);
    device->setStreamSource(0, vertexBuffer, sizeof(PictureVertex));
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    if (overlay != nullptr && !overlay->empty()) {
        text.draw(*device, *overlay);
    }
    if (captions != nullptr && !captions->empty()) {
        captionText.draw(*device, *captions);
    }
    device->endScene();
    device->present();
}

void ScreenPicture::release()
{
    if (texture != 0) {
        device->releaseTexture(texture);
        texture = 0;
    }
}
