// A network match, played on its own copy of the game, and the search for a
// hosted match.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <enet/enet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include "net/net.h"

// ---------------------------------------------------------------- the records

void NetRecords::begin(bool isHost, int inputDelay)
{
    *this = NetRecords{};
    host = isHost;
    made = received = static_cast<uint32_t>(std::clamp(inputDelay, 0, maxInputDelay));
}

uint8_t NetRecords::otherOrPredicted(uint32_t frame) const
{
    if (frame < received) {
        return other[frame % ring];
    }
    return received == 0 ? 0 : static_cast<uint8_t>(other[(received - 1) % ring] & sideMovement);
}

FrameInput combineRecords(uint32_t frame, uint8_t hostKeys, uint8_t joinerKeys, bool& pauseToggled)
{
    uint16_t keys = 0;
    if (joinerKeys & SideLeft) {
        keys |= KeyLeftLeft;
    }
    if (joinerKeys & SideRight) {
        keys |= KeyLeftRight;
    }
    if (joinerKeys & SideJump) {
        keys |= KeyLeftJump;
    }
    if (hostKeys & SideLeft) {
        keys |= KeyRightLeft;
    }
    if (hostKeys & SideRight) {
        keys |= KeyRightRight;
    }
    if (hostKeys & SideJump) {
        keys |= KeyRightJump;
    }
    if ((hostKeys | joinerKeys) & SideSlowMotion) {
        keys |= KeySlowMotion;
    }
    pauseToggled = ((hostKeys | joinerKeys) & SidePause) != 0;
    FrameInput input;
    input.elapsedMs = fixedFrameMs(frame);
    input.keys = keys;
    return input;
}

// ---------------------------------------------------------------- the timeline

namespace {

// The moment's morph after the events of one of its frames.
void followMorph(NetMorph& morph, const GameEvents& events)
{
    for (const GameEvent& event : events) {
        if (event.kind == GameEvent::DisplayBegun) {
            morph = NetMorph{true, event.side, event.digit, event.toDigit, event.frames, 0};
        } else if (event.kind == GameEvent::DisplayStepped && morph.open) {
            morph.steps = event.frame + 1;
        } else if (event.kind == GameEvent::DisplayEnded) {
            morph = NetMorph{};
        }
    }
}

} // namespace

void NetTimeline::start(const Game& started)
{
    *this = NetTimeline{};
    shown.game = started;
    followMorph(shown.morph, started.events);
    if (started.events.moved) {
        shown.pose = started.events.pose;
    }
    confirmed = shown;
    viewMorph = shown.morph;
    kept.assign(snapshotFrames, NetMoment{});
    for (NetMoment& moment : kept) {
        moment.frame = 0xFFFFFFFFu; // none kept yet
    }
}

void NetTimeline::beginPass()
{
    batches.clear();
    spin[0] = spin[1] = spin[2] = 0;
    passChanged = false;
    displayedUpTo = shownHighWater;
}

void NetTimeline::stepMoment(NetMoment& moment, const NetRecords& records, bool predict)
{
    const uint32_t f = moment.frame;
    const uint8_t own = records.own[f % NetRecords::ring];
    const uint8_t other = predict ? records.otherOrPredicted(f) : records.other[f % NetRecords::ring];
    if (predict) {
        predicted[f % NetRecords::ring] = other;
        kept[f % snapshotFrames] = moment;
    }
    bool pauseToggled = false;
    const FrameInput input = combineRecords(f, records.host ? own : other, records.host ? other : own, pauseToggled);
    if (pauseToggled) {
        moment.paused = !moment.paused;
    }
    moment.game.events.clear();
    if (!moment.paused) {
        moment.game.frameStep(input);
        moment.framesRun++;
        followMorph(moment.morph, moment.game.events);
        if (moment.game.events.moved) {
            moment.pose = moment.game.events.pose;
        }
        if (moment.game.events.stepped) {
            moment.fog = moment.game.events.fog;
        }
    }
    moment.frame++;
}

