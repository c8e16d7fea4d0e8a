// The state machine that goes from one screen to the next, and the screens
// that play: a local match, a replay being watched, hosting, joining and
// searching for a network match, and the messages that end them. The menus
// are in menu.cpp, options_screen.cpp and replay_browser.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <malloc.h>

#include "app/app.h"
#include "app/options.h"
#include "app/startup.h"
#include "graphics/texture_file.h"
#include "input/gamepad.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "net/net.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "scene/scene.h"
#include "view/view.h"

namespace {

// Passes of the waiting screens: about one display refresh each.
constexpr int waitingPassMs = 16;
// How long a search asks before it gives up.
constexpr unsigned searchMs = 3000;
// How long "No match found" stays up with nobody there to dismiss it.
constexpr unsigned noMatchShownMs = 10 * 60 * 1000;

constexpr uint32_t lineColor = 0xFFFFFFFFu;
constexpr uint32_t firstLineColor = 0xFFFFD24Au;
constexpr uint32_t panelColor = 0xE8101828u;

// The host's screen names every address this computer has on its networks
// (the joining player types one of them), the first in the heading.
std::vector<std::string> waitingLines(const NetSession& session, const NetworkStart& start,
                                      const std::vector<std::string>& addresses)
{
    if (start.byCode) {
        return codePageLines(start, {"Way through: " + start.path, "Player at " + session.peerAddress});
    }
    if (session.isHost) {
        std::vector<std::string> lines = {"Hosting a match at " + addresses.front() + " port " +
                                          std::to_string(session.localPort)};
        for (size_t i = 1; i < addresses.size() && i < 4; i++) {
            lines.push_back("also at " + addresses[i]);
        }
        lines.push_back(session.phase == NetPhase::Listening ? "Waiting for a player"
                                                             : "Player joining from " + session.peerAddress);
        return lines;
    }
    return {"Joining the match at " + start.address + " port " + std::to_string(start.port), "Connecting"};
}

} // namespace

NetworkSearchTargets networkSearchTargets;

// ---------------------------------------------------------------- recording

void MatchRecording::begin(const Game& game, int mode, uint32_t seed, ComputerLevel level)
{
    path = nextReplayPath();
    if (path.empty()) {
        return; // no replays folder: the match is not recorded
    }
    if (!recorder.begin(path, captureMatchStart(game, mode, seed, level))) {
        path.clear();
    }
}

void MatchRecording::finish(const Game& game)
{
    if (!recorder.recording()) {
        return;
    }
    recorder.finish(game);
    keepReplay(path);
}

// ---------------------------------------------------------------- the words

// Every line is padded to the widest with spaces, so their boxes join into
// the panel.
void buildNetworkLines(const std::vector<std::string>& lines, float top, TextOverlay& overlay)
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

std::vector<std::string> matchStatusLines(const NetSession& session)
{
    if (session.status().waiting) {
        return {"waiting"};
    }
    return {};
}

// Prints a set of lines to standard error when it differs from the last one
// (for the log, and for the tests that read it).
void App::reportLines(const std::vector<std::string>& lines)
{
    if (lines == shownLines) {
        return;
    }
    shownLines = lines;
    for (const std::string& line : lines) {
        std::fprintf(stderr, "kalvoro: %s\n", line.c_str());
    }
    std::fflush(stderr);
}

// For the start-up figure (bench/figures.sh): with KALVORO_REPORT_STARTUP set,
// the wall-clock time of the first presented menu frame goes to standard
// error, once, to be set against the moment the program was started.
void App::reportFirstMenuFrame()
{
    if (firstMenuFrameReported) {
        return;
    }
    firstMenuFrameReported = true;
    if (std::getenv("KALVORO_REPORT_STARTUP") == nullptr) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::fprintf(stderr, "kalvoro: first menu frame presented at %lld ns\n", ns);
    std::fflush(stderr);
}

