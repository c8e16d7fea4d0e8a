// The one runner: a match played pass by pass from whichever source feeds
// its frames (this computer's keys and pads, a replay, a network session),
// with pausing, the words over the match, recording and the end of a match
// written once for all of them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app.h"
#include "input/gamepad.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "net/net.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "scene/scene.h"
#include "view/view.h"

namespace {

// How long the last frame of a match stays up.
constexpr unsigned lastFrameMs = 1000;
// The most recorded frames a replay watched faster than played runs in one
// pass, between two frames on the screen.
constexpr int maxReplayFramesPerPass = 64;

// The clock reading of a frame, for the speed measurement of a run without
// a calibration (the only part of a match that reads the clock).
uint32_t frameClock(const Game& match) { return match.calibrated ? 0 : timeGetTime(); }

bool matchOverIn(const Game& match)
{
    for (const GameEvent& event : match.events) {
        if (event.kind == GameEvent::MatchOver) {
            return true;
        }
    }
    return false;
}

} // namespace

uint16_t snapshotKeys(const Keyboard& keyboard)
{
    struct Bit {
        int key;
        uint16_t bit;
    };
    static const Bit bits[] = {
        {DIK_A, KeyLeftLeft},     {DIK_D, KeyLeftRight},      {DIK_W, KeyLeftJump},
        {DIK_LEFT, KeyRightLeft}, {DIK_RIGHT, KeyRightRight}, {DIK_UP, KeyRightJump},
        {DIK_P, KeyPause},        {DIK_ESCAPE, KeyEscape},
    };
    uint16_t keys = 0;
    for (const Bit& b : bits) {
        if (keyboard.isDown(b.key)) {
            keys |= b.bit;
        }
    }
    return keys;
}

uint8_t localSideKeys(Keyboard& keyboard)
{
    uint8_t keys = 0;
    if (keyboard.isDown(DIK_A) || keyboard.isDown(DIK_LEFT)) {
        keys |= SideLeft;
    }
    if (keyboard.isDown(DIK_D) || keyboard.isDown(DIK_RIGHT)) {
        keys |= SideRight;
    }
    if (keyboard.isDown(DIK_W) || keyboard.isDown(DIK_UP)) {
        keys |= SideJump;
    }
    // Both presses are asked every pass, so neither is lost to the other.
    const bool pause = keyboard.wasPressed(DIK_P);
    const bool slowMotion = keyboard.wasPressed(DIK_F9);
    if (pause) {
        keys |= SidePause;
    }
    if (slowMotion) {
        keys |= SideSlowMotion;
    }
    return keys;
}

void pumpMessages(Window* window)
{
    if (window != nullptr) {
        window->pumpMessages();
    }
}

bool App::closeRequested() const { return scene.window != nullptr && scene.window->quitRequested; }

void App::drawMatch(const Game& match, const TextOverlay* overlay) { view.draw(match, overlay); }

// The last frame stays up for a second; nothing else happens meanwhile.
void App::holdLastFrame()
{
    const uint32_t start = timeGetTime();
    for (int nap = 0; nap < 100000 && timeGetTime() - start < lastFrameMs; nap++) {
        sleepMilliseconds(1);
    }
}

// What the view and this run do with a frame's events.
void App::afterStep(const Game& match)
{
    view.apply(match);
    for (const GameEvent& event : match.events) {
        // A file that cannot be written is not reported: the values hold for
        // this run, and the next run measures again. The disk's wait falls
        // on the writer's thread, not on a frame.
        if (event.kind == GameEvent::Calibrated && match.writesCalibration) {
            calibrationWriter.write("cpu.cfg", event.frames, event.speedFactor);
        }
    }
}

