#pragma once
// The game's screens: one state machine from the menu to the matches (against
// the computer, two players, a network match, a replay being watched), the
// network screens (the network menu, hosting and waiting, the address to
// join, searching, joining), the replay browser, the options and the
// messages that end them, with one runner that plays a match from whichever
// source feeds its frames. Every screen goes back to the one it came from
// and in the end to the menu; the menu's Esc or the window's close button
// ends the program.
//
// The menus are lists the player moves through with the arrows and Return
// (a pad's stick or D-pad and its south button press those), or points at
// and clicks with the mouse; Esc goes back. Keys act when let go, as every
// key of the game does, and a key already held when a screen comes counts
// there only once pressed anew.
//
// The screens reach the window through the Scene (scene.window); a headless
// Scene has none, and then nothing is pumped and no close can be asked for,
// which is how the tests run them.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/match_captions.h"
#include "app/menu_list.h"
#include "app/screen_picture.h"
#include "core/error.h"
#include "game/game.h"
#include "input/pointer.h"
#include "replay/replay.h"
#include "settings/settings.h"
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
// page's lines and the one of them drawn large (-1: none), and returns false
// when the player gives up (then false with no error).
bool openByCode(NetSession& session, NetworkStart& start,
                const std::function<bool(const std::vector<std::string>&, int)>& pass, std::string& error);

// The page of a match by code once the code is known: a heading, the code
// (line codePageLarge, drawn large enough to read across a room), then the
// lines said, then "Esc: cancel".
constexpr int codePageLarge = 1;
std::vector<std::string> codePageLines(const NetworkStart& start, const std::vector<std::string>& said);

// What typing c into the field of a match code does: true with the field
// grown by it (a letter in capitals; the dash between the code's two parts,
// put in when the player goes on without it), false with why not in why
// (empty for a space, which a code may have and the field leaves out).
// The characters are net/rendezvous.h's: letters and digits without 0, O,
// 1 and I.
bool typeCodeCharacter(std::string& field, char c, std::string& why);

// The page a screen by code shows instead when no lobby is set.
std::vector<std::string> noLobbyLines(const std::string& heading);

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

// The speeds a replay is watched at, slowest first, and the one it starts at.
constexpr double replaySpeeds[] = {0.25, 0.5, 1.0, 2.0, 4.0};
constexpr int replaySpeedCount = 5;
constexpr int replayNormalSpeed = 2;
// How far Left and Right move a replay being watched.
constexpr int replaySeekMs = 5000;

// A replay on the screen: the match it plays on, how fast it goes and where
// it stands. Going back plays the replay again from its start on a fresh
// copy of the game (it runs at thousands of times its pace).
struct ReplayWatch {
    // replay: not owned, outlives the watch; game: the game before the
    // replay's start values go in (its serve recordings and calibration).
    ReplayWatch(const Replay& replay, const Game& game);
    // The match at its start. False with the reason when it can't start here.
    bool restart(std::string& reason);
    // The next recorded frame; false at the end of the recording.
    bool step();

    const Replay& replay;
    const Game before;                  // the game the match starts from, each time
    Game game;                          // the match being watched
    std::optional<ReplayPlayer> player; // steps game
    int speedStep = replayNormalSpeed;  // of replaySpeeds
    int playedMs = 0;                   // of the recording, to the frame on screen
    int lengthMs = 0;                   // of the whole recording
    bool browsing = false;              // Esc goes back to the replay browser
};