// Makes the words' font ready on the menu picture and on the scene, once, so
// that a match's first words cost its frame no more than any others.
void App::prepareCaptions()
{
    if (!captionsPrepared) {
        captionsPrepared = true;
        if (menuPicture().text.prepare(*menuPicture().device)) {
            scene.text.prepare(scene.device);
        }
    }
}

// ---------------------------------------------------------------- the screens

App::App(Scene& s, Keyboard& k, Game& g, MatchView& v, bool withCaptions)
    : scene(s), keyboard(k), game(g), view(v), captions(withCaptions), pointer(s.window)
{
}

App::~App() = default;

ScreenPicture& App::menuPicture()
{
    // Built at the first use and kept until the program ends.
    if (picture == nullptr) {
        picture = runStage("ScreenPicture", scene.window, [this] {
            auto built = std::make_unique<ScreenPicture>(scene.device, menuPictureFile);
            // The last of the start-up's files is in: the memory their decoding
            // took goes back to the system instead of waiting in the heap.
            malloc_trim(0);
            return built;
        });
    }
    return *picture;
}

void App::run(const ScreenCall& first)
{
    if (first.screen == Screen::WatchReplay) {
        show(first); // a replay from the command line, then the program ends
        return;
    }
    if (first.screen != Screen::Menu) {
        follow({first});
    }
    for (long round = 0; round < 1000000000L && menuRound(); round++) {
    }
}

bool App::menuRound() { return follow(menuPass()); }

bool App::follow(std::vector<ScreenCall> calls)
{
    std::deque<ScreenCall> pending(calls.begin(), calls.end());
    for (int screens = 0; !pending.empty() && screens < 1000000; screens++) {
        const ScreenCall call = pending.front();
        pending.pop_front();
        if (call.screen == Screen::Quit) {
            return false;
        }
        if (call.screen == Screen::MenuAgain) {
            // Esc in the menu (or released while a screen it opened ran) quits.
            return !keyboard.wasPressed(DIK_ESCAPE) && !closeRequested();
        }
        // A window closed on the way starts no further screen.
        if (closeRequested()) {
            continue;
        }
        const std::vector<ScreenCall> next = show(call);
        pending.insert(pending.begin(), next.begin(), next.end());
    }
    return !closeRequested();
}

std::vector<ScreenCall> App::show(const ScreenCall& call)
{
    if (call.screen != Screen::Menu) {
        menuShownLast = false; // the menu holds over the keys down when it comes back
    }
    switch (call.screen) {
    case Screen::Menu:
        return menuPass();
    case Screen::LocalMatch:
        playLocalMatch(call.mode);
        return {};
    case Screen::NetworkMenu:
        return networkMenu();
    case Screen::Host:
    case Screen::Join:
        return playNetworkMatch(call.network);
    case Screen::JoinAddress:
        return joinAddress();
    case Screen::JoinCode:
        return joinCode();
    case Screen::Search:
        return searchAndJoin(call.network.port);
    case Screen::Replays:
        return browseReplays();
    case Screen::WatchReplay:
        if (call.replay != nullptr) {
            watchReplay(*call.replay, call.browsing);
        }
        return {};
    case Screen::Options:
        return showOptions();
    case Screen::Message:
        showMessage(call.message);
        return {};
    case Screen::MenuAgain:
    case Screen::Quit:
        break;
    }
    return {};
}

MatchEnd App::playLocalMatch(int mode)
{
    // The clock reading the match is seeded with.
    const uint32_t seed = timeGetTime();
    MatchRecording recording;
    recording.begin(game, mode, seed, computerLevel);
    view.abandon();
    game.startMatch(mode, seed, computerLevel);
    afterStep(game);
    menuOverlay.clear();
    setPadMode(mode);
    bindMatchKeys(true);
    MatchFeed feed;
    feed.kind = MatchFeed::Local;
    feed.game = &game;
    feed.recording = &recording;
    const MatchEnd end = runMatch(feed);
    bindMatchKeys(false);
    recording.finish(game);
    if (captions) {
        buildMenuCaptions(matchResultText(game), &menuOverlay);
    }
    return end;
}

