#pragma once
// Two sides of a match by code, each a process of its own (net_side.h): the
// host asks the lobby for a code and passes it to the joiner through a pipe,
// as a player reads it out; each side may play from a network namespace of
// its own (a home behind a router the test made).
//
//   CodeSides sides(lobbyAddress, folder);
//   sides.hostNamespace = "kv1home1";   // optional
//   sides.start();
//   sides.waitThrough(20000);           // both handed over (or failed)
//   NetSideResult h = sides.host->wait(200), j = sides.join->wait(200);
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "net/rendezvous.h"
#include "tests/support/net_side.h"

// Serves a rendezvous while it is in phase `from` (at most limitMs).
inline void serveRendezvousWhile(Rendezvous& r, RendezvousPhase from, int limitMs = 10000)
{
    const auto began = std::chrono::steady_clock::now();
    while (r.phase == from && std::chrono::steady_clock::now() - began < std::chrono::milliseconds(limitMs)) {
        r.service(5);
    }
}

// Moves this process into the named network namespace (ip netns); false
// when it can't.
inline bool enterNetworkNamespace(const std::string& name)
{
    if (name.empty()) {
        return true;
    }
    const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

// What each side's process tells the test through a pipe, a line each:
// "code KQ7-M2ZP" (host), then "through PATH" or "failed WHY".
class CodeSides {
public:
    CodeSides(std::string lobby, std::string folder) : lobby(std::move(lobby)), folder(std::move(folder))
    {
        if (pipe(codePipe) != 0 || pipe(reportPipe) != 0) {
            codePipe[0] = reportPipe[0] = -1;
        }
    }
    ~CodeSides()
    {
        host.reset();
        join.reset();
        for (int fd : {codePipe[0], codePipe[1], reportPipe[0], reportPipe[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    CodeSides(const CodeSides&) = delete;
    CodeSides& operator=(const CodeSides&) = delete;

    void start()
    {
        NetSideOptions hostSide = hostOptions;
        hostSide.host = true;
        hostSide.replayPath = folder + "/host.kvr";
        hostSide.open = [this](NetSession& session, std::string& error) {
            static Rendezvous r; // lives as long as the side's process
            r.times.punchForMs = punchForMs;
            if (!enterNetworkNamespace(hostNamespace)) {
                error = "can't enter " + hostNamespace;
                return false;
            }
            if (!r.host(lobby, error)) {
                return false;
            }
            serveRendezvousWhile(r, RendezvousPhase::Asking);
            if (r.phase != RendezvousPhase::Waiting) {
                error = r.failure;
                return false;
            }
            say(codePipe[1], r.code);
            serveRendezvousWhile(r, RendezvousPhase::Waiting, 20000);
            serveRendezvousWhile(r, RendezvousPhase::Punching);
            return handOver(r, session, "host", error);
        };
        NetSideOptions joinSide = joinOptions;
        joinSide.replayPath = folder + "/join.kvr";
        joinSide.open = [this](NetSession& session, std::string& error) {
            static Rendezvous r;
            joining = &r;
            r.times.punchForMs = punchForMs;
            const std::string code = hear(codePipe[0], 20000);
            if (!enterNetworkNamespace(joinNamespace)) {
                error = "can't enter " + joinNamespace;
                return false;
            }
            if (!r.join(lobby, code, error)) {
                return false;
            }
            serveRendezvousWhile(r, RendezvousPhase::Asking);
            serveRendezvousWhile(r, RendezvousPhase::Punching);
            joinLine = r.line();
            return handOver(r, session, "join", error);
        };
        host = std::make_unique<NetSideProcess>(hostSide);
        join = std::make_unique<NetSideProcess>(joinSide);
    }

    // Reads both sides' reports ("host through direct", "join failed ...")
    // within timeoutMs; true when both came.
    bool waitReports(int timeoutMs)
    {
        const auto began = std::chrono::steady_clock::now();
        while ((hostReport.empty() || joinReport.empty()) &&
               std::chrono::steady_clock::now() - began < std::chrono::milliseconds(timeoutMs)) {
            const std::string line = hear(reportPipe[0], 100);
            if (line.rfind("host ", 0) == 0) {
                hostReport = line.substr(5);
            } else if (line.rfind("join ", 0) == 0) {
                joinReport = line.substr(5);
            }
        }
        return !hostReport.empty() && !joinReport.empty();
    }

    std::string lobby, folder;
    std::string hostNamespace, joinNamespace;
    int punchForMs = 5000;
    NetSideOptions hostOptions, joinOptions; // keys, limits; the open and replay are set by start()
    std::unique_ptr<NetSideProcess> host, join;
    std::string hostReport, joinReport; // "through direct" or "failed WHY"
    // In the joiner's process, once through: its rendezvous and its line.
    static inline Rendezvous* joining = nullptr;
    static inline _ENetHost* joinLine = nullptr;

private:
    bool handOver(Rendezvous& r, NetSession& session, const char* side, std::string& error)
    {
        if (r.phase != RendezvousPhase::Through) {
            error = r.failure;
            say(reportPipe[1], std::string(side) + " failed " + r.failure);
            return false;
        }
        say(reportPipe[1], std::string(side) + " through " + netPathText(r.path));
        return r.handOver(session, error);
    }
    static void say(int fd, const std::string& line)
    {
        const std::string text = line + "\n";
        if (::write(fd, text.data(), text.size()) < 0) {
            // the test reads no report then, and says so
        }
    }
    // One line from fd (without its newline) within timeoutMs, or "".
    static std::string hear(int fd, int timeoutMs)
    {
        std::string line;
        char c = 0;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    int codePipe[2] = {-1, -1};
    int reportPipe[2] = {-1, -1};
};
