#pragma once
// The command line. With no options the game starts as it always has: the
// menu, on the whole screen. Every option is optional; an unknown one, or one
// missing its value, prints the usage and ends the program with exit code 2.
//
//   kalvoro [--window | --fullscreen] [--no-captions] [--computer LEVEL]
//   kalvoro --replay FILE [--verify]
//   kalvoro --host [PORT] | --join ADDRESS[:PORT]
//   kalvoro --help | --version
#include <string>

#include "game/game.h" // ComputerLevel

// The game's version, as the replays and the network handshake carry it.
extern const char* const gameVersion;

// The port a hosted network match listens on unless another is given.
constexpr int defaultNetworkPort = 7640;

enum class WindowChoice { Default, Window, FullScreen };

struct Options {
    bool help = false;
    bool version = false;
    WindowChoice window = WindowChoice::Default; // --window / --fullscreen
    bool captions = true;       // --no-captions: the picture with no words on it
    bool computerChosen = false; // --computer LEVEL: the computer's level for this run,
    ComputerLevel computer = ComputerLevel::Normal; // over the settings' one
    std::string replayFile;     // --replay FILE: watch a recorded match
    bool verify = false;        // --verify: check the replay's final hash, no window
    bool host = false;          // --host [PORT]
    std::string joinAddress;    // --join ADDRESS[:PORT]: the address part
    int port = defaultNetworkPort; // of --host or --join
};

// Parses argv[1 ..]. Returns false with a one-line reason in error when the
// command line is not one the game understands.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The text of --help (and of the usage printed after a bad command line).
std::string usageText();