MatchEnd App::watchReplay(const Replay& replay, bool browsing)
{
    // The replay plays on a copy: the game's own calibration stays as it is.
    if (replay.gameVersion != KALVORO_VERSION) {
        std::fprintf(stderr, "kalvoro: the replay was recorded by version %s of the game, this is %s\n",
                     replay.gameVersion.c_str(), KALVORO_VERSION);
    }
    ReplayWatch watch(replay, game);
    watch.browsing = browsing;
    std::string reason;
    view.abandon();
    if (!watch.restart(reason)) {
        std::fprintf(stderr, "kalvoro: the replay: %s\n", reason.c_str());
        return MatchEnd::Ended;
    }
    if (captions) {
        scene.text.prepare(scene.device); // the font read now, not in the first point's frame
    }
    afterStep(watch.game);
    MatchFeed feed;
    feed.kind = MatchFeed::Replayed;
    feed.game = &watch.game;
    feed.watch = &watch;
    const MatchEnd end = runMatch(feed);
    view.abandon();
    return end;
}

void App::drawNetworkScreen(const std::vector<std::string>& lines, int large)
{
    buildPageLines(lines, screenOverlay, large);
    menuPicture().draw(&screenOverlay);
    reportLines(lines);
}

void App::showMessage(const std::vector<std::string>& lines)
{
    const uint32_t began = timeGetTime();
    for (int pass = 0; pass < 1000 && timeGetTime() - began < networkMessageMs; pass++) {
        drawNetworkScreen(lines);
        pumpMessages(scene.window);
        keyboard.update();
        if (closeRequested() || keyboard.wasPressed(DIK_ESCAPE) || keyboard.wasPressed(DIK_RETURN)) {
            return;
        }
        sleepMilliseconds(waitingPassMs);
    }
}

void App::showPage(const std::vector<std::string>& lines)
{
    for (long pass = 0; pass < 100000000L; pass++) {
        drawNetworkScreen(lines);
        pumpMessages(scene.window);
        keyboard.update();
        if (pass == 0) {
            menuKeys.holdOver(keyboard);
        }
        const bool returnKey = menuKeys.pressed(keyboard, DIK_RETURN);
        if (closeRequested() || keyboard.wasPressed(DIK_ESCAPE) || returnKey) {
            return;
        }
        sleepMilliseconds(waitingPassMs);
    }
}

std::vector<ScreenCall> App::playNetworkMatch(const NetworkStart& asked)
{
    NetworkStart start = asked;
    auto message = [](const std::string& text) {
        ScreenCall call = screenCall(Screen::Message);
        call.message = {text};
        return std::vector<ScreenCall>{call};
    };
    NetSession session;
    std::string error;
    const auto waitingPass = [this](const std::vector<std::string>& lines, int large) {
        pumpMessages(scene.window);
        keyboard.update();
        if (closeRequested() || keyboard.wasPressed(DIK_ESCAPE)) {
            return false;
        }
        drawNetworkScreen(lines, large);
        return true;
    };
    if (start.byCode && start.lobby.empty()) {
        showPage(noLobbyLines(start.host ? "Host by code" : "Join by code"));
        return {};
    }
    const bool opened = start.byCode ? openByCode(session, start, waitingPass, error)
                        : start.host         ? session.host(start.port, error)
                                             : session.join(start.address, start.port, error);
    if (!opened) {
        return error.empty() ? std::vector<ScreenCall>{} : message(error);
    }
    NetMatch match(session, game);
    const std::vector<std::string> addresses = localNetworkAddresses();
    // Waiting for the other player, the handshake and the start.
    for (int pass = 0; !match.started; pass++) {
        pumpMessages(scene.window);
        if (closeRequested()) {
            session.leave();
            return {};
        }
        keyboard.update();
        if (keyboard.wasPressed(DIK_ESCAPE)) {
            session.leave();
            return {};
        }
        session.service(waitingPassMs);
        if (session.phase == NetPhase::Ended) {
            return message(session.endMessage);
        }
        const bool ready = session.phase == NetPhase::Agreed && (session.isHost || session.startReceived());
        if (!ready || !match.startWhenReady(timeGetTime(), nextReplayPath())) {
            std::vector<std::string> lines = waitingLines(session, start, addresses);
            if (!start.byCode) {
                lines.push_back("Esc: cancel"); // the code's page has it already
            }
            drawNetworkScreen(lines, start.byCode ? codePageLarge : -1);
        }
    }
    view.abandon();
    afterStep(match.game);
    setPadMode(1); // a pad plays this computer's side, like the arrows
    bindMatchKeys(true);
    MatchFeed feed;
    feed.kind = MatchFeed::Network;
    feed.game = &match.game;
    feed.session = &session;
    feed.netMatch = &match;
    const MatchEnd end = runMatch(feed);
    bindMatchKeys(false);
    view.abandon();
    // A network match played to its end is the last result too; one left
    // before its end clears the line, as a local one does.
    if (captions) {
        buildMenuCaptions(matchResultText(match.game), &menuOverlay);
    }
    // After a match the menu, whichever screen the match was started from.
    std::vector<ScreenCall> next;
    if (end == MatchEnd::Ended) {
        next = message(endMessage);
    }
    next.push_back(screenCall(Screen::MenuAgain));
    return next;
}

