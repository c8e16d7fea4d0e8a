/*
 * Turns one pass of keys and mouse into a single menu answer and draws the list that the answer is
 * about. Drawing and hit testing work out rows from a MenuLayout, so both must be given the same
 * one or clicks miss the rows seen. MenuKeys stands between the raw keyboard and the menu: it
 * swallows keys held over from the screen before and keys pressed with Alt. No state is kept here;
 * the chosen row and the held keys belong to the caller and are updated in place.
 */
#include "app/menu_list.h"

#include <algorithm>
#include <cmath>

#include "input/keyboard.h"
#include "input/pointer.h"
#include "input/scancodes.h"

namespace {

constexpr uint32_t chosenBar = 0x38FFFFFFu;
constexpr uint32_t capColor = 0xFFE0E6F2u;
constexpr uint32_t capLetters = 0xFF141A33u;

// The row of the item on the screen, -1 when it is scrolled away.
int shownRow(const MenuLayout& layout, int item)
{
    const int row = item - layout.firstRow;
    return row >= 0 && row < layout.rowsShown ? row : -1;
}

// The value's part of a row: its right third.
bool onValue(const MenuLayout& layout, float x) { return x >= layout.right - (layout.right - layout.left) / 3; }

} // namespace

void MenuKeys::holdOver(const Keyboard& keyboard)
{
    for (int key = 0; key < 256; key++) {
        heldOver[key] = keyboard.isDown(key);
        withAlt[key] = false;
    }
}

// Has to be asked in every pass, since a held-over key is freed only by a call that finds it up.
// That call answers false even if a press comes with it. The Alt mark outlives Alt itself: with
// Alt let go before Enter, the press is still swallowed.
bool MenuKeys::pressed(Keyboard& keyboard, int key)
{
    key &= 0xFF;
    const bool press = keyboard.wasPressed(key);
    // Alt+Enter is the window's (full screen and back), not the menu's.
    if (keyboard.isDown(key) && (keyboard.isDown(DIK_LMENU) || keyboard.isDown(DIK_RMENU))) {
        withAlt[key] = true;
    }
    if (heldOver[key] && !keyboard.isDown(key)) {
        heldOver[key] = false; // let go: the next press counts
        withAlt[key] = false;
        return false;
    }
    if (press && withAlt[key]) {
        withAlt[key] = false;
        return false;
    }
    return press && !heldOver[key];
}

// The first match wins: Esc, click, Return, Left or Right, Up or Down, then mouse movement. It
// changes chosen but leaves applying step to the caller.
MenuAnswer answerMenu(MenuKeys& keys, Keyboard& keyboard, const PointerState& pointer,
                      const std::vector<MenuItem>& items, const MenuLayout& layout, int& chosen, bool escGoesBack)
{
    const int count = static_cast<int>(items.size());
    MenuAnswer answer;
    if (count == 0) {
        if (escGoesBack && keyboard.wasPressed(DIK_ESCAPE)) {
            answer.kind = MenuAnswer::Back;
        }
        return answer;
    }
    chosen = std::clamp(chosen, 0, count - 1);
    // Every key is asked every pass, so that none keeps a press for later.
    const bool up = keys.pressed(keyboard, DIK_UP);
    const bool down = keys.pressed(keyboard, DIK_DOWN);
    const bool left = keys.pressed(keyboard, DIK_LEFT);
    const bool right = keys.pressed(keyboard, DIK_RIGHT);
    const bool returnKey = keys.pressed(keyboard, DIK_RETURN);
    const bool enterKey = keys.pressed(keyboard, DIK_NUMPADENTER);
    const bool take = returnKey || enterKey;
    const bool back = escGoesBack && keyboard.wasPressed(DIK_ESCAPE);
    if (back) {
        answer.kind = MenuAnswer::Back;
        return answer;
    }
    const int under = pointer.inside ? menuRowAt(items, layout, pointer.x, pointer.y) : -1;
    if (pointer.clicked && under >= 0) {
        chosen = under;
        answer.kind = !items[under].value.empty() && onValue(layout, pointer.x) ? MenuAnswer::Changed
                                                                                : MenuAnswer::Taken;
        answer.step = 1;
        return answer;
    }
    if (take) {
        answer.kind = MenuAnswer::Taken;
        return answer;
    }
    if (left != right) {
        answer.kind = MenuAnswer::Changed;
        answer.step = right ? 1 : -1;
        return answer;
    }
    if (up != down) {
        // Adding count - 1 is a step back without going negative: with six rows, Up from row 0
        // gives 5 and Down from 5 gives 0.
        chosen = (chosen + (down ? 1 : count - 1)) % count;
        answer.kind = MenuAnswer::Moved;
        return answer;
    }
    // Asks for movement, or a mouse at rest over the list would undo the arrow keys in the next
    // pass.
    if (pointer.moved && under >= 0 && under != chosen) {
        chosen = under;
        answer.kind = MenuAnswer::Moved;
    }
    return answer;
}

