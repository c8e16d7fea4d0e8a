// The OpenGL side of the device: legacy fixed-function GL on the window's
// SDL context. The game draws into an off-screen back buffer of its own size
// (800 x 600); present() scales it onto the screen at its own aspect with
// black bars, swaps, and paces the loop at the display refresh.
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
#include <cstring>
#include <thread>

#include <SDL.h>
#include <SDL_opengl.h>

#include "graphics/device_state.h"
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
    float maxAnisotropy = 0.0f; // 0: no anisotropic filtering
    bool softwareRenderer = false;
    DrawSettings applied;       // what GL was last given
    bool appliedValid = false;

    // Pacing at the display refresh.
    Clock::duration refreshPeriod = std::chrono::microseconds(16667);
    bool sleepPacing = false; // no vertical sync: wait out the period ourselves
    int fastSwaps = 0;
    bool havePresented = false;
    Clock::time_point lastPresent;
    Clock::time_point deadline;
};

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

    // The back buffer: colour and depth in a framebuffer object.
    const GlFunctions& f = gl->f;
    f.genFramebuffers(1, &gl->framebuffer);
    glGenTextures(1, &gl->colorTexture);
    glBindTexture(GL_TEXTURE_2D, gl->colorTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    f.genRenderbuffers(1, &gl->depthBuffer);
    f.bindRenderbuffer(GL_RENDERBUFFER, gl->depthBuffer);
    f.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    f.bindFramebuffer(GL_FRAMEBUFFER, gl->framebuffer);
    f.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->colorTexture, 0);
    f.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gl->depthBuffer);
    GLenum status = f.checkFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE || glGetError() == GL_OUT_OF_MEMORY) {
        *result = status != GL_FRAMEBUFFER_COMPLETE ? D3DERR_NOTAVAILABLE : D3DERR_OUTOFVIDEOMEMORY;
        glBackendClose(gl);
        return nullptr;
    }
    glViewport(0, 0, width, height);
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
    delete gl;
}

void glBackendClear(GlBackend* gl, uint32_t flags, uint32_t color, float z)
{
    (void)gl;
    GLbitfield bits = 0;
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

void glBackendPresent(GlBackend* gl)
{
    const GlFunctions& f = gl->f;
    int screenWidth = 0;
    int screenHeight = 0;
    gl->window->drawableSize(&screenWidth, &screenHeight);
    // The picture keeps its shape: full height with bars at the sides on a
    // wider screen, full width with bars above and below on a taller one.
    const PictureRect shown = fitPicture(screenWidth, screenHeight, gl->width, gl->height);
    const int x = shown.x;
    const int y = shown.y;
    const int w = shown.width;
    const int h = shown.height;

    // The back buffer goes on screen as one textured quad, filtered
    // bilinearly. A quad is drawn with the same fixed-function state as the
    // game's own pictures, where a framebuffer blit would make the software
    // renderer build (and not keep) a program of its own at start-up.
    f.bindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, screenWidth, screenHeight);
    if (w < screenWidth || h < screenHeight) {
        glClearColor(0, 0, 0, 1); // the bars
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glViewport(x, y, w, h);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_BLEND);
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
    gl->window->swapBuffers();

    f.bindFramebuffer(GL_FRAMEBUFFER, gl->framebuffer);
    glViewport(0, 0, gl->width, gl->height);
    gl->appliedValid = false; // the next draw sets its states and transforms again
    pace(gl);
}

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
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindTexture(GL_TEXTURE_2D, gl->colorTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl->f.bindRenderbuffer(GL_RENDERBUFFER, gl->depthBuffer);
    gl->f.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    if (glGetError() != GL_NO_ERROR) {
        glBindTexture(GL_TEXTURE_2D, gl->colorTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, gl->width, gl->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl->f.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, gl->width, gl->height);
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

void glBackendDeleteTexture(GlBackend*, unsigned name)
{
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

void applyTexture(GlBackend* gl, const DrawSettings& s, TextureRecord* texture)
{
    if (texture == nullptr || texture->glName == 0) {
        glDisable(GL_TEXTURE_2D);
        return;
    }
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture->glName);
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

} // namespace

void glBackendDraw(GlBackend* gl, const DrawSettings& state, unsigned bufferName,
                   TextureRecord* texture, uint32_t type, uint32_t firstVertex, uint32_t vertexCount)
{
    if (!gl->appliedValid || !sameRenderStates(gl->applied, state)) {
        applyRenderStates(state);
    }
    if (!gl->appliedValid || !sameTransforms(gl->applied, state)) {
        applyTransforms(state);
    }
    gl->applied = state;
    gl->appliedValid = true;
    applyTexture(gl, state, texture);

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
        glColor4f(1, 1, 1, 1);
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, stride, at(12));
        glTexCoordPointer(2, GL_FLOAT, stride, at(24));
    }
    glDrawArrays(type == D3DPT_TRIANGLESTRIP ? GL_TRIANGLE_STRIP : GL_TRIANGLES,
                 static_cast<GLint>(firstVertex), static_cast<GLsizei>(vertexCount));
}

void glBackendReadPixels(const GlBackend* gl, std::vector<uint8_t>* rgba)
{
    size_t rowBytes = size_t(gl->width) * 4;
    std::vector<uint8_t> bottomUp(rowBytes * gl->height);
    gl->f.bindFramebuffer(GL_READ_FRAMEBUFFER, gl->framebuffer);
    glReadPixels(0, 0, gl->width, gl->height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    rgba->resize(bottomUp.size());
    for (int y = 0; y < gl->height; y++) {
        std::memcpy(rgba->data() + size_t(y) * rowBytes,
                    bottomUp.data() + size_t(gl->height - 1 - y) * rowBytes, rowBytes);
    }
}