MatchEnd App::runMatch(MatchFeed& feed)
{
    Game& match = *feed.game;
    const bool network = feed.kind == MatchFeed::Network;
    PointWatch watch;
    TextOverlay overlay;
    // The words over the frame: with captions the point's and the pause's,
    // and always the labels of a replay and of slow motion. None: nothing
    // drawn over the frame.
    auto buildWords = [&](bool pausedNow) -> const TextOverlay* {
        overlay.clear();
        if (captions) {
            buildMatchCaptions(match, watch, &overlay);
        }
        if (feed.kind == MatchFeed::Replayed) {
            buildReplayLabel(*feed.watch, overlay);
        }
        addSlowMotionLabel(match, &overlay);
        if (pausedNow && captions) {
            addPauseCaptions(&overlay,
                             feed.kind == MatchFeed::Replayed ? replayPauseKeys(feed.watch->browsing)
                                                              : std::vector<std::string>{pauseKeysLine},
                             pauseCaptionTop(match));
        }
        return overlay.empty() ? nullptr : &overlay;
    };
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now(); // a replay's frames keep their recorded pace
    uint32_t previous = timeGetTime();
    bool paused = false;
    bool held = false; // the last frame has had its second
    // Esc and P are tested against the snapshot of the previous pass (the
    // network's P travels in its record instead); the step sees the snapshot
    // of its own pass. The state is tested after each step, so the pass that
    // ends the match still draws its frame.
    for (;;) {
        if (keyboard.wasPressed(DIK_ESCAPE)) {
            if (network) {
                feed.session->leave();
            }
            return MatchEnd::Left;
        }
        pumpMessages(scene.window);
        if (closeRequested()) {
            if (network) {
                feed.session->leave(); // the menu sees the close too and ends the program
            }
            return MatchEnd::Closed;
        }
        // A second, fresh reading for previous: while paused the clock moves on
        // every pass, so the first step after a pause gets one pass, not the pause.
        const uint32_t now = timeGetTime();
        const uint32_t elapsed = now - previous; // wraps like the clock
        previous = timeGetTime();
        if (!network && keyboard.wasPressed(DIK_P)) {
            paused = !paused;
        }
        if (!network && gamepadPulledOut()) {
            paused = true; // a pad that played was pulled out
        }
        if (feed.kind == MatchFeed::Replayed && answerReplayKeys(*feed.watch)) {
            watch = PointWatch{}; // the replay stands elsewhere now
            watch.update(match);
            due = Clock::now();
        }
        keyboard.update();

        if (network) {
            NetSession& session = *feed.session;
            NetMatch& net = *feed.netMatch;
            const uint8_t keys = localSideKeys(keyboard);
            session.service(0);
            if (session.phase == NetPhase::Ended) {
                endMessage = session.endMessage;
                return MatchEnd::Ended;
            }
            if (net.over && session.phase == NetPhase::Finished) {
                return MatchEnd::Over; // the last frame has been up for its second
            }
            const bool wasPaused = net.paused;
            const bool wasOver = net.over;
            if (net.pass(keys, static_cast<int>(elapsed))) {
                for (const GameEvents& events : net.viewEvents()) {
                    view.apply(events);
                }
                const std::vector<std::string> status = matchStatusLines(session);
                overlay.clear();
                if (net.paused) {
                    addPauseCaptions(&overlay, {pauseKeysLine}, pauseCaptionTop(match));
                } else {
                    buildNetworkLines(status, 60, overlay);
                }
                addSlowMotionLabel(match, &overlay);
                drawMatch(match, &overlay);
                reportLines(status);
            } else {
                for (const GameEvents& events : net.viewEvents()) {
                    view.apply(events); // a morph step or a late sound
                }
                const std::vector<std::string> status = matchStatusLines(session);
                if (net.paused && !wasPaused) {
                    // Paused by either player: the frame once more, with the words.
                    overlay.clear();
                    addPauseCaptions(&overlay, {pauseKeysLine}, pauseCaptionTop(match));
                } else if (!net.paused) {
                    buildNetworkLines(status, 60, overlay); // "waiting" when the match waits
                }
                // The frame stands. Drawn again, it is presented only when the
                // window needs it (after Alt+Enter, a resize or being uncovered);
                // otherwise the pass waits out a display refresh.
                drawMatch(match, &overlay);
                reportLines(status);
            }
            if (net.over && !wasOver) {
                // The last frame stays up for its second, the line served
                // meanwhile: the final hashes go on being exchanged.
                const uint32_t start = timeGetTime();
                for (int nap = 0; nap < 100000 && timeGetTime() - start < lastFrameMs &&
                                  session.phase != NetPhase::Ended;
                     nap++) {
                    session.service(5);
                }
            }
            continue;
        }

        if (paused) {
            // The frame on screen again (nothing has been stepped since it
            // was drawn), with "Paused" over it when captions are on. The
            // device presents it only when it differs from the one shown or
            // the window needs it again, and otherwise the pass waits out a
            // display refresh: Esc and P answer as quickly as in play without
            // spinning a core.
            drawMatch(match, buildWords(true));
            due = Clock::now(); // a replay goes on where it stopped
            continue;
        }

        bool over = false; // the match's last frame came in this pass
        if (feed.kind == MatchFeed::Replayed) {
            // Each frame stays up for as long as it took when it was played,
            // over the speed. Faster than the display shows frames, several
            // go by in a pass (each one's sounds and words carried out) and
            // the last is drawn.
            using Ms = std::chrono::duration<double, std::milli>;
            const double speed = replaySpeeds[feed.watch->speedStep];
            for (int frame = 0; frame < maxReplayFramesPerPass && !over; frame++) {
                if (!feed.watch->step()) {
                    if (!held) {
                        holdLastFrame(); // a replay cut short: its last frame stays up too
                    }
                    return MatchEnd::Over;
                }
                afterStep(match);
                if (captions) {
                    watch.update(match);
                }
                over = matchOverIn(match);
                due += std::chrono::duration_cast<Clock::duration>(
                    Ms(feed.watch->player->lastFrame().elapsedMs / speed));
                if (due > Clock::now()) {
                    break;
                }
            }
        } else {
            FrameInput frame;
            frame.elapsedMs = static_cast<int>(elapsed);
            frame.keys = snapshotKeys(keyboard);
            if (keyboard.wasPressed(DIK_F9)) {
                frame.keys |= KeySlowMotion; // slow motion toggles from the next frame on
            }
            feed.recording->beforeFrame(match, frame.elapsedMs, frame.keys);
            match.frameStep(frame, frameClock(match));
            feed.recording->afterFrame(match);
            afterStep(match);
            if (captions) {
                watch.update(match);
            }
            over = matchOverIn(match);
        }
        drawMatch(match, buildWords(false));
        if (over) {
            holdLastFrame();
            held = true;
        }
        if (feed.kind == MatchFeed::Replayed) {
            const Clock::time_point at = Clock::now();
            if (due > at) {
                std::this_thread::sleep_for(due - at);
            } else if (at - due > std::chrono::milliseconds(250)) {
                due = at; // fell behind (a stall): don't rush to catch up
            }
        } else if (match.state == GameOver) {
            return MatchEnd::Over;
        }
    }
}
