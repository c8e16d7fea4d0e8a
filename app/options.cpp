#include "app/options.h"

#include <cstdlib>
#include <cstring>

const char* const gameVersion = KALVORO_VERSION;

namespace {

// A port number 1 .. 65535 written in decimal and nothing else.
bool parsePort(const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    const int value = std::atoi(text.c_str());
    if (value < 1 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

std::string lowerCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error)
{
    options = Options{};
    bool optionsEnded = false; // after "--"
    for (int i = 1; i < argc; i++) {
        const std::string word = argv[i];
        if (optionsEnded) {
            error = "unexpected " + word + " after --: the game takes no file names but --replay's";
            return false;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // GNU's --name=value, as well as --name value.
        std::string arg = word;
        std::string value;
        bool valueGiven = false;
        const size_t equals = word.find('=');
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            arg = word.substr(0, equals);
            value = word.substr(equals + 1);
            valueGiven = true;
        }
        const bool hasNext = i + 1 < argc;
        // An option's value: after the "=", else the next word.
        const auto takeValue = [&](std::string& out) {
            if (valueGiven) {
                out = value;
            } else if (hasNext) {
                out = argv[++i];
            } else {
                return false;
            }
            return !out.empty();
        };
        const bool isFlag = arg == "--help" || arg == "-h" || arg == "--version" || arg == "--window" ||
                            arg == "--fullscreen" || arg == "--no-captions" || arg == "--verify";
        if (isFlag && valueGiven) {
            error = arg + " takes no value";
            return false;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--window") {
            options.window = WindowChoice::Window;
        } else if (arg == "--fullscreen") {
            options.window = WindowChoice::FullScreen;
        } else if (arg == "--no-captions") {
            options.captions = false;
        } else if (arg == "--computer") {
            std::string given;
            if (!valueGiven && !hasNext) {
                error = "--computer needs a level: easy, normal or hard";
                return false;
            }
            takeValue(given);
            const std::string level = lowerCase(given);
            if (!computerLevelFromName(level.c_str(), &options.computer)) {
                error = "--computer " + given + ": the level must be easy, normal or hard";
                return false;
            }
            options.computerChosen = true;
        } else if (arg == "--verify") {
            options.verify = true;
        } else if (arg == "--replay") {
            if (!takeValue(options.replayFile)) {
                error = "--replay needs the replay file";
                return false;
            }
        } else if (arg == "--host") {
            options.host = true;
            // The port is optional: the next word is taken for it unless it
            // is another option, and then it must be one.
            std::string port;
            if (valueGiven) {
                port = value;
            } else if (hasNext && argv[i + 1][0] != '-') {
                port = argv[++i];
            } else {
                continue;
            }
            if (!parsePort(port, options.port)) {
                error = "--host " + port + ": the port must be a number from 1 to 65535";
                return false;
            }
        } else if (arg == "--join") {
            std::string address;
            if (!takeValue(address)) {
                error = "--join needs an address, for example --join 192.168.1.20:7640";
                return false;
            }
            // ADDRESS[:PORT]; a name or dotted IPv4 address has no other colon.
            const size_t colon = address.rfind(':');
            if (colon != std::string::npos) {
                if (!parsePort(address.substr(colon + 1), options.port)) {
                    error = "--join " + address + ": the port must be a number from 1 to 65535";
                    return false;
                }
                address.resize(colon);
            }
            if (address.empty()) {
                error = "--join needs an address before the port";
                return false;
            }
            options.joinAddress = address;
        } else if (arg == "--lobby") {
            if (!takeValue(options.lobby) || options.lobby.empty()) {
                error = "--lobby needs the lobby's address, for example --lobby lobby.example.org";
                return false;
            }
        } else if (arg == "--join-code") {
            if (!takeValue(options.joinCode) || options.joinCode.empty()) {
                error = "--join-code needs the code your friend's game shows, for example --join-code KQ7-M2ZP";
                return false;
            }
        } else {
            error = "unknown option " + word;
            return false;
        }
    }
    if (options.verify && options.replayFile.empty()) {
        error = "--verify needs --replay FILE";
        return false;
    }
    const int sessions = (options.host ? 1 : 0) + (!options.joinAddress.empty() ? 1 : 0) +
                         (!options.joinCode.empty() ? 1 : 0) + (!options.replayFile.empty() ? 1 : 0);
    if (sessions > 1) {
        error = "--host, --join, --join-code and --replay cannot be combined";
        return false;
    }
    if (!options.lobby.empty() && !options.host && options.joinCode.empty()) {
        error = "--lobby goes with --host or --join-code";
        return false;
    }
    return true;
}

std::string usageText()
{
    return "Usage: kalvoro [options]\n"
           "A 3D ball game for one or two players: keep the ball in the air, first to 15.\n"
           "\n"
           "  --window            play in a window\n"
           "  --fullscreen        play on the whole screen\n"
           "  --no-captions       show no words over the picture\n"
           "  --computer LEVEL    the computer plays at LEVEL: easy, normal or hard\n"
           "                      (for this run; settings.ini's \"computer\" otherwise)\n"
           "  --replay FILE       watch a recorded match (P pauses, Esc leaves)\n"
           "  --replay FILE --verify\n"
           "                      replay without a window and check its final state;\n"
           "                      exit code 0 when it matches, 1 when not, 2 when\n"
           "                      the file is damaged or can't be read\n"
           "  --host [PORT]       host a network match (port " +
           std::to_string(defaultNetworkPort) +
           " unless given)\n"
           "  --join ADDRESS[:PORT]\n"
           "                      join the network match hosted at ADDRESS\n"
           "  --host --lobby HOST[:PORT]\n"
           "                      host a match by code: prints the code to give your\n"
           "                      friend (\"code: KQ7-M2ZP\") and the way through\n"
           "  --join-code CODE    join the match your friend hosted by code (at the\n"
           "                      lobby of --lobby, or of lobby = in settings.ini)\n"
           "  --help              show this text\n"
           "  --version           show the game's version\n"
           "\n"
           "An option's value may also follow an equals sign (--replay=FILE,\n"
           "--host=PORT); -- ends the options.\n";
}
