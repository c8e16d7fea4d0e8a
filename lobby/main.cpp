// kalvoro-lobby: pairs Kalvoro games by match code, so that two players can
// find each other across the internet. See `kalvoro-lobby --help` and
// docs/lobby.md.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lobby/server.h"
#include "lobby/turn_credentials.h"
#include "platform/files.h"

namespace {

// Runs the lobby as a command-line program. The options are read into local variables first, and a
// mistake there ends the program before a server exists. Then the server is made, given its relay
// if one was asked for, opened on its address and run until a signal sets the one shared flag. The
// exit status is 2 for a command-line mistake, 1 when the secret file or the opening fails, and 0
// otherwise.
std::atomic<bool> stopping{false};

// Only stores to the atomic flag, since a signal handler may do very little else; the closing log
// line is left to main, once run has returned.
void stopOnSignal(int) { stopping.store(true); }

std::string usage()
{
    return "Usage: kalvoro-lobby [options]\n"
           "Pairs Kalvoro games by match code: a hosting game gets a code, a joining\n"
           "game gives it, and each is told where the other is. Relays nothing.\n"
           "\n"
           "  --port PORT         the UDP port to serve on (" +
           std::to_string(defaultLobbyPort) +
           " unless given)\n"
           "  --bind ADDRESS      the IPv4 address to serve on (all unless given)\n"
           "  --relay HOST[:PORT] a TURN server (coturn with use-auth-secret) that\n"
           "                      paired games may relay through (port 3478 unless given)\n"
           "  --relay-secret-file FILE\n"
           "                      the secret shared with that TURN server\n"
           "                      (its static-auth-secret), on the file's first line\n"
           "  --relay-lifetime SECONDS\n"
           "                      how long the relay credentials of a pairing are good\n"
           "                      for (3600 unless given, from 1 to 86400)\n"
           "  --code-lifetime SECONDS\n"
           "                      how long a code waits unused for its joiner (600\n"
           "                      unless given, from 1 to 3600)\n"
           "  --help              show this text\n"
           "  --version           show the version\n";
}

// A whole number from 1 to 65535.
bool parseNumber(const std::string& text, int& number)
{
    // Five digits at most, so atoi can't overflow. Signs and spaces are refused, leading zeros are
    // not: "00080" is 80, but "000080" is too long.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Written before the range is checked: "70000" leaves 70000 in number and returns false, so
    // callers must not use it then.
    number = std::atoi(text.c_str());
    return number >= 1 && number <= 65535;
}

// Returns the exit status for a command-line mistake, so that main can write return fail(...).
int fail(const std::string& message)
{
    std::fprintf(stderr, "kalvoro-lobby: %s\n\n%s", message.c_str(), usage().c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int port = defaultLobbyPort;
    std::string bind = "0.0.0.0";
    std::string relay;
    std::string secretFile;
    LobbyLimits limits;
    int relayLifetimeS = 3600;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        const size_t equals = arg.find('=');
        // rfind from position 0 is a prefix test. "--port=9000" is split into "--port" and "9000";
        // an argument without the leading dashes keeps its equals sign and ends as an unknown
        // option.
        const bool inline_ = arg.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inline_) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        }
        // --name VALUE or --name=VALUE
        auto takeValue = [&]() {
            if (inline_) {
                return true;
            }
            if (i + 1 >= argc) {
                return false;
            }
            // i is captured by reference, so the loop steps over the value. Whatever comes next is
            // taken, even another option: "--port --bind" fails because "--bind" is no number.
            value = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("kalvoro-lobby %s\n", KALVORO_VERSION);
            return 0;
        } else if (arg == "--port") {
            if (!takeValue() || !parseNumber(value, port)) {
                return fail("--port needs a number from 1 to 65535");
            }
        } else if (arg == "--code-lifetime") {
            int seconds = 0;
            // The number goes into a local first, so limits only ever gets one that passed both
            // bounds.
            if (!takeValue() || !parseNumber(value, seconds) || seconds > 3600) {
                return fail("--code-lifetime needs a number of seconds from 1 to 3600");
            }
            limits.codeLifetimeS = seconds;
        } else if (arg == "--relay-lifetime") {
            // parseNumber stops at 65535, below the 86400 allowed here, so the same digit checks
            // are made again with the higher bound.
            if (!takeValue() || value.empty() || value.size() > 5 ||
                value.find_first_not_of("0123456789") != std::string::npos || std::atoi(value.c_str()) < 1 ||
                std::atoi(value.c_str()) > 86400) {
                return fail("--relay-lifetime needs a number of seconds from 1 to 86400");
            }
            relayLifetimeS = std::atoi(value.c_str());
        } else if (arg == "--bind") {
            if (!takeValue()) {
                return fail("--bind needs an IPv4 address");
            }
            // Not checked here: a bad address shows only when server.open is given it.
            bind = value;
        } else if (arg == "--relay") {
            if (!takeValue()) {
                return fail("--relay needs HOST[:PORT]");
            }
            relay = value;
        } else if (arg == "--relay-secret-file") {
            if (!takeValue()) {
                return fail("--relay-secret-file needs a file");
            }
            secretFile = value;
        } else {
            return fail("unknown option " + arg);
        }
    }
    // True when just one of the two is given. An empty value, as in "--relay=", counts as not
    // given.
    if (relay.empty() != secretFile.empty()) {
        return fail("--relay and --relay-secret-file go together");
    }

    // The log is written in blocks, flushed after each batch of datagrams:
    // a line per pairing costs no system call of its own.
    static char logBuffer[1 << 16];
    // Must come before the server writes to stderr, as setvbuf has to precede other use of a
    // stream. The buffer is static because stdio still flushes it at exit, after main's own
    // variables are gone.
    std::setvbuf(stderr, logBuffer, _IOFBF, sizeof logBuffer);
    LobbyServer server(stderr, limits);
    if (!relay.empty()) {
        LobbyRelayConfig config;
        config.lifetimeS = relayLifetimeS;
        std::string error;
        if (!resolveLobbyAddress(relay, 3478, config.address, error)) {
            return fail("--relay: " + error);
        }
        std::string text, reason;
        const FileReading read = readSmallFile(secretFile, 4096, &text, &reason);
        if (read != FileReading::Read) {
            std::fprintf(stderr, "kalvoro-lobby: can't read the relay secret from %s%s%s\n", secretFile.c_str(),
                         reason.empty() ? "" : ": ", reason.c_str());
            return 1;
        }
        // Without a newline find gives npos and the whole text is taken. An empty first line
        // counts as an empty secret, even if more lines follow.
        config.secret = trimmed(text.substr(0, text.find('\n')));
        if (config.secret.empty()) {
            std::fprintf(stderr, "kalvoro-lobby: the relay secret file %s is empty\n", secretFile.c_str());
            return 1;
        }
        // Only pairings made after this call get credentials, so it comes before run.
        server.lobby.setRelay(config);
    }
    std::string error;
    if (!server.open(bind, port, error)) {
        std::fprintf(stderr, "kalvoro-lobby: %s\n", error.c_str());
        return 1;
    }
    // Set once the socket is open: until then a signal ends the process in the default way, with
    // nothing to wind up.
    std::signal(SIGTERM, stopOnSignal);
    std::signal(SIGINT, stopOnSignal);
    std::fprintf(stderr, "kalvoro-lobby %s: serving on %s port %d%s%s\n", KALVORO_VERSION, bind.c_str(),
                 server.boundPort(), relay.empty() ? "" : ", relay ", relay.c_str());
    // The stream is now fully buffered, so without this the line could stay unseen in the 64 KiB
    // buffer while the server waits for datagrams.
    std::fflush(stderr);
    server.run(stopping);
    const LobbyCounters& c = server.lobby.counters;
    // The casts match %llu on platforms where uint64_t is unsigned long. Returning from main
    // flushes this line.
    std::fprintf(stderr, "kalvoro-lobby: stopped after %llu pairings, %llu codes expired, %llu requests limited\n",
                 static_cast<unsigned long long>(c.pairings), static_cast<unsigned long long>(c.expired),
                 static_cast<unsigned long long>(c.limited));
    return 0;
}
