// The OpenGL side of the device: legacy fixed-function GL on the window's
// SDL context. The game's picture has a size of its own (800 x 600) and is
// shown at its own aspect with black bars. Where the window shows it at
// exactly that size a frame is drawn straight into the window; elsewhere it
// is drawn into an off-screen back buffer that present() scales onto the
// screen (on a software renderer, on the processor). present() swaps and
// paces the loop at the display refresh.
//
// Direct3D's conventions are kept here:
// - its projection maps depth to 0..1; GL clips at -1..1, so every
//   projection is followed by z' = 2z - w;
// - the matrices are row-vector matrices stored row by row, which is exactly
//   the column-major order glLoadMatrixf wants for the transposed matrix;
// - cull mode CCW culls what is counter-clockwise on screen: GL_CW front faces
//   with the back faces culled;
// - images are uploaded top row first, so v = 0 is the top of the picture.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <SDL.h>
#include <SDL_opengl.h>

#include "graphics/device_state.h"
#include "graphics/picture_scale.h"
#include "platform/window.h"

#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#define GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 0x84FF
#endif

#ifndef GL_RGB565
#define GL_RGB565 0x8D62
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The entry points past OpenGL 1.1, fetched from the driver.
struct GlFunctions {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage;
    PFNGLGENBUFFERSPROC genBuffers;
    PFNGLDELETEBUFFERSPROC deleteBuffers;
    PFNGLBINDBUFFERPROC bindBuffer;
    PFNGLBUFFERDATAPROC bufferData;
    PFNGLBUFFERSUBDATAPROC bufferSubData;
    PFNGLTEXSTORAGE2DPROC texStorage2D; // null where the driver lacks it
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer; // null where the driver lacks it
};

template <typename T> bool fetch(T* function, const char* name)
{
    *function = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
    return *function != nullptr;
}

bool fetchAll(GlFunctions* f)
{
    return fetch(&f->genFramebuffers, "glGenFramebuffers") &&
           fetch(&f->deleteFramebuffers, "glDeleteFramebuffers") &&
           fetch(&f->bindFramebuffer, "glBindFramebuffer") &&
           fetch(&f->framebufferRenderbuffer, "glFramebufferRenderbuffer") &&
           fetch(&f->framebufferTexture2D, "glFramebufferTexture2D") &&
           fetch(&f->checkFramebufferStatus, "glCheckFramebufferStatus") &&
           fetch(&f->genRenderbuffers, "glGenRenderbuffers") &&
           fetch(&f->deleteRenderbuffers, "glDeleteRenderbuffers") &&
           fetch(&f->bindRenderbuffer, "glBindRenderbuffer") &&
           fetch(&f->renderbufferStorage, "glRenderbufferStorage") &&
           fetch(&f->genBuffers, "glGenBuffers") &&
           fetch(&f->deleteBuffers, "glDeleteBuffers") && fetch(&f->bindBuffer, "glBindBuffer") &&
           fetch(&f->bufferData, "glBufferData") && fetch(&f->bufferSubData, "glBufferSubData");
}

void argbToFloats(uint32_t argb, float out[4])
{
    out[0] = ((argb >> 16) & 0xFF) / 255.0f;
    out[1] = ((argb >> 8) & 0xFF) / 255.0f;
    out[2] = (argb & 0xFF) / 255.0f;
    out[3] = ((argb >> 24) & 0xFF) / 255.0f;
}

// The device's projection followed by the change from depth 0..1 to -1..1.
Matrix glProjection(const Matrix& projection)
{
    Matrix depth = matrixIdentity();
    depth.m[2][2] = 2.0f;
    depth.m[3][2] = -1.0f;
    Matrix out;
    matrixMultiply(&out, &projection, &depth);
    return out;
}

// Frames that come back from the swap this much faster than a refresh show
// that the driver doesn't wait for one (Xvfb, or vsync turned off by the
// user's driver settings).
constexpr int fastSwapsToSwitch = 3;

} // namespace

struct GlBackend {
    Window* window = nullptr;
    int width = 0;
    int height = 0;
    GlFunctions f = {};
    GLuint framebuffer = 0;
    GLuint colorTexture = 0; // the back buffer's colour, drawn onto the screen by present()
    GLuint depthBuffer = 0;
    bool windowHasDepth = false; // the window's own framebuffer can take a frame
    int windowDepthBits = 0;
    bool throughPicture = false; // tests: every frame through the back buffer, copied by GL as before
    bool backBufferFailed = false; // made when first needed, and it could not be

    // The frame being drawn (state in / out between clear, draw and present).
    bool frameOpen = false;  // its target is chosen and bound
    bool intoWindow = false; // it went (or the last one shown went) straight into the window
    PictureRect shown;        // where the picture stands in the window
    int screenWidth = 0;     // the window's drawable size for this frame
    int screenHeight = 0;
    float maxAnisotropy = 0.0f; // 0: no anisotropic filtering
    bool softwareRenderer = false;
    DrawSettings applied;       // what GL was last given
    GLint appliedEnvironment = GL_MODULATE;
    bool appliedValid = false;
    // The vertex arrays and texture the last draw left set, kept while
    // appliedValid holds: a draw of the same buffer, layout or texture
    // sets them again for nothing.
    unsigned arraysBuffer = 0;  // 0: none set yet
    uint32_t arraysFvf = 0;
    uint32_t arraysStride = 0;
    GLuint boundTexture = 0;
    bool textureOn = false;

