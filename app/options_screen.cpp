// The options: each side's keys (Return, then the new key), the pads, the
// screen and the window's size, the volume, the captions and the computer's
// level. Every change is written to the settings file at once.
#include <algorithm>

#include "app/app.h"
#include "input/gamepad.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "scene/scene.h"
#include "view/view.h"

namespace {

// The rows: six keys (the right side's first), then the rest.
enum OptionRow {
    firstKeyRow = 0,
    // Two sides times three actions. rowSide, rowAction and rebindKey count on the key rows being
    // 0 to 5, and showOptions treats every row below this one as a key.
    PadsRow = 6,
    ScreenRow,
    SizeRow,
    VolumeRow,
    CaptionsRow,
    ComputerRow,
    BackRow,
    // Must stay last: optionItems sizes the list with it.
    optionRowCount
};

// The window sizes offered, smallest first.
constexpr int windowSizes[][2] = {{800, 600}, {1024, 768}, {1280, 960}, {1600, 1200}};
// Must equal the number of pairs in windowSizes, as it bounds the search and wraps the choice.
constexpr int windowSizeCount = 4;
constexpr int volumeStep = 10;

// Indexed by side as settings.keys is: 0 left, 1 right.
const char* const sideTitles[2] = {"Left side", "Right side"};
const char* const actionTitles[keyActionCount] = {"move left", "move right", "jump"};

// Row r's side and action: the right side's three first.
int rowSide(int row) { return row < 3 ? 1 : 0; }
// Row 4, for example, is side 0 and action 1: "Left side: move right".
KeyAction rowAction(int row) { return static_cast<KeyAction>(row % 3); }

// Eleven rows of 24 from 222 end at 486, which leaves room for the title at 186 and the message
// line at 540.
MenuLayout optionsLayout()
{
    MenuLayout layout;
    layout.top = 222;
    layout.rowHeight = 24;
    layout.textHeight = 20;
    layout.left = 120;
    layout.right = 680;
    layout.labelX = 130;
    return layout;
}

const char* padsTitle(PadOrder pads)
{
    return pads == PadOrder::Swapped ? "swapped" : pads == PadOrder::Off ? "off" : "auto";
}

// Gives -1 when the window has a size that is not offered, as after dragging its edges;
// changeOption handles that case apart.
int sizeIndex(const Settings& settings)
{
    for (int i = 0; i < windowSizeCount; i++) {
        if (windowSizes[i][0] == settings.windowWidth && windowSizes[i][1] == settings.windowHeight) {
            return i;
        }
    }
    return -1;
}

// The level comes in apart from the settings, so the row shows the one in use even where
// s.computer differs. waitingRow is the key row that asks for a press; -1 matches none.
std::vector<MenuItem> optionItems(const Settings& s, ComputerLevel level, int waitingRow)
{
    std::vector<MenuItem> items(optionRowCount);
    for (int row = firstKeyRow; row < PadsRow; row++) {
        const int side = rowSide(row);
        const KeyAction action = rowAction(row);
        items[row].label = std::string(sideTitles[side]) + ": " + actionTitles[action];
        items[row].value = row == waitingRow ? "press a key" : s.keys[side].names[action];
    }
    items[PadsRow] = {"Pads", std::string("< ") + padsTitle(s.pads) + " >", "", {}};
    items[ScreenRow] = {"Screen", s.fullScreen ? "< full screen >" : "< window >", "", {}};
    items[SizeRow] = {"Window size",
                      "< " + std::to_string(s.windowWidth) + " x " + std::to_string(s.windowHeight) + " >", "", {}};
    items[VolumeRow] = {"Volume", "< " + std::to_string(s.volume) + " >", "", {}};
    items[CaptionsRow] = {"Captions", s.captions ? "< on >" : "< off >", "", {}};
    items[ComputerRow] = {"Computer", std::string("< ") + computerLevelTitle(level) + " >", "", {}};
    items[BackRow] = {"Back", "", "", {}};
    return items;
}

// The key let go this pass, by its place name; empty for none (or Esc).
std::string keyLetGo(MenuKeys& keys, Keyboard& keyboard, bool& escape)
{
    std::string name;
    // Goes through all the keys even after a name is found. The lowest numbered key with a name
    // wins, and Esc is reported through escape without touching the name, so both can come back
    // from one pass.
    for (int key = 1; key < 256; key++) {
        if (keys.pressed(keyboard, key)) {
            if (key == DIK_ESCAPE) {
                escape = true;
            } else if (name.empty()) {
                name = keyPlaceName(key);
            }
        }
    }
    return name;
}

} // namespace

