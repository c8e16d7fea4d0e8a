#pragma once
// The player's settings: window or full screen, the window's size, the size
// the scene is drawn at, the keys of each side, the gamepads, the sound
// volume, the captions and the computer's level. Kept in "settings.ini" under
// $XDG_CONFIG_HOME/kalvoro (~/.config/kalvoro when that is not set), one
// "name = value" a line:
//
//   screen = fullscreen     (or window)
//   window = 1024x768       (the window's size when not full screen)
//   drawing = auto          (or WxH at 4:3, like 1440x1080)
//   left.left = A           (the left side's keys ...)
//   left.right = D
//   left.jump = W
//   right.left = Left       (... and the right side's)
//   right.right = Right
//   right.jump = Up
//   pads = auto             (or swapped, or off)
//   volume = 100            (0 .. 100)
//   captions = on           (or off)
//   computer = normal       (or easy, or hard: the computer's level)
//   lobby = lobby.example.org:7641  (where games meet to play by code; none unless given)
//   join = 192.168.1.20:7640 (the address last joined from the menu; empty: none)
//
// Lines starting with # or ; are comments; blank lines are let by, and so is
// a UTF-8 byte-order mark at the start. Keys are named as input/side_keys.h
// says.
//
// A missing file means the defaults, which are the game as it always was. A
// broken file never stops the game: each bad line is one warning on standard
// error with its line number, what is wrong and the value used instead,
// which is the one the lines before it gave (or the default): a bad line
// never undoes a good one. After 20 warnings the rest are only counted.
// Two actions on one key: the later binding is dropped with a warning.
//
// The file is the player's. The game writes only the settings that changed
// (Alt+Enter's choice, the window's size), each on the line that sets it or
// on a new line at the end, and leaves comments, unknown and bad lines where
// they stand. A file that is there but can't be read (a folder, a pipe, no
// permission, longer than 64 KB) is never written over. A symlinked file has
// its target rewritten, the link kept; the file keeps its permissions (0644
// for a new one).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/game.h"       // ComputerLevel: how well the computer plays
#include "input/gamepad.h"   // PadOrder: which pad plays which side
#include "input/side_keys.h" // SideKeys: the keys of each side

// The smallest window the game opens, and so the smallest size it keeps.
constexpr int smallestWindowWidth = 320;
constexpr int smallestWindowHeight = 240;

struct Settings {
    bool fullScreen = true;   // screen = fullscreen | window
    int windowWidth = 800;    // window = WxH: the size of the window when not full screen
    int windowHeight = 600;
    int drawingWidth = 0;     // drawing = WxH; 0 x 0 is auto
    int drawingHeight = 0;
    SideKeys keys[2] = {defaultSideKeys(0), defaultSideKeys(1)}; // [0] left side, [1] right
    PadOrder pads = PadOrder::Auto; // pads = auto | swapped | off
    int volume = 100;         // 0 silent .. 100 full (the sound as it always was)
    bool captions = true;     // captions = on | off
    ComputerLevel computer = ComputerLevel::Normal; // computer = easy | normal | hard
    std::string lobby;        // lobby = HOST[:PORT]; "" for none
    std::string joinAddress;  // join = ADDRESS[:PORT]: what the menu's Join offers first
};

// "$XDG_CONFIG_HOME/kalvoro/settings.ini", or "$HOME/.config/kalvoro/settings.ini";
// empty when neither variable is set.
std::string settingsFilePath();

// Reads settings from text: a bad line leaves what was there before it, and
// gets one line in warnings ("settings.ini line 3: ..."), the first 20 of
// them, then "settings.ini: and N more". source names the file in them.
Settings parseSettings(const std::string& text, const std::string& source,
                       std::vector<std::string>* warnings);

// Reads the file at path; a missing file gives the defaults and no warning,
// one that can't be read the defaults and a warning. Each warning also goes
// to standard error.
Settings readSettings(const std::string& path);

// Why the key (an SDL key-place name) can't be the side's action's key
// beside the other keys the settings bind, by the rules the file is read
// with: one SDL doesn't know, one of the game's own keys, another action's
// key. Empty when it can.
std::string keyRefusal(const Settings& settings, int side, KeyAction action, const std::string& name);

// The whole file for the settings, every setting on its line: a new file.
std::string settingsText(const Settings& settings);

// Writes the settings that differ from what the file at path holds now, as
// the header says (a missing file is made, with every setting). The file is
// replaced whole (platform/files.h replaceFileWhole): a crash or full disk
// leaves the old settings or the new ones, never half a file. The window's
// size is written no smaller than the game opens. Returns false with a
// warning on standard error when it cannot, or will not, write.
bool writeSettings(const std::string& path, const Settings& settings);
// The same for the settings that differ between before and after only: a
// line the player changed meanwhile in another setting stays as it is.
bool writeSettingChanges(const std::string& path, const Settings& before, const Settings& after);
// The text of a file with the settings that differ between before and after
// written in: each on the last line that sets it, or on a new line at the end.
std::string settingsTextWithChanges(const std::string& fileText, const Settings& before, const Settings& after);

// The settings file kept up to date while the game runs, each setting the
// game changes written whatever the command line chose for this run:
// Alt+Enter's choice is written at once, a resized window's size once the resize has ended (no
// new size for settleMs) and, at the latest, when the keeper goes. The sizes
// come from the SDL window's own events while it is a window (not full
// screen), on the thread that pumps them; the waiting is done on a thread of
// the keeper's own, started at the first resize.
class SettingsKeeper {
public:
    // settings: what the file was read as at the start.
    SettingsKeeper(const std::string& path, const Settings& settings, int settleMs = 500);
    ~SettingsKeeper();
    SettingsKeeper(const SettingsKeeper&) = delete;
    SettingsKeeper& operator=(const SettingsKeeper&) = delete;

    // Follows the size changes of the window (an SDL_Window*) until the
    // keeper goes.
    void watchWindow(void* sdlWindow);
    uint32_t watchedWindow() const { return windowId; } // its SDL window ID, 0 for none
    // screen = fullscreen or window, written now.
    void screenChanged(bool fullScreen);
    // The window's size, no smaller than the game opens, written once it
    // has stood for settleMs.
    void windowResized(int width, int height);
    // Settings the player changed in the game (after: as they are now,
    // before: as they were), the lines that differ written now.
    void changed(const Settings& before, const Settings& after);

private:
    using Clock = std::chrono::steady_clock;
    void writeSettledSizes();
    // The setting's line as now has it, unless the file holds it already.
    void write(const char* setting, const Settings& now);

    const std::string path;
    const std::chrono::milliseconds settle;
    std::mutex mutex;            // guards what follows, to writing
    std::condition_variable wake;
    Settings saved;              // as read at the start, with the changes since
    int newWidth = 0;            // the size waiting to be written, when sizePending
    int newHeight = 0;
    bool sizePending = false;
    Clock::time_point lastResize;
    bool stopping = false;
    std::thread writer;          // writes the settled sizes; started at the first resize
    std::mutex writing;          // one write of the file at a time
    void* window = nullptr;      // SDL_Window* watched, not owned
    uint32_t windowId = 0;
};