// Where the frames of the match being run come from.
struct MatchFeed {
    enum Kind { Local, Replayed, Network };
    Kind kind = Local;
    Game* game = nullptr;                 // the match the frames step
    MatchRecording* recording = nullptr;  // Local: where it is recorded
    ReplayWatch* watch = nullptr;         // Replayed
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

// MenuAgain: back to the menu, unless Esc (or the window's close) asks to
// quit; the screens still waiting to follow are dropped.
enum class Screen {
    Menu, LocalMatch, NetworkMenu, Host, JoinAddress, JoinCode, Join, Search, Replays, WatchReplay, Options,
    Message, MenuAgain, Quit
};

// What the next screen is to do.
struct ScreenCall {
    ScreenCall(Screen screen = Screen::Menu, int mode = 1) : screen(screen), mode(mode) {}
    Screen screen = Screen::Menu;
    int mode = 1;                     // LocalMatch
    NetworkStart network;             // Host, Join
    const Replay* replay = nullptr;   // WatchReplay
    bool browsing = false;            // WatchReplay: from the browser, Esc goes back to it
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

// The computer's strength as the menu and the options show it: "Easy",
// "Normal" (the computer as it always played), "Hard".
const char* computerLevelTitle(ComputerLevel level);

// The pause caption's keys while a replay is watched: P and where Esc goes.
std::vector<std::string> replayPauseKeys(bool browsing);
// Every IPv4 address this computer has on its networks, loopback last (the
// one address a computer without a network has).
std::vector<std::string> localNetworkAddresses();
// "192.168.1.20:7640" or "host.lan" as typed to join: the address, and the
// port after its last colon (the game's own without one). False for no
// address or a port that is no number from 1 to 65535.
bool parseJoinAddress(const std::string& text, std::string& address, int& port);
// A page of its own: the lines on a panel, the first one the heading; the
// line large (-1: none) as large as fits across the panel.
void buildPageLines(const std::vector<std::string>& lines, TextOverlay& overlay, int large = -1);

// A replay in the replays folder, as the browser lists it.
struct ReplayEntry {
    std::string path;
    std::string date;         // "2024-05-03 14:22:09", from the file's name
    bool readable = false;    // read as a replay (otherwise why not is in problem)
    std::string problem;
    Replay replay;
    int lengthMs = 0;         // of its frames
    bool scored = false;      // played through: the score below is known
    int scores[2] = {0, 0};   // left, right
};

// The dated replays of the folder (the game's own names), newest first, at
// most keptReplays; read, but not yet played through.
std::vector<ReplayEntry> listReplays(const std::string& folder = "replays");
// Plays the entry's replay through on a copy of game (its serve recordings
// and calibration) for its final score.
void scoreReplay(ReplayEntry& entry, const Game& game);
// "Against the computer  9 : 15  2:41" and the like: the row's words.
std::string replayRowText(const ReplayEntry& entry);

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

    // One pass of the menu: draws the menu picture with the menu's list and
    // the keys as they are bound, takes a key snapshot and says what the
    // player asked for. The arrows move through the list (Left and Right
    // change the computer's level), Return or a click takes an item. Beside
    // them, as always: F1 (mode 1) and then F2 (mode 2), F3 (host), F4
    // (search), Esc or the window's close (quit). The menu picture is built
    // at the first pass; failing to build it is reported with the caption
    // "ScreenPicture". With captions, the result of the last match played to
    // its end shows on a line under the menu's keys until the next match
    // starts.
    std::vector<ScreenCall> menuPass();
    // One local match of the mode (1: against the computer at the chosen
    // level, 2: two players) until it is over, left with Esc, or the window
    // is closed.
    MatchEnd playLocalMatch(int mode);
    // Plays a replay on the screen at the pace it was played, with its
    // sounds. The last frame stays up for a second at the end. "Replay" and
    // where it stands show over it (with captions); P pauses, Left and
    // Right go replaySeekMs back or on, Up and Down make it faster or slower.
    MatchEnd watchReplay(const Replay& replay, bool browsing = false);
    // Hosts or joins, waits for the other side, then plays the match.
    std::vector<ScreenCall> playNetworkMatch(const NetworkStart& start);
    // Looks for a match hosted on port and joins the first host that
    // answers; when none has answered in a few seconds, says so until the
    // player looks again (Return) or goes back (Esc).
    std::vector<ScreenCall> searchAndJoin(int port);
    // Shows the lines for networkMessageMs (a key press cuts it short).
    void showMessage(const std::vector<std::string>& lines);
    // The network menu: host, join by address, find on this network, host
    // by code and join by code.
    std::vector<ScreenCall> networkMenu();
    // The address to join, typed into a field that starts with the one
    // joined last (the settings' join); Return joins it and keeps it.
    std::vector<ScreenCall> joinAddress();
    // The match code to join through the settings' lobby, typed into a
    // field (typeCodeCharacter); Return joins, Esc goes back. With no lobby
    // set, noLobbyLines until Esc or Return.
    std::vector<ScreenCall> joinCode();
    // The lines as a page of their own until Esc or Return (or the window's
    // close).
    void showPage(const std::vector<std::string>& lines);
    // The newest replays with their date, mode, score and length; Return
    // watches one and comes back here.
    std::vector<ScreenCall> browseReplays();
    // The keys of both sides (Return, then the new key), the pads, the
    // screen and the window's size, the volume, the captions and the
    // computer's level; each change is written to the settings at once.
    std::vector<ScreenCall> showOptions();