// Runs its own loop of passes until a key is taken, refused or given up with Esc. Returns true
// only when a new key was stored; said then names it, holds the reason after a refusal, and is
// empty after Esc.
bool App::rebindKey(int side, KeyAction action, std::string& said)
{
    TextOverlay words;
    // The reverse of rowSide and rowAction: the left side's jump is 3 + 2 = row 5.
    const int row = (side == 1 ? 0 : 3) + action;
    for (long pass = 0; pass < 1000000000L; pass++) {
        words.clear();
        words.add("Options", 400, 186, 28, menuGold, TextAlign::Centre);
        buildMenuList(optionItems(settings, computerLevel, row), row, optionsLayout(), words);
        words.add(std::string("Press the new key for the ") + sideTitles[side] + " to " + actionTitles[action] +
                      "      Esc: keep it",
                  400, 540, 20, menuWhite, TextAlign::Centre);
        if (!screenPass(words, pass == 0)) {
            return false;
        }
        bool escape = false;
        const std::string name = keyLetGo(menuKeys, keyboard, escape);
        // Asked before the name, so Esc wins when another key is let go in the same pass.
        if (escape) {
            said.clear();
            return false;
        }
        if (name.empty()) {
            continue;
        }
        const std::string refusal = keyRefusal(settings, side, action, name);
        if (!refusal.empty()) {
            // showOptions looks for the words "not taken" to draw the message in the warning
            // colour; change both together.
            said = refusal + ": not taken";
            return false;
        }
        // Copied before the change, because settingsChanged is given the old settings while the
        // member already holds the new ones.
        const Settings before = settings;
        settings.keys[side].names[action] = name;
        settingsChanged(before);
        said = std::string(sideTitles[side]) + " " + actionTitles[action] + ": " + name;
        return true;
    }
    return false;
}

void App::playVolumeSound()
{
    // Set first, so that the sample is heard at the new volume. A sample that is absent or zero is
    // skipped.
    soundSetMasterVolume(settings.volume);
    if (view.samples.size() > SampleHead04 && view.samples[SampleHead04] != 0) {
        soundPlay(SOUND_FREE_CHANNEL, view.samples[SampleHead04]);
    }
}

