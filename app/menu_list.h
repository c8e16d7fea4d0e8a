#pragma once
// The menus' lists on the menu picture: rows of words, one of them chosen,
// moved through with the arrows (a pad's stick and D-pad press them) or by
// pointing with the mouse, taken with Return (a pad's south button) or a
// click; and the key caps the menu's legend shows its keys in.
#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"

class Keyboard;
struct PointerState;

struct MenuItem {
    std::string label;
    std::string value;              // at the right end of the row ("< Normal >"); may be empty
    std::string key;                // the item's own key, in a cap before it ("F1"); may be empty
    std::vector<std::string> cells; // further columns, at the layout's columns
};

// Where a list stands on the 800 x 600 picture.
struct MenuLayout {
    float top = 190;        // the first row's top
    float rowHeight = 38;
    float textHeight = 26;
    float left = 76;        // the rows' left end (a key cap's) and right end
    float right = 724;
    float labelX = 148;     // where the labels begin
    std::vector<float> columns; // where the cells begin
    int firstRow = 0;       // the item shown in the top row (a list longer than it shows)
    int rowsShown = 100;
};

// What a pass did to a list.
struct MenuAnswer {
    enum Kind { None, Moved, Taken, Changed, Back };
    Kind kind = None;
    int step = 0; // Changed: -1 (Left) or +1 (Right, or a click on the row's value)
};

// The menus' keys: a press, as for every key of the game, when the key is
// let go; a key already down when a screen came counts there only once
// pressed anew (an arrow or a stick held as a match ends moves nothing),
// and a key pressed with Alt held is none (Alt+Enter is the window's).
class MenuKeys {
public:
    // At a screen's first pass, after its snapshot: the keys down now are
    // held over.
    void holdOver(const Keyboard& keyboard);
    bool pressed(Keyboard& keyboard, int key);

private:
    bool heldOver[256] = {};
    bool withAlt[256] = {}; // down with Alt: Alt+Enter and the like are no press here
};

// What the keys and the mouse of this pass do to the list: Up and Down move
// the choice (around the ends), Left and Right change the chosen row's
// value, Return takes it, Esc goes back (when escGoesBack; otherwise Esc is
// not asked, for its screen to ask); the mouse moved over a row chooses it,
// a click on it takes it (on its value: changes it onward).
MenuAnswer answerMenu(MenuKeys& keys, Keyboard& keyboard, const PointerState& pointer,
                      const std::vector<MenuItem>& items, const MenuLayout& layout, int& chosen,
                      bool escGoesBack = true);

// Adds the list's rows to the words: the chosen one gold on a light bar,
// the rest white. Only the rows the layout shows.
void buildMenuList(const std::vector<MenuItem>& items, int chosen, const MenuLayout& layout,
                   TextOverlay& words);
// The item under a point of the picture, -1 for none.
int menuRowAt(const std::vector<MenuItem>& items, const MenuLayout& layout, float x, float y);
// The first row to show so that the chosen item is in view.
int menuScroll(int chosen, int firstRow, int rowsShown, int count);

// A key's name in a light cap with dark letters, its left end at x: gives
// its right end.
float addKeyCap(TextOverlay& words, const std::string& name, float x, float y, float height);
// A bar of colour from left to right (the box of a line of spaces).
void addBar(TextOverlay& words, float left, float right, float y, float height, uint32_t color);

// The menus' colours.
constexpr uint32_t menuGold = 0xFFFFD24Au;
constexpr uint32_t menuWhite = 0xFFFFFFFFu;
constexpr uint32_t menuPale = 0xFFCCDDFFu;
constexpr uint32_t menuWarning = 0xFFFF9C7Au;
