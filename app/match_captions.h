#pragma once
// The words the game shows over a match and under the menu's keys: why a
// point went where it went, that the match is paused and how to go on, who
// won and by how much. Built from the match's state as the loops see it;
// nothing here changes the match.
#include <string>
#include <vector>

#include "game/game.h"
#include "text/text.h"

// Follows a match pass by pass: a point's words show from the pass that sees
// it decided until its point display ends. The display that opens a match
// follows no decided point and shows none.
struct PointWatch {
    bool showing = false;

    void update(const Game& game);
};

// "On the floor", "Four touches", "Under the net"; empty for no reason.
const char* pointReasonText(PointReason reason);

// The words over the match frame about to be drawn: the decided point and
// who won it, or at the end of the match the winner and the final score.
// Empty when there is nothing to tell.
void buildMatchCaptions(const Game& game, const PointWatch& watch, TextOverlay* overlay);

// Adds "Paused" and, a line each under it, the keys to go on and to leave.
// top: where "Paused" stands (pauseCaptionTop keeps it off the ball).
constexpr const char* pauseKeysLine = "P: play on      Esc: leave the match";
void addPauseCaptions(TextOverlay* overlay, const std::vector<std::string>& keys = {pauseKeysLine},
                      float top = 236);
// Where the pause caption goes so that it covers no ball: over the floor
// while the ball is high, under the ceiling while it is low.
float pauseCaptionTop(const Game& game);
// "Slow motion" in a corner while F9's fog is over the frame.
void addSlowMotionLabel(const Game& game, TextOverlay* overlay);

// The line the menu shows after a match played to its end ("Last match: you
// won 15 : 9", "Last match: the left side won 15 : 12", ...); empty for a
// match left before its end.
std::string matchResultText(const Game& game);

// The menu's overlay: the result on a line under the menu's keys.
void buildMenuCaptions(const std::string& result, TextOverlay* overlay);
