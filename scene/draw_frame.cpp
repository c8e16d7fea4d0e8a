// One match frame: the seven scene models run by run (the room's shell
// first), then the two scores as 3D digits, all from the one scene vertex
// buffer, then any words over them. Nothing here checks a device result; a
// frame that fails to draw is simply followed by the next.
#include "scene/scene.h"

void Scene::drawFrame(int leftScore, int rightScore, int morphSide, const TextOverlay* overlay)
{
    device.clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device.beginScene();
    device.setStreamSource(0, vertexBuffer, sizeof(SceneVertex));
    device.setVertexShader(FVF_XYZ_NORMAL_TEX1);
    Matrix view = camera.matrix;
    device.setTransform(D3DTS_VIEW, view);
    device.setTransform(D3DTS_PROJECTION, projection);

    // The room's shell first, where the camera stands inside it; then
    // everything else clipped to the room, as its shell would hide it.
    float planes[maxClipPlanes][4];
    const int clipPlanes = roomClipPlanes(planes);
    if (clipPlanes > 0) {
        drawRoomShell();
        for (int p = 0; p < clipPlanes; ++p) {
            device.setClipPlane(static_cast<uint32_t>(p), planes[p]);
        }
        device.setRenderState(D3DRS_CLIPPLANEENABLE, (1u << clipPlanes) - 1);
    }

    // One draw call per material run; t counts triangles across all objects,
    // so each run starts where the previous one ended in the buffer.
    int t = 0;
    for (int i = 0; i < runObjectCount; ++i) {
        const SceneObject& object = objects[i];
        device.setTransform(D3DTS_WORLD, object.world);
        int start = 0;
        for (int k = 0; start < object.numFaces; ++k) {
            int end = runEnds[i][k];
            if (clipPlanes == 0 || i != roomObject || !roomShellRun[k]) {
                device.setTexture(0, drawnTexture(i, object.faces[start].material));
                device.drawPrimitive(D3DPT_TRIANGLELIST, static_cast<uint32_t>(t * 3),
                                     static_cast<uint32_t>(end - start));
            }
            t += end - start;
            start = end;
        }
    }

    drawDigits(t, leftScore, rightScore, morphSide);
    if (clipPlanes > 0) {
        device.setRenderState(D3DRS_CLIPPLANEENABLE, 0);
    }
    if (overlay != nullptr && !overlay->empty()) {
        text.draw(device, *overlay);
    }
    device.endScene();
    device.present();
}

namespace {

// Draws the model of digit d (n triangles each, one after the other from
// triangle first). A digit whose model was not loaded, or a score beyond two
// digits, draws nothing rather than whatever lies past the digit models.
void drawDigit(Scene& scene, int first, int n, int digit)
{
    if (digit < 0 || digit > 9 || scene.runObjectCount + digit >= scene.objectCount) {
        return;
    }
    scene.device.drawPrimitive(D3DPT_TRIANGLELIST, static_cast<uint32_t>(first * 3 + digit * n * 3),
                               static_cast<uint32_t>(n));
}

// Tens digit (scores of 10 and more) in place tens, then the units digit in
// place units.
void drawScore(Scene& scene, int first, int n, int score, int tens, int units)
{
    if (score >= 10) {
        scene.device.setTransform(D3DTS_WORLD, scene.digitWorld[tens]);
        drawDigit(scene, first, n, (score - score % 10) / 10);
        scene.device.setTransform(D3DTS_WORLD, scene.digitWorld[units]);
        drawDigit(scene, first, n, score % 10);
    } else {
        scene.device.setTransform(D3DTS_WORLD, scene.digitWorld[units]);
        drawDigit(scene, first, n, score);
    }
}

// The morphing side: its tens digit from the score as it stands, its units
// place from the morph region after all objects' triangles.
void drawMorphingScore(Scene& scene, int first, int n, int score, int tens, int units)
{
    if (score >= 10) {
        scene.device.setTransform(D3DTS_WORLD, scene.digitWorld[tens]);
        drawDigit(scene, first, n, (score - score % 10) / 10);
    }
    scene.device.setTransform(D3DTS_WORLD, scene.digitWorld[units]);
    scene.device.drawPrimitive(D3DPT_TRIANGLELIST, static_cast<uint32_t>(scene.totalFaces * 3),
                               static_cast<uint32_t>(n));
}

} // namespace

void Scene::drawDigits(int first, int leftScore, int rightScore, int morphSide)
{
    // Without a digit-0 model with triangles there is no digit texture and
    // nothing to draw.
    if (runObjectCount >= objectCount || objects[runObjectCount].numFaces == 0) {
        return;
    }
    const SceneObject& digit0 = objects[runObjectCount];
    const int n = digit0.numFaces;
    device.setTexture(0, materials[digit0.faces[0].material].texture);
    if (morphSide != 0) {
        drawScore(*this, first, n, leftScore, 0, 1);
    }
    if (morphSide != 1) {
        drawScore(*this, first, n, rightScore, 2, 3);
    }
    if (morphSide == 0) {
        drawMorphingScore(*this, first, n, leftScore, 0, 1);
    }
    if (morphSide == 1) {
        drawMorphingScore(*this, first, n, rightScore, 2, 3);
    }
}
