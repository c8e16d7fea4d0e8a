/*
 * Turns the command line into an Options record and supplies the help text. parseOptions walks the
 * words left to right; an option with a value takes the following word and moves the index past
 * it, so that word is not read as an option itself. The first problem ends the walk with a reason
 * in error, and options then holds whatever was set before it. Rules about combinations are
 * checked after the last word, so the order of the options does not matter to them.
 */
#include "app/options.h"

#include <cstdlib>
#include <cstring>

// Visible to other files only through the header's extern declaration; a const at namespace scope
// is otherwise private to its file.
const char* const gameVersion = KALVORO_VERSION;

namespace {

// A port number 1 .. 65535 written in decimal and nothing else.
bool parsePort(const std::string& text, int& port)
{
    // At most five digits, so the number cannot overflow an int: 99999 is the largest to reach the
    // range test, which turns it down. Leading zeros pass, so "00080" is port 80.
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
    // Written only on success: after a refusal the caller's port keeps its value.
    port = value;
    return true;
}

bool isPortText(const char* text)
{
    int ignored = 0;
    return parsePort(text, ignored);
}

// Changes A to Z only, whatever the locale; other bytes stay as they are.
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
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasNext = i + 1 < argc;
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
            if (!hasNext) {
                error = "--computer needs a level: easy, normal or hard";
                return false;
            }
            // The level is looked up in lower case, so "HARD" works like "hard"; the error quotes
            // argv[i], the word as it was typed.
            const std::string level = lowerCase(argv[++i]);
            if (!computerLevelFromName(level.c_str(), &options.computer)) {
                error = std::string("--computer ") + argv[i] + ": the level must be easy, normal or hard";
                return false;
            }
            options.computerChosen = true;
        } else if (arg == "--verify") {
            options.verify = true;
        } else if (arg == "--replay") {
            if (!hasNext) {
                error = "--replay needs the replay file";
                return false;
            }
            options.replayFile = argv[++i];
        } else if (arg == "--host") {
            options.host = true;
            // The port is optional: taken only when the next word is one.
            if (hasNext && isPortText(argv[i + 1])) {
                // The index moves only here. In "--host --window" the second word is left for the
                // next turn; in "--host 70000" the number is no port, so it then fails as an
                // unknown option.
                parsePort(argv[++i], options.port);
            }
        } else if (arg == "--join") {
            if (!hasNext) {
                error = "--join needs an address, for example --join 192.168.1.20:7640";
                return false;
            }
            std::string address = argv[++i];
            // ADDRESS[:PORT]; a name or dotted IPv4 address has no other colon.
            const size_t colon = address.rfind(':');
            if (colon != std::string::npos) {
                // Parsed while address is still whole, so the message can quote it. "host:" fails
                // here, an empty port being no number; with no colon options.port is left alone.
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
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (options.verify && options.replayFile.empty()) {
        error = "--verify needs --replay FILE";
        return false;
    }
    // An empty address or file name counts as not given, which is why an empty --join address is
    // refused above.
    const int sessions = (options.host ? 1 : 0) + (!options.joinAddress.empty() ? 1 : 0) +
                         (!options.replayFile.empty() ? 1 : 0);
    if (sessions > 1) {
        error = "--host, --join and --replay cannot be combined";
        return false;
    }
    return true;
}

// The port in the text comes from defaultNetworkPort, so the help follows the constant.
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
           "                      exit code 0 when it matches, 1 when not\n"
           "  --host [PORT]       host a network match (port " +
           std::to_string(defaultNetworkPort) +
           " unless given)\n"
           "  --join ADDRESS[:PORT]\n"
           "                      join the network match hosted at ADDRESS\n"
           "  --help              show this text\n"
           "  --version           show the game's version\n";
}
