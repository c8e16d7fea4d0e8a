// Playing by code from the menus of two real games under Xvfb, by keys
// only, through a kalvoro-lobby on the loopback address: one game hosts by
// code from its network menu and shows the code, the test reads it off the
// page's lines, the other game types it into Join by code (in small letters,
// without the dash) and both begin the match. With no lobby set, both
// entries say on their page how to set one, and Esc goes back.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/support/app_program.h"
#include "tests/support/lobby_process.h"
#include "tests/support/own_screen.h"

namespace {

void writeLobby(const AppGameFolder& folder, const std::string& lobby)
{
    appfs::create_directories(folder.path + "/config/kalvoro");
    std::ofstream(folder.path + "/config/kalvoro/settings.ini") << "lobby = " << lobby << "\n";
}

// Waits until the game's standard error matches pattern; the first group
// of the match, or "".
std::string waitForMatch(const AppGameProcess& game, const std::string& pattern, int timeoutMs)
{
    const std::regex wanted(pattern);
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        std::smatch m;
        const std::string text = game.errorText();
        if (std::regex_search(text, m, wanted)) {
            return m.size() > 1 ? m.str(1) : m.str();
        }
        appSleepMs(50);
    }
    return "";
}

bool waitForText(const AppGameProcess& game, const std::string& text, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (game.errorText().find(text) != std::string::npos) {
            return true;
        }
        appSleepMs(50);
    }
    return false;
}

// xdotool on the second display, where the joiner's window is the only one.
void keysOn(const std::string& display, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys) {
        for (const char* way : {"keydown ", "keyup "}) {
            const std::string line = "DISPLAY=" + display + " xdotool " + way + key + " >/dev/null 2>&1";
            if (std::system(line.c_str()) != 0) {
                return;
            }
            appSleepMs(150);
        }
    }
}

bool hasReplay(const AppGameFolder& folder)
{
    std::error_code ignored;
    for (const auto& entry : appfs::directory_iterator(folder.path + "/replays", ignored)) {
        if (entry.path().extension() == ".kvr") {
            return true;
        }
    }
    return false;
}

class CodeMenu : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screen.open()) << "no X display"; }

    // The game on the test's display, its menu up and focused.
    void start(AppGameProcess& game)
    {
        const unsigned long window = screen.waitForGameWindow(20000);
        ASSERT_NE(window, 0u) << game.errorText();
        screen.focus(window);
        ASSERT_TRUE(waitForText(game, "first menu frame", 20000)) << game.errorText();
        appSleepMs(500);
    }

    void keys(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            appPressKey(name);
        }
    }

    AppScreen screen;
    const std::vector<std::pair<std::string, std::string>> reporting = {{"KALVORO_REPORT_STARTUP", "1"}};
};

} // namespace

TEST_F(CodeMenu, OneGameHostsByCodeFromTheMenuAndTheOtherJoinsByIt)
{
    OwnXvfb second;
    ASSERT_TRUE(second.started()) << "no second X display";
    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({"--bind", "127.0.0.1"})) << lobby.errorText();
    const std::string at = "127.0.0.1:" + std::to_string(lobby.port);
    AppGameFolder hostFolder, joinFolder;
    writeLobby(hostFolder, at);
    writeLobby(joinFolder, at);

    AppGameProcess host(hostFolder.path, reporting);
    start(host);
    // Network, then Host by code (below Host, Join by address and Find).
    keys({"Down", "Down", "Return", "Down", "Down", "Down", "Return"});
    const std::string code =
        waitForMatch(host, "kalvoro: Your match's code\nkalvoro: ([2-9A-HJ-NP-Z]{3}-[2-9A-HJ-NP-Z]{4})\n", 30000);
    ASSERT_FALSE(code.empty()) << host.errorText();
    EXPECT_NE(host.errorText().find("kalvoro: Esc: cancel"), std::string::npos) << host.errorText();

    AppGameProcess join(joinFolder.path, {{"KALVORO_REPORT_STARTUP", "1"}, {"DISPLAY", second.display()}});
    ASSERT_TRUE(waitForText(join, "first menu frame", 30000)) << join.errorText();
    const std::string focus =
        "DISPLAY=" + second.display() + " xdotool search --class Ruskala windowfocus >/dev/null 2>&1";
    ASSERT_EQ(std::system(focus.c_str()), 0);
    appSleepMs(500);
    // Network, then Join by code; the code typed in small letters, the dash left out.
    std::vector<std::string> typed = {"Down", "Down", "Return", "Down", "Down", "Down", "Down", "Return"};
    for (const char c : code) {
        if (c != '-') {
            typed.push_back(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c)))));
        }
    }
    typed.push_back("Return");
    keysOn(second.display(), typed);

    EXPECT_EQ(waitForMatch(join, "kalvoro: Way through: (direct)\n", 30000), "direct") << join.errorText();
    for (int i = 0; i < 600 && !(hasReplay(hostFolder) && hasReplay(joinFolder)); i++) {
        appSleepMs(50);
    }
    EXPECT_TRUE(hasReplay(hostFolder)) << "the host's match did not begin\n" << host.errorText();
    EXPECT_TRUE(hasReplay(joinFolder)) << "the joiner's match did not begin\n" << join.errorText();
    EXPECT_NE(join.errorText().find("kalvoro: Joining by code\nkalvoro: " + code + "\n"), std::string::npos)
        << join.errorText();
    EXPECT_TRUE(lobby.waitForLog("paired " + code.substr(0, 3), 1000)) << lobby.errorText();
    EXPECT_TRUE(host.running());
    EXPECT_TRUE(join.running());
}

TEST_F(CodeMenu, WithNoLobbySetBothEntriesSayHowToSetOne)
{
    AppGameFolder folder;
    AppGameProcess game(folder.path, reporting);
    start(game);
    const std::string told = "kalvoro: No lobby is set: put lobby = HOST[:PORT] in settings.ini\n";
    keys({"Down", "Down", "Return", "Down", "Down", "Down", "Return"}); // Host by code
    EXPECT_TRUE(waitForText(game, "kalvoro: Host by code\n" + told, 15000)) << game.errorText();
    // Esc back to the network menu, Join by code below.
    keys({"Escape", "Down", "Return"});
    EXPECT_TRUE(waitForText(game, "kalvoro: Join by code\n" + told, 15000)) << game.errorText();
    // Esc, Esc and Esc: back to the network menu, the menu, and the program ends.
    keys({"Escape", "Escape", "Escape"});
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
    EXPECT_FALSE(folder.has("replays")) << "no match was started";
}
