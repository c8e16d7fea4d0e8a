#pragma once
// The drawing device: the small set of fixed-function operations the game
// draws with, shaped like the old full-screen 3D device interface (result
// codes, render states, vertex buffers with lock and unlock, textures from
// files), carried out on OpenGL.
//
// Conventions kept from that interface, whatever the backend:
// - depth range 0 to 1, less-or-equal depth test when enabled;
// - with cull mode CCW, triangles wound counter-clockwise on screen are culled;
// - texture v = 0 is the top row of the image;
// - with lighting off, the vertex diffuse colour (white when the format has
//   none) modulates the texture;
// - linear fog by distance from the eye, between FOGSTART and FOGEND;
// - clip planes in world coordinates: with bit i of CLIPPLANEENABLE set,
//   what lies on the negative side of plane i (a x + b y + c z + d < 0) is
//   not drawn;
// - with ALPHABLENDENABLE, what is drawn is mixed over the back buffer by
//   its alpha (texture alpha times diffuse alpha); off at the start.
//
// The same class also runs headless (no window, no GL): every operation works
// on memory and succeeds, so scene and match code can be tested without a
// display. Either backend can keep a trace of the calls made, and tests can
// make a chosen operation fail with a chosen result.
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/matrix.h"

class Window;

using HResult = int32_t;
using TextureId = int32_t;      // 0 means no texture
using VertexBufferId = int32_t; // 0 means no buffer

constexpr HResult D3D_OK = 0;
constexpr HResult D3DERR_INVALIDCALL = static_cast<HResult>(0x8876086Cu);
constexpr HResult D3DERR_NOTAVAILABLE = static_cast<HResult>(0x8876086Au);
constexpr HResult D3DERR_OUTOFVIDEOMEMORY = static_cast<HResult>(0x8876017Cu);
constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);
constexpr HResult E_FAIL = static_cast<HResult>(0x80004005u);

// Clear flags
constexpr uint32_t D3DCLEAR_TARGET = 1;
constexpr uint32_t D3DCLEAR_ZBUFFER = 2;

// Render states and values
constexpr uint32_t D3DRS_ZENABLE = 7;
constexpr uint32_t D3DRS_CULLMODE = 22;
constexpr uint32_t D3DRS_ALPHABLENDENABLE = 27; // on: source alpha over what is drawn
constexpr uint32_t D3DRS_FOGENABLE = 28;
constexpr uint32_t D3DRS_FOGCOLOR = 34;
constexpr uint32_t D3DRS_FOGSTART = 36;
constexpr uint32_t D3DRS_FOGEND = 37;
constexpr uint32_t D3DRS_LIGHTING = 137;
constexpr uint32_t D3DRS_FOGVERTEXMODE = 140;
constexpr uint32_t D3DRS_CLIPPLANEENABLE = 152; // bit i: plane i clips
constexpr uint32_t maxClipPlanes = 6;
constexpr uint32_t D3DCULL_NONE = 1;
constexpr uint32_t D3DCULL_CW = 2;
constexpr uint32_t D3DCULL_CCW = 3;
constexpr uint32_t D3DFOG_LINEAR = 3;

// Texture stage states and filters
constexpr uint32_t D3DTSS_MAGFILTER = 16;
constexpr uint32_t D3DTSS_MINFILTER = 17;
constexpr uint32_t D3DTEXF_ANISOTROPIC = 3;

// Transforms
constexpr uint32_t D3DTS_VIEW = 2;
constexpr uint32_t D3DTS_PROJECTION = 3;
constexpr uint32_t D3DTS_WORLD = 256;

// Vertex formats
constexpr uint32_t FVF_XYZ_DIFFUSE_TEX1 = 0x142; // 24 bytes: x y z, ARGB, u v
constexpr uint32_t FVF_XYZ_NORMAL_TEX1 = 0x112;  // 32 bytes: x y z, nx ny nz, u v

// Primitive types
constexpr uint32_t D3DPT_TRIANGLELIST = 4;
constexpr uint32_t D3DPT_TRIANGLESTRIP = 5;

constexpr uint32_t D3DPOOL_DEFAULT = 0;

// Reinterprets a float's bits as a render-state value (fog start and end).
uint32_t floatBits(float value);

// One recorded device call: the operation's name and its arguments as
// integers (floats by their bits, ids as ids), in the order of the call.
struct DeviceCall {
    std::string op;
    std::vector<int64_t> args;
};

