// The Scene's device side: opening the drawing device, the render states the
// game relies on for its whole run, the projection and the camera.
#include "core/error.h"
#include "scene/scene.h"

namespace {

void raiseOnInvalidCall(HResult result, const char* message)
{
    // Only an invalid call stops the start-up; any other failure of a
    // render state is let by.
    if (result == D3DERR_INVALIDCALL) {
        throw Error(message);
    }
}

} // namespace

Scene::Scene(Window* window, int width, int height)
{
    // The object side and the camera start empty and identity (their
    // member initialisers); the vertex buffer is none yet.
    this->window = window;
    this->width = width;
    this->height = height;
    aspect = static_cast<float>(width) / static_cast<float>(height);
    vertexBuffer = 0;

    if (device.createDirect3D() != D3D_OK) {
        throw Error("Error in Direct3d Object initialization");
    }
    int desktopWidth = 0;
    int desktopHeight = 0;
    if (device.getDisplayMode(window, &desktopWidth, &desktopHeight) < 0) {
        throw Error("Error in GetAdapterDisplayMode");
    }

    HResult created = device.create(window, width, height);
    if (created == D3DERR_INVALIDCALL) {
        throw Error("Invalid call!");
    }
    if (created == D3DERR_NOTAVAILABLE) {
        throw Error("Not available");
    }
    if (created == D3DERR_OUTOFVIDEOMEMORY) {
        throw Error("Out of videomemory");
    }
    if (created != D3D_OK) {
        throw Error("A very strange error in D3dDevice initialization");
    }

    // Black on screen until the first picture is drawn.
    device.clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device.present();

    raiseOnInvalidCall(device.setRenderState(D3DRS_CULLMODE, D3DCULL_CCW), "Invalid call, culling");
    raiseOnInvalidCall(device.setRenderState(D3DRS_ZENABLE, 1), "Invalid call, Z-buffer");
    raiseOnInvalidCall(device.setRenderState(D3DRS_LIGHTING, 0), "Invalid call, lighting");

    device.setTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_ANISOTROPIC);
    device.setTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_ANISOTROPIC);

    // 45 degrees of vertical view, near plane 100 and far plane 400 units.
    projection = matrixPerspectiveFovLH(0.7853982f, aspect, 100.0f, 400.0f);
}

// The device and its GL objects go with the Device member; the models and
// materials with their vectors.
Scene::~Scene() = default;