void buildMenuList(const std::vector<MenuItem>& items, int chosen, const MenuLayout& layout, TextOverlay& words)
{
    const float textTop = (layout.rowHeight - layout.textHeight) / 2;
    for (int i = 0; i < static_cast<int>(items.size()); i++) {
        const int row = shownRow(layout, i);
        if (row < 0) {
            continue;
        }
        const MenuItem& item = items[i];
        const float top = layout.top + row * layout.rowHeight;
        const bool isChosen = i == chosen;
        if (isChosen) {
            addBar(words, layout.left - 8, layout.right + 8, top, layout.rowHeight, chosenBar);
        }
        const float y = top + textTop;
        if (!item.key.empty()) {
            addKeyCap(words, item.key, layout.left, y + layout.textHeight * 0.1f, layout.textHeight * 0.8f);
        }
        const uint32_t color = isChosen ? menuGold : menuWhite;
        words.add(item.label, layout.labelX, y, layout.textHeight, color);
        for (size_t c = 0; c < item.cells.size() && c < layout.columns.size(); c++) {
            words.add(item.cells[c], layout.columns[c], y, layout.textHeight, isChosen ? menuGold : menuPale);
        }
        if (!item.value.empty()) {
            words.add(item.value, layout.right, y, layout.textHeight, isChosen ? menuGold : menuPale,
                      TextAlign::Right);
        }
    }
}

int menuRowAt(const std::vector<MenuItem>& items, const MenuLayout& layout, float x, float y)
{
    if (x < layout.left - 8 || x > layout.right + 8 || y < layout.top || layout.rowHeight <= 0) {
        return -1;
    }
    // The cast cuts towards zero, so a y above the top had to be turned away first or it could
    // count as row 0. With top 176 and height 40, y 255 gives 1.97 and so row 1.
    const int row = static_cast<int>((y - layout.top) / layout.rowHeight);
    const int item = layout.firstRow + row;
    return row < layout.rowsShown && item < static_cast<int>(items.size()) ? item : -1;
}

int menuScroll(int chosen, int firstRow, int rowsShown, int count)
{
    if (count <= rowsShown) {
        return 0;
    }
    if (chosen < firstRow) {
        return chosen;
    }
    if (chosen >= firstRow + rowsShown) {
        // Puts the chosen row last: with 8 rows shown and 10 chosen, the list starts at 3 and
        // shows 3 to 10.
        return chosen - rowsShown + 1;
    }
    return std::clamp(firstRow, 0, count - rowsShown);
}

float addKeyCap(TextOverlay& words, const std::string& name, float x, float y, float height)
{
    const float pad = height * 0.3f; // the box's margin either side (text/text.h)
    words.add(name, x + pad, y, height, capLetters, TextAlign::Left, capColor);
    return x + pad + textWidth(name, height) + pad;
}

// The bar is the box behind a run of spaces, as many as cover the width. The count is rounded up,
// so the bar may run a little past right: from 142 to 658 at height 40 the spaces have 492 to
// fill, and a space 10 wide takes 50 of them.
void addBar(TextOverlay& words, float left, float right, float y, float height, uint32_t color)
{
    const float pad = height * 0.3f;
    const float space = textWidth(" ", height);
    const int spaces = space > 0 ? std::max(1, static_cast<int>(std::ceil((right - left - 2 * pad) / space))) : 1;
    words.add(std::string(static_cast<size_t>(spaces), ' '), left + pad, y, height, 0, TextAlign::Left, color);
}
