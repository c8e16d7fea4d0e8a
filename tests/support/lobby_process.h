#pragma once
// The built kalvoro-lobby run by a test: to its end (options), or as a
// server in the background on a free port, optionally inside a network
// namespace (`ip netns exec`), stopped with SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifndef KALVORO_LOBBY_PROGRAM
#define KALVORO_LOBBY_PROGRAM KALVORO_BINARY_DIR "/kalvoro-lobby"
#endif

struct LobbyRun {
    int exitCode = -1;
    std::string out, err;
};

// Reads what is there on fd within waitMs into text; false at its end.
inline bool lobbyReadSome(int fd, std::string& text, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) {
        return true;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    text.append(buffer, static_cast<size_t>(n));
    return true;
}

// Starts the program (prefix: words before it, like ip netns exec NAME)
// with standard output and error on pipes.
inline pid_t lobbySpawn(const std::vector<std::string>& prefix, const std::vector<std::string>& arguments, int& out,
                        int& err)
{
    int o[2], e[2];
    if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<std::string> words = prefix;
    words.push_back(KALVORO_LOBBY_PROGRAM);
    words.insert(words.end(), arguments.begin(), arguments.end());
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(o[1], 1);
        dup2(e[1], 2);
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(&w[0]);
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(o[1]);
    ::close(e[1]);
    out = o[0];
    err = e[0];
    return pid;
}

// Runs it to its end (at most 10 seconds).
inline LobbyRun runLobbyToEnd(const std::vector<std::string>& arguments)
{
    LobbyRun run;
    int out = -1, err = -1;
    const pid_t pid = lobbySpawn({}, arguments, out, err);
    if (pid < 0) {
        return run;
    }
    const auto began = std::chrono::steady_clock::now();
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) {
        if (outOpen) {
            outOpen = lobbyReadSome(out, run.out, 20);
        }
        if (errOpen) {
            errOpen = lobbyReadSome(err, run.err, 20);
        }
    }
    ::close(out);
    ::close(err);
    int status = 0;
    if (outOpen || errOpen) {
        kill(pid, SIGKILL);
    }
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The lobby serving in the background.
class LobbyProcess {
public:
    LobbyProcess() = default;
    ~LobbyProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (err >= 0) {
            ::close(err);
            ::close(out);
        }
    }
    LobbyProcess(const LobbyProcess&) = delete;
    LobbyProcess& operator=(const LobbyProcess&) = delete;

    // Starts it on a free port (tried from a random one up) and waits for
    // its "serving" line; false when it would not start.
    bool start(std::vector<std::string> arguments, const std::vector<std::string>& prefix = {})
    {
        for (int attempt = 0; attempt < 20; attempt++) {
            const int tried = 20000 + static_cast<int>((getpid() * 7919 + attempt * 104729) % 30000);
            std::vector<std::string> words = arguments;
            words.push_back("--port");
            words.push_back(std::to_string(tried));
            pid = lobbySpawn(prefix, words, out, err);
            if (pid < 0) {
                return false;
            }
            if (waitForLog(" port " + std::to_string(tried), 5000)) {
                port = tried;
                return true;
            }
            int status = 0;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            pid = -1;
            ::close(out);
            ::close(err);
            err = out = -1;
        }
        return false;
    }
    // Waits at most timeoutMs for text on its standard error.
    bool waitForLog(const std::string& text, int timeoutMs)
    {
        const auto began = std::chrono::steady_clock::now();
        while (log.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() - began < std::chrono::milliseconds(timeoutMs)) {
            if (!lobbyReadSome(err, log, 20)) {
                break;
            }
        }
        return log.find(text) != std::string::npos;
    }
    // SIGTERM, then its exit code (and what it wrote meanwhile in errorText).
    int stop()
    {
        if (pid <= 0) {
            return -1;
        }
        kill(pid, SIGTERM);
        const auto began = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - began < std::chrono::seconds(10) && lobbyReadSome(err, log, 20)) {
        }
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& errorText() { return log; }
    void kill9()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    int port = 0;

private:
    pid_t pid = -1;
    int out = -1, err = -1;
    std::string log;
};
