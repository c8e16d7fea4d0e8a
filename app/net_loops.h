#pragma once
// The network match's screens and loops: hosting (F3, --host) and waiting
// for a player with this computer's address on screen, searching the local
// network and joining (F4), joining an address (--join), the match itself,
// and the message that ends it. Every loop goes back to its caller, the
// menu: when the match is over, when a player leaves, when the line fails,
// and at Esc while waiting.
#include <string>
#include <vector>

class Game;
class Keyboard;
class NetSession;
class Scene;
class ScreenPicture;

struct NetworkStart {
    bool host = false;   // host on port; otherwise join address:port
    std::string address; // the host to join
    int port = 7640;
};

// Hosts or joins, then plays the match; returns when it is over or gone.
void networkMatchLoop(const NetworkStart& start, Game& game, Scene& scene, Keyboard& keyboard);

// Where F4 looks: the local network's broadcast address, and these
// addresses (this computer, where no broadcast reaches a match hosted in
// another window). Tests keep the search on this computer.
struct NetworkSearchTargets {
    bool broadcast = true;
    std::vector<std::string> addresses = {"127.0.0.1"};
};
extern NetworkSearchTargets networkSearchTargets;

// Looks for a match hosted on port for a few seconds and joins the first
// host that answers. Esc goes back.
void searchAndJoinLoop(int port, Game& game, Scene& scene, Keyboard& keyboard);

// The network screens' text, drawn over a picture (and written to standard
// error, each new set of lines once).
void drawNetworkScreen(Scene& scene, ScreenPicture& background, const std::vector<std::string>& lines);

// The lines shown over a network match this frame ("waiting" when the other
// side has been silent for half a second; nothing otherwise).
std::vector<std::string> matchStatusLines(const NetSession& session);

// How long the message that ends a network match stays up before the menu.
constexpr unsigned networkMessageMs = 600;
