// The menu and the network menu: the lists the player moves through, the
// key legend as the keys are bound, the address or the code to join, and
// the pages the network screens stand on.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "app/app.h"
#include "app/options.h"
#include "input/gamepad.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "net/net.h"
#include "net/rendezvous.h"
#include "platform/window.h"
#include "scene/scene.h"

namespace {

constexpr uint32_t pageLineColor = 0xFFFFFFFFu;
constexpr uint32_t pageHeadingColor = 0xFFFFD24Au;
// A page's large line (a match code): at most this tall and this wide.
constexpr float largeLineHeight = 120;
constexpr float largeLineWidth = 560;

// The menu's items, in the order they stand.
enum MenuRow { PlayComputer, TwoPlayers, Network, WatchReplays, OptionsRow, QuitRow, menuRowCount };
// The values index the item list that networkMenu() fills, and networkRowCount sizes it, so it has
// to stay last.
enum NetworkRow { HostRow, JoinRow, FindRow, HostCodeRow, JoinCodeRow, NetworkBack, networkRowCount };

// Drawing and answering both take their layout from here, so a click meets the row that is seen.
// Six rows of 40 from 176 end at 416, just above the key legend at 430; a seventh row would run
// into it.
MenuLayout menuLayout()
{
    MenuLayout layout;
    layout.top = 176;
    layout.rowHeight = 40;
    layout.left = 150;
    layout.right = 650;
    layout.labelX = 214;
    return layout;
}

bool addressCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':';
}

} // namespace

// Splits at the last colon: "host:7641" gives "host" and 7641, while text without a colon keeps
// the default port. On false the outputs may already be overwritten, so a caller must not use
// them; ":7641" fails because no address is left.
bool parseJoinAddress(const std::string& text, std::string& address, int& port)
{
    address = text;
    port = defaultNetworkPort;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        // At most five digits and nothing else get past this test, so std::stoi below can neither
        // throw nor overflow; 99999 still passes here and is turned down by the range test.
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        port = std::stoi(digits);
        address = text.substr(0, colon);
        if (port < 1 || port > 65535) {
            return false;
        }
    }
    return !address.empty();
}

const char* computerLevelTitle(ComputerLevel level)
{
    switch (level) {
    case ComputerLevel::Easy:
        return "Easy";
    case ComputerLevel::Hard:
        return "Hard";
    case ComputerLevel::Normal:
        break;
    }
    return "Normal";
}

// Walks the machine's interfaces and keeps up to eight different IPv4 addresses as text, leaving
// out loopback and interfaces that are down. The result has at least one entry: when the walk
// finds nothing, localNetworkAddress() fills in.
std::vector<std::string> localNetworkAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a != nullptr && addresses.size() < 8; a = a->ifa_next) {
            // An interface may be listed without an address, so the null test has to come before
            // the family is read.
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0 ||
                (a->ifa_flags & IFF_LOOPBACK) != 0) {
                continue;
            }
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr &&
                std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
                addresses.push_back(text);
            }
        }
        freeifaddrs(list);
    }
    if (addresses.empty()) {
        addresses.push_back(localNetworkAddress());
    }
    return addresses;
}