bool NetTimeline::confirmNext(NetRecords& records, MatchRecorder* recorder)
{
    const uint32_t f = confirmed.frame;
    if (f >= records.received || f >= records.made || f >= shownHighWater) {
        return false;
    }
    // The pause toggle is known before the step: only frames the Game
    // takes are recorded.
    const uint32_t i = f % NetRecords::ring;
    bool pauseToggled = false;
    const FrameInput input = combineRecords(f, records.host ? records.own[i] : records.other[i],
                                            records.host ? records.other[i] : records.own[i], pauseToggled);
    const bool runs = confirmed.paused == pauseToggled;
    const bool recording = recorder != nullptr && recorder->recording() && runs;
    if (recording) {
        recorder->beforeFrame(confirmed.game, input.elapsedMs, input.keys);
    }
    stepMoment(confirmed, records, false);
    if (recording) {
        recorder->afterFrame(confirmed.game);
    }
    records.confirmed = confirmed.frame;
    return true;
}

int NetTimeline::correct(const NetRecords& records)
{
    // The records in since the last call, of frames already shown.
    const uint32_t upTo = std::min(records.received, shown.frame);
    bool differs = false;
    uint32_t wrongFrom = 0; // the first frame shown with a wrong prediction
    for (uint32_t f = checkedUpTo; f < upTo && !differs; f++) {
        if (records.other[f % NetRecords::ring] != predicted[f % NetRecords::ring]) {
            differs = true;
            wrongFrom = f;
        }
    }
    checkedUpTo = std::max(checkedUpTo, upTo);
    if (!differs) {
        return 0;
    }
    const uint32_t target = shown.frame;
    const MatchPose wasShown = shown.pose;
    const NetMoment& before = kept[wrongFrom % snapshotFrames];
    if (before.frame == wrongFrom) {
        shown = before;
    } else {
        shown = confirmed; // (not reached: the window is shorter than what is kept)
    }
    const uint32_t from = shown.frame;
    for (int i = 0; i < heardCount; i++) {
        if (heard[i].frame >= from) {
            heard[i].affirmed = false;
        }
    }
    while (shown.frame < target) {
        const uint32_t f = shown.frame;
        stepMoment(shown, records, true);
        takeEvents(f, false, shown.game.events);
    }
    cameraOffset[0] += wasShown.cameraX - shown.pose.cameraX;
    cameraOffset[1] += wasShown.cameraPitch - shown.pose.cameraPitch;
    cameraOffset[2] += wasShown.cameraYaw - shown.pose.cameraYaw;
    const int again = static_cast<int>(target - from);
    rollbacks++;
    framesRolledBack += again;
    lastRollback = again;
    passChanged = true;
    return again;
}

bool NetTimeline::canStepShown(const NetRecords& records) const
{
    return shown.frame < records.made && shown.frame < confirmed.frame + predictionFrames &&
           shown.game.state != GameOver;
}

void NetTimeline::stepShown(const NetRecords& records)
{
    const uint32_t f = shown.frame;
    const int ranBefore = shown.framesRun;
    const bool pausedBefore = shown.paused;
    stepMoment(shown, records, true);
    const bool fresh = f >= shownHighWater;
    shownHighWater = std::max(shownHighWater, shown.frame);
    takeEvents(f, fresh, shown.game.events);
    // A paused frame changes nothing to draw.
    passChanged = passChanged || shown.framesRun != ranBefore || shown.paused != pausedBefore;
}

void NetTimeline::showConfirmed()
{
    if (shown.frame != confirmed.frame || matchStateHash(shown.game) != matchStateHash(confirmed.game)) {
        passChanged = true;
    }
    shown = confirmed;
}

void NetTimeline::takeEvents(uint32_t frame, bool fresh, const GameEvents& events)
{
    if (fresh && events.moved) {
        spin[0] += events.pose.ballSpin[0];
        spin[1] += events.pose.ballSpin[1];
        spin[2] += events.pose.ballSpin[2];
    }
    for (const GameEvent& event : events) {
        if (event.kind != GameEvent::Sound && event.kind != GameEvent::Point) {
            continue; // the morph follows the state; the end and the calibration are the match's business
        }
        if (!fresh) {
            // Had already near this frame, and not yet matched by this run?
            bool repeated = false;
            for (int i = 0; i < heardCount && !repeated; i++) {
                Heard& h = heard[i];
                const int64_t apart = static_cast<int64_t>(h.frame) - static_cast<int64_t>(frame);
                if (!h.affirmed && h.event.kind == event.kind && h.event.sample == event.sample &&
                    h.event.side == event.side && apart <= soundMatchFrames && apart >= -soundMatchFrames) {
                    h.affirmed = true;
                    repeated = true;
                }
            }
            if (repeated) {
                continue;
            }
            if (frame < displayedUpTo && displayedUpTo - 1 - frame > static_cast<uint32_t>(lateSoundFrames)) {
                continue; // its moment has passed on this screen
            }
        }
        if (heardCount == heardSlots) {
            forget();
        }
        heard[heardCount++] = Heard{frame, event, true, false};
    }
}