    // The one runner: plays the match the feed steps, pass by pass, until it
    // is over, left or closed. P pauses and resumes (a pad pulled out pauses
    // too); while paused nothing is stepped and the frame stands, with
    // "Paused" over it when captions are on. Each frame is recorded (a local
    // match), paced (a replay) or waits for the other side (a network match).
    MatchEnd runMatch(MatchFeed& feed);

    // A screen of its own on the menu picture: the lines on a panel, the
    // first one the heading, the line large drawn large (and on standard
    // error, each new set of lines once).
    void drawNetworkScreen(const std::vector<std::string>& lines, int large = -1);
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
    // The player's settings as they stand; the options change them, and
    // the keeper (none in tests) writes each change to the file at once.
    Settings settings;
    SettingsKeeper* keeper = nullptr;
    Pointer pointer;
    // Where the lists stand (kept while the program runs).
    int menuChoice = 0;
    int networkChoice = 0;
    int optionsChoice = 0;
    int replayChoice = 0;

private:
    bool closeRequested() const;
    void drawMatch(const Game& match, const TextOverlay* overlay);
    void holdLastFrame();
    void afterStep(const Game& match);
    void reportLines(const std::vector<std::string>& lines);
    void reportFirstMenuFrame();
    void prepareCaptions();

    // ---- the menus (app/menu.cpp, options_screen.cpp, replay_browser.cpp) ----
    // One pass of a screen of its own: the picture with the words, the
    // window's events, a key snapshot and the mouse. False once the window
    // has been closed. The first pass of a screen holds over the keys down.
    bool screenPass(const TextOverlay& words, bool firstPass);
    // Which item the keys or the mouse moved to or took this pass.
    MenuAnswer answerList(int& choice, const std::vector<MenuItem>& items, const MenuLayout& layout);
    void buildMenu(TextOverlay& words);
    void buildKeyLegend(TextOverlay& words, float top);
    // The player's keys in a match, the plain keys in the menus.
    void bindMatchKeys(bool match);
    // Writes the settings changed since before (and keeps them).
    void settingsChanged(const Settings& before);
    bool rebindKey(int side, KeyAction action, std::string& said);
    void changeOption(int row, int step, std::string& said);
    void playVolumeSound();
    // Moves the replay watched by the keys of this pass: Left and Right
    // seek, Up and Down change the speed. True when the match stands
    // elsewhere now.
    bool answerReplayKeys(ReplayWatch& watch);
    void seekReplay(ReplayWatch& watch, int toMs);
    void buildReplayLabel(const ReplayWatch& watch, TextOverlay& overlay);

    std::unique_ptr<ScreenPicture> picture; // the menu's, built at its first pass
    TextOverlay menuOverlay;                // the last finished match's result
    TextOverlay menuWords;                  // the menu's list and keys
    TextOverlay screenOverlay;              // the network screens' words
    MenuKeys menuKeys;                      // the menus' presses, held-over keys let by
    bool menuShownLast = false;             // the last screen was the menu
    bool anyScreenShown = false;            // keys are held over only from a screen before
    std::vector<ReplayEntry> replayList;    // the browser's, read when it opens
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
