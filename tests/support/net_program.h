#pragma once
// Two real games for the network display tests: a second X display (an Xvfb
// the test starts) beside the test's own, the game started with arguments on
// either display, and keys sent to either display with xdotool.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/own_screen.h"

// Whether the menu picture is on the test's X display within timeoutMs
// (tests/support/net_screen.cpp).
bool netMenuShown(int timeoutMs);

inline void netSleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A fresh working folder with a copy of the game's data and serves.bri;
// removed at destruction.
class NetGameFolder {
public:
    NetGameFolder()
    {
        char pattern[] = "/tmp/kalvoro-netgame-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
        namespace fs = std::filesystem;
        const fs::path source = KALVORO_SOURCE_DIR;
        fs::copy(source / "data", fs::path(path) / "data", fs::copy_options::recursive);
        fs::copy_file(source / "serves.bri", fs::path(path) / "serves.bri");
    }
    ~NetGameFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    NetGameFolder(const NetGameFolder&) = delete;
    NetGameFolder& operator=(const NetGameFolder&) = delete;
    bool has(const std::string& relative) const { return std::filesystem::exists(path + "/" + relative); }
    std::string path;
};

// The second X display.
using NetXvfb = OwnXvfb;

// The built game with arguments, in a folder, on a display; its standard
// error goes to folder/stderr.txt.
class NetGameProcess {
public:
    NetGameProcess(const std::string& folder, const std::string& display, const std::vector<std::string>& arguments)
        : errorPath(folder + "/stderr.txt")
    {
        pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0) {
                _exit(125);
            }
            const int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) {
                dup2(err, 2);
                close(err);
            }
            setenv("KALVORO_NO_MESSAGE_BOX", "1", 1);
            setenv("DISPLAY", display.c_str(), 1);
            std::vector<char*> argv;
            std::string program = KALVORO_BINARY_DIR "/kalvoro";
            argv.push_back(program.data());
            std::vector<std::string> copies = arguments;
            for (std::string& a : copies) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(126);
        }
    }
    ~NetGameProcess()
    {
        if (pid > 0 && exitCode == unfinished) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    NetGameProcess(const NetGameProcess&) = delete;
    NetGameProcess& operator=(const NetGameProcess&) = delete;

    // The exit code, or -1 after timeoutMs (the program is killed then).
    int waitExit(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (exitCode == unfinished && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitCode;
            }
            netSleepMs(20);
        }
        if (exitCode == unfinished) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            exitCode = -1;
        }
        return exitCode;
    }
    void killNow()
    {
        if (exitCode == unfinished) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            exitCode = 128 + SIGKILL;
        }
    }
    std::string errorText() const
    {
        std::ifstream file(errorPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Waits until standard error holds the text (at most timeoutMs).
    bool waitForError(const std::string& text, int timeoutMs) const
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (errorText().find(text) != std::string::npos) {
                return true;
            }
            netSleepMs(50);
        }
        return false;
    }

    pid_t pid = -1;

private:
    static constexpr int unfinished = -1000;
    int exitCode = unfinished;
    std::string errorPath;
};

// xdotool on a display: "keydown a", "keyup Left", "key Escape".
inline void netKeys(const std::string& display, const std::string& command)
{
    const std::string line = "DISPLAY=" + display + " xdotool " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) {
        return; // a key that did not go is a key the match did not see
    }
}

// A key pressed and held long enough for several frames to see it.
inline void netPressKey(const std::string& display, const std::string& key)
{
    netKeys(display, "keydown " + key);
    netSleepMs(150);
    netKeys(display, "keyup " + key);
    netSleepMs(150);
}

// Whether a folder holds a file whose name ends so (the replays).
inline bool netFolderHas(const std::string& folder, const std::string& ending)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
            found = true;
        }
    }
    closedir(dir);
    return found;
}
