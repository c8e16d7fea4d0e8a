#include "app/loops.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <malloc.h>

#include "app/match_captions.h"
#include "app/net_loops.h"
#include "app/options.h"
#include "app/replays.h"
#include "app/screen_picture.h"
#include "app/startup.h"
#include "game/game.h"
#include "input/gamepad.h"
#include "graphics/texture_file.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "scene/scene.h"

namespace {

bool closeRequested(const Window* window) { return window != nullptr && window->quitRequested; }

// The menu's words: the last finished match's result, until the next match.
TextOverlay menuOverlay;

// Draws the frame the match stands at, with its words when captions are on.
void drawMatchFrame(Game& game, Scene& scene, bool captions, PointWatch& watch, TextOverlay& overlay)
{
    if (captions) {
        watch.update(game);
        buildMatchCaptions(game, watch, &overlay);
    }
    scene.drawFrame(game.players[0].score, game.players[1].score,
                    game.state == PointDisplay ? game.pointWinner : -1, captions ? &overlay : nullptr);
}

// The frame of a paused match: the frame on screen again (nothing has been
// stepped since it was drawn), with "Paused" over it when captions are on.
// It is drawn at every paused pass: the device presents it only when it
// differs from the one shown or the window needs it again (after Alt+Enter,
// a resize or being uncovered), and otherwise the pass waits out a display
// refresh, which keeps Esc and P as quick as in play without spinning a core.
void drawPausedFrame(Game& game, Scene& scene, bool captions, const PointWatch& watch,
                     TextOverlay& overlay)
{
    if (captions) {
        buildMatchCaptions(game, watch, &overlay);
        addPauseCaptions(&overlay);
    }
    scene.drawFrame(game.players[0].score, game.players[1].score,
                    game.state == PointDisplay ? game.pointWinner : -1, captions ? &overlay : nullptr);
}

// Makes the words' font ready on the menu picture and on the scene, once, so
// that a match's first words cost its frame no more than any others.
void prepareCaptions(Scene& scene, ScreenPicture& menuPicture)
{
    static bool prepared = false;
    if (!prepared) {
        prepared = true;
        if (menuPicture.text.prepare(*menuPicture.device)) {
            scene.text.prepare(scene.device);
        }
    }
}

// For the start-up figure (bench/figures.sh): with KALVORO_REPORT_STARTUP set,
// the wall-clock time of the first presented menu frame goes to standard
// error, once, to be set against the moment the program was started.
void reportFirstMenuFrame()
{
    static bool reported = false;
    if (reported) {
        return;
    }
    reported = true;
    if (std::getenv("KALVORO_REPORT_STARTUP") == nullptr) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::fprintf(stderr, "kalvoro: first menu frame presented at %lld ns\n", ns);
    std::fflush(stderr);
}

} // namespace

void pumpMessages(Window* window)
{
    if (window != nullptr) {
        window->pumpMessages();
    }
}

[[noreturn]] void reportStageError(Window* window, const char* stage, const char* message)
{
    stopReadingAhead(); // the message box may fork: none of our threads may run then
    showMessageBox(window, stage, message);
    // Ends at once, without the shutdown and without running the program's
    // exit-time clean-up: the sound device's thread may still be mixing, and
    // tearing the sound layer down under it could crash on the way out.
    std::fflush(nullptr);
    std::_Exit(1);
}

bool menuLoop(Game& game, Scene& scene, Keyboard& keyboard, bool captions)
{
    // Built at the first pass and kept until the program ends.
    static ScreenPicture menuPicture = runStage("ScreenPicture", scene.window, [&scene] {
        ScreenPicture picture(scene.device, menuPictureFile);
        // The last of the start-up's files is in: the memory their decoding
        // took goes back to the system instead of waiting in the heap.
        malloc_trim(0);
        return picture;
    });

    menuPicture.draw(captions ? &menuOverlay : nullptr);
    reportFirstMenuFrame();
    if (captions) {
        prepareCaptions(scene, menuPicture);
    }
    // The menu takes the window's events too, so that the close button works
    // here as well as in a match (the keyboard pumps its own state).
    pumpMessages(scene.window);
    setPadMode(padMenuMode);
    keyboard.update();
    if (keyboard.wasPressed(DIK_F1)) {
        matchLoop(1, game, scene, keyboard, captions);
    }
    // A window closed during the first match starts no second one.
    if (keyboard.wasPressed(DIK_F2) && !closeRequested(scene.window)) {
        matchLoop(2, game, scene, keyboard, captions);
    }
    // F3 hosts a network match, F4 finds one on the local network and joins it.
    bool networked = false;
    if (keyboard.wasPressed(DIK_F3) && !closeRequested(scene.window)) {
        networkMatchLoop(NetworkStart{true, "", defaultNetworkPort}, game, scene, keyboard);
        networked = true;
    }
    if (keyboard.wasPressed(DIK_F4) && !closeRequested(scene.window)) {
        searchAndJoinLoop(defaultNetworkPort, game, scene, keyboard);
        networked = true;
    }
    // A network match played to its end is the last result too; one left
    // before its end clears the line, as a local one does.
    if (networked && captions) {
        buildMenuCaptions(matchResultText(game), &menuOverlay);
    }
    bool escape = keyboard.wasPressed(DIK_ESCAPE);
    return !escape && !closeRequested(scene.window);
}

// The passes of one match, from its first frame until it is over or left.
static void runMatchPasses(Game& game, Scene& scene, Keyboard& keyboard, MatchRecording& recording,
                           bool captions)
{
    PointWatch watch;
    TextOverlay overlay;
    uint32_t previous = timeGetTime();
    bool paused = false;
    // The state is tested before each pass, so the pass that ends the match
    // still draws its frame. Esc and P are tested against the snapshot of the
    // previous pass; the step sees the snapshot of its own pass.
    while (game.state != GameOver) {
        if (keyboard.wasPressed(DIK_ESCAPE)) {
            return; // abandoned: back to the menu
        }
        pumpMessages(scene.window);
        if (closeRequested(scene.window)) {
            return; // the menu sees the close too and ends the program
        }
        // A second, fresh reading for previous: while paused the clock moves on
        // every pass, so the first step after a pause gets one pass, not the pause.
        uint32_t now = timeGetTime();
        uint32_t elapsed = now - previous; // wraps like the clock
        previous = timeGetTime();
        if (keyboard.wasPressed(DIK_P)) {
            paused = !paused;
        }
        if (gamepadPulledOut()) {
            paused = true; // a pad that played was pulled out
        }
        keyboard.update();
        if (paused) {
            drawPausedFrame(game, scene, captions, watch, overlay);
            continue;
        }
        recording.beforeFrame(game, static_cast<int>(elapsed), keyboard);
        game.frameStep(scene, keyboard, static_cast<int>(elapsed));
        recording.afterFrame(game);
        drawMatchFrame(game, scene, captions, watch, overlay);
    }
}

void matchLoop(int mode, Game& game, Scene& scene, Keyboard& keyboard, bool captions)
{
    // The clock reading the match is seeded with, taken as startMatch would.
    const uint32_t seed = timeGetTime();
    MatchRecording recording;
    recording.begin(game, mode, seed);
    game.startMatchSeeded(scene, mode, seed);
    menuOverlay.clear();
    setPadMode(mode);
    runMatchPasses(game, scene, keyboard, recording, captions);
    recording.finish(game);
    if (captions) {
        buildMenuCaptions(matchResultText(game), &menuOverlay);
    }
}