// Applies the change to the running game as well as to the settings, then reports it once at the
// end. step is -1 or +1; the two-way rows just flip and ignore it.
void App::changeOption(int row, int step, std::string& said)
{
    const Settings before = settings;
    said.clear();
    switch (row) {
    case PadsRow: {
        // The added 3 keeps the sum from going negative, since % keeps the sign in C++: from 0
        // with step -1 it gives 2.
        const int pads = (static_cast<int>(settings.pads) + step + 3) % 3;
        settings.pads = static_cast<PadOrder>(pads);
        setPadAssignment(PadAssignment{settings.pads});
        break;
    }
    case ScreenRow:
        settings.fullScreen = !settings.fullScreen;
        if (scene.window != nullptr) {
            scene.window->setFullScreen(settings.fullScreen);
        }
        break;
    case SizeRow: {
        const int at = sizeIndex(settings);
        // From a size not in the table, Right starts at the smallest and Left at the largest.
        // Otherwise the choice wraps: index 3 with step +1 gives (3 + 1 + 4) % 4 = 0.
        const int next = at < 0 ? (step > 0 ? 0 : windowSizeCount - 1)
                                : (at + step + windowSizeCount) % windowSizeCount;
        settings.windowWidth = windowSizes[next][0];
        settings.windowHeight = windowSizes[next][1];
        if (scene.window != nullptr) {
            scene.window->setWindowSize(settings.windowWidth, settings.windowHeight);
            // Reads back the size the window really has, so the settings and the row show that and
            // not merely the request.
            settings.windowWidth = scene.window->windowWidth;
            settings.windowHeight = scene.window->windowHeight;
        }
        if (settings.fullScreen) {
            said = "The window takes this size when it is not full screen";
        }
        break;
    }
    case VolumeRow:
        // Stops at the ends instead of wrapping: 95 and a step up gives 100.
        settings.volume = std::clamp(settings.volume + step * volumeStep, 0, 100);
        playVolumeSound();
        break;
    case CaptionsRow:
        settings.captions = !settings.captions;
        captions = settings.captions;
        if (!captions) {
            menuOverlay.clear();
        }
        break;
    case ComputerRow:
        // Sets both the level in use and the stored one, so a choice made here also replaces a
        // level that was in use for this run only.
        computerLevel = static_cast<ComputerLevel>(
            (static_cast<int>(computerLevel) + step + computerLevelCount) % computerLevelCount);
        settings.computer = computerLevel;
        break;
    default:
        // Back and the key rows have no value to step, so Left and Right there leave without
        // calling settingsChanged.
        return;
    }
    settingsChanged(before);
}

// Each pass builds the rows afresh, draws them and then acts on the answer, so a change shows on
// the next pass. optionsChoice is not reset here, so the list opens on the row it was left at.
std::vector<ScreenCall> App::showOptions()
{
    const MenuLayout layout = optionsLayout();
    TextOverlay words;
    std::string said;
    bool first = true;
    if (scene.window != nullptr) {
        // Alt+Enter and the window's edges change these outside the options.
        settings.fullScreen = scene.window->fullScreen;
        settings.windowWidth = scene.window->windowWidth;
        settings.windowHeight = scene.window->windowHeight;
    }
    for (long pass = 0; pass < 1000000000L; pass++) {
        const std::vector<MenuItem> items = optionItems(settings, computerLevel, -1);
        words.clear();
        words.add("Options", 400, 186, 28, menuGold, TextAlign::Centre);
        buildMenuList(items, optionsChoice, layout, words);
        // An empty message leaves this place to the line of key hints below.
        words.add(said, 400, 540, 20, said.find("not taken") != std::string::npos ? menuWarning : menuWhite,
                  TextAlign::Centre);
        if (said.empty()) {
            words.add("Return: change a key      Left, Right: change      Esc: back", 400, 540, 20, menuPale,
                      TextAlign::Centre);
        }
        if (!screenPass(words, first)) {
            return {};
        }
        first = false;
        const MenuAnswer answer = answerList(optionsChoice, items, layout);
        // Return on Back has to be caught here, before the general Taken branch would pass it to
        // changeOption.
        if (answer.kind == MenuAnswer::Back || (answer.kind == MenuAnswer::Taken && optionsChoice == BackRow)) {
            return {};
        }
        if (answer.kind == MenuAnswer::Moved) {
            said.clear();
        } else if (answer.kind == MenuAnswer::Taken && optionsChoice < PadsRow) {
            // The result is not needed: said already carries the outcome for the next pass to
            // show.
            rebindKey(rowSide(optionsChoice), rowAction(optionsChoice), said);
            first = true; // the key just taken is let go of before it counts here
            // rebindKey returns false for a closing window as well as for Esc or a refusal, so the
            // close is asked for separately.
            if (closeRequested()) {
                return {};
            }
        } else if (answer.kind == MenuAnswer::Taken) {
            // Return steps a value onward just as Right does.
            changeOption(optionsChoice, 1, said);
        } else if (answer.kind == MenuAnswer::Changed) {
            changeOption(optionsChoice, answer.step, said);
        }
    }
    return {};
}
