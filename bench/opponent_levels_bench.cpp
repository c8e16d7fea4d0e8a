// opponent_levels: how the computer's levels fare against each other and
// against a fixed scripted player, in whole headless matches to 15.
//
// Each pairing plays `matches` matches (200 unless told), each from its own
// seed, at 17 ms a frame (a 60 Hz screen) unless told with the game's serve recordings
// ("serves.bri" of the source folder). Between two levels the sides change
// every match, so that neither level has the left side's recorded serves
// more often. The scripted player presses keys only: it walks to stand a
// little behind the ball, jumps when the ball falls within reach, and walks
// home while the ball is on the other side, as a new player would.
//
// Prints the table and whether the levels stand as they should: each level
// beats the one below it in at least 75% of its matches, and Easy loses at
// least a third of its matches to the scripted player. Exit code 0 when they
// do, 1 when not, 2 for a bad command line.
//
//   bench/opponent_levels [--matches N] [--frame-ms MS]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "game/game.h"
#include "platform/files.h"
#include "replay/match_files.h"

namespace {

constexpr long frameLimit = 400000;         // about two hours of play: far beyond any match

// Who plays a side: a computer level, or the scripted player.
struct Contender {
    bool scripted = false;
    ComputerLevel level = ComputerLevel::Normal;
};

const char* nameOf(const Contender& c) { return c.scripted ? "scripted" : computerLevelName(c.level); }

// The scripted player's keys for side (0: A/D/W, 1: the arrows).
uint16_t scriptedKeys(const Game& game, int side)
{
    const uint16_t left = side == 0 ? KeyLeftLeft : KeyRightLeft;
    const uint16_t right = side == 0 ? KeyLeftRight : KeyRightRight;
    const uint16_t jumpKey = side == 0 ? KeyLeftJump : KeyRightJump;
    const double dir = side == 0 ? 1.0 : -1.0; // its own side is dir * x < 0
    const Player& me = game.players[side];
    const Ball& ball = game.ball;
    const bool ballHere = dir * ball.x < 0;
    double target = dir * -50; // home
    if (ballHere && game.state != PointDisplay) {
        target = ball.x - dir * 6; // a little behind the ball
    }
    // Of left, nothing and right, the key that brings the spot where it
    // would coast to a stop nearest the target.
    const double stop = me.x + 4 * me.vx;
    const double error[3] = {std::fabs(stop - 4.8 - target), std::fabs(stop - target),
                             std::fabs(stop + 4.8 - target)};
    uint16_t keys = 0;
    if (error[0] < error[1] && error[0] <= error[2]) {
        keys |= left;
    } else if (error[2] < error[1]) {
        keys |= right;
    }
    if (ballHere && game.state == Rally && ball.vy < 0 && ball.y < 60 && std::fabs(ball.x - me.x) < 20) {
        keys |= jumpKey;
    }
    return keys;
}

struct MatchResult {
    int winner = -1; // side; -1 for a match that did not end
    int score[2] = {0, 0};
};

MatchResult playMatch(std::shared_ptr<const ServeRows> serves, const Contender sides[2], uint32_t seed,
                      int frameMs)
{
    CalibrationValues calibration;
    calibration.displayFrames = 0;
    calibration.speedFactor = frameMs / 34.0; // what the speed measurement finds at that frame time
    Game game(&calibration, std::move(serves));
    // The computer plays the left side in mode 1; a computer on the right
    // too, or a scripted player on the left, takes mode 1 or 2 with a
    // right-side computer.
    if (!sides[1].scripted) {
        game.letComputerPlayRight(sides[1].level);
    }
    const int mode = sides[0].scripted ? 2 : 1;
    game.startMatch(mode, seed, sides[0].level);
    long frames = 0;
    do {
        uint16_t keys = 0;
        for (int side = 0; side < 2; side++) {
            if (sides[side].scripted) {
                keys |= scriptedKeys(game, side);
            }
        }
        game.frameStep(FrameInput{frameMs, keys});
        frames++;
    } while (game.state != GameOver && frames < frameLimit);
    MatchResult result;
    result.score[0] = game.players[0].score;
    result.score[1] = game.players[1].score;
    if (game.state == GameOver && (result.score[0] >= 15 || result.score[1] >= 15)) {
        result.winner = result.score[1] > result.score[0] ? 1 : 0;
    }
    return result;
}

struct Pairing {
    Contender first, second;
    bool changeSides;  // the first plays the left side in even matches, the right in odd ones
    double firstWinsAtLeast; // the share of matches the first must win; 0: none asked
    double firstLosesAtLeast;
    const char* rule;
};

} // namespace

