// What the captions cost the game's own processor time per frame, on the
// headless device (every device call made, no GL behind it), with the game's
// own models from the source tree's data folder:
//   matchFrame/none      a match frame as it always was (no overlay)
//   matchFrame/empty     the same with an empty overlay: must cost nothing more
//   matchFrame/point     the point's words, built and drawn every frame
//   matchFrame/changing  words that change every frame (laid out and written
//                        anew each time: the dearest case)
//   pausedFrame          the frame presented when pausing, built from nothing
//   menuLine             the menu's result line over the menu picture
// The overlay's share is the difference to matchFrame/none.
//
// glMatchFrame/none and /point: the same frame on the OpenGL device, paced
// at 60 a second. Needs a display (skipped without one); run under
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1024x768x24" ./text_bench
// main_thread_ms is the processor time of the game's own thread per frame
// (the call layer, the GL calls and what the driver does on that thread);
// core_share is the whole process's, the renderer's threads included.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "app/match_captions.h"
#include "core/error.h"
#include "app/screen_picture.h"
#include "graphics/renderer_trial.h"
#include "platform/window.h"
#include "scene/scene.h"
#include "tests/support/match_scene.h"
#include "text/text.h"

namespace {

// The game's data is read from the source tree.
bool enterSourceTree()
{
    static bool entered = chdir(KALVORO_SOURCE_DIR) == 0;
    return entered;
}

Scene& shippedScene()
{
    static Scene* scene = [] {
        enterSourceTree();
        Scene* made = new Scene(nullptr, 800, 600);
        loadShippedScene(*made);
        return made;
    }();
    return *scene;
}

// A match that has just seen a point decided, as the loop's watch sees it.
struct DecidedPoint {
    Game* game = nullptr;
    PointWatch watch;
};

DecidedPoint& decidedPoint()
{
    static DecidedPoint point = [] {
        DecidedPoint p;
        p.game = new Game();
        p.game->mode = 2;
        p.game->state = PointScored;
        p.game->pointWinner = 1;
        p.game->lastPointReason = PointReason::FourTouches;
        p.watch.update(*p.game);
        return p;
    }();
    return point;
}

enum Words { None, Empty, Point, Changing };

void matchFrame(benchmark::State& state)
{
    if (!enterSourceTree()) {
        state.SkipWithError("no source tree");
        return;
    }
    Scene& scene = shippedScene();
    DecidedPoint& point = decidedPoint();
    const Words words = static_cast<Words>(state.range(0));
    TextOverlay overlay;
    int frame = 0;
    for (auto _ : state) {
        scene.objects[3].rotate(0.05, 0.03, 0);
        switch (words) {
        case None:
            scene.drawFrame(3, 11, -1);
            break;
        case Empty:
            overlay.clear();
            scene.drawFrame(3, 11, -1, &overlay);
            break;
        case Point:
            buildMatchCaptions(*point.game, point.watch, &overlay);
            scene.drawFrame(3, 11, -1, &overlay);
            break;
        case Changing:
            buildMatchCaptions(*point.game, point.watch, &overlay);
            overlay.lines[1].text += (frame++ & 1) ? "!" : "?";
            scene.drawFrame(3, 11, -1, &overlay);
            break;
        }
    }
}

void pausedFrame(benchmark::State& state)
{
    Scene& scene = shippedScene();
    DecidedPoint& point = decidedPoint();
    for (auto _ : state) {
        TextOverlay overlay;
        buildMatchCaptions(*point.game, point.watch, &overlay);
        addPauseCaptions(&overlay);
        scene.drawFrame(3, 11, -1, &overlay);
    }
}

void menuLine(benchmark::State& state)
{
    Scene& scene = shippedScene();
    static ScreenPicture picture(scene.device, "data\\texture\\menu.jpg");
    TextOverlay overlay;
    buildMenuCaptions(state.range(0) != 0 ? "Last match: you won 15 : 9" : "", &overlay);
    for (auto _ : state) {
        picture.draw(&overlay);
    }
}

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double processSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void glMatchFrame(benchmark::State& state)
{
    if (!enterSourceTree()) {
        state.SkipWithError("no source tree");
        return;
    }
    std::unique_ptr<Window> window;
    std::unique_ptr<Scene> scene;
    try {
        window = std::make_unique<Window>("Kalvoro", "Ruskala", 800, 600, true, timeTrialLayer);
        scene = std::make_unique<Scene>(window.get(), 800, 600);
        loadShippedScene(*scene);
    } catch (const Error&) {
        state.SkipWithError("no display");
        return;
    }
    DecidedPoint& point = decidedPoint();
    TextOverlay overlay;
    if (state.range(0) == Point) {
        buildMatchCaptions(*point.game, point.watch, &overlay);
    }
    for (int i = 0; i < 10; i++) {
        scene->drawFrame(3, 11, -1, &overlay);
    }
    double threadStart = threadSeconds();
    double cpuStart = processSeconds();
    auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene->objects[3].rotate(0.05, 0.03, 0);
        if (state.range(0) == Point) {
            buildMatchCaptions(*point.game, point.watch, &overlay);
        }
        scene->drawFrame(3, 11, -1, &overlay);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["main_thread_ms"] = (threadSeconds() - threadStart) * 1000 / state.iterations();
    state.counters["core_share"] = (processSeconds() - cpuStart) / wall;
}

} // namespace

BENCHMARK(matchFrame)->Arg(None)->Arg(Empty)->Arg(Point)->Arg(Changing)->Unit(benchmark::kMicrosecond);
BENCHMARK(pausedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(menuLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(glMatchFrame)->Arg(None)->Arg(Point)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
