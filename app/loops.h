#pragma once
// The menu and match loops, the window-event pump and the reporting of
// start-up failures.
//
// The loops reach the window through the Scene (scene.window); a headless
// Scene has none, and then nothing is pumped and no close can be asked for,
// which is how the tests run the loops.
#include <exception>

#include "core/error.h"

class Game;
class Keyboard;
class Scene;
class Window;

// One pass of the menu: draws the menu picture, takes a key snapshot and
// runs the matches F1 (mode 1) and then F2 (mode 2) ask for. Returns false
// when the player has asked to quit: Esc in the menu, or the window's close
// button. The menu picture is built at the first pass; failing to build it
// is reported with the caption "ScreenPicture". With captions, the result of
// the last match played to its end shows on a line under the menu's keys
// until the next match starts.
bool menuLoop(Game& game, Scene& scene, Keyboard& keyboard, bool captions = false);

// Runs one match of the mode (1: against the computer, 2: two players) until
// it is over, abandoned with Esc, or the window is closed. P pauses and
// resumes; while paused nothing is stepped or drawn. With captions, words
// over the scene tell why a point went where it went and who won the match,
// and the pause presents one frame more, saying "Paused" and how to go on;
// without, the picture is the match alone.
void matchLoop(int mode, Game& game, Scene& scene, Keyboard& keyboard, bool captions = false);

// Dispatches the window's waiting events; nothing without a window.
void pumpMessages(Window* window);

// Shows the failure in a message box captioned by the stage (and on standard
// error) and ends the program with exit code 1, without the shutdown.
[[noreturn]] void reportStageError(Window* window, const char* stage, const char* message);

// Runs step and returns what it returns; an Error (or any other exception)
// raised by it is reported under the stage's caption and ends the program.
template <class Step>
auto runStage(const char* stage, Window* window, Step step) -> decltype(step())
{
    try {
        return step();
    } catch (const Error& error) {
        reportStageError(window, stage, error.message);
    } catch (const std::exception& failure) {
        reportStageError(window, stage, Error(failure.what()).message);
    } catch (...) {
        reportStageError(window, stage, "Unexpected failure");
    }
}