    // Depth cleared by slices (software renderer, straight into the window):
    // see glBackendClear.
    bool slicedDepth = false;   // this frame's target takes them
    bool noDepthSlices = false; // tests: every depth clear a real one
    int depthSlice = 0;         // the slice the next depth clear begins; 0: a real clear
    int slicedWidth = 0;        // the window size the slices were counted on
    int slicedHeight = 0;

    // Pacing at the display refresh.
    Clock::duration refreshPeriod = std::chrono::microseconds(16667);
    bool sleepPacing = false; // no vertical sync: wait out the period ourselves
    int fastSwaps = 0;
    bool havePresented = false;
    Clock::time_point lastPresent;
    Clock::time_point deadline;

    // For the frame-rate figure (bench/): with KALVORO_REPORT_FRAMES set,
    // the frames presented are counted and reported every five seconds.
    bool reportFrames = false;
    int framesCounted = 0;
    Clock::time_point countStart;

    // The picture scaled on the processor (software renderer), a stripe of
    // rows at a time: read back, scaled, and moved onto the window by a
    // framebuffer blit the renderer makes a plain copy of.
    PictureScaler scaler;
    std::vector<uint32_t> stripeSource; // the back buffer's rows for one stripe
    std::vector<uint32_t> stripe;       // one stripe scaled, top row first
    GLuint stripeTexture = 0;
    GLuint stripeFramebuffer = 0;
    int stripeWidth = 0;

    // The frame's first layer drawn on the processor, handed over the same
    // way a stripe at a time (a texture of its own: the layer is as wide as
    // the picture, the scaled stripes as wide as the window).
    std::vector<uint32_t> layerStripe;
    GLuint layerTexture = 0;
    GLuint layerFramebuffer = 0;
    int layerWidth = 0;
};

// Rows of the shown picture scaled and moved at a time: a few hundred
// kilobytes in flight instead of two more whole pictures.
constexpr int stripeRows = 32;

// The back buffer's colour storage. On the software renderer it is kept in
// the order the processor reads it back in (blue, green, red, alpha), so
// reading it is a plain copy; an unsized format lets the driver keep it so.
static void allocateColor(const GlBackend* gl, int width, int height)
{
    if (gl->softwareRenderer) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
}

// The back buffer's depth. The hall lies between the near and far planes at
// 100 and 400, where 16 bits tell depths 0.005 apart: the software renderer
// keeps half the memory for the same picture.
static GLenum depthFormat(const GlBackend* gl)
{
    return gl->softwareRenderer ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24;
}

// The off-screen back buffer: colour (a texture present() draws onto the
// window) and depth in a framebuffer object, left bound. D3D_OK, or why it
// could not be made (and nothing of it is kept).
static HResult makeBackBuffer(GlBackend* gl)
{
    const GlFunctions& f = gl->f;
    gl->appliedValid = false; // its texture is bound here
    f.genFramebuffers(1, &gl->framebuffer);
    glGenTextures(1, &gl->colorTexture);
    glBindTexture(GL_TEXTURE_2D, gl->colorTexture);
    allocateColor(gl, gl->width, gl->height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    f.genRenderbuffers(1, &gl->depthBuffer);
    f.bindRenderbuffer(GL_RENDERBUFFER, gl->depthBuffer);
    f.renderbufferStorage(GL_RENDERBUFFER, depthFormat(gl), gl->width, gl->height);
    f.bindFramebuffer(GL_FRAMEBUFFER, gl->framebuffer);
    f.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->colorTexture, 0);
    f.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gl->depthBuffer);
    GLenum status = f.checkFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE && glGetError() != GL_OUT_OF_MEMORY) {
        return D3D_OK;
    }
    f.bindFramebuffer(GL_FRAMEBUFFER, 0);
    f.deleteFramebuffers(1, &gl->framebuffer);
    glDeleteTextures(1, &gl->colorTexture);
    f.deleteRenderbuffers(1, &gl->depthBuffer);
    gl->framebuffer = 0;
    gl->colorTexture = 0;
    gl->depthBuffer = 0;
    return status != GL_FRAMEBUFFER_COMPLETE ? D3DERR_NOTAVAILABLE : D3DERR_OUTOFVIDEOMEMORY;
}