void NetTimeline::emit(const GameEvent& event)
{
    if (batches.empty() || batches.back().count == maxGameEvents) {
        batches.emplace_back();
        batches.back().clear();
    }
    batches.back().add(event);
}

void NetTimeline::forget()
{
    // What is older than any rollback can reach is let go; with no room
    // still, the oldest half.
    int remaining = 0;
    for (int i = 0; i < heardCount; i++) {
        if (heard[i].frame + soundMatchFrames + predictionFrames >= confirmed.frame) {
            heard[remaining++] = heard[i];
        }
    }
    if (remaining == heardSlots) {
        std::copy(heard + heardSlots / 2, heard + heardSlots, heard);
        remaining = heardSlots / 2;
    }
    heardCount = remaining;
}

void NetTimeline::endPass()
{
    // The sounds and points the shown frames have now: those not given yet
    // go to the view; those taken back before they were given are gone.
    int left = 0;
    for (int i = 0; i < heardCount; i++) {
        Heard& h = heard[i];
        if (h.affirmed && !h.played) {
            emit(h.event);
            h.played = true;
        }
        if (h.played) {
            heard[left++] = h;
        }
    }
    heardCount = left;

    const NetMorph& target = shown.morph;
    // The digit's morph: the view's brought to the shown match's. A display
    // that differs, or has gone back (a rollback), starts again.
    const bool same = viewMorph.sameDisplay(target) && viewMorph.steps <= target.steps;
    if (viewMorph.open && !same) {
        GameEvent ended;
        ended.kind = GameEvent::DisplayEnded;
        emit(ended);
        viewMorph = NetMorph{};
    }
    if (target.open && !viewMorph.open) {
        GameEvent begun;
        begun.kind = GameEvent::DisplayBegun;
        begun.side = target.side;
        begun.digit = target.digit;
        begun.toDigit = target.toDigit;
        begun.frames = target.frames;
        emit(begun);
        viewMorph = target;
        viewMorph.steps = 0;
    }
    for (; viewMorph.open && viewMorph.steps < target.steps; viewMorph.steps++) {
        GameEvent step;
        step.kind = GameEvent::DisplayStepped;
        step.side = target.side;
        step.frame = viewMorph.steps;
        step.frames = target.frames;
        emit(step);
    }
    if (!passChanged) {
        return;
    }
    // Where the models stand, the fog, and the spin of the new frames.
    batches.emplace_back();
    GameEvents& last = batches.back();
    last.clear();
    last.stepped = true;
    last.fog = shown.fog;
    last.moved = true;
    last.pose = shown.pose;
    for (int i = 0; i < 3; i++) {
        last.pose.ballSpin[i] = spin[i];
    }
    last.pose.cameraX += cameraOffset[0];
    last.pose.cameraPitch += cameraOffset[1];
    last.pose.cameraYaw += cameraOffset[2];
    for (float& offset : cameraOffset) {
        offset = std::fabs(offset) < 1e-3f ? 0.0f : offset * 0.7f; // gone within a few frames
    }
}

// ---------------------------------------------------------------- the match

NetMatch::NetMatch(NetSession& s, const Game& local) : game(timeline.shown.game), session(s)
{
    timeline.shown.game = local.snapshot();
}

NetMatch::~NetMatch() { close(); }