std::vector<ScreenCall> App::searchAndJoin(int port)
{
    for (int round = 0; round < 1000; round++) {
        NetSearch search;
        std::string error;
        if (!search.begin(port, networkSearchTargets.addresses, error, networkSearchTargets.broadcast)) {
            ScreenCall message = screenCall(Screen::Message);
            message.message = {error};
            return {message};
        }
        const std::vector<std::string> lines = {"Looking for a match on this network",
                                                "hosted on port " + std::to_string(port), "Esc: back"};
        const uint32_t began = timeGetTime();
        for (int pass = 0; pass < 10000 && timeGetTime() - began < searchMs; pass++) {
            drawNetworkScreen(lines);
            pumpMessages(scene.window);
            keyboard.update();
            if (closeRequested() || keyboard.wasPressed(DIK_ESCAPE)) {
                return {};
            }
            if (search.poll(waitingPassMs)) {
                ScreenCall join = screenCall(Screen::Join);
                join.network.address = search.foundAddress;
                join.network.port = search.foundPort;
                return {join};
            }
        }
        // Nothing answered: said until the player looks again or goes back.
        const std::vector<std::string> none = {"No match found on this network",
                                               "Is one hosted on port " + std::to_string(port) + "?",
                                               "Return: look again      Esc: back"};
        // Said until dismissed, or for noMatchShownMs if nobody comes.
        bool again = false;
        const uint32_t saidAt = timeGetTime();
        for (int pass = 0; pass < 100000000 && !again && timeGetTime() - saidAt < noMatchShownMs; pass++) {
            drawNetworkScreen(none);
            pumpMessages(scene.window);
            keyboard.update();
            if (pass == 0) {
                menuKeys.holdOver(keyboard);
            }
            if (closeRequested() || keyboard.wasPressed(DIK_ESCAPE)) {
                return {};
            }
            again = menuKeys.pressed(keyboard, DIK_RETURN);
        }
        if (!again) {
            return {};
        }
    }
    return {};
}

// ---------------------------------------------------------------- failures

[[noreturn]] void reportStageError(Window* window, const char* stage, const char* message)
{
    stopReadingAhead(); // the message box may fork: none of our threads may run then
    showMessageBox(window, stage, message);
    // Ends at once, without the shutdown and without running the program's
    // exit-time clean-up: the sound device's thread may still be mixing, and
    // tearing the sound layer down under it could crash on the way out.
    std::fflush(nullptr);
    std::_Exit(1);
}
