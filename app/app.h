#pragma once
// The game's screens: one state machine from the menu to the matches (against
// the computer, two players, a network match, a replay being watched), the
// network screens (hosting and waiting, searching, joining) and the messages
// that end them, with one runner that plays a match from whichever source
// feeds its frames. Every screen goes back to the menu; the menu's Esc or the
// window's close button ends the program.
//
// The screens reach the window through the Scene (scene.window); a headless
// Scene has none, and then nothing is pumped and no close can be asked for,
// which is how the tests run them.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/match_captions.h"
#include "app/screen_picture.h"
#include <functional>
#include <utility>

#include "core/error.h"
#include "game/game.h"
#include "replay/replay.h"
#include "text/text.h"

class Keyboard;
class MatchView;
class NetMatch;
class NetSession;
class Scene;
class Window;

struct NetworkStart {
    NetworkStart(bool host = false, std::string address = "", int port = 7640)
        : host(host), address(std::move(address)), port(port)
    {
    }
    bool host = false;   // host on port; otherwise join address:port
    std::string address; // the host to join
    int port = 7640;
    // By code: through this lobby ("HOST[:PORT]", "" when none is set),
    // which hands the host a code and pairs the joiner by it; then the way
    // through that was found.
    bool byCode = false;
    std::string lobby;
    std::string code;    // the joiner's as typed; the host's once given
    std::string path;    // "direct", "through the router's mapping", "relayed"
};

// Sets the session up by code (net/rendezvous.h): the host prints
// "code: KQ7-M2ZP" on standard output once the lobby gives it, both print
// "path: ..." once through. pass is called every pass with the waiting
// screen's lines, and returns false when the player gives up (then false
// with no error).
bool openByCode(NetSession& session, NetworkStart& start,
                const std::function<bool(const std::vector<std::string>&)>& pass, std::string& error);

// Where F4 looks: the local network's broadcast address, and these
// addresses (this computer, where no broadcast reaches a match hosted in
// another window). Tests keep the search on this computer.
struct NetworkSearchTargets {
    bool broadcast = true;
    std::vector<std::string> addresses = {"127.0.0.1"};
};
extern NetworkSearchTargets networkSearchTargets;

// How long the message that ends a network match stays up before the menu.
constexpr unsigned networkMessageMs = 600;

// The recording of a local match: begun right before the match starts, each
// frame recorded around its step, finished when the match ends or is left.
// A folder that cannot be written only turns recording off.
class MatchRecording {
public:
    // level: the computer's, in mode 1.
    void begin(const Game& game, int mode, uint32_t seed, ComputerLevel level);
    void beforeFrame(const Game& game, int elapsedMs, uint16_t keys) { recorder.beforeFrame(game, elapsedMs, keys); }
    void afterFrame(const Game& game) { recorder.afterFrame(game); }
    // Writes the final state, makes the file replays/last.kvr and drops the
    // oldest dated replays.
    void finish(const Game& game);
    const std::string& file() const { return path; }

private:
    MatchRecorder recorder;
    std::string path;
};

// Where the frames of the match being run come from.
struct MatchFeed {
    enum Kind { Local, Replayed, Network };
    Kind kind = Local;
    Game* game = nullptr;                 // the match the frames step
    MatchRecording* recording = nullptr;  // Local: where it is recorded
    ReplayPlayer* player = nullptr;       // Replayed
    NetSession* session = nullptr;        // Network
    NetMatch* netMatch = nullptr;         // Network
};

// How a match run ended.
enum class MatchEnd {
    Over,   // played to its end (or a replay to its last frame)
    Left,   // Esc
    Closed, // the window's close button
    Ended,  // a network match the line or the other player ended: endMessage says why
};

// MenuAgain: back to the menu, unless Esc (or the window's close) asks to quit.
enum class Screen { Menu, LocalMatch, Host, Join, Search, WatchReplay, Message, MenuAgain, Quit };

// What the next screen is to do.
struct ScreenCall {
    Screen screen = Screen::Menu;
    int mode = 1;                     // LocalMatch
    NetworkStart network;             // Host, Join
    const Replay* replay = nullptr;   // WatchReplay
    std::vector<std::string> message; // Message
};

// A call of a screen that needs nothing more than its mode.
inline ScreenCall screenCall(Screen screen, int mode = 1)
{
    ScreenCall call;
    call.screen = screen;
    call.mode = mode;
    return call;
}

