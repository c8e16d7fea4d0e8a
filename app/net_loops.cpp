#include "app/net_loops.h"

#include <algorithm>
#include <cstdio>

#include "app/loops.h"
#include "app/match_captions.h"
#include "app/screen_picture.h"
#include "app/startup.h"
#include "game/game.h"
#include "input/gamepad.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "net/net.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "replay/replay.h"
#include "scene/scene.h"
#include "text/text.h"

namespace {

// Passes of the waiting screens: about one display refresh each.
constexpr int waitingPassMs = 16;
// How long a search asks before it gives up.
constexpr unsigned searchMs = 3000;

bool closeRequested(const Window* window) { return window != nullptr && window->quitRequested; }

// The network screens' background: the menu picture, built once.
ScreenPicture& networkPicture(Scene& scene)
{
    static ScreenPicture picture = runStage("ScreenPicture", scene.window,
                                            [&scene] { return ScreenPicture(scene.device, menuPictureFile); });
    return picture;
}

// The network screens' words: lines on one dark panel across the middle of
// the picture, the first one larger and gold. Every line is padded to the
// widest with spaces, so their boxes join into the panel.
constexpr uint32_t lineColor = 0xFFFFFFFFu;
constexpr uint32_t firstLineColor = 0xFFFFD24Au;
constexpr uint32_t panelColor = 0xE8101828u;

void buildLines(const std::vector<std::string>& lines, float top, TextOverlay& overlay)
{
    overlay.clear();
    if (lines.empty()) {
        return;
    }
    auto heightOf = [](size_t i) { return i == 0 ? 36.0f : 28.0f; };
    float widest = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        widest = std::max(widest, textWidth(lines[i], heightOf(i)));
    }
    // Spaces on both sides until the line is as wide as the widest and a margin.
    auto padded = [widest](const std::string& line, float height) {
        std::string text = line;
        for (int n = 0; n < 200 && textWidth(text, height) < widest + 40; n++) {
            text = n % 2 == 0 ? " " + text : text + " ";
        }
        return text;
    };
    float y = top;
    for (size_t i = 0; i < lines.size(); i++) {
        const float height = heightOf(i);
        overlay.add(padded(lines[i], height), 400, y, height, i == 0 ? firstLineColor : lineColor, TextAlign::Centre,
                    panelColor);
        y += height;
    }
}

// Prints a set of lines to standard error when it differs from the last one
// (for the log, and for the tests that read it).
void reportLines(const std::vector<std::string>& lines)
{
    static std::vector<std::string> shown;
    if (lines == shown) {
        return;
    }
    shown = lines;
    for (const std::string& line : lines) {
        std::fprintf(stderr, "kalvoro: %s\n", line.c_str());
    }
    std::fflush(stderr);
}

// Shows the lines for networkMessageMs (a key press cuts it short), then
// the caller goes back to the menu.
void showMessage(Scene& scene, Keyboard& keyboard, const std::vector<std::string>& lines)
{
    const uint32_t began = timeGetTime();
    for (int pass = 0; pass < 1000 && timeGetTime() - began < networkMessageMs; pass++) {
        drawNetworkScreen(scene, networkPicture(scene), lines);
        pumpMessages(scene.window);
        keyboard.update();
        if (closeRequested(scene.window) || keyboard.wasPressed(DIK_ESCAPE) || keyboard.wasPressed(DIK_RETURN)) {
            return;
        }
        sleepMilliseconds(waitingPassMs);
    }
}

std::vector<std::string> waitingLines(const NetSession& session, const NetworkStart& start)
{
    if (session.isHost) {
        if (session.phase == NetPhase::Listening) {
            return {"Hosting a match at " + localNetworkAddress() + " port " + std::to_string(session.localPort),
                    "Waiting for another player", "Esc: back to the menu"};
        }
        return {"Hosting a match at " + localNetworkAddress() + " port " + std::to_string(session.localPort),
                "Player joining from " + session.peerAddress, "Esc: back to the menu"};
    }
    return {"Joining the match at " + start.address + " port " + std::to_string(start.port),
            "Esc: back to the menu"};
}

