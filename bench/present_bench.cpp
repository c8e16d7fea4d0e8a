// matchFrames: a match frame of the game's own models from the source
// tree's data folder (the hall, figures, ball, shadows and scores), the ball
// turning so that every frame is drawn in full.
//
// One menu frame on the OpenGL device (clear, the picture's quad, present),
// paced at 60 a second. Needs a display: run under
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1024x768x24" ./present_bench
// core_share is the processor time of the whole process (the renderer's
// threads included) over the wall-clock time: the share of one core the
// menu costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include "graphics/device.h"
#include "graphics/renderer_trial.h"
#include "scene/scene.h"
#include "platform/window.h"
#include "tests/support/gfx_jpeg.h"

namespace {

// Adds user and system time, each given as whole seconds plus microseconds: 2 s and 500,000 us
// count as 2.5. The total runs from the start of the process, so callers subtract a reading taken
// just before their loop. With several threads busy at once the difference can exceed the
// wall-clock time.
double processSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The field order and sizes must match FVF_XYZ_DIFFUSE_TEX1: position, packed colour, one pair of
// texture coordinates. The array is copied into the buffer byte for byte and sizeof(Vertex), 24
// bytes, is the stride, so a field added or moved here would garble the drawing.
struct Vertex {
    float x, y, z;
    uint32_t argb;
    float u, v;
};

// Device, texture and vertex buffer are all set up before the timed loop, so the loop measures
// only the repeated drawing and presenting. A failed setup step reports an error and returns
// before any frame is timed.
void menuFrames(benchmark::State& state)
{
    Window window("Kalvoro", "Ruskala", 800, 600, true, timeTrialLayer);
    Device device;
    if (device.create(&window, 800, 600) != D3D_OK) {
        state.SkipWithError("no GL device");
        return;
    }
    device.setRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device.setRenderState(D3DRS_ZENABLE, 1);
    device.setRenderState(D3DRS_LIGHTING, 0);
    device.setTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_ANISOTROPIC);
    device.setTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_ANISOTROPIC);

    // The test picture goes to a scratch folder, not into the working folder.
    char folder[] = "/tmp/kalvoro-present-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, which is why folder is a writable
    // array and not a pointer to a literal.
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string picture = std::string(folder) + "/menu.jpg";
    const uint8_t colours[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 220, 60}};
    gfxWriteJpeg(picture.c_str(), 800, 600, gfxQuadrants(800, 600, colours), 90);
    TextureId texture = 0;
    device.createTextureFromFile(picture.c_str(), &texture);
    // The file goes first, because rmdir removes only an empty folder.
    std::remove(picture.c_str());
    rmdir(folder);
    // Strip order: top left, top right, bottom left, bottom right, which gives two triangles from
    // four corners. With the identity matrices set in each frame, x and y from -1 to 1 span the
    // whole window.
    Vertex quad[4] = {{-1, 1, 0.1f, 0xFFFFFFFFu, 0, 0},
                      {1, 1, 0.5f, 0xFFFFFFFFu, 1, 0},
                      {-1, -1, 0.5f, 0xFFFFFFFFu, 0, 1},
                      {1, -1, 0.5f, 0xFFFFFFFFu, 1, 1}};
    VertexBufferId buffer = 0;
    device.createVertexBuffer(sizeof quad, 0, FVF_XYZ_DIFFUSE_TEX1, D3DPOOL_DEFAULT, &buffer);
    uint8_t* bytes = nullptr;
    device.lockVertexBuffer(buffer, 0, sizeof quad, &bytes, 0);
    std::memcpy(bytes, quad, sizeof quad);
    device.unlockVertexBuffer(buffer);
    Matrix identity = matrixIdentity();

    auto frame = [&] {
        device.clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device.setTransform(D3DTS_VIEW, identity);
        device.setTransform(D3DTS_PROJECTION, identity);
        device.setTransform(D3DTS_WORLD, identity);
        device.beginScene();
        device.setVertexShader(FVF_XYZ_DIFFUSE_TEX1);
        device.setTexture(0, texture);
        device.setStreamSource(0, buffer, sizeof(Vertex));
        device.drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        device.endScene();
        device.present();
    };
    for (int i = 0; i < 10; i++) {
        frame(); // settle the pacing
    }
    // Both readings start after the ten untimed frames, so loading and first-use costs stay out of
    // the figures.
    double cpuStart = processSeconds();
    auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        frame();
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["core_share"] = (processSeconds() - cpuStart) / wall;
    // For 300 frames in 5 s this gives 60; 0.25 s of processor time over the same span would make
    // core_share 0.05.
    state.counters["fps"] = state.iterations() / wall;
}

void matchFrames(benchmark::State& state)
{
    // The model paths below are relative, so the working folder must change first. The change
    // lasts for the rest of the process.
    if (chdir(KALVORO_SOURCE_DIR) != 0) {
        state.SkipWithError("no source folder");
        return;
    }
    Window window("Kalvoro", "Ruskala", 800, 600, true, timeTrialLayer);
    Scene scene(&window, 800, 600);
    // The order matters, since the code below addresses objects by position: 0 and 1 are the two
    // ukkeli, 2 is sali, 3 is vpallo, 4 to 6 are the varjo models, and the digits start at 7.
    const char* files[] = {"ukkeli", "ukkeli", "sali", "vpallo", "p_varjo", "varjo2", "varjo2",
                           "num_0", "num_1", "num_2", "num_3", "num_4", "num_5", "num_6", "num_7",
                           "num_8", "num_9"};
    for (const char* name : files) {
        std::string path = std::string("data\\mesh\\") + name + ".ase";
        scene.addObject(path.c_str());
    }
    const double halfPi = 3.1415926535 / 2;
    scene.objects[2].rotate(-halfPi, 0, 0);
    // The extra half turn makes this copy face the opposite way from object 1, which uses the same
    // model; objects 5 and 6 are paired likewise.
    scene.objects[0].rotate(-halfPi, 3.1415926535, 0);
    scene.objects[1].rotate(-halfPi, 0, 0);
    scene.objects[4].rotate(-halfPi, 0, 0);
    scene.objects[5].rotate(-halfPi, 3.1415926535, 0);
    scene.objects[6].rotate(-halfPi, 0, 0);
    scene.camera.translate(0, -120, 270);
    scene.camera.setRotation(-0.2f, 0, 0);
    scene.roomObject = 2;
    scene.sceneReady(7);
    scene.objects[0].setPosition(-60, 0, 0);
    scene.objects[1].setPosition(60, 0, 0);
    scene.objects[3].setPosition(0, 120, 0);

    for (int i = 0; i < 10; i++) {
        scene.drawFrame(0, 0, -1);
    }
    double cpuStart = processSeconds();
    auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene.objects[3].rotate(0.05, 0.03, 0);
        scene.drawFrame(3, 11, -1);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["core_share"] = (processSeconds() - cpuStart) / wall;
    state.counters["fps"] = state.iterations() / wall;
}

} // namespace

// The iteration count is fixed, so every run draws the same 300 frames. Real time is used because
// waiting for the next frame takes wall-clock time but little processor time.
BENCHMARK(matchFrames)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(menuFrames)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