class App {
public:
    // The game's long-lived parts, not owned. captions: words over the
    // match and under the menu's keys.
    App(Scene& scene, Keyboard& keyboard, Game& game, MatchView& view, bool captions);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs screens from first until the player quits (a replay watched from
    // the command line: until it is over).
    void run(const ScreenCall& first = ScreenCall{});
    // One pass of the menu and the screens it asked for; false when the
    // player has asked to quit.
    bool menuRound();
    // Runs the screens in order, each followed by the ones it calls for;
    // false when one of them asks to quit.
    bool follow(std::vector<ScreenCall> calls);
    // One screen: what it does, then which screens follow.
    std::vector<ScreenCall> show(const ScreenCall& call);

    // One pass of the menu: draws the menu picture, takes a key snapshot and
    // says what the player asked for: F1 (mode 1) and then F2 (mode 2), F3
    // (host), F4 (search), Esc or the window's close (quit). The menu
    // picture is built at the first pass; failing to build it is reported
    // with the caption "ScreenPicture". With captions, the result of the last
    // match played to its end shows on a line under the menu's keys until
    // the next match starts.
    std::vector<ScreenCall> menuPass();
    // One local match of the mode (1: against the computer at computerLevel,
    // 2: two players) until it is over, left with Esc, or the window is closed.
    MatchEnd playLocalMatch(int mode);
    // Plays a replay on the screen at the pace it was played, with its
    // sounds. The last frame stays up for a second at the end.
    MatchEnd watchReplay(const Replay& replay);
    // Hosts or joins, waits for the other side, then plays the match.
    std::vector<ScreenCall> playNetworkMatch(const NetworkStart& start);
    // Looks for a match hosted on port for a few seconds and joins the first
    // host that answers. Esc goes back.
    std::vector<ScreenCall> searchAndJoin(int port);
    // Shows the lines for networkMessageMs (a key press cuts it short).
    void showMessage(const std::vector<std::string>& lines);

    // The one runner: plays the match the feed steps, pass by pass, until it
    // is over, left or closed. P pauses and resumes (a pad pulled out pauses
    // too); while paused nothing is stepped and the frame stands, with
    // "Paused" over it when captions are on. Each frame is recorded (a local
    // match), paced (a replay) or waits for the other side (a network match).
    MatchEnd runMatch(MatchFeed& feed);

    // The network screens' text over the menu picture (and on standard
    // error, each new set of lines once).
    void drawNetworkScreen(const std::vector<std::string>& lines);
    ScreenPicture& menuPicture();

    Scene& scene;
    Keyboard& keyboard;
    Game& game;
    MatchView& view;
    bool captions = false;
    // How well the computer plays the matches against it: the settings'
    // level, or the command line's for this run.
    ComputerLevel computerLevel = ComputerLevel::Normal;
    std::string endMessage; // why the last network match ended, if it did

private:
    bool closeRequested() const;
    void drawMatch(const Game& match, const TextOverlay* overlay);
    void holdLastFrame();
    void afterStep(const Game& match);
    void reportLines(const std::vector<std::string>& lines);
    void reportFirstMenuFrame();
    void prepareCaptions();

    std::unique_ptr<ScreenPicture> picture; // the menu's, built at its first pass
    TextOverlay menuOverlay;                // the last finished match's result
    TextOverlay screenOverlay;              // the network screens' words
    std::vector<std::string> shownLines;    // the last lines reported
    bool captionsPrepared = false;
    bool firstMenuFrameReported = false;
    CalibrationWriter calibrationWriter;    // keeps a measured calibration in "cpu.cfg"
};

// The movement, P and Esc bits of a keyboard's current snapshot (no F9 bit:
// that is a press, asked when a frame is stepped).
uint16_t snapshotKeys(const Keyboard& keyboard);

// The network record bits of a keyboard's snapshot: either key set moves
// this side (A/D/W or the arrows); P and F9 count as presses (wasPressed).
uint8_t localSideKeys(Keyboard& keyboard);

// The network screens' words: lines on one dark panel across the picture
// from top down, the first one larger and gold.
void buildNetworkLines(const std::vector<std::string>& lines, float top, TextOverlay& overlay);

// The lines shown over a network match this frame ("waiting" when the other
// side has been silent for half a second; nothing otherwise).
std::vector<std::string> matchStatusLines(const NetSession& session);

// Replays a recorded match without a window, models or sound, as fast as it
// runs, and compares its state with the recorded checkpoints and final
// hash. Prints what it found; returns 0 when the final state matches, 1 when
// the play went another way, 2 when the file is damaged, unreadable or no
// replay, or the match can't start here.
int verifyReplay(const std::string& path);

// The game's own files read at start-up: "cpu.cfg" and "serves.bri".
Game loadGame();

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