// The lines one under another in the middle of the menu picture's panel,
// the heading gold.
void buildPageLines(const std::vector<std::string>& lines, TextOverlay& overlay, int large)
{
    // The layout takes two walks over the lines: the first adds up heights and gaps, the second
    // places the lines from the top that this sum gives. Both use the same two lambdas, so what is
    // measured is what is drawn. A negative large picks out no line.
    overlay.clear();
    // The large line: up to four times a heading, as wide as the panel allows.
    const auto heightOf = [&lines, large](size_t i) {
        if (static_cast<int>(i) == large) {
            // The width at height 1 tells how much the line widens per unit of height: at 5, 560 /
            // 5 = 112 is the tallest that fits; at 4, 140 would fit and the cap of 120 holds. A
            // line without width takes the cap, which avoids dividing by zero.
            const float unit = textWidth(lines[i], 1);
            return unit > 0 ? std::min(largeLineHeight, largeLineWidth / unit) : largeLineHeight;
        }
        return i == 0 ? 34.0f : 26.0f;
    };
    const auto gapAfter = [large](size_t i) {
        return i == 0 || static_cast<int>(i) == large || static_cast<int>(i) + 1 == large ? 18.0f : 8.0f;
    };
    float total = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        total += heightOf(i) + gapAfter(i);
    }
    // The block is centred on 370 but starts no higher than 200. A heading and two plain lines
    // take 52 + 34 + 34 = 120 with their gaps, so they start at 310; past a total of 340 the block
    // grows downwards instead.
    float y = std::max(200.0f, 370 - total / 2);
    for (size_t i = 0; i < lines.size(); i++) {
        const float height = heightOf(i);
        const bool gold = i == 0 || static_cast<int>(i) == large;
        overlay.add(lines[i], 400, y, height, gold ? pageHeadingColor : pageLineColor, TextAlign::Centre);
        y += height + gapAfter(i);
    }
}

// ---------------------------------------------------------------- passes

bool App::screenPass(const TextOverlay& words, bool firstPass)
{
    // One turn of a menu screen: draw, take the window's events, then refresh keys and pointer.
    // Callers read keyboard and pointer after this call, so they answer to the picture just shown.
    // False means that the window is asked to close.
    menuPicture().draw(&words, captions ? &menuOverlay : nullptr);
    reportFirstMenuFrame();
    pumpMessages(scene.window);
    setPadMode(padMenuMode);
    keyboard.update();
    pointer.update();
    // Keys still down from the screen before, such as the Return that opened this one, must not
    // act here; the program's first screen has none before it and skips this. The keyboard update
    // has to come first, since holdOver() reads which keys are down now.
    if (firstPass && anyScreenShown) {
        menuKeys.holdOver(keyboard);
    }
    // Throws away what was typed before this screen opened, or it would land in the text field of
    // joinAddress() or joinCode().
    if (firstPass) {
        keyboard.takeTyped();
    }
    anyScreenShown = true;
    return !closeRequested();
}

MenuAnswer App::answerList(int& choice, const std::vector<MenuItem>& items, const MenuLayout& layout)
{
    return answerMenu(menuKeys, keyboard, pointer.state, items, layout, choice);
}

// False binds the default keys of both sides without touching settings.keys, so passing true later
// brings the player's own keys back.
void App::bindMatchKeys(bool match)
{
    if (match) {
        keyboard.bindKeys(settings.keys);
        return;
    }
    const SideKeys plain[2] = {defaultSideKeys(0), defaultSideKeys(1)};
    keyboard.bindKeys(plain);
}

// The caller copies settings, changes the member and then passes the copy, so the keeper gets both
// states. Without a keeper the change lives in memory alone.
void App::settingsChanged(const Settings& before)
{
    if (keeper != nullptr) {
        keeper->changed(before, settings);
    }
}

// ---------------------------------------------------------------- the menu

namespace {

// Only the first row has a value, and that is what makes a click on its right third change the
// level instead of starting a match. The key names are just drawn; menuPass() reads the F keys
// itself.
std::vector<MenuItem> menuItems(ComputerLevel level)
{
    std::vector<MenuItem> items(menuRowCount);
    items[PlayComputer] = {"Play against the computer", std::string("< ") + computerLevelTitle(level) + " >", "F1",
                           {}};
    items[TwoPlayers] = {"Two players", "", "F2", {}};
    items[Network] = {"Network", "", "", {}};
    items[WatchReplays] = {"Watch a replay", "", "", {}};
    items[OptionsRow] = {"Options", "", "", {}};
    items[QuitRow] = {"Quit", "", "Esc", {}};
    return items;
}

} // namespace

