#pragma once
// The lobby on a UDP socket: one thread, one event loop. Datagrams are taken
// in batches (recvmmsg), each handed to the Lobby, and the answers sent in
// batches (sendmmsg); the Lobby is swept once a second.
#include <atomic>
#include <cstdio>
#include <string>

#include "lobby/lobby.h"

class LobbyServer {
public:
    LobbyServer(FILE* log, const LobbyLimits& limits = LobbyLimits{});
    ~LobbyServer();
    LobbyServer(const LobbyServer&) = delete;
    LobbyServer& operator=(const LobbyServer&) = delete;

    // Binds the socket to address ("0.0.0.0" for all, or one IPv4 address)
    // and port (0: any free one, see boundPort). False with the reason.
    bool open(const std::string& address, int port, std::string& error);
    int boundPort() const { return port; }
    // Serves until stop is set (looked at least every 200 ms).
    void run(const std::atomic<bool>& stop);

    Lobby lobby;

private:
    void serveBatch(uint64_t nowMs, uint32_t unixSeconds);
    int socket = -1;
    int port = 0;
    FILE* log;
};

// Reads "HOST:PORT" or "HOST" (port fallback) as a numeric IPv4 address or a
// name; false with the reason.
bool resolveLobbyAddress(const std::string& text, int fallbackPort, LobbyAddress& address, std::string& error);
