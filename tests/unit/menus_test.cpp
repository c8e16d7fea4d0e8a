// The menus' parts below the screens: a list answering the keys (each press
// once, on release; a key held over from the screen before counts only once
// pressed anew) and the mouse; where a point of the window lands on the
// picture; why a key can't be bound; the address to join kept in the
// settings; the field a match code is typed into and the code's page; the
// replays folder as the browser lists it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/menu_list.h"
#include "app/options.h"
#include "input/keyboard.h"
#include "input/pointer.h"
#include "input/scancodes.h"
#include "net/rendezvous.h"
#include "settings/settings.h"

namespace {

// The list that the menu tests answer on, read by row number. Row 0, Play, carries a value that
// can be changed and row 3 is the last. Adding, removing or reordering rows changes the rows
// expected below, such as the wrap from 0 to 3 and the point just under the fourth row.
const std::vector<MenuItem> items = {
    {"Play", "< Normal >", "F1", {}}, {"Two players", "", "F2", {}}, {"Options", "", "", {}}, {"Quit", "", "", {}}};

// One press of the key: down in one pass's snapshot (which the list asks
// about, and answers nothing to), up in the next; gives the list's answer
// then.
MenuAnswer press(Keyboard& keyboard, MenuKeys& keys, int key, int& chosen)
{
    PointerState pointer;
    // Each injected change needs its own update before the list is asked. Down and up injected
    // before a single update would leave no pass in which the key was seen down.
    keyboard.injectKey(key, true);
    keyboard.update();
    EXPECT_EQ(answerMenu(keys, keyboard, pointer, items, MenuLayout{}, chosen).kind, MenuAnswer::None)
        << "a key acted while down";
    keyboard.injectKey(key, false);
    keyboard.update();
    return answerMenu(keys, keyboard, pointer, items, MenuLayout{}, chosen);
}

// One key pressed on the list: from is the row chosen before the press, chosen the row expected
// after it. step is the direction a value changes, 1 or -1, and 0 for an answer that changes no
// value.
struct ListCase {
    const char* name;
    int key;
    int from;
    int chosen;
    MenuAnswer::Kind kind;
    int step;
};

class ListKeys : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListKeys, MoveChangeTakeAndGoBack)
{
    const ListCase& c = GetParam();
    Keyboard keyboard(nullptr);
    MenuKeys keys;
    PointerState pointer;
    int chosen = c.from;
    // The press moves chosen in place. With four rows, Up from row 0 must give 3 and Down from row
    // 3 must give 0, while the keys that change, take or go back leave the row alone.
    const MenuAnswer answer = press(keyboard, keys, c.key, chosen);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.step, c.step);
    // Reported once: the next pass without a press does nothing.
    EXPECT_EQ(answerMenu(keys, keyboard, pointer, items, MenuLayout{}, chosen).kind, MenuAnswer::None);
}