// The keys as they are bound: each side's, and the game's own.
void App::buildKeyLegend(TextOverlay& words, float top)
{
    const char* const sides[2] = {"Left side", "Right side"};
    float y = top;
    // Side 1 comes first: with top at 430 the right side's keys stand at 430, the left side's at
    // 460 and the game's own at 490.
    for (int side = 1; side >= 0; side--) {
        float x = 150;
        words.add(sides[side], x, y, 22, menuPale);
        x += 130;
        for (int a = 0; a < keyActionCount; a++) {
            x = addKeyCap(words, settings.keys[side].names[a], x, y + 1, 20) + 10;
        }
        y += 30;
    }
    float x = 150;
    x = addKeyCap(words, "F3", x, y + 1, 20) + 6;
    words.add("host", x, y, 22, menuPale);
    x += textWidth("host", 22) + 18;
    x = addKeyCap(words, "F4", x, y + 1, 20) + 6;
    words.add("find", x, y, 22, menuPale);
    x += textWidth("find", 22) + 18;
    x = addKeyCap(words, "P", x, y + 1, 20) + 6;
    words.add("pause", x, y, 22, menuPale);
    x += textWidth("pause", 22) + 18;
    x = addKeyCap(words, "F9", x, y + 1, 20) + 6;
    words.add("slow motion", x, y, 22, menuPale);
}

void App::buildMenu(TextOverlay& words)
{
    words.clear();
    buildMenuList(menuItems(computerLevel), menuChoice, menuLayout(), words);
    buildKeyLegend(words, 430);
}

// Runs one pass and returns the screens to go to, in order. The list ends with MenuAgain, except
// that the Quit row returns Quit alone.
std::vector<ScreenCall> App::menuPass()
{
    const bool firstPass = !menuShownLast;
    menuShownLast = true;
    if (firstPass) {
        bindMatchKeys(false);
    }
    buildMenu(menuWords);
    if (captions) {
        prepareCaptions();
    }
    // The menu takes the window's events too, so that the close button works
    // here as well as in a match (the keyboard pumps its own state).
    screenPass(menuWords, firstPass);
    std::vector<ScreenCall> calls;
    // F1 and F2 released together: mode 1, then at once mode 2.
    if (keyboard.wasPressed(DIK_F1)) {
        calls.push_back(screenCall(Screen::LocalMatch, 1));
    }
    if (keyboard.wasPressed(DIK_F2)) {
        calls.push_back(screenCall(Screen::LocalMatch, 2));
    }
    // F3 hosts a network match, F4 finds one on the local network and joins it.
    if (keyboard.wasPressed(DIK_F3)) {
        ScreenCall host = screenCall(Screen::Host);
        host.network = NetworkStart{true, "", defaultNetworkPort};
        calls.push_back(host);
    }
    if (keyboard.wasPressed(DIK_F4)) {
        ScreenCall search = screenCall(Screen::Search);
        search.network.port = defaultNetworkPort;
        calls.push_back(search);
    }
    const std::vector<MenuItem> items = menuItems(computerLevel);
    // The last argument keeps Esc out of the answer, as it is left to the MenuAgain call below.
    // The function keys were read first: if one asked for a screen, a taken row is ignored in this
    // pass.
    const MenuAnswer answer = answerMenu(menuKeys, keyboard, pointer.state, items, menuLayout(), menuChoice, false);
    if (answer.kind == MenuAnswer::Changed && menuChoice == PlayComputer) {
        // The count is added before the remainder so that stepping back from the first level does
        // not go negative: with three levels, 0 - 1 + 3 gives 2, the last one.
        const int level = (static_cast<int>(computerLevel) + answer.step + computerLevelCount) % computerLevelCount;
        computerLevel = static_cast<ComputerLevel>(level);
        const Settings before = settings;
        settings.computer = computerLevel;
        settingsChanged(before);
    } else if (answer.kind == MenuAnswer::Taken && calls.empty()) {
        switch (menuChoice) {
        case PlayComputer:
            calls.push_back(screenCall(Screen::LocalMatch, 1));
            break;
        case TwoPlayers:
            calls.push_back(screenCall(Screen::LocalMatch, 2));
            break;
        case Network:
            calls.push_back(screenCall(Screen::NetworkMenu));
            break;
        case WatchReplays:
            calls.push_back(screenCall(Screen::Replays));
            break;
        case OptionsRow:
            calls.push_back(screenCall(Screen::Options));
            break;
        default:
            return {screenCall(Screen::Quit)};
        }
    }
    // Esc is asked once the screens asked for have run.
    calls.push_back(screenCall(Screen::MenuAgain));
    return calls;
}