// The match, once both sides are agreed: one pass per frame, like the local
// match loop, with the frames coming from the lockstep.
void playNetworkMatch(NetSession& session, NetMatch& match, Game& game, Scene& scene, Keyboard& keyboard)
{
    TextOverlay overlay;
    setPadMode(1); // a pad plays this computer's side, like the arrows
    uint32_t previous = timeGetTime();
    for (;;) {
        pumpMessages(scene.window);
        if (closeRequested(scene.window)) {
            session.leave(); // the menu sees the close too and ends the program
            return;
        }
        keyboard.update();
        if (keyboard.wasPressed(DIK_ESCAPE)) {
            session.leave();
            return;
        }
        const uint8_t keys = localSideKeys(keyboard);
        const uint32_t now = timeGetTime();
        const int elapsed = static_cast<int>(now - previous); // wraps like the clock
        previous = now;

        session.service(0);
        if (session.phase == NetPhase::Ended) {
            showMessage(scene, keyboard, {session.endMessage});
            return;
        }
        if (match.over && session.phase == NetPhase::Finished) {
            return; // the last frame has been up for its second
        }
        const bool wasPaused = match.paused;
        if (match.pass(keys, elapsed)) {
            const std::vector<std::string> status = matchStatusLines(session);
            buildLines(status, 60, overlay);
            scene.drawFrame(game.players[0].score, game.players[1].score,
                            game.state == PointDisplay ? game.pointWinner : -1, &overlay);
            reportLines(status);
        } else if (match.paused && !wasPaused) {
            // Paused by either player: the frame once more, with the words.
            overlay.clear();
            addPauseCaptions(&overlay);
            scene.drawFrame(game.players[0].score, game.players[1].score,
                            game.state == PointDisplay ? game.pointWinner : -1, &overlay);
        } else if (match.paused || match.over) {
            // The frame stands. Drawn again, it is presented only when the
            // window needs it (after Alt+Enter, a resize or being uncovered);
            // otherwise the pass waits out a display refresh.
            scene.drawFrame(game.players[0].score, game.players[1].score,
                            game.state == PointDisplay ? game.pointWinner : -1, &overlay);
        } else {
            session.service(2); // the other side's record is on its way
            reportLines(matchStatusLines(session));
        }
    }
}

} // namespace

NetworkSearchTargets networkSearchTargets;

void drawNetworkScreen(Scene&, ScreenPicture& background, const std::vector<std::string>& lines)
{
    static TextOverlay overlay;
    buildLines(lines, 236, overlay);
    background.draw(&overlay);
    reportLines(lines);
}

std::vector<std::string> matchStatusLines(const NetSession& session)
{
    if (session.status().waiting) {
        return {"waiting"};
    }
    return {};
}

void networkMatchLoop(const NetworkStart& start, Game& game, Scene& scene, Keyboard& keyboard)
{
    NetSession session;
    std::string error;
    const bool opened = start.host ? session.host(start.port, error) : session.join(start.address, start.port, error);
    if (!opened) {
        showMessage(scene, keyboard, {error});
        return;
    }
    NetMatch match(session, game, scene);
    // Waiting for the other player, the handshake and the start.
    while (!match.started) {
        pumpMessages(scene.window);
        if (closeRequested(scene.window)) {
            session.leave();
            return;
        }
        keyboard.update();
        if (keyboard.wasPressed(DIK_ESCAPE)) {
            session.leave();
            return;
        }
        session.service(waitingPassMs);
        if (session.phase == NetPhase::Ended) {
            showMessage(scene, keyboard, {session.endMessage});
            return;
        }
        const bool ready = session.phase == NetPhase::Agreed && (session.isHost || session.startReceived());
        if (!ready || !match.startWhenReady(timeGetTime(), nextReplayPath())) {
            drawNetworkScreen(scene, networkPicture(scene), waitingLines(session, start));
        }
    }
    playNetworkMatch(session, match, game, scene, keyboard);
}

void searchAndJoinLoop(int port, Game& game, Scene& scene, Keyboard& keyboard)
{
    NetSearch search;
    std::string error;
    if (!search.begin(port, networkSearchTargets.addresses, error, networkSearchTargets.broadcast)) {
        showMessage(scene, keyboard, {error});
        return;
    }
    const std::vector<std::string> lines = {"Looking for a match on the local network", "Esc: back to the menu"};
    const uint32_t began = timeGetTime();
    for (int pass = 0; pass < 10000 && timeGetTime() - began < searchMs; pass++) {
        drawNetworkScreen(scene, networkPicture(scene), lines);
        pumpMessages(scene.window);
        keyboard.update();
        if (closeRequested(scene.window) || keyboard.wasPressed(DIK_ESCAPE)) {
            return;
        }
        if (search.poll(waitingPassMs)) {
            NetworkStart start;
            start.address = search.foundAddress;
            start.port = search.foundPort;
            networkMatchLoop(start, game, scene, keyboard);
            return;
        }
    }
    showMessage(scene, keyboard, {"No match found on the local network"});
}
