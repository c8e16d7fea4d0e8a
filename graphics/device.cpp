// The device's call layer: argument checks, the call trace, injected
// failures, vertex buffers in memory and textures from JPEG files. Drawing
// itself is handed to the OpenGL backend when there is a window; headless,
// every operation ends here and succeeds.
#include "graphics/device.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "graphics/device_state.h"
#include "graphics/jpeg_decode.h"
#include "graphics/texture_file.h"
#include "platform/files.h"
#include "platform/window.h"

namespace {

// What the texture loader answers for a file it can't use.
constexpr HResult D3DERR_NOTFOUND = static_cast<HResult>(0x88760866u);
constexpr HResult D3DXERR_INVALIDDATA = static_cast<HResult>(0x88760B59u);

constexpr uint32_t D3DZB_FALSE = 0;

uint32_t vertexSize(uint32_t fvf)
{
    if (fvf == FVF_XYZ_DIFFUSE_TEX1) {
        return 24;
    }
    if (fvf == FVF_XYZ_NORMAL_TEX1) {
        return 32;
    }
    return 0;
}

// A texture's levels at 16 bits a texel, as the software renderer keeps
// them, for the processor to sample.
void holdOnProcessor(const TextureFile& file, ProcessorTexture* out)
{
    out->width = file.levels[0].width;
    out->height = file.levels[0].height;
    while ((1 << out->widthShift) < out->width) {
        out->widthShift++;
    }
    while ((1 << out->heightShift) < out->height) {
        out->heightShift++;
    }
    out->levels = static_cast<int>(file.levels.size());
    out->texels.clear();
    out->levelStart.clear();
    for (const JpegImage& level : file.levels) {
        out->levelStart.push_back(static_cast<uint32_t>(out->texels.size()));
        const std::vector<uint16_t> packed = toRgb565(level);
        for (int y = 0; y < level.height; y++) {
            const uint16_t* row = packed.data() + size_t(y) * size_t(level.width);
            out->texels.insert(out->texels.end(), row, row + level.width);
            out->texels.push_back(row[0]);
        }
    }
    out->texels.push_back(0);
}

bool knownPrimitive(uint32_t type) { return type == D3DPT_TRIANGLELIST || type == D3DPT_TRIANGLESTRIP; }

// Vertices a draw call of a known primitive type reads.
uint64_t verticesFor(uint32_t type, uint32_t primitiveCount)
{
    if (primitiveCount == 0) {
        return 0;
    }
    return type == D3DPT_TRIANGLELIST ? uint64_t(primitiveCount) * 3 : uint64_t(primitiveCount) + 2;
}

float bitsToFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct Device::Impl {
    int width = 800;
    int height = 600;
    GlBackend* gl = nullptr; // null: headless
    bool tracing = false;
    std::vector<DeviceCall> calls;
    std::vector<std::pair<std::string, HResult>> failures; // failNext, oldest first
    std::vector<VertexBufferRecord> buffers;               // id - 1
    std::vector<TextureRecord> textures;                   // id - 1
    DrawSettings state;

    // GL only: the frame being built, carried out at present (or when the
    // back buffer is read, or a buffer locked), and the last frame shown.
    // A menu shows the same frame sixty times a second; when nothing about
    // it changed, it is neither drawn again nor swapped.
    std::vector<FrameCommand> frame;
    size_t frameDone = 0; // commands of frame already carried out
    std::vector<FrameCommand> shown;
    bool shownValid = false;
    bool contentChanged = true; // a buffer written since the last frame shown
    int unchangedPresents = 0;
    uint32_t pass = 0; // counts the carrying-out passes
    ProcessorLayer layer; // software renderer: the frame's first layer
    bool layerAllowed = true; // tests: off, the renderer draws everything
    bool layerOpen = false;   // the frame's commands so far went into it
    bool layerDrawn = false;  // this frame's layer was handed over
    bool layerShown = false;  // the last frame shown had one
    FrameCommand layerClear{}; // the clear it began with

    void record(const char* op, std::initializer_list<int64_t> args)
    {
        calls.push_back(DeviceCall{op, std::vector<int64_t>(args)});
    }

    // True (and the injected result) when a failure waits for op.
    bool takeFailure(const char* op, HResult* result)
    {
        if (failures.empty()) {
            return false;
        }
        for (size_t i = 0; i < failures.size(); i++) {
            if (failures[i].first == op) {
                *result = failures[i].second;
                failures.erase(failures.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        }
        return false;
    }

    VertexBufferRecord* buffer(VertexBufferId id)
    {
        if (id <= 0 || static_cast<size_t>(id) > buffers.size()) {
            return nullptr;
        }
        return &buffers[static_cast<size_t>(id) - 1];
    }

    TextureRecord* texture(TextureId id)
    {
        if (id <= 0 || static_cast<size_t>(id) > textures.size()) {
            return nullptr;
        }
        return &textures[static_cast<size_t>(id) - 1];
    }

    // Brings the GL copy of a buffer up to date before it is drawn from:
    // what was written since the last upload, and the locked range, which
    // may have been written through the lock's pointer at any time.
    void uploadIfWritten(VertexBufferRecord& record)
    {
        uint32_t begin = record.dirtyBegin;
        uint32_t end = record.dirtyEnd;
        if (record.lockCount > 0) {
            if (end <= begin) {
                begin = record.lockBegin;
                end = record.lockEnd;
            } else {
                begin = std::min(begin, record.lockBegin);
                end = std::max(end, record.lockEnd);
            }
        }
        // Only what differs from GL's copy goes up. During a point display
        // the whole scene buffer is locked and so counts as written on every
        // frame, while only the morphing digit's few vertices change.
        constexpr uint32_t chunk = 256;
        const uint8_t* now = record.bytes.data();
        const uint8_t* up = record.glCopy.data();
        while (begin < end) {
            uint32_t n = std::min(chunk, end - begin);
            if (std::memcmp(now + begin, up + begin, n) != 0) {
                break;
            }
            begin += n;
        }
        while (end > begin) {
            uint32_t n = std::min(chunk, end - begin);
            if (std::memcmp(now + end - n, up + end - n, n) != 0) {
                break;
            }
            end -= n;
        }
        if (end > begin) {
            glBackendUpload(gl, record.glName, begin, now + begin, end - begin);
            std::memcpy(record.glCopy.data() + begin, now + begin, end - begin);
        }
        record.dirtyBegin = 0;
        record.dirtyEnd = 0;
    }

    void carryOut(const FrameCommand& command)
    {
        if (command.kind == FrameCommand::Clear) {
            float z;
            std::memcpy(&z, &command.c, sizeof z);
            glBackendClear(gl, command.a, command.b, z);
            return;
        }
        VertexBufferRecord* record = buffer(command.settings.stream);
        if (record == nullptr) {
            return;
        }
        if (record->uploadedPass != pass) {
            uploadIfWritten(*record);
            record->uploadedPass = pass;
        }
        TextureRecord* drawn = texture(command.settings.texture);
        if (drawn != nullptr && drawn->glName == 0 && drawn->onProcessor != nullptr) {
            // A GL draw needs a texture held for the processor. GL has it from
            // now on; the processor keeps only what its layer has drawn (the
            // hall's sides, drawn by GL too where the eye stands outside them).
            drawn->glName = glBackendCreateTexture16(gl, *drawn->onProcessor);
            if (!drawn->drawnOnProcessor) {
                drawn->onProcessor.reset();
            }
        }
        glBackendDraw(gl, command.settings, record->glName, drawn, command.a, command.b, command.c);
    }

    // A draw the processor layer can take: unlit, without depth test,
    // blending or clip planes, textured from a texture held for the
    // processor with a linear filter, from a buffer that holds it.
    bool processorDraws(const FrameCommand& command)
    {
        const DrawSettings& s = command.settings;
        if (command.kind != FrameCommand::Draw || command.a != D3DPT_TRIANGLELIST || s.zEnable != 0 ||
            s.alphaBlend != 0 || s.lighting != 0 || s.clipPlaneEnable != 0 || s.fvf != FVF_XYZ_NORMAL_TEX1 ||
            s.magFilter == 1 || s.minFilter == 1) {
            return false;
        }
        const TextureRecord* drawn = texture(s.texture);
        const VertexBufferRecord* record = buffer(s.stream);
        return drawn != nullptr && drawn->onProcessor != nullptr && record != nullptr &&
               (uint64_t(command.b) + command.c) * s.stride <= record->bytes.size();
    }

    // A frame that begins with a colour clear begins with the processor's
    // layer: the clear and the draws after it that the layer takes go into
    // it (their triangles taken as they are, so a buffer locked and written
    // afterwards changes nothing of them), and the layer is handed over
    // before anything else of the frame is drawn. False where the frame
    // doesn't begin so, or no layer can be handed over.
    bool openLayer(const FrameCommand& command)
    {
        int w = 0;
        int h = 0;
        if (!layerAllowed || command.kind != FrameCommand::Clear || !(command.a & D3DCLEAR_TARGET) ||
            !glBackendLayerSize(gl, &w, &h)) {
            return false;
        }
        layer.begin(w, h, command.b);
        layerClear = command;
        return true;
    }

    void addToLayer(const FrameCommand& command)
    {
        const DrawSettings& s = command.settings;
        Matrix toEye;
        Matrix toClip;
        matrixMultiply(&toEye, &s.world, &s.view);
        matrixMultiply(&toClip, &toEye, &s.projection);
        ProcessorFog fog;
        fog.on = s.fogEnable != 0;
        fog.start = s.fogStart;
        fog.end = s.fogEnd;
        fog.colour = s.fogColor;
        const VertexBufferRecord& record = *buffer(s.stream);
        TextureRecord* drawn = texture(s.texture);
        drawn->drawnOnProcessor = true;
        layer.addTriangles(toClip, toEye, record.bytes.data() + size_t(command.b) * s.stride, s.stride, 24,
                           command.c / 3, drawn->onProcessor.get(), s.cullMode, fog);
    }

    // True where a clear of the whole colour (and at least the depth the
    // layer's own clear takes) begins the layer anew: what the layer holds
    // so far would be cleared away.
    bool clearsLayer(const FrameCommand& command) const
    {
        return command.kind == FrameCommand::Clear && (command.a & D3DCLEAR_TARGET) &&
               (command.a & layerClear.a) == layerClear.a;
    }

    // Takes the commands from *next on that the layer takes.
    void fillLayer(const std::vector<FrameCommand>& commands, size_t* next)
    {
        for (; *next < commands.size(); ++*next) {
            const FrameCommand& command = commands[*next];
            if (clearsLayer(command)) {
                layer.begin(layer.width(), layer.height(), command.b);
                layerClear = command;
            } else if (processorDraws(command)) {
                addToLayer(command);
            } else {
                return;
            }
        }
    }

    // Hands the layer over (a layer of nothing drawn is only its clear).
    void closeLayer()
    {
        float z;
        std::memcpy(&z, &layerClear.c, sizeof z);
        if (!layer.empty() && glBackendShowLayer(gl, layer, layerClear.a, z)) {
            layerDrawn = true;
        } else {
            glBackendClear(gl, layerClear.a, layerClear.b, z);
        }
        layerOpen = false;
    }

    // Carries out what the frame holds that hasn't been yet. A buffer goes
    // up to GL at most once per pass: during a point display the whole
    // scene buffer stays locked, and its many draws of a frame all see the
    // same bytes. Before a buffer is locked (beforeLock), an open layer takes
    // what it can and stays open for the draws to come.
    void carryOutFrame(bool beforeLock = false)
    {
        if (frameDone == frame.size() && (!layerOpen || beforeLock)) {
            return;
        }
        pass++;
        if (frameDone == 0 && openLayer(frame[0])) {
            layerOpen = true;
            frameDone = 1;
        }
        if (layerOpen) {
            fillLayer(frame, &frameDone);
            if (beforeLock && frameDone == frame.size()) {
                return;
            }
            closeLayer();
        }
        for (; frameDone < frame.size(); frameDone++) {
            carryOut(frame[frameDone]);
        }
    }

    // Draws the frame last shown once more, into the window's back buffer,
    // for it to be read: after the swap that buffer holds nothing to rely
    // on. Nothing is shown; the next frame is drawn over it.
    void redrawShownFrame()
    {
        pass++;
        size_t i = 0;
        if (!shown.empty() && openLayer(shown[0])) {
            const bool drawn = layerDrawn; // of the frame being made, not this one
            i = 1;
            fillLayer(shown, &i);
            closeLayer();
            layerDrawn = drawn;
        }
        for (; i < shown.size(); i++) {
            carryOut(shown[i]);
        }
    }

    bool drawsFromLockedBuffer() const
    {
        for (const FrameCommand& command : frame) {
            if (command.kind == FrameCommand::Draw) {
                size_t id = static_cast<size_t>(command.settings.stream);
                if (id >= 1 && id <= buffers.size() && buffers[id - 1].lockCount > 0) {
                    return true;
                }
            }
        }
        return false;
    }

    bool sameAsShown() const
    {
        return shownValid && frame.size() == shown.size() &&
               (frame.empty() ||
                std::memcmp(frame.data(), shown.data(), frame.size() * sizeof(FrameCommand)) == 0);
    }

    // Shows the frame. One that is the same as the frame on screen, from
    // buffers nobody has written since, is not drawn again; it is still
    // drawn in full now and then, and whenever the window was uncovered.
    // Between two frames (none of this one drawn yet), the back buffer
    // follows the drawing size the window asks for: on graphics hardware
    // the size the picture is shown at, after a resize or Alt+Enter. The
    // frame is then drawn anew.
    void resizeToWindow()
    {
        int w = 0;
        int h = 0;
        if (frameDone == 0 && glBackendWantsResize(gl, &w, &h) && glBackendResize(gl, w, h)) {
            width = w;
            height = h;
            shownValid = false;
        }
    }

    void presentFrame()
    {
        constexpr int redrawEvery = 120; // presents, two seconds
        resizeToWindow();
        bool unchanged = frameDone == 0 && !contentChanged && !drawsFromLockedBuffer() && sameAsShown() &&
                         !glBackendWindowExposed(gl);
        if (unchanged && ++unchangedPresents < redrawEvery) {
            frame.clear();
            glBackendPresentUnchanged(gl);
            return;
        }
        unchangedPresents = 0;
        carryOutFrame();
        layerShown = layerDrawn;
        layerDrawn = false;
        glBackendPresent(gl);
        shown.swap(frame);
        shownValid = true;
        frame.clear();
        frameDone = 0;
        contentChanged = false;
    }
};

namespace {

// Set up by tests for the next Device made (single thread).
std::vector<std::pair<std::string, HResult>> nextDeviceFailures;
bool nextDeviceTraced = false;

} // namespace

Device::Device() : impl(new Impl)
{
    impl->failures.swap(nextDeviceFailures);
    impl->tracing = nextDeviceTraced;
    nextDeviceTraced = false;
}

void Device::failNextInNextDevice(const std::string& op, HResult result)
{
    nextDeviceFailures.emplace_back(op, result);
}

void Device::traceNextDevice() { nextDeviceTraced = true; }

Device::~Device()
{
    if (impl->gl != nullptr) {
        for (VertexBufferRecord& record : impl->buffers) {
            glBackendDeleteBuffer(impl->gl, record.glName);
        }
        for (TextureRecord& record : impl->textures) {
            glBackendDeleteTexture(impl->gl, record.glName);
        }
        glBackendClose(impl->gl);
    }
    delete impl;
}

HResult Device::createDirect3D()
{
    if (impl->tracing) {
        impl->record("createDirect3D", {});
    }
    HResult result;
    if (impl->takeFailure("createDirect3D", &result)) {
        return result;
    }
    return D3D_OK;
}

HResult Device::getDisplayMode(Window* window, int* width, int* height)
{
    if (impl->tracing) {
        impl->record("getDisplayMode", {});
    }
    HResult result;
    if (impl->takeFailure("getDisplayMode", &result)) {
        return result;
    }
    int w = 800;
    int h = 600;
    if (window != nullptr) {
        window->drawableSize(&w, &h);
        if (w <= 0 || h <= 0) {
            return D3DERR_NOTAVAILABLE;
        }
    }
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
    return D3D_OK;
}

HResult Device::create(Window* window, int width, int height)
{
    if (impl->tracing) {
        impl->record("create", {width, height});
    }
    HResult result;
    if (impl->takeFailure("create", &result)) {
        return result;
    }
    if (width <= 0 || height <= 0 || impl->gl != nullptr) {
        return D3DERR_INVALIDCALL;
    }
    if (window != nullptr) {
        GlBackend* gl = glBackendOpen(window, width, height, &result);
        if (gl == nullptr) {
            return result;
        }
        impl->gl = gl;
    }
    impl->width = width;
    impl->height = height;
    impl->state = DrawSettings();
    return D3D_OK;
}

bool Device::isHeadless() const { return impl->gl == nullptr; }

HResult Device::clear(uint32_t flags, uint32_t color, float z, uint32_t stencil)
{
    if (impl->tracing) {
        impl->record("clear", {flags, color, floatBits(z), stencil});
    }
    HResult result;
    if (impl->takeFailure("clear", &result)) {
        return result;
    }
    if (impl->gl != nullptr) {
        FrameCommand command{}; // no padding: compares with memcmp
        command.kind = FrameCommand::Clear;
        command.a = flags;
        command.b = color;
        command.c = floatBits(z);
        impl->frame.push_back(command);
    }
    return D3D_OK;
}

HResult Device::beginScene()
{
    if (impl->tracing) {
        impl->record("beginScene", {});
    }
    HResult result;
    if (impl->takeFailure("beginScene", &result)) {
        return result;
    }
    return D3D_OK;
}

HResult Device::endScene()
{
    if (impl->tracing) {
        impl->record("endScene", {});
    }
    HResult result;
    if (impl->takeFailure("endScene", &result)) {
        return result;
    }
    return D3D_OK;
}

HResult Device::present()
{
    if (impl->tracing) {
        impl->record("present", {});
    }
    HResult result;
    if (impl->takeFailure("present", &result)) {
        return result;
    }
    if (impl->gl != nullptr) {
        impl->presentFrame();
    }
    return D3D_OK;
}

HResult Device::setRenderState(uint32_t state, uint32_t value)
{
    if (impl->tracing) {
        impl->record("setRenderState", {state, value});
    }
    HResult result;
    if (impl->takeFailure("setRenderState", &result)) {
        return result;
    }
    DrawSettings& s = impl->state;
    switch (state) {
    case D3DRS_ZENABLE:
        s.zEnable = value != D3DZB_FALSE;
        break;
    case D3DRS_CULLMODE:
        if (value != D3DCULL_NONE && value != D3DCULL_CW && value != D3DCULL_CCW) {
            return D3DERR_INVALIDCALL;
        }
        s.cullMode = value;
        break;
    case D3DRS_LIGHTING:
        s.lighting = value != 0;
        break;
    case D3DRS_FOGENABLE:
        s.fogEnable = value != 0;
        break;
    case D3DRS_FOGCOLOR:
        s.fogColor = value;
        break;
    case D3DRS_FOGSTART:
        s.fogStart = bitsToFloat(value);
        break;
    case D3DRS_FOGEND:
        s.fogEnd = bitsToFloat(value);
        break;
    case D3DRS_ALPHABLENDENABLE:
        s.alphaBlend = value != 0;
        break;
    case D3DRS_CLIPPLANEENABLE:
        if (value >= (1u << maxClipPlanes)) {
            return D3DERR_INVALIDCALL;
        }
        s.clipPlaneEnable = value;
        break;
    default:
        // Other states (the fog's vertex mode among them) are accepted and
        // have nothing to change: fog is always linear by eye distance here.
        break;
    }
    return D3D_OK;
}

uint32_t Device::renderState(uint32_t state) const
{
    const DrawSettings& s = impl->state;
    switch (state) {
    case D3DRS_ZENABLE:
        return s.zEnable;
    case D3DRS_CULLMODE:
        return s.cullMode;
    case D3DRS_LIGHTING:
        return s.lighting;
    case D3DRS_FOGENABLE:
        return s.fogEnable;
    case D3DRS_FOGCOLOR:
        return s.fogColor;
    case D3DRS_FOGSTART:
        return floatBits(s.fogStart);
    case D3DRS_FOGEND:
        return floatBits(s.fogEnd);
    case D3DRS_ALPHABLENDENABLE:
        return s.alphaBlend;
    case D3DRS_CLIPPLANEENABLE:
        return s.clipPlaneEnable;
    default:
        return 0;
    }
}

Matrix Device::transform(uint32_t which) const
{
    const DrawSettings& s = impl->state;
    if (which == D3DTS_WORLD) {
        return s.world;
    }
    if (which == D3DTS_VIEW) {
        return s.view;
    }
    if (which == D3DTS_PROJECTION) {
        return s.projection;
    }
    return matrixIdentity();
}

HResult Device::setTextureStageState(uint32_t stage, uint32_t type, uint32_t value)
{
    if (impl->tracing) {
        impl->record("setTextureStageState", {stage, type, value});
    }
    HResult result;
    if (impl->takeFailure("setTextureStageState", &result)) {
        return result;
    }
    if (stage != 0) {
        return D3D_OK; // one texture stage is all the game draws with
    }
    if (type == D3DTSS_MAGFILTER) {
        impl->state.magFilter = value;
    } else if (type == D3DTSS_MINFILTER) {
        impl->state.minFilter = value;
    }
    return D3D_OK;
}

HResult Device::setTransform(uint32_t which, const Matrix& matrix)
{
    if (impl->tracing) {
        DeviceCall call{"setTransform", {}};
        call.args.reserve(17);
        call.args.push_back(which);
        for (int row = 0; row < 4; row++) {
            for (int column = 0; column < 4; column++) {
                call.args.push_back(floatBits(matrix.m[row][column]));
            }
        }
        impl->calls.push_back(std::move(call));
    }
    HResult result;
    if (impl->takeFailure("setTransform", &result)) {
        return result;
    }
    DrawSettings& s = impl->state;
    if (which == D3DTS_WORLD) {
        s.world = matrix;
    } else if (which == D3DTS_VIEW) {
        s.view = matrix;
    } else if (which == D3DTS_PROJECTION) {
        s.projection = matrix;
    } else {
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

HResult Device::setClipPlane(uint32_t index, const float plane[4])
{
    if (impl->tracing) {
        impl->record("setClipPlane", {index, floatBits(plane[0]), floatBits(plane[1]),
                                      floatBits(plane[2]), floatBits(plane[3])});
    }
    HResult result;
    if (impl->takeFailure("setClipPlane", &result)) {
        return result;
    }
    if (index >= maxClipPlanes) {
        return D3DERR_INVALIDCALL;
    }
    std::memcpy(impl->state.clipPlanes[index], plane, sizeof impl->state.clipPlanes[index]);
    return D3D_OK;
}

HResult Device::setVertexShader(uint32_t fvf)
{
    if (impl->tracing) {
        impl->record("setVertexShader", {fvf});
    }
    HResult result;
    if (impl->takeFailure("setVertexShader", &result)) {
        return result;
    }
    if (vertexSize(fvf) == 0) {
        return D3DERR_INVALIDCALL;
    }
    impl->state.fvf = fvf;
    return D3D_OK;
}

HResult Device::setStreamSource(uint32_t stream, VertexBufferId buffer, uint32_t stride)
{
    if (impl->tracing) {
        impl->record("setStreamSource", {stream, buffer, stride});
    }
    HResult result;
    if (impl->takeFailure("setStreamSource", &result)) {
        return result;
    }
    if (stream != 0 || (buffer != 0 && impl->buffer(buffer) == nullptr)) {
        return D3DERR_INVALIDCALL;
    }
    impl->state.stream = buffer;
    impl->state.stride = stride;
    return D3D_OK;
}

HResult Device::setTexture(uint32_t stage, TextureId texture)
{
    if (impl->tracing) {
        impl->record("setTexture", {stage, texture});
    }
    HResult result;
    if (impl->takeFailure("setTexture", &result)) {
        return result;
    }
    const TextureRecord* record = texture != 0 ? impl->texture(texture) : nullptr;
    if (stage != 0 || (texture != 0 && (record == nullptr || record->released))) {
        return D3DERR_INVALIDCALL;
    }
    impl->state.texture = texture;
    return D3D_OK;
}

// Refuses a draw that would read past the end of the bound buffer, or whose
// stride doesn't match the vertex format, instead of drawing garbage.
HResult Device::drawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount)
{
    if (impl->tracing) {
        impl->record("drawPrimitive", {type, startVertex, primitiveCount});
    }
    HResult result;
    if (impl->takeFailure("drawPrimitive", &result)) {
        return result;
    }
    DrawSettings& s = impl->state;
    VertexBufferRecord* record = impl->buffer(s.stream);
    uint32_t size = vertexSize(s.fvf);
    if (record == nullptr || size == 0 || s.stride != size || !knownPrimitive(type)) {
        return D3DERR_INVALIDCALL;
    }
    uint64_t count = verticesFor(type, primitiveCount);
    if (count == 0) {
        return D3D_OK; // nothing to draw
    }
    if ((uint64_t(startVertex) + count) * s.stride > record->bytes.size()) {
        return D3DERR_INVALIDCALL;
    }
    if (impl->gl != nullptr) {
        FrameCommand command{};
        command.kind = FrameCommand::Draw;
        command.a = type;
        command.b = startVertex;
        command.c = static_cast<uint32_t>(count);
        command.settings = s;
        impl->frame.push_back(command);
    }
    return D3D_OK;
}

HResult Device::createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                                   VertexBufferId* out)
{
    if (impl->tracing) {
        impl->record("createVertexBuffer", {length, usage, fvf, pool});
    }
    HResult result;
    if (impl->takeFailure("createVertexBuffer", &result)) {
        return result;
    }
    if (out == nullptr || length == 0) {
        return D3DERR_INVALIDCALL;
    }
    VertexBufferRecord record;
    try {
        record.bytes.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    record.fvf = fvf;
    if (impl->gl != nullptr) {
        try {
            record.glCopy.assign(length, 0);
        } catch (const std::bad_alloc&) {
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        record.glName = glBackendCreateBuffer(impl->gl, length);
        if (record.glName == 0) {
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        // The GL buffer starts out as zeros too, so the two copies agree.
        glBackendUpload(impl->gl, record.glName, 0, record.glCopy.data(), length);
    }
    impl->buffers.push_back(std::move(record));
    *out = static_cast<VertexBufferId>(impl->buffers.size());
    return D3D_OK;
}

HResult Device::lockVertexBuffer(VertexBufferId buffer, uint32_t offset, uint32_t size,
                                 uint8_t** data, uint32_t flags)
{
    if (impl->tracing) {
        impl->record("lockVertexBuffer", {buffer, offset, size, flags});
    }
    HResult result;
    if (impl->takeFailure("lockVertexBuffer", &result)) {
        return result;
    }
    VertexBufferRecord* record = impl->buffer(buffer);
    if (record == nullptr || data == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // Draws made so far see the buffer as it was when they were made.
    if (impl->gl != nullptr) {
        impl->carryOutFrame(true);
    }
    impl->contentChanged = true;
    uint64_t length = record->bytes.size();
    uint64_t end = size == 0 ? length : uint64_t(offset) + size;
    if (offset >= length || end > length) {
        return D3DERR_INVALIDCALL;
    }
    // Nested locks widen the range that counts as written.
    if (record->lockCount == 0) {
        record->lockBegin = offset;
        record->lockEnd = static_cast<uint32_t>(end);
    } else {
        record->lockBegin = std::min(record->lockBegin, offset);
        record->lockEnd = std::max(record->lockEnd, static_cast<uint32_t>(end));
    }
    record->lockCount++;
    *data = record->bytes.data() + offset;
    return D3D_OK;
}

HResult Device::unlockVertexBuffer(VertexBufferId buffer)
{
    if (impl->tracing) {
        impl->record("unlockVertexBuffer", {buffer});
    }
    HResult result;
    if (impl->takeFailure("unlockVertexBuffer", &result)) {
        return result;
    }
    VertexBufferRecord* record = impl->buffer(buffer);
    if (record == nullptr || record->lockCount == 0) {
        return D3DERR_INVALIDCALL;
    }
    record->lockCount--;
    impl->contentChanged = true;
    if (record->lockCount == 0) {
        // The locked range was written: it goes up with the next draw.
        if (record->dirtyEnd <= record->dirtyBegin) {
            record->dirtyBegin = record->lockBegin;
            record->dirtyEnd = record->lockEnd;
        } else {
            record->dirtyBegin = std::min(record->dirtyBegin, record->lockBegin);
            record->dirtyEnd = std::max(record->dirtyEnd, record->lockEnd);
        }
    }
    return D3D_OK;
}

bool Device::isLocked(VertexBufferId buffer) const
{
    VertexBufferRecord* record = impl->buffer(buffer);
    return record != nullptr && record->lockCount > 0;
}

uint32_t Device::vertexBufferLength(VertexBufferId buffer) const
{
    VertexBufferRecord* record = impl->buffer(buffer);
    return record != nullptr ? static_cast<uint32_t>(record->bytes.size()) : 0;
}

HResult Device::createTextureFromFile(const char* path, TextureId* out)
{
    return createTextureFromFileEx(path, 0, out);
}

HResult Device::createTextureFromFileEx(const char* path, uint32_t mipLevels, TextureId* out)
{
    if (impl->tracing) {
        impl->record("createTextureFromFile", {mipLevels});
    }
    HResult result;
    if (impl->takeFailure("createTextureFromFile", &result)) {
        return result;
    }
    if (path == nullptr || out == nullptr || mipLevels > 1) {
        return D3DERR_INVALIDCALL;
    }
    const bool mipmaps = mipLevels == 0;
    const std::string file = hostPath(path);
    TextureFile texture;
    if (!takeTextureFile(file, mipmaps, &texture)) {
        texture = readTextureFile(file, mipmaps && impl->gl != nullptr);
    }
    if (texture.result == JpegResult::Missing) {
        return D3DERR_NOTFOUND;
    }
    if (texture.result == JpegResult::Broken) {
        return D3DXERR_INVALIDDATA;
    }
    TextureRecord record;
    record.width = texture.levels[0].width;
    record.height = texture.levels[0].height;
    const bool onProcessor = impl->gl != nullptr && glBackendSoftware(impl->gl) && processorLayerRuns() &&
                             texture.levels.size() > 1 && processorCanSample(record.width, record.height);
    if (onProcessor) {
        if (!glBackendTextureFits(impl->gl, record.width, record.height)) {
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        record.onProcessor = std::make_unique<ProcessorTexture>();
        holdOnProcessor(texture, record.onProcessor.get());
    } else if (impl->gl != nullptr) {
        record.glName = glBackendCreateTexture(impl->gl, texture);
        if (record.glName == 0) {
            return D3DERR_OUTOFVIDEOMEMORY;
        }
    }
    impl->textures.push_back(std::move(record));
    *out = static_cast<TextureId>(impl->textures.size());
    return D3D_OK;
}

HResult Device::releaseTexture(TextureId texture)
{
    if (impl->tracing) {
        impl->record("releaseTexture", {texture});
    }
    TextureRecord* record = impl->texture(texture);
    if (record == nullptr || record->released) {
        return D3DERR_INVALIDCALL;
    }
    if (impl->gl != nullptr) {
        impl->carryOutFrame(); // what was drawn with it so far is drawn with it
        glBackendDeleteTexture(impl->gl, record->glName);
    }
    *record = TextureRecord{};
    record->released = true;
    return D3D_OK;
}

std::vector<uint8_t> Device::readBackBuffer() const
{
    std::vector<uint8_t> rgba(static_cast<size_t>(impl->width) * impl->height * 4, 0);
    if (impl->gl != nullptr) {
        if (impl->frame.empty() && !impl->shown.empty() && glBackendDrewIntoWindow(impl->gl) &&
            !glBackendFrameOpen(impl->gl)) {
            impl->redrawShownFrame();
        }
        impl->carryOutFrame();
        glBackendReadPixels(impl->gl, &rgba);
    } else {
        for (size_t i = 3; i < rgba.size(); i += 4) {
            rgba[i] = 255;
        }
    }
    return rgba;
}

void Device::drawOnProcessor(bool on)
{
    if (impl->layerAllowed != on) {
        impl->layerAllowed = on;
        impl->shownValid = false; // the next frame is drawn anew, the other way
    }
}

bool Device::drewOnProcessor() const { return impl->layerShown; }

void Device::drawThroughPicture(bool on)
{
    if (impl->gl != nullptr) {
        glBackendDrawThroughPicture(impl->gl, on);
    }
}

bool Device::drewIntoWindow() const { return impl->gl != nullptr && glBackendDrewIntoWindow(impl->gl); }

void Device::clearDepthBySlices(bool on)
{
    if (impl->gl != nullptr) {
        glBackendClearDepthBySlices(impl->gl, on);
    }
}

int Device::backBufferWidth() const { return impl->width; }
int Device::backBufferHeight() const { return impl->height; }

void Device::setTracing(bool on) { impl->tracing = on; }
const std::vector<DeviceCall>& Device::trace() const { return impl->calls; }
void Device::clearTrace() { impl->calls.clear(); }

void Device::failNext(const std::string& op, HResult result)
{
    impl->failures.emplace_back(op, result);
}