// ---------------------------------------------------------------- network

std::vector<ScreenCall> App::networkMenu()
{
    std::vector<MenuItem> items(networkRowCount);
    items[HostRow] = {"Host a match", "port " + std::to_string(defaultNetworkPort), "F3", {}};
    items[JoinRow] = {"Join by address", settings.joinAddress, "", {}};
    items[FindRow] = {"Find on this network", "", "F4", {}};
    const std::string lobby = settings.lobby.empty() ? "no lobby set" : settings.lobby;
    items[HostCodeRow] = {"Host by code", lobby, "", {}};
    items[JoinCodeRow] = {"Join by code", lobby, "", {}};
    items[NetworkBack] = {"Back", "", "Esc", {}};
    MenuLayout layout = menuLayout();
    layout.top = 236;
    TextOverlay words;
    // The counter serves to tell the first pass; as a limit it is out of reach in practice, since
    // at 60 passes a second it takes about 193 days.
    for (long pass = 0; pass < 1000000000L; pass++) {
        words.clear();
        words.add("Network", 400, 186, 28, menuGold, TextAlign::Centre);
        buildMenuList(items, networkChoice, layout, words);
        if (!screenPass(words, pass == 0)) {
            return {};
        }
        const MenuAnswer answer = answerList(networkChoice, items, layout);
        if (answer.kind == MenuAnswer::Back || (answer.kind == MenuAnswer::Taken && networkChoice == NetworkBack)) {
            return {};
        }
        if (answer.kind != MenuAnswer::Taken) {
            continue;
        }
        // The network screens come back here once they are done.
        ScreenCall call{networkChoice == HostRow || networkChoice == HostCodeRow ? Screen::Host
                        : networkChoice == JoinRow                               ? Screen::JoinAddress
                        : networkChoice == JoinCodeRow                           ? Screen::JoinCode
                                                                                 : Screen::Search};
        call.network = NetworkStart{networkChoice == HostRow || networkChoice == HostCodeRow, "", defaultNetworkPort};
        if (networkChoice == HostCodeRow) {
            call.network.byCode = true; // with no lobby set, its page says so
            call.network.lobby = settings.lobby;
        }
        // NetworkMenu follows the chosen screen in the list, which is why joinAddress() and
        // joinCode() return their Join call without it. networkChoice is a member, so the same row
        // is chosen on return.
        return {call, screenCall(Screen::NetworkMenu)};
    }
    return {};
}

