#pragma once
// coturn (turnserver) run by a test on the loopback address, on a free
// port, with a shared secret for the lobby's credentials (use-auth-secret)
// and one allocation per username at a time (user-quota=1). Its
// configuration, secret and database live in a folder of its own, mode
// 0600; the secret is never on a command line. Killed at the end.
//
//   TurnServer turn;
//   if (!turn.start()) GTEST_SKIP() << turn.reason;
//   ... turn.port, turn.secretFile ...
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/net_side.h"

// A UDP socket on 127.0.0.1 (its port in port), or -1: the game's or a
// peer's side of a relay, for the tests and the relay's figure.
inline int loopbackSocket(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Whether coturn is installed.
inline bool haveTurnServer() { return std::system("command -v turnserver >/dev/null 2>&1") == 0; }

class TurnServer {
public:
    TurnServer()
    {
        char pattern[] = "/tmp/kalvoro-turn-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            folder = pattern;
        }
    }
    ~TurnServer()
    {
        kill9();
        if (!folder.empty()) {
            const std::string command = "rm -rf '" + folder + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "could not remove %s\n", folder.c_str());
            }
        }
    }
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    // Starts it and waits for its port to be bound; false with the reason.
    bool start(const std::string& secret = "kalvoro-test-secret")
    {
        if (!haveTurnServer()) {
            reason = "no coturn (turnserver) installed";
            return false;
        }
        if (folder.empty()) {
            reason = "no folder for coturn";
            return false;
        }
        port = freeUdpPort();
        secretFile = folder + "/secret";
        const std::string config = folder + "/turnserver.conf";
        {
            const int fd = ::open(secretFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const std::string line = secret + "\n";
            if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
                reason = "can't write the secret";
                return false;
            }
            ::close(fd);
        }
        const int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string text = "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=" +
                                 std::to_string(port) +
                                 "\nuse-auth-secret\nstatic-auth-secret=" + secret +
                                 "\nrealm=kalvoro.test\nuser-quota=1\nno-tls\nno-dtls\nno-tcp\nno-cli\n"
                                 "allow-loopback-peers\nrelay-threads=1\nno-stdout-log\nsimple-log\nlog-file=" +
                                 folder + "/turn.log\nuserdb=" + folder + "/turndb\npidfile=" + folder +
                                 "/turn.pid\n";
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
            reason = "can't write coturn's configuration";
            return false;
        }
        ::close(fd);
        pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("turnserver", "turnserver", "-c", config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100; i++) {
            if (udpPortBound(port)) {
                return true;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                reason = "coturn stopped at its start";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        reason = "coturn did not bind its port";
        return false;
    }
    void kill9()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    std::string folder, secretFile, reason;
    int port = 0;
    pid_t pid = -1;
};
