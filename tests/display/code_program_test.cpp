// Two real games play by code through a kalvoro-lobby on the loopback
// address: the host started with --host --lobby prints "code: ..." on
// standard output, the friend's game started with --join-code finds it,
// both print the way through ("path: direct") and begin the match. And
// across the small internet of tests/unit/lobby_internet.sh, behind two
// routers that give each destination a port of its own: the two games
// play relayed through coturn, and when coturn goes mid-match both say the
// line is gone and are back in their menus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>

#include <regex>

#include "tests/support/internet.h"
#include "tests/support/lobby_process.h"
#include "tests/support/net_program.h"
#include "tests/support/turn_server.h"

namespace {

// The built game with arguments in a folder, on a display, with its
// standard output in folder/stdout.txt and standard error in stderr.txt.
class CodeGame {
public:
    // inNamespace: a network namespace (ip netns) the game plays from.
    CodeGame(const std::string& folder, const std::string& display, const std::vector<std::string>& arguments,
             const std::string& inNamespace = "")
        : outPath(folder + "/stdout.txt"), errPath(folder + "/stderr.txt")
    {
        pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0) {
                _exit(125);
            }
            if (!inNamespace.empty()) {
                const int fd = ::open(("/run/netns/" + inNamespace).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                    _exit(124);
                }
                ::close(fd);
            }
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            setenv("KALVORO_NO_MESSAGE_BOX", "1", 1);
            setenv("DISPLAY", display.c_str(), 1);
            std::vector<std::string> words = {KALVORO_BINARY_DIR "/kalvoro", "--window"};
            words.insert(words.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& w : words) {
                argv.push_back(w.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(126);
        }
    }
    ~CodeGame()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    CodeGame(const CodeGame&) = delete;
    CodeGame& operator=(const CodeGame&) = delete;

    static std::string read(const std::string& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string out() const { return read(outPath); }
    // Waits until standard error holds the text (at most timeoutMs).
    bool waitForError(const std::string& text, int timeoutMs) const
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (err().find(text) != std::string::npos) {
                return true;
            }
            netSleepMs(50);
        }
        return false;
    }
    // The exit code within timeoutMs, or -1.
    int waitExit(int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            netSleepMs(20);
        }
        return -1;
    }
    std::string err() const { return read(errPath); }
    // Waits until standard output has a line matching pattern (at most
    // timeoutMs); the match, or "".
    std::string waitForLine(const std::string& pattern, int timeoutMs) const
    {
        const std::regex line(pattern);
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            std::smatch m;
            const std::string text = out();
            if (std::regex_search(text, m, line)) {
                return m.str();
            }
            netSleepMs(50);
        }
        return "";
    }

    pid_t pid = -1;

private:
    std::string outPath, errPath;
};

} // namespace

TEST(CodeProgram, HostPrintsTheCodeAndTheFriendJoinsByIt)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display";
    NetXvfb second;
    ASSERT_GE(second.number, 0) << "no second X display";
    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({"--bind", "127.0.0.1"})) << lobby.errorText();
    const std::string at = "127.0.0.1:" + std::to_string(lobby.port);
    NetGameFolder hostFolder, joinFolder;

    CodeGame host(hostFolder.path, std::getenv("DISPLAY"), {"--host", "--lobby", at});
    const std::string codeLine = host.waitForLine("code: [2-9A-HJ-NP-Z]{3}-[2-9A-HJ-NP-Z]{4}\n", 60000);
    ASSERT_FALSE(codeLine.empty()) << host.out() << host.err();
    const std::string code = codeLine.substr(6, 8);
    EXPECT_EQ(host.out(), codeLine) << "one line, and nothing before it";

    CodeGame join(joinFolder.path, second.display(), {"--join-code", code, "--lobby", at});
    EXPECT_EQ(join.waitForLine("path: direct\n", 60000), "path: direct\n") << join.out() << join.err();
    EXPECT_EQ(host.waitForLine("path: direct\n", 10000), "path: direct\n") << host.out() << host.err();
    for (int i = 0; i < 600 && !(netFolderHas(hostFolder.path + "/replays", ".kvr") &&
                                 netFolderHas(joinFolder.path + "/replays", ".kvr"));
         i++) {
        netSleepMs(50);
    }
    EXPECT_TRUE(netFolderHas(hostFolder.path + "/replays", ".kvr")) << host.err();
    EXPECT_TRUE(netFolderHas(joinFolder.path + "/replays", ".kvr")) << join.err();
    EXPECT_TRUE(lobby.waitForLog("paired " + code.substr(0, 3), 1000)) << lobby.errorText();
}

TEST(CodeProgram, RelayGoingMidMatchSendsBothGamesBackToTheirMenus)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display";
    if (!haveTurnServer()) {
        GTEST_SKIP() << "no coturn (turnserver) installed for the relayed path";
    }
    Internet internet("symmetric", "symmetric");
    if (!internet.made) {
        GTEST_SKIP() << "no namespaces for a small internet: " << internet.reason;
    }
    NetXvfb second;
    ASSERT_GE(second.number, 0) << "no second X display";
    LobbyProcess lobby;
    ASSERT_TRUE(lobby.start({"--relay", "11.0.0.1", "--relay-secret-file", internet.state() + "/turn.secret"},
                            {"ip", "netns", "exec", internet.prefix + "pub"}))
        << lobby.errorText();
    const std::string at = "11.0.0.1:" + std::to_string(lobby.port);
    NetGameFolder hostFolder, joinFolder;
    const std::string hostDisplay = std::getenv("DISPLAY");
    CodeGame host(hostFolder.path, hostDisplay, {"--host", "--lobby", at}, internet.prefix + "h1");
    const std::string codeLine = host.waitForLine("code: [2-9A-HJ-NP-Z]{3}-[2-9A-HJ-NP-Z]{4}\n", 60000);
    ASSERT_FALSE(codeLine.empty()) << host.out() << host.err();
    CodeGame join(joinFolder.path, second.display(), {"--join-code", codeLine.substr(6, 8), "--lobby", at},
                  internet.prefix + "h2");
    EXPECT_EQ(join.waitForLine("path: relayed\n", 60000), "path: relayed\n") << join.out() << join.err();
    EXPECT_EQ(host.waitForLine("path: relayed\n", 10000), "path: relayed\n") << host.out() << host.err();
    for (int i = 0; i < 600 && !(netFolderHas(hostFolder.path + "/replays", ".kvr") &&
                                 netFolderHas(joinFolder.path + "/replays", ".kvr"));
         i++) {
        netSleepMs(50);
    }
    ASSERT_TRUE(netFolderHas(hostFolder.path + "/replays", ".kvr")) << host.err();
    ASSERT_TRUE(netFolderHas(joinFolder.path + "/replays", ".kvr")) << join.err();

    // The match is on through the relay; the relay goes.
    std::ifstream pidFile(internet.state() + "/coturn.pid");
    int pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_TRUE(host.waitForError("The relay carrying the match stopped: the line to the other player is gone", 5000))
        << host.err();
    EXPECT_TRUE(join.waitForError("Nothing heard from the other player for 5 seconds", 10000)) << join.err();
    // Back in the menu after the message's moment: one Esc there quits
    // (in a match it would only leave the match).
    netSleepMs(static_cast<int>(networkMessageMs) + 500);
    for (const std::string& d : {hostDisplay, second.display()}) {
        netKeys(d, "search --class Ruskala windowfocus");
        netPressKey(d, "Escape");
    }
    EXPECT_EQ(host.waitExit(20000), 0) << host.err();
    EXPECT_EQ(join.waitExit(20000), 0) << join.err();
}
