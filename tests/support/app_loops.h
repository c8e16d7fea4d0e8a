#pragma once
// Runs the real screens headless: one App with one Scene (the hand-made
// models of match_scene.h on the headless device), one Game, its view and an
// injected keyboard for the whole test program, so that the menu's picture,
// built at its first pass, and the last match's result carry over from one
// run to the next as they do in the game.
//
// A script says which keys are held in each pass's snapshot; every snapshot
// (one per menu or match pass) moves the driven clock on by a frame. What
// the screens do is written down as a string of events:
//   'M'  a menu frame was presented       'F'  a match frame was presented
//   '1', '2'  a match of that mode began   '.'  a key snapshot was taken
//   '+'  the frame before it had words drawn over it (captions)
//   '='  a match frame drawn again, call for call the one presented before
//        it with no buffer written since: the device shows nothing new for
//        it (a paused match's passes)
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "game/game.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "platform/clock.h"
#include "scene/scene.h"
#include "tests/support/match_driver.h"
#include "view/view.h"

using AppKeys = std::vector<int>;
// Keys held in snapshot number pass (counted from 0 at the run's start).
using AppScript = std::function<AppKeys(int pass, const Game& game)>;

class AppLoops {
public:
    static AppLoops& shared()
    {
        static AppLoops loops;
        return loops;
    }

    // Runs menu passes until the menu asks to quit or maxMenuPasses have run;
    // returns the number of passes (the last one returned false if fewer).
    int runMenu(const AppScript& script, int maxMenuPasses = 100)
    {
        begin(script);
        int passes = 0;
        bool going = true;
        app.captions = captions;
        while (going && passes < maxMenuPasses) {
            going = app.menuRound();
            passes++;
        }
        quitAsked = !going;
        finish();
        return passes;
    }

    // Runs one local match of the mode on its own, as the menu would.
    void runMatch(int mode, const AppScript& script)
    {
        begin(script);
        app.captions = captions;
        app.playLocalMatch(mode);
        finish();
    }

    // Called at each snapshot, after the script's keys are chosen, with the
    // snapshot's pass number: tests look at the Game here.
    std::function<void(int pass)> watch;

    std::string events;
    std::vector<DeviceCall> frameCalls; // the frame being drawn, and the one presented before it
    std::vector<DeviceCall> lastShown;
    bool bufferWritten = false;
    int pass = 0;
    bool quitAsked = false;
    uint32_t frameMs = 16; // clock moved on per snapshot
    bool captions = false; // the words over the match and the menu

    MatchFolder folder; // working folder with the game's data and a cpu.cfg
    MatchClock clock{5000};
    MatchScene match{false}; // the hand-made models
    Scene& scene = match.scene;
    Game game = loadGame();
    MatchView view{scene};
    Keyboard keyboard{nullptr};
    App app{scene, keyboard, game, view, captions};

private:
    AppLoops()
    {
        // The hand-made scene has one material run per main-pass object.
        for (int i = 0; i < scene.runObjectCount; ++i) {
            scene.runEnds[i][0] = scene.objects[i].numFaces;
        }
        scene.device.setTracing(true);
        keyboard.beforeInjectedUpdate = [this] { snapshotTaken(); };
    }

    void begin(const AppScript& script)
    {
        current = script;
        events.clear();
        frameCalls.clear();
        lastShown.clear();
        bufferWritten = false;
        pass = 0;
        quitAsked = false;
        scene.device.clearTrace();
    }

    void finish()
    {
        readFrames();
        current = nullptr;
        watch = nullptr;
        keyboard.injectClear();
    }

    // Appends 'M' or 'F' for every frame presented since the last look (told
    // by the frame's first vertex format: the picture's or the scene's), and
    // '+' after a frame with words over it (the one thing drawn blended).
    // Returns whether one of them was a menu frame.
    bool readFrames()
    {
        bool menuSeen = false;
        bool pictureShader = false;
        bool shaderSeen = false;
        bool words = false;
        for (const DeviceCall& call : scene.device.trace()) {
            // The frame is what is drawn from its clear on; a buffer written
            // since the last present changes it whatever the calls.
            if (call.op == "clear") {
                frameCalls.clear();
            }
            if (call.op == "lockVertexBuffer") {
                bufferWritten = true;
            } else if (call.op != "present" && call.op != "unlockVertexBuffer") {
                frameCalls.push_back(call);
            }
            if (call.op == "setVertexShader" && !call.args.empty() && !shaderSeen) {
                pictureShader = call.args[0] == FVF_XYZ_DIFFUSE_TEX1;
                shaderSeen = true;
            } else if (call.op == "setRenderState" && call.args.size() == 2 &&
                       call.args[0] == D3DRS_ALPHABLENDENABLE && call.args[1] != 0) {
                words = true;
            } else if (call.op == "present") {
                const bool again = !bufferWritten && std::equal(frameCalls.begin(), frameCalls.end(), lastShown.begin(),
                                              lastShown.end(), [](const DeviceCall& a, const DeviceCall& b) {
                                                  return a.op == b.op && a.args == b.args;
                                              });
                if (again && !pictureShader) {
                    events += '=';
                } else {
                    events += pictureShader ? 'M' : 'F';
                    if (words) {
                        events += '+';
                    }
                }
                lastShown.swap(frameCalls);
                frameCalls.clear();
                bufferWritten = false;
                menuSeen = menuSeen || pictureShader;
                shaderSeen = false;
                words = false;
            }
        }
        scene.device.clearTrace();
        return menuSeen;
    }

    void snapshotTaken()
    {
        bool menuSeen = readFrames();
        // A match's first snapshot comes right after startMatch, which zeroes the
        // frame count; every step raises it, and a menu pass draws its picture first.
        if (!menuSeen && game.frameCounter == 0 && game.state != GameOver) {
            events += static_cast<char>('0' + game.mode);
        }
        events += '.';
        keyboard.injectClear();
        if (current) {
            for (int key : current(pass, game)) {
                keyboard.injectKey(key, true);
            }
        }
        if (watch) {
            watch(pass);
        }
        clockAdvance(frameMs);
        pass++;
    }

    AppScript current;
};

// A script from a list of snapshots, each a list of keys; after the list
// every key is up.
inline AppScript appSteps(std::vector<AppKeys> steps)
{
    return [steps](int pass, const Game&) {
        return pass < static_cast<int>(steps.size()) ? steps[pass] : AppKeys{};
    };
}