GlBackend* glBackendOpen(Window* window, int width, int height, HResult* result)
{
    *result = D3DERR_NOTAVAILABLE;
    SDL_Window* sdlWindow = static_cast<SDL_Window*>(window->sdlWindow);
    SDL_GLContext context = static_cast<SDL_GLContext>(window->glContext);
    if (sdlWindow == nullptr || context == nullptr || SDL_GL_MakeCurrent(sdlWindow, context) != 0) {
        return nullptr;
    }
    GlBackend* gl = new GlBackend;
    gl->window = window;
    gl->width = width;
    gl->height = height;
    if (SDL_GL_ExtensionSupported("GL_ARB_texture_storage")) {
        fetch(&gl->f.texStorage2D, "glTexStorage2D");
    }
    fetch(&gl->f.blitFramebuffer, "glBlitFramebuffer");
    if (!fetchAll(&gl->f)) {
        std::fprintf(stderr, "Kalvoro: the OpenGL driver lacks framebuffer objects\n");
        delete gl;
        return nullptr;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (width > maxSize || height > maxSize) {
        delete gl;
        *result = D3DERR_INVALIDCALL;
        return nullptr;
    }

    const GlFunctions& f = gl->f;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // No lights are ever defined: lit drawing is black, as on the device
    // the game was made for.
    const GLfloat noAmbient[4] = {0, 0, 0, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, noAmbient);

    // A software renderer (Mesa's llvmpipe under Xvfb) pays for every
    // texture sample on the processor: there the textures are filtered
    // bilinearly from the nearest mipmap level, without anisotropy, which
    // keeps a match at 60 frames a second on two cores.
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    gl->softwareRenderer = renderer != nullptr &&
                           (std::strstr(renderer, "llvmpipe") != nullptr ||
                            std::strstr(renderer, "softpipe") != nullptr ||
                            std::strstr(renderer, "Software Rasterizer") != nullptr);
    if (!gl->softwareRenderer && SDL_GL_ExtensionSupported("GL_EXT_texture_filter_anisotropic")) {
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &gl->maxAnisotropy);
        gl->maxAnisotropy = std::min(gl->maxAnisotropy, 16.0f);
    }

    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(sdlWindow);
    if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate > 0) {
        gl->refreshPeriod = std::chrono::microseconds(1000000 / mode.refresh_rate);
    }
    // Vertical sync paces the game; without it we sleep to 60 frames a second.
    gl->sleepPacing = SDL_GL_SetSwapInterval(1) != 0;
    gl->reportFrames = std::getenv("KALVORO_REPORT_FRAMES") != nullptr;
    gl->countStart = Clock::now();

    // A frame drawn straight into the window needs the window's own depth.
    // Where the window has none every frame goes through the back buffer,
    // made now; otherwise it is made when a frame first needs it (it takes
    // a few megabytes the software renderer fills in when it is made).
    f.bindFramebuffer(GL_FRAMEBUFFER, 0);
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    gl->windowHasDepth = depthBits >= 16;
    gl->windowDepthBits = depthBits;
    if (!gl->windowHasDepth) {
        *result = makeBackBuffer(gl);
        if (*result != D3D_OK) {
            glBackendClose(gl);
            return nullptr;
        }
    }
    *result = D3D_OK;
    return gl;
}

void glBackendClose(GlBackend* gl)
{
    if (gl == nullptr) {
        return;
    }
    if (gl->framebuffer != 0) {
        gl->f.bindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->f.deleteFramebuffers(1, &gl->framebuffer);
    }
    if (gl->colorTexture != 0) {
        glDeleteTextures(1, &gl->colorTexture);
    }
    if (gl->depthBuffer != 0) {
        gl->f.deleteRenderbuffers(1, &gl->depthBuffer);
    }
    if (gl->stripeFramebuffer != 0) {
        gl->f.deleteFramebuffers(1, &gl->stripeFramebuffer);
    }
    if (gl->stripeTexture != 0) {
        glDeleteTextures(1, &gl->stripeTexture);
    }
    if (gl->layerFramebuffer != 0) {
        gl->f.deleteFramebuffers(1, &gl->layerFramebuffer);
    }
    if (gl->layerTexture != 0) {
        glDeleteTextures(1, &gl->layerTexture);
    }
    delete gl;
}

