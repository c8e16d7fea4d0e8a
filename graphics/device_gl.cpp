// The OpenGL side of the device (being written: no backend yet).
#include "graphics/device_state.h"

GlBackend* glBackendOpen(Window*, int, int, HResult* result)
{
    *result = D3DERR_NOTAVAILABLE;
    return nullptr;
}
void glBackendClose(GlBackend*) {}
void glBackendClear(GlBackend*, uint32_t, uint32_t, float) {}
void glBackendPresent(GlBackend*) {}
unsigned glBackendCreateBuffer(GlBackend*, uint32_t) { return 0; }
void glBackendDeleteBuffer(GlBackend*, unsigned) {}
void glBackendUpload(GlBackend*, unsigned, uint32_t, const uint8_t*, uint32_t) {}
unsigned glBackendCreateTexture(GlBackend*, const JpegImage&) { return 0; }
void glBackendDeleteTexture(GlBackend*, unsigned) {}
void glBackendDraw(GlBackend*, DrawState&, unsigned, TextureRecord*, uint32_t, uint32_t, uint32_t) {}
void glBackendReadPixels(const GlBackend*, std::vector<uint8_t>*) {}