class Device {
public:
    // Headless device: no window and no GL.
    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The start-up checks made before create(): that the 3D layer can be
    // opened at all, and the desktop's display mode. D3D_OK, or the result
    // given to failNext("createDirect3D") / failNext("getDisplayMode").
    // Headless, the display mode is 800 x 600.
    HResult createDirect3D();
    HResult getDisplayMode(Window* window, int* width, int* height);

    // Opens the GL backend on the window's context; the back buffer is
    // width x height. Returns D3D_OK or a failure code; on failure the device
    // stays headless. Tests may make it fail through failNext("create", code).
    HResult create(Window* window, int width, int height);

    bool isHeadless() const;

    HResult clear(uint32_t flags, uint32_t color, float z, uint32_t stencil);
    HResult beginScene();
    HResult endScene();
    // Shows the back buffer and waits for the next display refresh; where the
    // driver gives no vertical sync, waits out the rest of 1/60 s itself.
    HResult present();

    HResult setRenderState(uint32_t state, uint32_t value);
    // The value a render state the device keeps was last given (its start
    // value before that); 0 for a state it doesn't keep. Transforms likewise.
    uint32_t renderState(uint32_t state) const;
    Matrix transform(uint32_t which) const;
    HResult setTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
    HResult setTransform(uint32_t which, const Matrix& matrix);
    // Plane index (below maxClipPlanes) as a, b, c, d in world coordinates;
    // it clips once CLIPPLANEENABLE has its bit.
    HResult setClipPlane(uint32_t index, const float plane[4]);
    HResult setVertexShader(uint32_t fvf);
    HResult setStreamSource(uint32_t stream, VertexBufferId buffer, uint32_t stride);
    HResult setTexture(uint32_t stage, TextureId texture);
    HResult drawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount);

    HResult createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                               VertexBufferId* out);
    // size 0 means the whole buffer. The pointer stays valid until unlock;
    // drawing from a locked buffer shows what has been written so far.
    HResult lockVertexBuffer(VertexBufferId buffer, uint32_t offset, uint32_t size,
                             uint8_t** data, uint32_t flags);
    HResult unlockVertexBuffer(VertexBufferId buffer);
    bool isLocked(VertexBufferId buffer) const;
    uint32_t vertexBufferLength(VertexBufferId buffer) const;

    // A texture from a JPEG file (game path, backslashes allowed), size from
    // the file, full mipmap chain. Any result other than D3D_OK is a failure.
    HResult createTextureFromFile(const char* path, TextureId* out);
    // The same with a choice of levels: 0 for the full chain, 1 for the
    // picture alone (a picture drawn at its own size needs no smaller ones).
    HResult createTextureFromFileEx(const char* path, uint32_t mipLevels, TextureId* out);
    // Gives a texture's storage back while the device lives on. What the
    // frame holds so far is drawn with it first. Its id is never handed out
    // again; setting it afterwards is an invalid call, and a frame read back
    // again later draws it untextured.
    HResult releaseTexture(TextureId texture);

    // ---- for tests ----
    // Reads the back buffer (width x height RGBA, top row first). Headless: black.
    // A frame drawn straight into the window at a larger size is read at the
    // pixels nearest the back buffer's; read after present, such a frame is
    // drawn once more to be read.
    std::vector<uint8_t> readBackBuffer() const;
    int backBufferWidth() const;
    int backBufferHeight() const;
    // Frames are drawn straight into the window where it shows the picture
    // at its own size. With this on, every frame is drawn into an off-screen
    // picture and copied onto the window instead, as on any other size.
    void drawThroughPicture(bool on);
    // True when the last frame shown was drawn straight into the window.
    bool drewIntoWindow() const;
    // On the software renderer, a frame drawn straight into the window clears
    // its depth by moving to a nearer slice of the depth range, and really
    // clears it only now and then. With this off, every clear is a real one.
    void clearDepthBySlices(bool on);
    // On the software renderer (with AVX2), a frame's hall is drawn on the
    // processor and handed over as a copy. With this off the renderer draws
    // all of every frame.
    void drawOnProcessor(bool on);
    // True when part of the last frame shown was drawn on the processor.
    bool drewOnProcessor() const;

    void setTracing(bool on);
    const std::vector<DeviceCall>& trace() const;
    void clearTrace();

    // The next call of the named operation ("create", "createVertexBuffer",
    // "lockVertexBuffer", "createTextureFromFile", "setRenderState", ...)
    // returns result instead of doing its work.
    void failNext(const std::string& op, HResult result);

    // The same for the next Device to be constructed, for objects that make
    // their own (the Scene): its failNext list and tracing start with these.
    static void failNextInNextDevice(const std::string& op, HResult result);
    static void traceNextDevice();

    struct Impl;

private:
    Impl* impl;
};