bool NetMatch::startWhenReady(uint32_t seed, const std::string& path)
{
    if (started || session.phase != NetPhase::Agreed) {
        return started;
    }
    MatchStart start;
    if (session.isHost) {
        start = captureMatchStart(game, 2, seed);
        // A network match makes no speed measurement (it would read each
        // side's own clock): a host that has not measured yet plays it as a
        // computer at 60 frames a second measures (frames of 17 ms, the serve
        // recordings' own rate), and measures in its next local match.
        if (!start.calibrated || start.speedFactor <= 0) {
            start.calibrated = true;
            start.speedFactor = uncalibratedSpeedFactor;
            start.displayFrames = static_cast<int>(34 / uncalibratedSpeedFactor);
            start.servesHash = servesFileHash(); // the recordings read at that speed, their own
        }
    } else if (session.startReceived()) {
        start = session.receivedStart();
    } else {
        return false;
    }
    std::string reason;
    Game begun = game;
    if (!startRecordedMatch(begun, start, reason)) {
        session.refuseStart(Refusal::Serves, "Can't play the match: " + reason);
        return false;
    }
    if (session.isHost) {
        session.sendStart(start);
    } else {
        session.acceptStart();
    }
    timeline.start(begun);
    replayPath = path;
    if (!replayPath.empty()) {
        recorder.begin(replayPath, start);
    }
    dueUnits = 0;
    started = true;
    return true;
}

namespace {
constexpr int unitsPerFrame = 50;      // thirds of a millisecond: 1000 / 60 ms
constexpr int unitsPerFrameAhead = 55; // a tenth longer while this side runs ahead
constexpr int mostUnitsOwed = 4 * unitsPerFrame; // after a stall, no rush to catch up
} // namespace

bool NetMatch::pass(uint8_t sideKeys, int elapsedMs)
{
    if (!started) {
        return false;
    }
    timeline.beginPass(); // nothing of the last pass is given again
    if (over) {
        return false;
    }
    NetRecords& records = session.records;
    session.addPresses(sideKeys);

    // What came in: the confirmed match takes every frame it can, and the
    // shown one is corrected where its predictions were wrong.
    auto confirmAndCorrect = [&] {
        while (!over && timeline.confirmNext(records, &recorder)) {
            framesRun = timeline.confirmed.framesRun;
            if (timeline.confirmed.frame % NetSession::hashEveryFrames == 0) {
                session.sendCheck(timeline.confirmed.frame, matchStateHash(timeline.confirmed.game));
            }
            if (timeline.confirmed.game.state == GameOver ||
                (lastFrame > 0 && timeline.confirmed.frame >= lastFrame)) {
                end();
            }
        }
        if (!over) {
            timeline.correct(records);
        }
    };
    confirmAndCorrect();

    // The frames due: 60 a second, a little slower while ahead.
    const int cost = session.framesAhead() > 1.0 ? unitsPerFrameAhead : unitsPerFrame;
    dueUnits = std::min(dueUnits + std::max(0, elapsedMs) * 3, mostUnitsOwed);
    stalled = false;
    while (!over && dueUnits >= cost) {
        // This side's record of the frame D ahead, then the frame.
        const uint32_t frame = timeline.shown.frame;
        if (frame + static_cast<uint32_t>(session.chosenDelay()) >= records.made &&
            frame < timeline.confirmed.frame + predictionFrames && timeline.shown.game.state != GameOver) {
            session.makeRecord(static_cast<uint8_t>(sideKeys & sideMovement));
        }
        if (!timeline.canStepShown(records)) {
            stalled = timeline.shown.game.state != GameOver;
            break;
        }
        timeline.stepShown(records);
        dueUnits -= cost;
        confirmAndCorrect();
    }
    if (stalled) {
        dueUnits = std::min(dueUnits, cost); // the frame goes as soon as it can
    }
    session.setWaiting(stalled);
    paused = timeline.shown.paused;
    timeline.endPass();
    return timeline.changed();
}

int NetMatch::msUntilNextFrame() const { return std::max(0, (unitsPerFrame - dueUnits + 2) / 3); }

void NetMatch::end()
{
    over = true;
    session.finish(timeline.confirmed.frame, matchStateHash(timeline.confirmed.game));
    timeline.showConfirmed();
    paused = timeline.shown.paused;
    if (recorder.recording()) {
        recorder.finish(timeline.confirmed.game);
        keepReplay(replayPath, replayPath.substr(0, replayPath.rfind('/')));
    }
}