// The name of each case becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores only, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Menus, ListKeys,
    ::testing::Values(ListCase{"DownMovesOn", DIK_DOWN, 0, 1, MenuAnswer::Moved, 0},
                      ListCase{"UpFromTheTopGoesToTheEnd", DIK_UP, 0, 3, MenuAnswer::Moved, 0},
                      ListCase{"DownFromTheEndGoesToTheTop", DIK_DOWN, 3, 0, MenuAnswer::Moved, 0},
                      ListCase{"RightChangesTheValueOn", DIK_RIGHT, 0, 0, MenuAnswer::Changed, 1},
                      ListCase{"LeftChangesItBack", DIK_LEFT, 0, 0, MenuAnswer::Changed, -1},
                      ListCase{"ReturnTakesIt", DIK_RETURN, 2, 2, MenuAnswer::Taken, 0},
                      ListCase{"KeypadEnterTakesItToo", DIK_NUMPADENTER, 1, 1, MenuAnswer::Taken, 0},
                      ListCase{"EscGoesBack", DIK_ESCAPE, 2, 2, MenuAnswer::Back, 0}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(Menus, AKeyHeldOverFromTheScreenBeforeCountsOnlyOncePressedAnew)
{
    Keyboard keyboard(nullptr);
    MenuKeys keys;
    PointerState pointer;
    int chosen = 0;
    // Return held as the screen comes (the press that took the item before).
    keyboard.injectKey(DIK_RETURN, true);
    keyboard.update();
    // This comes after the update, so Return is already down in the snapshot when the held keys
    // are noted. The release that follows would otherwise look like the end of a press made on
    // this screen.
    keys.holdOver(keyboard);
    EXPECT_EQ(answerMenu(keys, keyboard, pointer, items, MenuLayout{}, chosen).kind, MenuAnswer::None);
    keyboard.injectKey(DIK_RETURN, false);
    keyboard.update();
    EXPECT_EQ(answerMenu(keys, keyboard, pointer, items, MenuLayout{}, chosen).kind, MenuAnswer::None)
        << "the release of a held-over key took the item";
    // The release above ended the hold, so a full press of the same key now counts. The hold
    // covers one release, not the key for as long as the screen is up.
    EXPECT_EQ(press(keyboard, keys, DIK_RETURN, chosen).kind, MenuAnswer::Taken);
}

TEST(Menus, AltEnterIsTheWindowsAndTakesNoItem)
{
    Keyboard keyboard(nullptr);
    MenuKeys keys;
    int chosen = 0;
    // No update is needed here: the first one inside press takes in Alt and Return together, and
    // Alt stays down through the second, when Return is let go and would otherwise take the item.
    keyboard.injectKey(DIK_LMENU, true);
    EXPECT_EQ(press(keyboard, keys, DIK_RETURN, chosen).kind, MenuAnswer::None);
    // Alt goes up in a pass of its own, so the next press of Return has no Alt in either of its
    // two snapshots.
    keyboard.injectKey(DIK_LMENU, false);
    keyboard.update();
    EXPECT_EQ(press(keyboard, keys, DIK_RETURN, chosen).kind, MenuAnswer::Taken) << "Return alone";
}

// The keyboard is never given a key here, so each answer comes from the pointer alone. The
// pointer's state is filled in by hand, and its flags stay set from one call to the next until a
// line changes them.
TEST(Menus, TheMouseChoosesARowAndAClickTakesItOrChangesItsValue)
{
    Keyboard keyboard(nullptr);
    MenuKeys keys;
    const MenuLayout layout; // rows of 38 from 190, 76 .. 724 wide
    int chosen = 0;
    PointerState pointer;
    pointer.inside = true;
    pointer.moved = true;
    pointer.x = 300;
    // This gives y = 276. Less the top at 190 that is 86, and 86 / 38 is 2 with a rest of 10, so
    // the point lies in row 2, which runs from 266 to 304.
    pointer.y = 190 + 2 * 38 + 10; // the third row
    EXPECT_EQ(answerMenu(keys, keyboard, pointer, items, layout, chosen).kind, MenuAnswer::Moved);
    EXPECT_EQ(chosen, 2);

    pointer.moved = false;
    pointer.clicked = true;
    // Row 2, Options, has no value to change, so a click on it takes the item. The same click on a
    // row's value is answered with a change instead, as the next step shows.
    EXPECT_EQ(answerMenu(keys, keyboard, pointer, items, layout, chosen).kind, MenuAnswer::Taken);

    pointer.x = 700; // the first row's value
    pointer.y = 200;
    const MenuAnswer answer = answerMenu(keys, keyboard, pointer, items, layout, chosen);
    EXPECT_EQ(answer.kind, MenuAnswer::Changed);
    EXPECT_EQ(answer.step, 1);
    // The mouse hasn't been marked as moved since row 2 was chosen, so the click itself must bring
    // the choice to the row it lands on.
    EXPECT_EQ(chosen, 0);

    // y = 347 would be row 4 of a list that ends at row 3. clicked is still set, so None here
    // means that a click below the rows is ignored.
    pointer.y = 190 + 4 * 38 + 5; // under the last row
    EXPECT_EQ(answerMenu(keys, keyboard, pointer, items, layout, chosen).kind, MenuAnswer::None);
    pointer.inside = false; // over the bars or away
    // With x still 700, this is the very point that changed the first row's value above. Only
    // inside differs, so it alone must stop the click.
    pointer.y = 200;
    EXPECT_EQ(answerMenu(keys, keyboard, pointer, items, layout, chosen).kind, MenuAnswer::None);
}

// The arguments are the chosen row, the first row shown so far, how many rows fit and how many
// there are. The view moves no further than it must: choosing 9 with rows 0 to 8 shown gives 9 - 9
// + 1 = 1, and choosing 19 gives 11, which is also the last possible start, 20 - 9.
TEST(Menus, AListLongerThanItsRowsScrollsToTheChosenItem)
{
    EXPECT_EQ(menuScroll(0, 0, 9, 5), 0);
    EXPECT_EQ(menuScroll(9, 0, 9, 20), 1);   // one past the last row shown
    EXPECT_EQ(menuScroll(19, 0, 9, 20), 11); // the end
    EXPECT_EQ(menuScroll(3, 11, 9, 20), 3);  // back up
    EXPECT_EQ(menuScroll(12, 11, 9, 20), 11); // in view: stays
}

TEST(Pointer, AWindowPointLandsOnThePictureAndNotOnItsBars)
{
    float x = -1;
    float y = -1;
    // 1000 x 600: the picture is 800 x 600 with bars of 100 at the sides.
    EXPECT_FALSE(pictureFromWindow(50, 300, 1000, 600, 1000, 600, &x, &y));
    // The picture covers 100 to 900 across the window, so 950 lies in the right bar as 50 lies in
    // the left one. The middle, 500, then becomes 500 - 100 = 400 on the picture.
    EXPECT_FALSE(pictureFromWindow(950, 300, 1000, 600, 1000, 600, &x, &y));
    ASSERT_TRUE(pictureFromWindow(500, 300, 1000, 600, 1000, 600, &x, &y));
    EXPECT_NEAR(x, 400, 1);
    EXPECT_NEAR(y, 300, 1);
    ASSERT_TRUE(pictureFromWindow(100, 0, 1000, 600, 1000, 600, &x, &y));
    EXPECT_NEAR(x, 0, 1);
    EXPECT_NEAR(y, 0, 1);
    // A window drawn at twice its size (a high-density screen) maps the same.
    ASSERT_TRUE(pictureFromWindow(500, 150, 1000, 600, 2000, 1200, &x, &y));
    // In drawn pixels the picture is 1600 wide with bars of 200. The window's 500 is pixel 1000,
    // and (1000 - 200) / 2 = 400; the window's 150 is pixel 300, and 300 / 2 = 150.
    EXPECT_NEAR(x, 400, 1);
    EXPECT_NEAR(y, 150, 1);
    // A window without a size holds no picture, so no point can land on it, and there is no scale
    // to divide by.
    EXPECT_FALSE(pictureFromWindow(10, 10, 0, 0, 0, 0, &x, &y));
}

TEST(Pointer, AClickIsAPressAndItsReleaseOverThePictureAndTheFirstReadingNoMove)
{
    Pointer pointer(nullptr);
    pointer.inject(100, 100, false);
    pointer.update();
    EXPECT_TRUE(pointer.state.inside);
    EXPECT_FALSE(pointer.state.moved) << "where the mouse stood at the start is no move";
    // The button goes down in the same reading as the move. The move is reported at once, but the
    // click has to wait for the release.
    pointer.inject(120, 100, true);
    pointer.update();
    EXPECT_TRUE(pointer.state.moved);
    EXPECT_FALSE(pointer.state.clicked);
    pointer.inject(120, 100, false);
    pointer.update();
    EXPECT_TRUE(pointer.state.clicked);
    // Pressed over the bars, let go over the picture: no click.
    pointer.injectAway();
    pointer.update();
    pointer.inject(0, 0, false);
    pointer.update();
    // clicked was set by the release further up, so this also shows that a click doesn't linger
    // into later passes.
    EXPECT_FALSE(pointer.state.clicked);
}

// An empty answer means the key may be bound; otherwise the text is the reason shown. Side 0
// asking for Left collides with a default key of side 1, which the message calls the right side.
TEST(KeyRefusal, TheSettingsRulesSayWhyAKeyCantBeTaken)
{
    const Settings settings; // the default keys
    EXPECT_EQ(keyRefusal(settings, 1, Jump, "Space"), "");
    EXPECT_EQ(keyRefusal(settings, 1, Jump, "Up"), "") << "its own key again";
    EXPECT_NE(keyRefusal(settings, 1, Jump, "P").find("the game's own keys"), std::string::npos);
    EXPECT_NE(keyRefusal(settings, 1, Jump, "Escape").find("the game's own keys"), std::string::npos);
    EXPECT_EQ(keyRefusal(settings, 0, Jump, "Left"), "Left is already the right side's key to move left");
    EXPECT_NE(keyRefusal(settings, 0, Jump, "NoSuchKey").find("not a key"), std::string::npos);
}

TEST(SettingsJoin, TheAddressLastJoinedIsKeptAndABadOneWarned)
{
    std::vector<std::string> warnings;
    Settings s = parseSettings("join = 192.168.1.20:7641\n", "settings.ini", &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(s.joinAddress, "192.168.1.20:7641");
    EXPECT_NE(settingsText(s).find("join = 192.168.1.20:7641"), std::string::npos);
    // The good line comes first on purpose: the refused second line must be warned about by its
    // number and must leave host.lan in place rather than clear it.
    s = parseSettings("join = host.lan\njoin = two words\n", "settings.ini", &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("line 2"), std::string::npos) << warnings[0];
    EXPECT_EQ(s.joinAddress, "host.lan");
}

TEST(JoinAddress, AnAddressAndAPortAfterItsLastColon)
{
    struct Case {
        const char* typed;
        bool ok;
        const char* address;
        int port;
    };
    // A port is taken from 1 to 65535, so 0 and 65536 are the nearest refused values. A colon
    // promises a port: nothing after it, or digits followed by a letter, refuses the whole text
    // instead of falling back to the default port.
    const Case cases[] = {
        {"192.168.1.20", true, "192.168.1.20", defaultNetworkPort},
        {"192.168.1.20:7641", true, "192.168.1.20", 7641},
        {"host.lan:1", true, "host.lan", 1},
        {"host.lan:65536", false, "", 0},
        {"host.lan:0", false, "", 0},
        {"host.lan:", false, "", 0},
        {"host.lan:76a", false, "", 0},
        {":7640", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string address;
        int port = 0;
        EXPECT_EQ(parseJoinAddress(c.typed, address, port), c.ok) << c.typed;
        // After a refusal only the returned false counts; what is left in address and port is not
        // checked.
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.typed;
            EXPECT_EQ(port, c.port) << c.typed;
        }
    }
}

TEST(CodeField, LettersInCapitalsTheDashPutInAndWhyACharacterIsRefused)
{
    struct Case {
        const char* field;
        const char* typed; // one character after another
        const char* after;
        const char* why;   // in the reason for the last character refused; "" for none
    };
    // The dash goes in with the fourth character, not straight after the third. Otherwise KQ7
    // would already read KQ7- and the dash typed in KQ7-M2ZP would be refused as a second one, yet
    // that case expects no reason at all.
    const Case cases[] = {
        {"", "kq7m2zp", "KQ7-M2ZP", ""},
        {"", "KQ7-M2ZP", "KQ7-M2ZP", ""},
        {"", "kq7 m2zp", "KQ7-M2ZP", ""}, // a space as read out: left out, nothing said
        {"KQ7-M2Z", "p", "KQ7-M2ZP", ""},
        {"", "K-", "K", "after the first 3"},
        {"KQ7-", "-", "KQ7-", "after the first 3"},
        {"KQ7", "--", "KQ7-", "after the first 3"},
        {"", "0", "", "no 0, O, 1 or I"},
        {"", "O", "", "no 0, O, 1 or I"},
        {"", "o", "", "no 0, O, 1 or I"},
        {"KQ", "1", "KQ", "no 0, O, 1 or I"},
        {"KQ7-", "i", "KQ7-", "no 0, O, 1 or I"},
        {"", "I", "", "no 0, O, 1 or I"},
        {"", "#", "", "no \"#\""},
        {"", ":", "", "no \":\""},
        {"KQ7-M2ZP", "A", "KQ7-M2ZP", "7 characters"},
        {"KQ7-M2ZP", "-", "KQ7-M2ZP", "7 characters"},
    };
    for (const Case& c : cases) {
        std::string field = c.field;
        std::string lastWhy;
        for (const char* t = c.typed; *t != 0; t++) {
            std::string why;
            const bool taken = typeCodeCharacter(field, *t, why);
            // A character is either taken or refused with a reason, except a space, which is not
            // taken and gives none. why is new for each character, so an old reason can't be
            // mistaken for this one's.
            EXPECT_EQ(taken, why.empty() && *t != ' ') << c.field << " + " << *t;
            if (!why.empty()) {
                lastWhy = why;
            }
        }
        EXPECT_EQ(field, c.after) << c.field << " + " << c.typed;
        if (*c.why == 0) {
            EXPECT_EQ(lastWhy, "") << c.field << " + " << c.typed;
        } else {
            EXPECT_NE(lastWhy.find(c.why), std::string::npos) << c.field << " + " << c.typed << ": " << lastWhy;
        }
    }
    // Every letter and digit of the code's alphabet goes in; a whole field
    // reads as the code it shows.
    std::string field;
    std::string why;
    // The std::string matters: looping over the bare literal would also hand over its closing zero
    // character.
    for (const char c : std::string("23456789abcdefghjkmnpqrstuvwxyz")) {
        // Starting again from KQ7- makes each character the fourth one, so the field is never full
        // and a refusal can only be about the character itself.
        field = "KQ7-";
        EXPECT_TRUE(typeCodeCharacter(field, c, why)) << c << ": " << why;
    }
    field.clear();
    // The seven characters become ZZZ-2345. The field, dash included, must be readable as a code
    // and come back from it as the same text.
    for (const char c : std::string("zzz2345")) {
        typeCodeCharacter(field, c, why);
    }
    MatchCode code;
    ASSERT_TRUE(parseMatchCode(field, code, why)) << why;
    EXPECT_EQ(matchCodeText(code), field);
}

TEST(CodePage, TheCodeIsTheLargestLineAndFitsTheScreen)
{
    NetworkStart start{true};
    start.byCode = true;
    start.code = "WWW-WWWW"; // the widest letters
    const std::vector<std::string> lines = codePageLines(start, {"Give it to your friend"});
    ASSERT_GT(lines.size(), size_t(codePageLarge));
    EXPECT_EQ(lines[size_t(codePageLarge)], "WWW-WWWW");
    EXPECT_EQ(lines.back(), "Esc: cancel");
    TextOverlay overlay;
    buildPageLines(lines, overlay, codePageLarge);
    // The checks below pair each drawn caption with its text by index, so there must be exactly
    // one caption for each line, in the same order.
    ASSERT_EQ(overlay.lines.size(), lines.size());
    const Caption& big = overlay.lines[size_t(codePageLarge)];
    for (size_t i = 0; i < overlay.lines.size(); i++) {
        const Caption& line = overlay.lines[i];
        if (i < size_t(codePageLarge)) {
            EXPECT_LE(line.y + line.height, big.y) << lines[i] << " runs into the code";
        }
        if (i > size_t(codePageLarge)) {
            EXPECT_GE(line.y, big.y + big.height) << lines[i] << " runs into the code";
        }
        if (i != size_t(codePageLarge)) {
            // Being largest is held to a number: the code is at least twice as high as each other
            // line on the page.
            EXPECT_GE(big.height, 2 * line.height) << lines[i];
        }
    }
    EXPECT_LE(textWidth(big.text, big.height), 600) << "wider than the panel";
    EXPECT_LE(overlay.lines.back().y + overlay.lines.back().height, 600) << "below the screen";
    // Without a large line, none is.
    buildPageLines(lines, overlay);
    // The same overlay is used again, so this holds only if the page is built afresh: a large
    // caption left from the first call would still stand at this index.
    EXPECT_EQ(overlay.lines[size_t(codePageLarge)].height, overlay.lines.back().height);
}

TEST(ReplayList, TheNewestDatedReplaysFirstWithWhatTheyAre)
{
    namespace fs = std::filesystem;
    // The process number keeps test runs going on at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("kalvoro-replays-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path pinned = fs::path(KALVORO_SOURCE_DIR) / "tests/fixtures/replays/computer.kvr";
    fs::copy_file(pinned, folder / "2024-05-03_14-22-09.kvr");
    // This one is a good replay too, but its name holds no date, so it is left out of the list.
    fs::copy_file(pinned, folder / "last.kvr");
    std::ofstream(folder / "2024-05-04_10-00-00.kvr") << "not a replay";
    std::ofstream(folder / "notes.txt") << "kept by the player";
    // The name holds a date and .kvr, but begins with a dot and ends in .tmp. A search for .kvr
    // anywhere in the name would wrongly list it.
    std::ofstream(folder / ".2024-05-05_10-00-00.kvr.tmp") << "half written";

    const std::vector<ReplayEntry> list = listReplays(folder.string());
    ASSERT_EQ(list.size(), 2u);
    // The date is read from the file's name, not from its contents: 2024-05-04_10-00-00 becomes
    // 2024-05-04 10:00:00. So even a file that can't be read has its place in the order, and its
    // row shows the problem instead.
    EXPECT_EQ(list[0].date, "2024-05-04 10:00:00");
    EXPECT_FALSE(list[0].readable);
    EXPECT_FALSE(list[0].problem.empty());
    EXPECT_EQ(replayRowText(list[0]), list[0].problem);
    EXPECT_EQ(list[1].date, "2024-05-03 14:22:09");
    ASSERT_TRUE(list[1].readable) << list[1].problem;
    EXPECT_EQ(list[1].replay.start.mode, 1);
    EXPECT_GT(list[1].lengthMs, 10000);
    // Not played through yet: mode and length, no score.
    EXPECT_EQ(replayRowText(list[1]).rfind("Computer, Normal  ", 0), 0u) << replayRowText(list[1]);
    fs::remove_all(folder);
}

} // namespace