// Binds the window's framebuffer for the frame, unscissored, with the
// black bars cleared where the picture leaves room for them.
static void bindWindowWithBars(GlBackend* gl)
{
    const PictureRect& r = gl->shown;
    gl->f.bindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    if (r.width < gl->screenWidth || r.height < gl->screenHeight) {
        glViewport(0, 0, gl->screenWidth, gl->screenHeight);
        glClearColor(0, 0, 0, 1); // the bars
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

// Whether this frame's depth clears go by slices, and from which: a new
// target (the window resized, or a frame that went through the off-screen
// picture in between) begins with a real clear.
static void chooseDepthClears(GlBackend* gl)
{
    const bool sliced = gl->softwareRenderer && gl->intoWindow && !gl->noDepthSlices &&
                        gl->windowDepthBits >= 24;
    if (!sliced || !gl->slicedDepth || gl->slicedWidth != gl->screenWidth ||
        gl->slicedHeight != gl->screenHeight) {
        gl->depthSlice = 0;
    }
    if (!sliced && gl->slicedDepth) {
        glDepthRange(0.0, 1.0);
    }
    gl->slicedDepth = sliced;
    gl->slicedWidth = gl->screenWidth;
    gl->slicedHeight = gl->screenHeight;
}

// Chooses where the frame is drawn, at its first clear or draw. A picture
// shown at its own size is drawn straight into the window, with no back
// buffer to copy onto it afterwards. Any other size goes through the back
// buffer, made here the first time; where it can't be made the frame is
// drawn at the shown size all the same.
static void openFrame(GlBackend* gl)
{
    if (gl->frameOpen) {
        return;
    }
    gl->frameOpen = true;
    gl->window->drawableSize(&gl->screenWidth, &gl->screenHeight);
    gl->shown = fitPicture(gl->screenWidth, gl->screenHeight, gl->width, gl->height);
    const PictureRect& r = gl->shown;
    const bool sameSize = r.width == gl->width && r.height == gl->height;
    gl->intoWindow = gl->windowHasDepth && !gl->throughPicture && sameSize;
    if (!gl->intoWindow && gl->framebuffer == 0 && !gl->backBufferFailed &&
        makeBackBuffer(gl) != D3D_OK) {
        std::fprintf(stderr, "Kalvoro: no off-screen picture; drawing at the window's size\n");
        gl->backBufferFailed = true;
    }
    if (!gl->intoWindow && gl->framebuffer == 0) {
        gl->intoWindow = true; // at the shown size, then: a picture all the same
    }
    chooseDepthClears(gl);
    if (!gl->intoWindow) {
        gl->f.bindFramebuffer(GL_FRAMEBUFFER, gl->framebuffer);
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, gl->width, gl->height);
        return;
    }
    bindWindowWithBars(gl);
    // The game's clears stay inside the picture.
    glViewport(r.x, r.y, r.width, r.height);
    glScissor(r.x, r.y, r.width, r.height);
    glEnable(GL_SCISSOR_TEST);
}

// Clearing the depth costs the software renderer a write of every depth
// value, and a frame's first drawing the cache misses of reading them back.
// Drawing straight into the window's 24-bit depth, a clear to the far plane
// is therefore made only every depthSlices frames. In between each frame
// draws into a nearer slice of the depth range (glDepthRange), so whatever an
// earlier frame left lies behind all of it, as a cleared buffer would, and
// the less-or-equal test keeps working as after a clear. A slice holds 2^18
// depths, four times what the off-screen picture's 16 bits hold over the
// whole range.
constexpr int depthSlices = 64;

void glBackendClear(GlBackend* gl, uint32_t flags, uint32_t color, float z)
{
    openFrame(gl);
    GLbitfield bits = 0;
    if ((flags & D3DCLEAR_ZBUFFER) && gl->slicedDepth && z >= 1.0f) {
        const int slice = gl->depthSlice;
        if (slice == 0) {
            glClearDepth(1.0);
            glDepthMask(GL_TRUE);
            bits |= GL_DEPTH_BUFFER_BIT;
        }
        glDepthRange(1.0 - double(slice + 1) / depthSlices, 1.0 - double(slice) / depthSlices);
        gl->depthSlice = (slice + 1) % depthSlices;
        flags &= ~D3DCLEAR_ZBUFFER;
    } else if (flags & D3DCLEAR_ZBUFFER) {
        // Any other depth: a real clear over the whole range, and the slices
        // begin again after it.
        if (gl->slicedDepth) {
            glDepthRange(0.0, 1.0);
        }
        gl->depthSlice = 0;
    }
    if (flags & D3DCLEAR_TARGET) {
        float rgba[4];
        argbToFloats(color, rgba);
        glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        glClearDepth(std::clamp(z, 0.0f, 1.0f));
        glDepthMask(GL_TRUE);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (bits != 0) {
        glClear(bits);
    }
}

static void countFrame(GlBackend* gl, Clock::time_point now)
{
    gl->framesCounted++;
    const double seconds = std::chrono::duration<double>(now - gl->countStart).count();
    if (seconds >= 5.0) {
        std::fprintf(stderr, "kalvoro: %.1f frames a second presented\n", gl->framesCounted / seconds);
        gl->framesCounted = 0;
        gl->countStart = now;
    }
}

// Waits out the rest of the refresh period when the swap didn't. The plan
// moves on by whole periods, so the average stays at 60 a second; after a
// frame that came too late it starts anew instead of hurrying to catch up.
static void pace(GlBackend* gl)
{
    Clock::time_point now = Clock::now();
    if (!gl->sleepPacing && gl->havePresented) {
        if (now - gl->lastPresent < gl->refreshPeriod / 2) {
            gl->fastSwaps++;
            if (gl->fastSwaps >= fastSwapsToSwitch) {
                gl->sleepPacing = true;
                gl->deadline = now;
            }
        } else {
            gl->fastSwaps = std::max(0, gl->fastSwaps - 1);
        }
    }
    if (gl->sleepPacing) {
        const Clock::duration period = std::chrono::microseconds(16667);
        if (gl->deadline + period < now) {
            gl->deadline = now;
        } else {
            std::this_thread::sleep_until(gl->deadline);
        }
        gl->deadline += period;
        now = Clock::now();
    }
    gl->lastPresent = now;
    gl->havePresented = true;
    if (gl->reportFrames) {
        countFrame(gl, now);
    }
}

bool glBackendWindowExposed(GlBackend* gl)
{
    bool exposed = gl->window->exposed;
    gl->window->exposed = false;
    return exposed;
}

void glBackendPresentUnchanged(GlBackend* gl)
{
    if (!gl->sleepPacing && gl->havePresented) {
        // Where the swap would have waited for the refresh, wait as long.
        std::this_thread::sleep_until(gl->lastPresent + gl->refreshPeriod);
        gl->lastPresent = Clock::now();
        return;
    }
    pace(gl);
}

// Draws the back buffer onto the window in the picture's place as one
// textured quad, filtered bilinearly. A quad is drawn with the same
// fixed-function state as the game's own pictures, where a framebuffer blit
// would make the software renderer build (and not keep) a program of its own
// at start-up.
static void copyPictureOntoWindow(GlBackend* gl)
{
    const PictureRect& r = gl->shown;
    bindWindowWithBars(gl);
    glViewport(r.x, r.y, r.width, r.height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_BLEND);
    for (uint32_t i = 0; i < maxClipPlanes; i++) {
        glDisable(GL_CLIP_PLANE0 + i);
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, gl->colorTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glEnd();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// A stripe's texture and framebuffer for rows width pixels wide.
static bool prepareStripe(GlBackend* gl, int width, GLuint* texture, GLuint* framebuffer, int* madeWidth)
{
    if (*texture != 0 && *madeWidth == width) {
        return true;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    if (*texture == 0) {
        glGenTextures(1, texture);
        gl->f.genFramebuffers(1, framebuffer);
    }
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, stripeRows, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl->f.bindFramebuffer(GL_READ_FRAMEBUFFER, *framebuffer);
    gl->f.framebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
    const bool complete = gl->f.checkFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                          glGetError() == GL_NO_ERROR;
    *madeWidth = complete ? width : 0;
    return complete;
}

// Scales the back buffer onto the window on the processor, bilinearly as the
// textured quad does it. The software renderer would sample every pixel of a
// quad in general form (several times what the scaling costs here); a blit
// of a stripe in its own format and orientation it makes a plain copy of.
// The stripe is stored top row first and blitted upside down, which the
// driver's top-down window then takes row for row. False where it can't be
// done (nothing drawn then).
static bool scalePictureOntoWindow(GlBackend* gl)
{
    const PictureRect& r = gl->shown;
    if (gl->f.blitFramebuffer == nullptr ||
        !prepareStripe(gl, r.width, &gl->stripeTexture, &gl->stripeFramebuffer, &gl->stripeWidth)) {
        return false;
    }
    preparePictureScaler(&gl->scaler, gl->width, gl->height, r.width, r.height);
    gl->stripe.resize(size_t(r.width) * stripeRows);
    bindWindowWithBars(gl);
    // Rows count from the bottom, as GL's do, in the back buffer and in the
    // picture shown; each stripe is a band of the shown picture's rows.
    for (int first = 0; first < r.height; first += stripeRows) {
        const int count = std::min(stripeRows, r.height - first);
        int sourceFirst = 0;
        int sourceCount = 0;
        pictureScalerSourceRows(gl->scaler, first, count, &sourceFirst, &sourceCount);
        gl->stripeSource.resize(size_t(gl->width) * sourceCount);
        gl->f.bindFramebuffer(GL_READ_FRAMEBUFFER, gl->framebuffer);
        glReadPixels(0, sourceFirst, gl->width, sourceCount, GL_BGRA, GL_UNSIGNED_BYTE,
                     gl->stripeSource.data());
        // The stripe's top row (its last from the bottom) first.
        scalePictureRows(&gl->scaler, gl->stripeSource.data(), gl->width, first, count,
                         gl->stripe.data() + size_t(count - 1) * r.width, -r.width);
        glBindTexture(GL_TEXTURE_2D, gl->stripeTexture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.width, count, GL_BGRA, GL_UNSIGNED_BYTE,
                        gl->stripe.data());
        gl->f.bindFramebuffer(GL_READ_FRAMEBUFFER, gl->stripeFramebuffer);
        gl->f.blitFramebuffer(0, 0, r.width, count, r.x, r.y + first + count, r.x + r.width,
                              r.y + first, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl->f.bindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

bool glBackendLayerSize(GlBackend* gl, int* width, int* height)
{
    if (!gl->softwareRenderer || gl->f.blitFramebuffer == nullptr) {
        return false;
    }
    openFrame(gl);
    *width = gl->intoWindow ? gl->shown.width : gl->width;
    *height = gl->intoWindow ? gl->shown.height : gl->height;
    return *width > 0 && *height > 0;
}

bool glBackendShowLayer(GlBackend* gl, const ProcessorLayer& layer, uint32_t clearFlags, float z)
{
    openFrame(gl);
    const int width = layer.width();
    const int height = layer.height();
    if (!prepareStripe(gl, width, &gl->layerTexture, &gl->layerFramebuffer, &gl->layerWidth)) {
        gl->f.bindFramebuffer(GL_READ_FRAMEBUFFER, gl->intoWindow ? 0 : gl->framebuffer);
        gl->appliedValid = false;
        return false;
    }
    if (clearFlags & D3DCLEAR_ZBUFFER) {
        glBackendClear(gl, D3DCLEAR_ZBUFFER, 0, z);
    }
    // Into the window a stripe goes top row first and upside down, as the
    // scaled picture does; into the off-screen picture bottom row first.
    const int x = gl->intoWindow ? gl->shown.x : 0;
    const int y = gl->intoWindow ? gl->shown.y : 0;
    gl->layerStripe.resize(size_t(width) * stripeRows);
    glBindTexture(GL_TEXTURE_2D, gl->layerTexture);
    gl->f.bindFramebuffer(GL_READ_FRAMEBUFFER, gl->layerFramebuffer);
    for (int first = 0; first < height; first += stripeRows) {
        const int count = std::min(stripeRows, height - first);
        const int bottom = y + height - first - count; // GL rows count from the bottom
        if (gl->intoWindow) {
            layer.drawRows(first, count, gl->layerStripe.data(), width);
        } else {
            layer.drawRows(first, count, gl->layerStripe.data() + size_t(count - 1) * width, -width);
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, count, GL_BGRA, GL_UNSIGNED_BYTE,
                        gl->layerStripe.data());
        if (gl->intoWindow) {
            gl->f.blitFramebuffer(0, 0, width, count, x, bottom + count, x + width, bottom,
                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
        } else {
            gl->f.blitFramebuffer(0, 0, width, count, x, bottom, x + width, bottom + count,
                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    gl->f.bindFramebuffer(GL_READ_FRAMEBUFFER, gl->intoWindow ? 0 : gl->framebuffer);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl->appliedValid = false; // the draws' texture is no longer bound
    return true;
}

void glBackendPresent(GlBackend* gl)
{
    openFrame(gl); // a frame with nothing drawn still shows
    if (gl->intoWindow) {
        glDisable(GL_SCISSOR_TEST);
    } else if (gl->throughPicture || !gl->softwareRenderer || !scalePictureOntoWindow(gl)) {
        copyPictureOntoWindow(gl);
    }

    gl->window->swapBuffers();
    gl->frameOpen = false;
    gl->appliedValid = false; // the next draw sets its states and transforms again
    pace(gl);
}

void glBackendDrawThroughPicture(GlBackend* gl, bool on) { gl->throughPicture = on; }

void glBackendClearDepthBySlices(GlBackend* gl, bool on) { gl->noDepthSlices = !on; }

bool glBackendDrewIntoWindow(const GlBackend* gl) { return gl->intoWindow; }

bool glBackendFrameOpen(const GlBackend* gl) { return gl->frameOpen; }

bool glBackendWantsResize(const GlBackend* gl, int* width, int* height)
{
    gl->window->drawingSize(width, height);
    return *width != gl->width || *height != gl->height;
}

// New storage for the back buffer's colour and depth at the new size; the
// framebuffer object keeps its attachments. Stays at the old size where the
// driver can't take the new one.
bool glBackendResize(GlBackend* gl, int width, int height)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (width <= 0 || height <= 0 || width > maxSize || height > maxSize) {
        return false;
    }
    if (gl->framebuffer == 0) {
        // Not made yet: it will be made at the new size when a frame needs it.
        gl->width = width;
        gl->height = height;
        gl->appliedValid = false;
        return true;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindTexture(GL_TEXTURE_2D, gl->colorTexture);
    allocateColor(gl, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl->f.bindRenderbuffer(GL_RENDERBUFFER, gl->depthBuffer);
    gl->f.renderbufferStorage(GL_RENDERBUFFER, depthFormat(gl), width, height);
    if (glGetError() != GL_NO_ERROR) {
        glBindTexture(GL_TEXTURE_2D, gl->colorTexture);
        allocateColor(gl, gl->width, gl->height);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl->f.renderbufferStorage(GL_RENDERBUFFER, depthFormat(gl), gl->width, gl->height);
        return false;
    }
    gl->width = width;
    gl->height = height;
    gl->f.bindFramebuffer(GL_FRAMEBUFFER, gl->framebuffer);
    glViewport(0, 0, width, height);
    gl->appliedValid = false;
    return true;
}

unsigned glBackendCreateBuffer(GlBackend* gl, uint32_t length)
{
    GLuint name = 0;
    gl->f.genBuffers(1, &name);
    gl->f.bindBuffer(GL_ARRAY_BUFFER, name);
    while (glGetError() != GL_NO_ERROR) {
    }
    gl->f.bufferData(GL_ARRAY_BUFFER, length, nullptr, GL_DYNAMIC_DRAW);
    if (glGetError() != GL_NO_ERROR) {
        gl->f.deleteBuffers(1, &name);
        return 0;
    }
    return name;
}

void glBackendDeleteBuffer(GlBackend* gl, unsigned name)
{
    gl->appliedValid = false; // its name may come back for another
    if (name != 0) {
        gl->f.deleteBuffers(1, &name);
    }
}

void glBackendUpload(GlBackend* gl, unsigned name, uint32_t offset, const uint8_t* bytes, uint32_t size)
{
    gl->f.bindBuffer(GL_ARRAY_BUFFER, name);
    gl->f.bufferSubData(GL_ARRAY_BUFFER, offset, size, bytes);
}

unsigned glBackendCreateTexture(GlBackend* gl, const TextureFile& texture)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const JpegImage& top = texture.levels[0];
    if (top.width > maxSize || top.height > maxSize) {
        return 0;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    gl->appliedValid = false; // the draws' texture is no longer bound
    while (glGetError() != GL_NO_ERROR) {
    }
    // A software renderer keeps the scene's textures (those with a chain)
    // at 16 bits a texel, dithered: half the memory, and on screen, filtered
    // and fogged, the same hall. The pictures stay at full depth.
    const GLsizei levels = static_cast<GLsizei>(texture.levels.size());
    const bool sixteenBits = gl->softwareRenderer && levels > 1;
    const GLenum internalFormat = sixteenBits ? GL_RGB565 : GL_RGBA8;
    // Storage for exactly the levels there are, made once: a texture grown
    // level by level would have the driver guess at its chain and copy it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    if (gl->f.texStorage2D != nullptr) {
        gl->f.texStorage2D(GL_TEXTURE_2D, levels, internalFormat, top.width, top.height);
    }
    std::vector<uint16_t> packed;
    for (GLsizei level = 0; level < levels; ++level) {
        const JpegImage& image = texture.levels[level];
        const void* texels = image.rgba.data();
        GLenum format = GL_RGBA;
        GLenum type = GL_UNSIGNED_BYTE;
        if (sixteenBits) {
            packed = toRgb565(image);
            texels = packed.data();
            format = GL_RGB;
            type = GL_UNSIGNED_SHORT_5_6_5;
        }
        if (gl->f.texStorage2D != nullptr) {
            glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, image.width, image.height, format, type, texels);
        } else {
            glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(internalFormat), image.width,
                         image.height, 0, format, type, texels);
        }
    }
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return 0;
    }
    return name;
}

bool glBackendTextureFits(const GlBackend*, int width, int height)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    return width <= maxSize && height <= maxSize;
}

unsigned glBackendCreateTexture16(GlBackend* gl, const ProcessorTexture& texture)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    gl->appliedValid = false; // the draws' texture is no longer bound
    while (glGetError() != GL_NO_ERROR) {
    }
    const GLsizei levels = texture.levels;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    if (gl->f.texStorage2D != nullptr) {
        gl->f.texStorage2D(GL_TEXTURE_2D, levels, GL_RGB565, texture.width, texture.height);
    }
    for (GLsizei level = 0; level < levels; ++level) {
        const int w = std::max(1, texture.width >> level);
        const int h = std::max(1, texture.height >> level);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, w + 1); // each row's first texel again at its end
        const uint16_t* texels = texture.texels.data() + texture.levelStart[static_cast<size_t>(level)];
        if (gl->f.texStorage2D != nullptr) {
            glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, texels);
        } else {
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGB565, w, h, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, texels);
        }
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return 0;
    }
    return name;
}

bool glBackendSoftware(const GlBackend* gl) { return gl->softwareRenderer; }

void glBackendDeleteTexture(GlBackend* gl, unsigned name)
{
    gl->appliedValid = false; // its name may come back for another
    if (name != 0) {
        glDeleteTextures(1, &name);
    }
}

namespace {

bool sameRenderStates(const DrawSettings& a, const DrawSettings& b)
{
    return a.zEnable == b.zEnable && a.cullMode == b.cullMode && a.lighting == b.lighting &&
           a.fogEnable == b.fogEnable && a.fogColor == b.fogColor && a.alphaBlend == b.alphaBlend &&
           std::memcmp(&a.fogStart, &b.fogStart, sizeof(float)) == 0 &&
           std::memcmp(&a.fogEnd, &b.fogEnd, sizeof(float)) == 0;
}

bool sameTransforms(const DrawSettings& a, const DrawSettings& b)
{
    return std::memcmp(&a.world, &b.world, sizeof(Matrix)) == 0 &&
           std::memcmp(&a.view, &b.view, sizeof(Matrix)) == 0 &&
           std::memcmp(&a.projection, &b.projection, sizeof(Matrix)) == 0;
}

void applyRenderStates(const DrawSettings& s)
{
    if (s.zEnable) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    if (s.cullMode == D3DCULL_NONE) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(s.cullMode == D3DCULL_CCW ? GL_CW : GL_CCW);
    }
    if (s.lighting) {
        glEnable(GL_LIGHTING);
    } else {
        glDisable(GL_LIGHTING);
    }
    if (s.fogEnable) {
        float color[4];
        argbToFloats(s.fogColor, color);
        glEnable(GL_FOG);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, s.fogStart);
        glFogf(GL_FOG_END, s.fogEnd);
        glFogfv(GL_FOG_COLOR, color);
    } else {
        glDisable(GL_FOG);
    }
    if (s.alphaBlend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
}

// The planes are given in world coordinates: GL takes a plane through the
// modelview matrix current when it is set, so they are set under the view
// alone, before the world is multiplied on.
void applyClipPlanes(const DrawSettings& s)
{
    if (s.clipPlaneEnable != 0) {
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(&s.view.m[0][0]);
    }
    for (uint32_t i = 0; i < maxClipPlanes; i++) {
        if (s.clipPlaneEnable & (1u << i)) {
            const double plane[4] = {s.clipPlanes[i][0], s.clipPlanes[i][1], s.clipPlanes[i][2],
                                     s.clipPlanes[i][3]};
            glClipPlane(GL_CLIP_PLANE0 + i, plane);
            glEnable(GL_CLIP_PLANE0 + i);
        } else {
            glDisable(GL_CLIP_PLANE0 + i);
        }
    }
}

bool sameClipPlanes(const DrawSettings& a, const DrawSettings& b)
{
    return a.clipPlaneEnable == b.clipPlaneEnable &&
           (a.clipPlaneEnable == 0 ||
            (std::memcmp(a.clipPlanes, b.clipPlanes, sizeof a.clipPlanes) == 0 &&
             std::memcmp(&a.view, &b.view, sizeof(Matrix)) == 0));
}

void applyTransforms(const DrawSettings& s)
{
    Matrix projection = glProjection(s.projection);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(&projection.m[0][0]);
    // Row vectors: world first, then view.
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(&s.view.m[0][0]);
    glMultMatrixf(&s.world.m[0][0]);
}

GLint magnification(uint32_t filter) { return filter == 1 ? GL_NEAREST : GL_LINEAR; }

// The textures carry their full mipmap chain and are drawn with it: the
// hall's floor seen at a slant would shimmer from the top level alone.
GLint minification(uint32_t filter, bool software)
{
    if (filter == 1) {
        return GL_NEAREST;
    }
    return software ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR;
}

void applyTexture(GlBackend* gl, const DrawSettings& s, TextureRecord* texture, bool known)
{
    if (texture == nullptr || texture->glName == 0) {
        if (!known || gl->textureOn) {
            glDisable(GL_TEXTURE_2D);
            gl->textureOn = false;
        }
        return;
    }
    if (!known || !gl->textureOn) {
        glEnable(GL_TEXTURE_2D);
        gl->textureOn = true;
    }
    if (!known || gl->boundTexture != texture->glName) {
        glBindTexture(GL_TEXTURE_2D, texture->glName);
        gl->boundTexture = texture->glName;
    }
    if (texture->appliedMag != s.magFilter || texture->appliedMin != s.minFilter) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnification(s.magFilter));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minification(s.minFilter, gl->softwareRenderer));
        if (gl->maxAnisotropy > 0.0f) {
            bool anisotropic = s.magFilter == D3DTEXF_ANISOTROPIC || s.minFilter == D3DTEXF_ANISOTROPIC;
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                            anisotropic ? gl->maxAnisotropy : 1.0f);
        }
        texture->appliedMag = s.magFilter;
        texture->appliedMin = s.minFilter;
    }
}