void NetMatch::close()
{
    if (closed) {
        return;
    }
    closed = true;
    // A match left unfinished (or gone out of step) keeps what was played,
    // with the state it ended in, for the bug report.
    if (recorder.recording() && !over) {
        recorder.finish(timeline.confirmed.game);
        keepReplay(replayPath, replayPath.substr(0, replayPath.rfind('/')));
    }
}

// ---------------------------------------------------------------- the search

namespace {
constexpr double askEveryMs = 250;
} // namespace

NetSearch::~NetSearch()
{
    if (socket >= 0) {
        enet_socket_destroy(static_cast<ENetSocket>(socket));
    }
}

bool NetSearch::begin(int searchPort, const std::vector<std::string>& addresses, std::string& error, bool broadcast)
{
    if (!startNetwork()) {
        error = "Can't start the network";
        return false;
    }
    const ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL) {
        error = "Can't open a network socket";
        return false;
    }
    socket = s;
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(s, ENET_SOCKOPT_BROADCAST, 1);
    port = searchPort;
    targets.clear();
    if (broadcast) {
        targets.push_back(ENET_HOST_BROADCAST);
    }
    for (const std::string& address : addresses) {
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
            targets.push_back(parsed.s_addr);
        }
    }
    ask();
    return true;
}

void NetSearch::ask()
{
    uint8_t query[6] = {'K', 'V', 'N', 'Q', uint8_t(netProtocolVersion), uint8_t(netProtocolVersion >> 8)};
    ENetBuffer buffer;
    buffer.data = query;
    buffer.dataLength = sizeof query;
    for (uint32_t host : targets) {
        ENetAddress to;
        to.host = host;
        to.port = static_cast<enet_uint16>(port);
        // A network without broadcast refuses the first: the others still go.
        enet_socket_send(static_cast<ENetSocket>(socket), &to, &buffer, 1);
    }
    lastAsked = std::chrono::steady_clock::now();
}

bool NetSearch::poll(int waitMs)
{
    if (socket < 0) {
        return false;
    }
    const auto began = std::chrono::steady_clock::now();
    for (int round = 0; round < 1000; round++) {
        const double spent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        const double sinceAsked =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lastAsked).count();
        if (sinceAsked >= askEveryMs) {
            ask();
        }
        if (spent >= waitMs) {
            return false;
        }
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        // Wakes for the next asking too: a host that was not up at the
        // first question answers a later one.
        const double untilAsk = askEveryMs - std::min(sinceAsked, askEveryMs);
        const int left = std::max(0, static_cast<int>(std::min(waitMs - spent, untilAsk)) + 1);
        if (enet_socket_wait(static_cast<ENetSocket>(socket), &condition, static_cast<enet_uint32>(left)) != 0 ||
            (condition & ENET_SOCKET_WAIT_RECEIVE) == 0) {
            if (spent >= waitMs) {
                return false;
            }
            continue;
        }
        uint8_t answer[64];
        ENetBuffer buffer;
        buffer.data = answer;
        buffer.dataLength = sizeof answer;
        ENetAddress from;
        const int n = enet_socket_receive(static_cast<ENetSocket>(socket), &from, &buffer, 1);
        if (n <= 0) {
            if (spent >= waitMs) {
                return false;
            }
            continue;
        }
        // "KVNA", the protocol, the port, the version: anything else is not a host of ours.
        if (n < 9 || std::memcmp(answer, "KVNA", 4) != 0 ||
            (answer[4] | (answer[5] << 8)) != netProtocolVersion || answer[8] > maxVersionText ||
            n != 9 + answer[8]) {
            continue;
        }
        const int answeredPort = answer[6] | (answer[7] << 8);
        if (answeredPort == 0) {
            continue;
        }
        char ip[64] = "";
        if (enet_address_get_host_ip(&from, ip, sizeof ip) != 0) {
            continue;
        }
        foundAddress = ip;
        foundPort = answeredPort;
        return true;
    }
    return false;
}

std::string localNetworkAddress()
{
    std::string found = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return found;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const uint32_t host = ntohl(address->sin_addr.s_addr);
        if ((host >> 24) == 127) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = "";
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            found = text;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}
