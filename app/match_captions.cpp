#include "app/match_captions.h"

#include <algorithm>

namespace {

constexpr uint32_t gold = 0xFFFFC832u;
constexpr uint32_t white = 0xFFFFFFFFu;
constexpr uint32_t paleBlue = 0xFFD8E0FFu;
constexpr uint32_t shade = 0xD8000000u; // the box behind words over the hall: the hall hardly shows through

constexpr int winningScore = 15;

bool matchWon(const Game& game)
{
    return game.players[0].score >= winningScore || game.players[1].score >= winningScore;
}

// A tie would count as side 0, so callers check matchWon first.
int leader(const Game& game) { return game.players[1].score > game.players[0].score ? 1 : 0; }

// Against the computer the player is the right side (player 1).
std::string sideName(const Game& game, int side)
{
    if (game.mode == 1) {
        return side == 1 ? "you" : "the computer";
    }
    return side == 0 ? "the left side" : "the right side";
}

std::string winnerHeadline(const Game& game, int side)
{
    if (game.mode == 1) {
        return side == 1 ? "You win" : "The computer wins";
    }
    return side == 0 ? "Left side wins" : "Right side wins";
}

// "15 : 9": the winner's score first.
std::string scoreLine(const Game& game, int side)
{
    // 1 - side is the other side: scores of 9 and 15 with side 1 give "15 : 9".
    return std::to_string(game.players[side].score) + " : " + std::to_string(game.players[1 - side].score);
}

} // namespace

void PointWatch::update(const Game& game)
{
    // Only PointScored sets the flag. PointDisplay merely keeps it, and GameOver does so only when
    // a side has reached 15.
    if (game.state == PointScored) {
        showing = true;
    } else if (game.state != PointDisplay && !(game.state == GameOver && matchWon(game))) {
        showing = false;
    }
}

const char* pointReasonText(PointReason reason)
{
    switch (reason) {
    case PointReason::Floor:
        return "On the floor";
    case PointReason::FourTouches:
        return "Four touches";
    case PointReason::UnderNet:
        return "Under the net";
    default:
        return "";
    }
}

void buildMatchCaptions(const Game& game, const PointWatch& watch, TextOverlay* overlay)
{
    overlay->clear();
    if (!watch.showing) {
        return;
    }
    // The display of the last point, the freeze after it and the last frame.
    if ((game.state == PointDisplay || game.state == GameOver) && matchWon(game)) {
        const int side = leader(game);
        overlay->add(winnerHeadline(game, side), 400, 200, 64, gold, TextAlign::Centre, shade);
        overlay->add(scoreLine(game, side), 400, 276, 40, white, TextAlign::Centre, shade);
        return;
    }
    std::string who = sideName(game, game.pointWinner);
    overlay->add(pointReasonText(game.lastPointReason), 400, 56, 44, gold, TextAlign::Centre, shade);
    overlay->add("Point to " + who, 400, 110, 28, white, TextAlign::Centre, shade);
}

void addPauseCaptions(TextOverlay* overlay, const std::vector<std::string>& keys, float top)
{
    overlay->add("Paused", 400, top, 64, gold, TextAlign::Centre, shade);
    float y = top + 76;
    for (const std::string& line : keys) {
        overlay->add(line, 400, y, 28, white, TextAlign::Centre, shade);
        y += 36;
    }
}

// The ball's height where it shows in the picture's middle: below it, the
// ball is in the lower half of the picture. The high place stands under the
// banner on the back wall.
constexpr double ballMidHeight = 60;

float pauseCaptionTop(const Game& game) { return game.ball.y > ballMidHeight ? 400.0f : 190.0f; }

void addSlowMotionLabel(const Game& game, TextOverlay* overlay)
{
    if (game.events.fog) {
        overlay->add("Slow motion", 784, 560, 26, gold, TextAlign::Right, shade);
    }
}

std::string matchResultText(const Game& game)
{
    // The state alone is not enough: the score must also show a winner for leader to name.
    if (game.state != GameOver || !matchWon(game)) {
        return "";
    }
    const int side = leader(game);
    return "Last match: " + sideName(game, side) + " won " + scoreLine(game, side);
}

void buildMenuCaptions(const std::string& result, TextOverlay* overlay)
{
    overlay->clear();
    if (!result.empty()) {
        overlay->add(result, 400, 575, 20, paleBlue, TextAlign::Centre);
    }
}