int main(int argc, char** argv)
{
    int matches = 200;
    int frameMs = 17;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--matches") == 0 && i + 1 < argc) {
            matches = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--frame-ms") == 0 && i + 1 < argc) {
            frameMs = std::atoi(argv[++i]);
        } else {
            matches = 0;
            break;
        }
    }
    if (matches < 1 || frameMs < 1 || frameMs > 100) {
        std::fprintf(stderr, "usage: opponent_levels [--matches N] [--frame-ms 1..100]\n");
        return 2;
    }
    FILE* file = openHostFile(KALVORO_SOURCE_DIR "/serves.bri", "r");
    if (file == nullptr) {
        std::fprintf(stderr, "opponent_levels: no serves.bri in %s\n", KALVORO_SOURCE_DIR);
        return 2;
    }
    auto serves = std::make_shared<const ServeRows>(readServeRows(file));
    std::fclose(file);

    const Contender easy{false, ComputerLevel::Easy};
    const Contender normal{false, ComputerLevel::Normal};
    const Contender hard{false, ComputerLevel::Hard};
    const Contender scripted{true, ComputerLevel::Normal};
    const Pairing pairings[] = {
        {normal, easy, true, 0.75, 0, "Normal beats Easy in at least 75%"},
        {hard, normal, true, 0.75, 0, "Hard beats Normal in at least 75%"},
        {hard, easy, true, 0, 0, nullptr},
        {easy, scripted, false, 0, 1.0 / 3, "Easy loses at least a third to the scripted player"},
        {normal, scripted, false, 0, 0, nullptr},
        {hard, scripted, false, 0, 0, nullptr},
    };

    std::printf("%d matches a pairing to 15 points, %d ms frames; the computer on the left against\n"
                "the scripted player, the sides changed every match between levels.\n\n",
                matches, frameMs);
    std::printf("%-9s %-9s %7s %7s %9s %9s  %s\n", "first", "second", "wins", "losses", "points", "points",
                "");
    bool allHold = true;
    for (const Pairing& pairing : pairings) {
        int wins = 0, losses = 0, unfinished = 0;
        long pointsFor = 0, pointsAgainst = 0;
        for (int m = 0; m < matches; m++) {
            const uint32_t seed = 100000u + 7919u * static_cast<uint32_t>(m);
            const bool swapped = pairing.changeSides && m % 2 == 1;
            const Contender sides[2] = {swapped ? pairing.second : pairing.first,
                                        swapped ? pairing.first : pairing.second};
            const MatchResult result = playMatch(serves, sides, seed, frameMs);
            const int firstSide = swapped ? 1 : 0;
            pointsFor += result.score[firstSide];
            pointsAgainst += result.score[1 - firstSide];
            if (result.winner < 0) {
                unfinished++;
            } else if (result.winner == firstSide) {
                wins++;
            } else {
                losses++;
            }
        }
        const double winShare = static_cast<double>(wins) / matches;
        const double lossShare = static_cast<double>(losses) / matches;
        bool holds = true;
        if (pairing.firstWinsAtLeast > 0) {
            holds = winShare >= pairing.firstWinsAtLeast;
        }
        if (pairing.firstLosesAtLeast > 0) {
            holds = lossShare >= pairing.firstLosesAtLeast;
        }
        allHold = allHold && holds && unfinished == 0;
        std::printf("%-9s %-9s %6.1f%% %6.1f%% %9.2f %9.2f", nameOf(pairing.first), nameOf(pairing.second),
                    100 * winShare, 100 * lossShare, static_cast<double>(pointsFor) / matches,
                    static_cast<double>(pointsAgainst) / matches);
        if (pairing.rule != nullptr) {
            std::printf("  %s: %s", pairing.rule, holds ? "yes" : "NO");
        }
        if (unfinished > 0) {
            std::printf("  (%d matches did not end)", unfinished);
        }
        std::printf("\n");
    }
    std::printf("\n%s\n", allHold ? "The levels stand as they should." : "The levels do NOT stand as they should.");
    return allHold ? 0 : 1;
}
