#pragma once
// An X screen of the test's own: an Xvfb that chooses a free display number
// itself (-displayfd) and says which once it takes connections, so any number
// of them start side by side without racing for a number. The server ends
// with this object, and with the test program if that is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

class OwnXvfb {
public:
    // size: Xvfb's screen, WIDTHxHEIGHTxDEPTH.
    explicit OwnXvfb(const std::string& size = "1024x768x24")
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            // The server goes when the test does, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            dup2(fds[1], 3); // dup2 clears close-on-exec
            // -noreset: a server that resets when its last client leaves
            // refuses the next one for a moment.
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", size.c_str(), "-noreset", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The number comes as "N\n" once the server listens (at most 20 s).
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid > 0 && text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buffer[16];
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0) {
                break; // the server ended before it listened
            }
            text.append(buffer, static_cast<size_t>(got));
        }
        close(fds[0]);
        if (text.find('\n') != std::string::npos) {
            number = std::atoi(text.c_str());
        } else {
            stop();
        }
    }
    ~OwnXvfb() { stop(); }
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    bool started() const { return number >= 0; }
    std::string display() const { return ":" + std::to_string(number); }

    int number = -1;
    pid_t pid = -1;

private:
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};