const GLvoid* at(size_t offset) { return reinterpret_cast<const GLvoid*>(offset); }

// The software renderer sends a whole draw through its clipping stages when
// any one of its corners lies outside a clip plane, and each flush of those
// stages walks every corner of the draw again: a figure of 1842 triangles
// with its feet below the floor cost the game's thread about 0.8 ms a frame.
// Drawn in runs of 128 triangles, only the runs that reach a plane take
// that way, each with its own corners; the triangles and their order are
// the same.
constexpr uint32_t clippedRunVertices = 128 * 3;

} // namespace

void glBackendDraw(GlBackend* gl, const DrawSettings& state, unsigned bufferName,
                   TextureRecord* texture, uint32_t type, uint32_t firstVertex, uint32_t vertexCount)
{
    openFrame(gl);
    const bool known = gl->appliedValid; // what the last draw set is still set
    if (!gl->appliedValid || !sameRenderStates(gl->applied, state)) {
        applyRenderStates(state);
    }
    // Unlit drawing without vertex colours modulates the texture by white:
    // the texture alone, which spares the software renderer a colour to
    // interpolate and multiply at every pixel.
    const GLint environment =
        state.fvf == FVF_XYZ_NORMAL_TEX1 && !state.lighting ? GL_REPLACE : GL_MODULATE;
    if (!gl->appliedValid || environment != gl->appliedEnvironment) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, environment);
        gl->appliedEnvironment = environment;
    }
    const bool newPlanes = !gl->appliedValid || !sameClipPlanes(gl->applied, state);
    if (newPlanes) {
        applyClipPlanes(state);
    }
    if (newPlanes || !gl->appliedValid || !sameTransforms(gl->applied, state)) {
        applyTransforms(state);
    }
    gl->applied = state;
    gl->appliedValid = true;
    applyTexture(gl, state, texture, known);

    if (!known || gl->arraysBuffer != bufferName || gl->arraysFvf != state.fvf ||
        gl->arraysStride != state.stride) {
        const bool hadColors = known && gl->arraysBuffer != 0 && gl->arraysFvf == FVF_XYZ_DIFFUSE_TEX1;
        GLsizei stride = static_cast<GLsizei>(state.stride);
        gl->f.bindBuffer(GL_ARRAY_BUFFER, bufferName);
        glVertexPointer(3, GL_FLOAT, stride, at(0));
        if (state.fvf == FVF_XYZ_DIFFUSE_TEX1) {
            // ARGB in a little-endian word: the bytes are B, G, R, A.
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, stride, at(12));
            glDisableClientState(GL_NORMAL_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, stride, at(16));
        } else {
            glDisableClientState(GL_COLOR_ARRAY);
            // A draw from a colour array leaves the current colour undefined.
            if (!known || hadColors || gl->arraysBuffer == 0) {
                glColor4f(1, 1, 1, 1);
            }
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(GL_FLOAT, stride, at(12));
            glTexCoordPointer(2, GL_FLOAT, stride, at(24));
        }
        gl->arraysBuffer = bufferName;
        gl->arraysFvf = state.fvf;
        gl->arraysStride = state.stride;
    }
    if (gl->softwareRenderer && state.clipPlaneEnable != 0 && type == D3DPT_TRIANGLELIST) {
        for (uint32_t done = 0; done < vertexCount; done += clippedRunVertices) {
            glDrawArrays(GL_TRIANGLES, static_cast<GLint>(firstVertex + done),
                         static_cast<GLsizei>(std::min(clippedRunVertices, vertexCount - done)));
        }
        return;
    }
    glDrawArrays(type == D3DPT_TRIANGLESTRIP ? GL_TRIANGLE_STRIP : GL_TRIANGLES,
                 static_cast<GLint>(firstVertex), static_cast<GLsizei>(vertexCount));
}