// Edits a copy of the stored address; the settings change only after Return on a text that parses,
// so Esc or closing the window loses the edit and nothing else.
std::vector<ScreenCall> App::joinAddress()
{
    std::string field = settings.joinAddress;
    std::string problem;
    TextOverlay words;
    for (long pass = 0; pass < 1000000000L; pass++) {
        words.clear();
        words.add("Join by address", 400, 186, 28, menuGold, TextAlign::Centre);
        words.add("The address the host's screen shows, and its port after a colon", 400, 232, 22, menuPale,
                  TextAlign::Centre);
        addBar(words, 150, 650, 276, 44, 0xF0FFFFFFu);
        words.add(field + "_", 170, 284, 28, 0xFF141A33u);
        words.add(problem, 400, 350, 22, menuWarning, TextAlign::Centre);
        words.add("Return: join      Backspace: rub out      Esc: back", 400, 520, 22, menuPale, TextAlign::Centre);
        if (!screenPass(words, pass == 0)) {
            return {};
        }
        if (keyboard.wasPressed(DIK_ESCAPE)) {
            return {};
        }
        for (char c : keyboard.takeTyped()) {
            if (addressCharacter(c) && field.size() < 100) {
                field += c;
                problem.clear();
            }
        }
        if (menuKeys.pressed(keyboard, DIK_BACK) && !field.empty()) {
            field.pop_back();
        }
        const bool returnKey = menuKeys.pressed(keyboard, DIK_RETURN);
        // Asking for both keys inside one || would skip this one whenever Return was pressed and
        // leave its state behind in menuKeys.
        const bool enterKey = menuKeys.pressed(keyboard, DIK_NUMPADENTER); // asked every pass too
        if (!returnKey && !enterKey) {
            continue;
        }
        NetworkStart start{false, "", defaultNetworkPort};
        if (!parseJoinAddress(field, start.address, start.port)) {
            problem = "\"" + field + "\" is not an address like 192.168.1.20 or 192.168.1.20:7640";
            continue;
        }
        if (field != settings.joinAddress) {
            const Settings before = settings;
            settings.joinAddress = field;
            settingsChanged(before);
        }
        ScreenCall join = screenCall(Screen::Join);
        join.network = start;
        return {join};
    }
    return {};
}

// Works like joinAddress(), but the field starts empty and the code is not stored in the settings.
// A code is of use only through a lobby, so without one a page is shown and the screen ends.
std::vector<ScreenCall> App::joinCode()
{
    if (settings.lobby.empty()) {
        showPage(noLobbyLines("Join by code"));
        return {};
    }
    std::string field;
    std::string problem;
    TextOverlay words;
    for (long pass = 0; pass < 1000000000L; pass++) {
        words.clear();
        words.add("Join by code", 400, 186, 28, menuGold, TextAlign::Centre);
        words.add("The code your friend's screen shows, such as KQ7-M2ZP", 400, 232, 22, menuPale,
                  TextAlign::Centre);
        addBar(words, 250, 550, 270, 60, 0xF0FFFFFFu);
        words.add(field + "_", 280, 280, 40, 0xFF141A33u);
        words.add(problem, 400, 350, 22, menuWarning, TextAlign::Centre);
        words.add("through the lobby at " + settings.lobby, 400, 390, 22, menuPale, TextAlign::Centre);
        words.add("Return: join      Backspace: rub out      Esc: back", 400, 520, 22, menuPale, TextAlign::Centre);
        if (!screenPass(words, pass == 0)) {
            return {};
        }
        if (keyboard.wasPressed(DIK_ESCAPE)) {
            return {};
        }
        for (char c : keyboard.takeTyped()) {
            std::string why;
            // typeCodeCharacter() does the adding to field. A refusal with a reason replaces the
            // complaint shown; one without leaves it as it is.
            if (typeCodeCharacter(field, c, why)) {
                problem.clear();
            } else if (!why.empty()) {
                problem = why;
            }
        }
        if (menuKeys.pressed(keyboard, DIK_BACK) && !field.empty()) {
            field.pop_back();
            problem.clear();
        }
        const bool returnKey = menuKeys.pressed(keyboard, DIK_RETURN);
        const bool enterKey = menuKeys.pressed(keyboard, DIK_NUMPADENTER);
        if (!returnKey && !enterKey) {
            continue;
        }
        MatchCode code;
        if (!parseMatchCode(field, code, problem)) {
            continue;
        }
        ScreenCall join = screenCall(Screen::Join);
        join.network = NetworkStart{false, "", defaultNetworkPort};
        join.network.byCode = true;
        join.network.lobby = settings.lobby;
        // Written back from the parsed code rather than taken from the field, so Join gets it in
        // matchCodeText()'s form however it was typed.
        join.network.code = matchCodeText(code);
        return {join};
    }
    return {};
}
