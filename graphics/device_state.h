#pragma once
// What the device keeps between calls, shared by the call layer
// (device.cpp) and the OpenGL backend (device_gl.cpp).
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/device.h"
#include "graphics/processor_layer.h"
#include "graphics/texture_file.h"

struct GlBackend;

struct VertexBufferRecord {
    std::vector<uint8_t> bytes; // the CPU copy, what lock hands out
    std::vector<uint8_t> glCopy; // GL only: what the GL buffer holds
    uint32_t fvf = 0;
    int lockCount = 0;
    // Bytes written since the last upload to GL: [dirtyBegin, dirtyEnd).
    // While locked, the locked range counts as written on every draw.
    uint32_t dirtyBegin = 0;
    uint32_t dirtyEnd = 0;
    uint32_t lockBegin = 0;
    uint32_t lockEnd = 0;
    unsigned glName = 0;
    uint32_t uploadedPass = 0; // the device's pass that last brought it up to date
};

struct TextureRecord {
    int width = 0;
    int height = 0;
    unsigned glName = 0;
    bool released = false;
    uint32_t appliedMag = 0; // filters last given to GL for this texture
    uint32_t appliedMin = 0;
    // Software renderer: the scene's textures (those with a chain) are held
    // here at 16 bits a texel for the processor's layer, and given to GL
    // only when a GL draw first needs them. Apart, so that the layer keeps
    // its place in it while textures are added.
    std::unique_ptr<ProcessorTexture> onProcessor;
    bool drawnOnProcessor = false; // by the layer: still held once GL has it
};

// Render and stage states the game uses, with the device's start values,
// and the transforms and bindings a draw call is made with. Every field is
// four bytes, so two settings compare with memcmp.
struct DrawSettings {
    uint32_t zEnable = 1;
    uint32_t cullMode = D3DCULL_CCW;
    uint32_t lighting = 1;
    uint32_t fogEnable = 0;
    uint32_t fogColor = 0;
    float fogStart = 0.0f;
    float fogEnd = 1.0f;
    uint32_t alphaBlend = 0;
    uint32_t magFilter = 1; // point
    uint32_t minFilter = 1;
    uint32_t clipPlaneEnable = 0;
    float clipPlanes[maxClipPlanes][4] = {};
    Matrix world = matrixIdentity();
    Matrix view = matrixIdentity();
    Matrix projection = matrixIdentity();
    uint32_t fvf = 0;
    VertexBufferId stream = 0;
    uint32_t stride = 0;
    TextureId texture = 0;
};
static_assert(sizeof(DrawSettings) == 15 * 4 + maxClipPlanes * 16 + 3 * 64, "DrawSettings has no padding");

// One piece of a frame as the GL backend carries it out at present time.
struct FrameCommand {
    enum Kind : uint32_t { Clear, Draw };
    uint32_t kind;
    uint32_t a; // Clear: flags;   Draw: primitive type
    uint32_t b; // Clear: colour;  Draw: first vertex
    uint32_t c; // Clear: depth bits; Draw: vertex count
    DrawSettings settings; // Draw only (start values for Clear)
};

// ---- OpenGL backend (device_gl.cpp) ----
GlBackend* glBackendOpen(Window* window, int width, int height, HResult* result);
void glBackendClose(GlBackend* gl);
void glBackendClear(GlBackend* gl, uint32_t flags, uint32_t color, float z);
void glBackendPresent(GlBackend* gl);
// Whether the window now wants the scene drawn at another size (the size in
// width, height), and the back buffer made that size between two frames.
bool glBackendWantsResize(const GlBackend* gl, int* width, int* height);
bool glBackendResize(GlBackend* gl, int width, int height);
unsigned glBackendCreateBuffer(GlBackend* gl, uint32_t length);
void glBackendDeleteBuffer(GlBackend* gl, unsigned name);
void glBackendUpload(GlBackend* gl, unsigned name, uint32_t offset, const uint8_t* bytes,
                     uint32_t size);
unsigned glBackendCreateTexture(GlBackend* gl, const TextureFile& texture);
void glBackendDeleteTexture(GlBackend* gl, unsigned name);
// Whether GL takes a texture of this size; a texture from 16-bit levels
// (0 where GL could not take it).
bool glBackendTextureFits(const GlBackend* gl, int width, int height);
unsigned glBackendCreateTexture16(GlBackend* gl, const ProcessorTexture& texture);
bool glBackendSoftware(const GlBackend* gl);
// The frame's first layer drawn on the processor: the size it is drawn at
// (false where no layer can be handed over), and handing it over (with the
// frame's depth clear, its colour clear being the layer's own).
bool glBackendLayerSize(GlBackend* gl, int* width, int* height);
bool glBackendShowLayer(GlBackend* gl, const ProcessorLayer& layer, uint32_t clearFlags, float z);
void glBackendDraw(GlBackend* gl, const DrawSettings& settings, unsigned bufferName,
                   TextureRecord* texture, uint32_t type, uint32_t firstVertex, uint32_t vertexCount);
// The frame shown is the one already on screen: waits out the refresh
// without drawing or swapping.
void glBackendPresentUnchanged(GlBackend* gl);
// True once after the window system asked for the window to be repainted.
bool glBackendWindowExposed(GlBackend* gl);
void glBackendReadPixels(const GlBackend* gl, std::vector<uint8_t>* rgba);
// Tests: every frame drawn into the back buffer and copied onto the window,
// even where it could go straight into the window.
void glBackendDrawThroughPicture(GlBackend* gl, bool on);
bool glBackendDrewIntoWindow(const GlBackend* gl);
// Tests: depth clears by slices where the frame takes them (on), or every
// one a real clear (off).
void glBackendClearDepthBySlices(GlBackend* gl, bool on);
// True between a frame's first clear or draw and its present.
bool glBackendFrameOpen(const GlBackend* gl);
