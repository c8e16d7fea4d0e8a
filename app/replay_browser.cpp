// The replay browser and the replay being watched: the newest replays of the
// replays folder with their date, mode, score and length, and the keys that
// move a replay on the screen (seek, speed) and the label over it.
#include <algorithm>
#include <cstdio>
#include <dirent.h>

#include "app/app.h"
#include "input/keyboard.h"
#include "input/scancodes.h"
#include "view/view.h"

namespace {

// "2:41" for 161 s.
std::string minutesText(int ms)
{
    // Negative lengths count as 0 and the part of a second is dropped, so 161999 ms still reads
    // 2:41. The largest int gives 35791:23, well within the 16 bytes.
    const int seconds = std::max(ms, 0) / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

// Mode 2 alone is two players; any other mode is worded as a match against the computer at the
// recorded level.
std::string modeText(const MatchStart& start)
{
    return start.mode == 2 ? "Two players" : std::string("Computer, ") + computerLevelTitle(start.level);
}

MenuLayout browserLayout()
{
    MenuLayout layout;
    layout.top = 250;
    layout.rowHeight = 30;
    layout.textHeight = 22;
    layout.left = 70;
    layout.right = 730;
    layout.labelX = 78;
    // The same x positions are written out for the headings in browseReplays, so the two must be
    // moved together. Nine rows of 30 from 250 end at 520, just above the line of words at 532.
    layout.columns = {300, 540, 640};
    layout.rowsShown = 9;
    return layout;
}

// The browser's row of the entry: its date, mode, score (once played
// through) and length, or why it can't be watched.
MenuItem replayItem(const ReplayEntry& entry)
{
    MenuItem item;
    item.label = entry.date;
    if (entry.readable) {
        item.cells = {modeText(entry.replay.start),
                      entry.scored ? std::to_string(entry.scores[0]) + " : " + std::to_string(entry.scores[1]) : "",
                      minutesText(entry.lengthMs)};
    } else {
        // Why, in full, on the line below when it is taken.
        item.cells = {entry.problem.find("serve recordings") != std::string::npos ? "other serve recordings"
                                                                                 : "cannot be read"};
    }
    return item;
}

} // namespace

std::vector<std::string> replayPauseKeys(bool browsing)
{
    return {std::string("P: play on      Esc: back to ") + (browsing ? "the replays" : "the menu"),
            "Left, Right: 5 s back, on      Up, Down: faster, slower"};
}

// ---------------------------------------------------------------- watching

ReplayWatch::ReplayWatch(const Replay& replay, const Game& game)
    : replay(replay), before(game.snapshot()), game(game.snapshot())
{
    // The whole length is summed up front, since seekReplay clamps to it. No player exists yet:
    // step() returns false until restart() has succeeded.
    for (const ReplayItem& item : replay.items) {
        if (item.kind == ReplayItem::Frame) {
            lengthMs += item.frame.elapsedMs;
        }
    }
}

bool ReplayWatch::restart(std::string& reason)
{
    // The player is dropped first because it was built on the state about to be replaced. If the
    // match can't be started, the watch stays without a player and step() keeps failing.
    player.reset();
    game.restore(before);
    playedMs = 0;
    if (!startRecordedMatch(game, replay.start, reason)) {
        return false;
    }
    player.emplace(replay, game);
    return true;
}

bool ReplayWatch::step()
{
    if (!player || !player->step()) {
        return false;
    }
    // Counted only after a frame has really run, so playedMs is the recorded time up to the state
    // now in game.
    playedMs += player->lastFrame().elapsedMs;
    return true;
}

void App::seekReplay(ReplayWatch& watch, int toMs)
{
    toMs = std::clamp(toMs, 0, watch.lengthMs);
    view.abandon();
    // A match only steps forward, so going back means starting over. At 12000 ms, Left asks for
    // 7000: the match restarts at 0 and steps until playedMs reaches 7000 or just passes it, as
    // frames are never split. Going on steps from where it stands.
    if (toMs < watch.playedMs) {
        std::string reason;
        if (!watch.restart(reason)) {
            return;
        }
    }
    // The frames on the way run as fast as the match steps; the last one's
    // events reach the view, so that it stands where the match does.
    for (long frame = 0; frame < 100000000L && watch.playedMs < toMs; frame++) {
        if (!watch.step()) {
            break;
        }
    }
    view.abandon();
    afterStep(watch.game);
}

bool App::answerReplayKeys(ReplayWatch& watch)
{
    const bool back = keyboard.wasPressed(DIK_LEFT);
    const bool on = keyboard.wasPressed(DIK_RIGHT);
    const bool faster = keyboard.wasPressed(DIK_UP);
    const bool slower = keyboard.wasPressed(DIK_DOWN);
    // Both keys together cancel out, and the ends of the speed table hold.
    if (faster != slower) {
        watch.speedStep = std::clamp(watch.speedStep + (faster ? 1 : -1), 0, replaySpeedCount - 1);
    }
    // Neither key, or both, is no seek. True tells runMatch that the match stands elsewhere, so it
    // renews its point watch and its pacing; a change of speed needs neither.
    if (back == on) {
        return false;
    }
    seekReplay(watch, watch.playedMs + (on ? replaySeekMs : -replaySeekMs));
    return true;
}

void App::buildReplayLabel(const ReplayWatch& watch, TextOverlay& overlay)
{
    const double speed = replaySpeeds[watch.speedStep];
    char speedText[16];
    if (speed < 1) {
        // Slow speeds are shown as a fraction, with the half added to round: 0.25 gives 4.5, cut
        // to 4, so "1/4x".
        std::snprintf(speedText, sizeof speedText, "1/%dx", static_cast<int>(1 / speed + 0.5));
    } else {
        std::snprintf(speedText, sizeof speedText, "%dx", static_cast<int>(speed));
    }
    overlay.add("Replay", 16, 12, 28, menuGold, TextAlign::Left, 0xA0101828u);
    overlay.add(minutesText(watch.playedMs) + " / " + minutesText(watch.lengthMs) + "   " + speedText, 16, 48, 20,
                menuWhite, TextAlign::Left, 0xA0101828u);
}

// ---------------------------------------------------------------- the list

std::vector<ReplayEntry> listReplays(const std::string& folder)
{
    std::vector<std::string> names;
    // A folder that can't be opened gives an empty list, not an error.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The game's own dated names: 2024-05-03_14-22-09.kvr (and _1 ...).
            if (name.size() >= 23 && name.compare(name.size() - 4, 4, ".kvr") == 0 && name[4] == '-' &&
                name[10] == '_' && name[0] != '.') {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    // Sorting through reverse iterators puts the largest name first. The names run from year to
    // second, so that is the newest.
    std::sort(names.rbegin(), names.rend());
    // Cut before any file is opened, so older replays cost no reading.
    if (names.size() > static_cast<size_t>(keptReplays)) {
        names.resize(keptReplays);
    }
    std::vector<ReplayEntry> entries;
    for (const std::string& name : names) {
        ReplayEntry entry;
        entry.path = folder + "/" + name;
        entry.date = name.substr(0, 10) + " " + name.substr(11, 2) + ":" + name.substr(14, 2) + ":" +
                     name.substr(17, 2);
        // An unreadable file keeps its row, with the reason in problem.
        entry.readable = readReplayFile(entry.path, entry.replay, entry.problem);
        for (const ReplayItem& item : entry.replay.items) {
            if (item.kind == ReplayItem::Frame) {
                entry.lengthMs += item.frame.elapsedMs;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void scoreReplay(ReplayEntry& entry, const Game& game)
{
    if (!entry.readable) {
        return;
    }
    // Played on a copy, so the caller's game is left as it was.
    Game played = game.snapshot();
    std::string reason;
    // A replay that reads well but can't be started becomes unreadable here, and its row then
    // shows that instead of a score.
    if (!startRecordedMatch(played, entry.replay.start, reason)) {
        entry.readable = false;
        entry.problem = reason;
        return;
    }
    ReplayPlayer player(entry.replay, played);
    // The stepping is all in the condition. A replay cut short gets the score at its last frame.
    for (long frame = 0; frame < 100000000L && player.step(); frame++) {
    }
    entry.scored = true;
    entry.scores[0] = played.players[0].score;
    entry.scores[1] = played.players[1].score;
}

std::string replayRowText(const ReplayEntry& entry)
{
    if (!entry.readable) {
        return entry.problem;
    }
    std::string text = modeText(entry.replay.start);
    if (entry.scored) {
        text += "  " + std::to_string(entry.scores[0]) + " : " + std::to_string(entry.scores[1]);
    }
    return text + "  " + minutesText(entry.lengthMs);
}

std::vector<ScreenCall> App::browseReplays()
{
    replayList = listReplays();
    std::vector<MenuItem> items;
    for (const ReplayEntry& entry : replayList) {
        items.push_back(replayItem(entry));
    }
    MenuLayout layout = browserLayout();
    // The list may have shrunk since the last visit. When it is empty the upper bound is held at
    // 0, as clamp needs a range that isn't reversed.
    replayChoice = std::clamp(replayChoice, 0, std::max(0, static_cast<int>(items.size()) - 1));
    TextOverlay words;
    std::string said;
    size_t scored = 0; // the entries before it have been played through for their score
    for (long pass = 0; pass < 1000000000L; pass++) {
        // One replay played through a pass (a whole match takes a tenth of
        // a second or so): the list is up at once and the scores come in.
        for (; scored < replayList.size(); scored++) {
            if (replayList[scored].readable && !replayList[scored].scored) {
                scoreReplay(replayList[scored], game);
                items[scored] = replayItem(replayList[scored]);
                // The break skips the loop's own increment, so the entry is passed here.
                // Unreadable entries are skipped within the same pass.
                scored++;
                break;
            }
        }
        layout.firstRow = menuScroll(replayChoice, layout.firstRow, layout.rowsShown, static_cast<int>(items.size()));
        words.clear();
        words.add("Replays", 400, 186, 28, menuGold, TextAlign::Centre);
        if (items.empty()) {
            words.add("No replays yet: every match played is kept here", 400, 260, 26, menuWhite, TextAlign::Centre);
        } else {
            words.add("Played", 78, 224, 20, menuPale);
            words.add("Match", 300, 224, 20, menuPale);
            words.add("Score", 540, 224, 20, menuPale);
            words.add("Length", 640, 224, 20, menuPale);
        }
        buildMenuList(items, replayChoice, layout, words);
        // Once set, the reason stands in place of the keys until another unreadable replay is
        // taken or the screen is left.
        words.add(said.empty() ? "Return: watch      Esc: back" : said, 400, 532, 20,
                  said.empty() ? menuPale : menuWarning, TextAlign::Centre);
        if (!screenPass(words, pass == 0)) {
            return {};
        }
        const MenuAnswer answer = answerList(replayChoice, items, layout);
        if (answer.kind == MenuAnswer::Back) {
            return {};
        }
        if (answer.kind != MenuAnswer::Taken || items.empty()) {
            continue;
        }
        const ReplayEntry& entry = replayList[replayChoice];
        if (!entry.readable) {
            said = entry.problem;
            continue;
        }
        ScreenCall watch = screenCall(Screen::WatchReplay);
        // Points into replayList, a member that outlives this call; the list must stay unchanged
        // while the replay is watched.
        watch.replay = &entry.replay;
        watch.browsing = true;
        std::fprintf(stderr, "kalvoro: watching %s\n", entry.path.c_str());
        // The second call brings the browser back after the watching; it then lists the folder and
        // scores the replays afresh.
        return {watch, screenCall(Screen::Replays)};
    }
    return {};
}