void glBackendReadPixels(const GlBackend* gl, std::vector<uint8_t>* rgba)
{
    size_t rowBytes = size_t(gl->width) * 4;
    std::vector<uint8_t> bottomUp(rowBytes * gl->height);
    if (gl->intoWindow) {
        // The frame is in the window's back buffer (the device draws the
        // frame shown there again when it is read after the swap). Drawn at
        // another size, it is read at the pixels nearest the back buffer's.
        const PictureRect& r = gl->shown;
        std::vector<uint8_t> shown(size_t(r.width) * r.height * 4);
        gl->f.bindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glReadPixels(r.x, r.y, r.width, r.height, GL_RGBA, GL_UNSIGNED_BYTE, shown.data());
        glReadBuffer(GL_BACK);
        for (int y = 0; y < gl->height; y++) {
            const int sy = static_cast<int>((int64_t(y) * 2 + 1) * r.height / (int64_t(gl->height) * 2));
            for (int x = 0; x < gl->width; x++) {
                const int sx = static_cast<int>((int64_t(x) * 2 + 1) * r.width / (int64_t(gl->width) * 2));
                std::memcpy(&bottomUp[size_t(y) * rowBytes + size_t(x) * 4],
                            &shown[(size_t(sy) * r.width + sx) * 4], 4);
            }
        }
    } else {
        gl->f.bindFramebuffer(GL_READ_FRAMEBUFFER, gl->framebuffer);
        glReadPixels(0, 0, gl->width, gl->height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    }
    rgba->resize(bottomUp.size());
    for (int y = 0; y < gl->height; y++) {
        std::memcpy(rgba->data() + size_t(y) * rowBytes,
                    bottomUp.data() + size_t(gl->height - 1 - y) * rowBytes, rowBytes);
    }
}
