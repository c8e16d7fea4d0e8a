#pragma once
// Scripted play for whole headless matches: a pair of key-pressing "players"
// that decide every point in one of three planned ways, in turn:
//
//   FourTouches: the server stands under the hanging ball; after the
//                automatic serve it bounces on the server's head until the
//                fourth touch gives the point to the receiver.
//   FloorLanding: the server runs to its back wall and lets the ball drop
//                onto its own floor.
//   UnderTheNet: the server waits at its back wall and runs at the ball as
//                it falls, heading it flat and low under the net.
//
// Between points both walk back to their home spots (x = -50 and 50). The
// script only presses keys; the Game does the rest.
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/match_driver.h"

enum class PointCause { FourthTouch, Floor, UnderNet, Unknown };

struct ScriptedPoint {
    int winner;
    int leftScore, rightScore; // after the point
    PointCause cause;
};

class MatchScript {
public:
    enum Plan { FourTouches = 0, FloorLanding = 1, UnderTheNet = 2 };

    explicit MatchScript(MatchDriver& driver) : match(driver) {}

    // The keys both players hold in this frame.
    void chooseKeys(bool down[256])
    {
        for (int k = 0; k < 256; k++) {
            down[k] = false;
        }
        const Game& g = match.game;
        if (g.state == Serving && lastState != Serving) {
            plan = static_cast<Plan>(pointsStarted % 3);
            pointsStarted++;
        }
        lastState = g.state;
        down[DIK_F9] = pressF9;
        pressF9 = false;
        for (int p = 0; p < 2; p++) {
            const bool serving = g.state == Serving || g.state == Rally;
            const bool server = p == g.pointWinner;
            double target = home(p);
            if (serving && server) {
                target = serverTarget(p);
            }
            walkTowards(p, target, down);
        }
    }

    // Plays one frame of elapsedMs and notes a decided point.
    void frame(int elapsedMs)
    {
        bool down[256];
        chooseKeys(down);
        const Game& g = match.game;
        const MatchState before = g.state;
        const double ballXBefore = g.ball.x;
        match.frameWithKeys(elapsedMs, down);
        if (g.state != before) {
            states.push_back(g.state);
        }
        if (g.state == PointDisplay && before != PointDisplay) {
            noteDisplay();
        } else if (before == PointDisplay && !displaySteps.empty()) {
            displaySteps.back()++; // one step a frame, the last one included
        }
        if (g.state == PointScored && before != PointScored) {
            ScriptedPoint point;
            point.winner = g.pointWinner;
            point.leftScore = g.players[0].score + (g.pointWinner == 0 ? 1 : 0);
            point.rightScore = g.players[1].score + (g.pointWinner == 1 ? 1 : 0);
            const int loser = 1 - g.pointWinner;
            if (ballXBefore * g.ball.x < 0 && g.ball.y < 50) {
                point.cause = PointCause::UnderNet;
            } else if (g.players[loser].touches > 3) {
                point.cause = PointCause::FourthTouch;
            } else if (g.ball.y == 10) {
                point.cause = PointCause::Floor;
            } else {
                point.cause = PointCause::Unknown;
            }
            points.push_back(point);
        }
    }

    // Starts a match (also in the middle of another: Esc, then F1 or F2).
    void startMatch(int mode)
    {
        match.start(mode);
        states.push_back(match.game.state);
        noteDisplay();
        lastState = match.game.state;
    }

    // Plays until GameOver (or the frame limit); returns the frames played.
    int playMatch(int elapsedMs = 32, int frameLimit = 200000)
    {
        int frames = 0;
        do {
            frame(elapsedMs);
            frames++;
        } while (match.game.state != GameOver && frames < frameLimit);
        return frames;
    }

    MatchDriver& match;
    std::vector<ScriptedPoint> points;
    std::vector<MatchState> states;     // each new state, in order
    std::vector<int> displayLengths;    // displayFrames as each display began
    std::vector<int> displaySteps;      // steps each display ran
    Plan plan = FourTouches;
    int pointsStarted = 0;
    MatchState lastState = GameOver;

private:
    void noteDisplay()
    {
        displayLengths.push_back(match.game.displayFrames);
        displaySteps.push_back(0);
    }

    static double home(int p) { return p == 0 ? -50 : 50; }

    double serverTarget(int p) const
    {
        const Game& g = match.game;
        const double away = p == 0 ? -1 : 1; // towards the server's back wall
        switch (plan) {
        case FourTouches:
            return g.ball.x; // stay under the ball
        case FloorLanding:
            return away * 100;
        case UnderTheNet:
            // Wait at the back wall; run at the ball a while after it drops.
            if (g.state == Rally && g.frameCounter > 121 + runDelay) {
                return -away * 100;
            }
            return away * 100;
        }
        return home(p);
    }

    // Of left, nothing and right, the key that brings the place where the
    // player would coast to a stop nearest to the target.
    void walkTowards(int p, double target, bool down[256]) const
    {
        const Player& player = match.game.players[p];
        const int left = p == 0 ? DIK_A : DIK_LEFT;
        const int right = p == 0 ? DIK_D : DIK_RIGHT;
        const double stop = player.x + 4 * player.vx;
        const double error[3] = {std::fabs(stop - 4.8 - target), std::fabs(stop - target),
                                 std::fabs(stop + 4.8 - target)};
        if (error[0] < error[1] && error[0] <= error[2]) {
            down[left] = true;
        } else if (error[2] < error[1]) {
            down[right] = true;
        }
    }

public:
    int runDelay = 4; // frames after the drop before the server runs at the ball
    bool pressF9 = false; // hold F9 in the next frame (released in the one after)
};
