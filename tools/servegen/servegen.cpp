// servegen: designs the computer's serves and writes them to "serves.bri".
//
// Each candidate is a short sequence of key rows at 17 ms per row (run, stop,
// jump, and run on while in the air so that the head meets the hanging ball).
// It is played through the real Game: player 0 serves from the serve spot in
// mode 1 with the candidate as its only recording, nobody at the other keys.
// A serve is kept when the ball crosses the net above height 90 and comes
// down on the right side untouched at 17 ms frames from the serve spot, and
// then also in most trials at 8.5, 17 and 34 ms frames (the recording
// resampled as the game does), from start positions a unit either side and
// with other random spin kicks. The game's motion is not the same at every
// frame rate (friction and key pushes act per frame, the spin's curve grows
// with the frame time), so few serves succeed in every trial. From the kept
// ones a varied set (short and deep, high and flat) is written.
//
// Usage: servegen [-v] [output path]   (default "serves.bri")
// The output depends only on the game's own code: every run writes the same file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "replay/match_files.h"
#include "tests/support/cpu_match.h"

namespace {

constexpr int recordedFrameMs = 17;
constexpr int maxServeFrames = 900; // frames a serve may take to be decided, at 8.5 ms
constexpr size_t minServes = 8;
constexpr size_t maxServes = 10;
constexpr double deepFrom = 50; // landings from here on are deep

enum Direction { None = 0, Left = 1, Right = 2 };

// A candidate key sequence, in rows of 17 ms: run, stop, then jump (a tap of
// two rows, or held so that it jumps again on landing) while running on in
// the air. Keys begin at row 2 (row 0 is never played, and pairs of rows
// stay together when a 34 ms machine plays every second row).
struct Design {
    Direction runDir = None;
    int runRows = 0;
    int stopRows = 0;
    int jumpHold = 2;
    Direction airDir = None;
    int airRows = 0;
};

struct Outcome {
    bool kept = false;      // over the net high and down on the right, untouched
    double crossingY = 0;   // ball height where it crossed the net
    double landingX = 0;    // where it came down
    double apexY = 0;       // highest point after the header
    int framesToCross = 0;  // frames from the start of the serve to the crossing
};

struct Candidate {
    Design design;
    std::vector<ServeStep> rows;
    Outcome nominal;
    int passes = 0;     // trials passed, of robustnessTrials
    int passesAt[3] = {}; // of them at 8.5, 17 and 34 ms
};

bool sameRows(const std::vector<ServeStep>& a, const std::vector<ServeStep>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].leftKey != b[i].leftKey || a[i].rightKey != b[i].rightKey || a[i].jumpKey != b[i].jumpKey) {
            return false;
        }
    }
    return true;
}

bool sameRowsLess(const std::vector<ServeStep>& a, const std::vector<ServeStep>& b)
{
    auto key = [](const ServeStep& s) { return s.leftKey * 4 + s.rightKey * 2 + s.jumpKey; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](const ServeStep& x, const ServeStep& y) { return key(x) < key(y); });
}

std::vector<ServeStep> keyRows(const Design& d, int length)
{
    std::vector<ServeStep> rows(static_cast<size_t>(length));
    auto hold = [&](int from, int count, Direction dir) {
        for (int r = from; r < from + count && r < length; ++r) {
            if (dir == Left) {
                rows[static_cast<size_t>(r)].leftKey = 1;
            } else if (dir == Right) {
                rows[static_cast<size_t>(r)].rightKey = 1;
            }
        }
    };
    hold(2, d.runRows, d.runDir);
    const int jumpRow = 2 + d.runRows + d.stopRows;
    for (int r = jumpRow; r < jumpRow + d.jumpHold && r < length; ++r) {
        rows[static_cast<size_t>(r)].jumpKey = 1;
    }
    hold(jumpRow, d.airRows, d.airDir);
    return rows;
}

// Puts the match at the start of a computer serve, as the end of a point
// display leaves it, with player 0 standing at startX.
void setUpServe(CpuMatch& match, const ServeRecording& recording, float startX, uint32_t seed,
                double firstTimeFactor)
{
    Game& g = match.game;
    match.view.abandon();
    g.abandonPointDisplay();
    g.random.state = seed;
    g.mode = 1;
    g.state = Serving;
    g.pointWinner = 0;
    g.frameCounter = 0;
    g.pointFrames = 0;
    g.hitCooldown = -1;
    g.slowMotion = false;
    g.timeFactor = firstTimeFactor;
    g.setServes({recording});
    g.serveIndex = 0;
    g.replaying = false;
    g.ball = Ball();
    g.ball.x = -50;
    g.ball.y = 50;
    for (int p = 0; p < 2; ++p) {
        Player& player = g.players[p];
        player.x = p == 0 ? startX : 50.0f;
        player.y = 15;
        player.z = 0;
        player.vx = 0;
        player.vy = 0;
        player.onGround = true;
        player.touches = 0;
        player.score = 0;
    }
}

// Plays one serve to its end. frameMs 8 means 8.5 ms frames (8, 9, 8, ...).
Outcome playServe(CpuMatch& match, const std::vector<ServeStep>& rows, int frameMs, float startX,
                  uint32_t seed)
{
    Game& g = match.game;
    const double frameTime = frameMs == 8 ? 8.5 : frameMs;
    const ServeRecording recording = resampleServe(rows, frameTime / 34, maxServeRows());
    setUpServe(match, recording, startX, seed, frameTime / 32);

    Outcome outcome;
    bool headed = false;
    bool crossed = false;
    for (int frame = 0; frame < maxServeFrames; ++frame) {
        const double oldX = g.ball.x;
        const int elapsed = frameMs == 8 ? 8 + (frame & 1) : frameMs;
        match.frame(elapsed);
        if (g.players[0].touches > 0) {
            headed = true;
        }
        if (headed) {
            outcome.apexY = std::max(outcome.apexY, g.ball.y);
        }
        if (!crossed && oldX < 0 && g.ball.x > 0) {
            crossed = true;
            outcome.crossingY = g.ball.y;
            outcome.framesToCross = frame + 1;
        }
        if (g.state == PointScored || g.state == PointDisplay || g.state == GameOver) {
            outcome.landingX = g.ball.x;
            outcome.kept = crossed && outcome.crossingY > 90 && g.pointWinner == 0 && g.ball.x > 0 &&
                           g.players[1].touches == 0 && g.players[0].touches <= 3;
            return outcome;
        }
    }
    return outcome;
}

// Every key is held for an even number of rows from an even row on, so that
// a recording played at 34 ms frames (every second row) keeps all its keys.
std::vector<Design> allDesigns()
{
    std::vector<Design> designs;
    const Direction dirs[] = {None, Left, Right};
    for (Direction runDir : dirs) {
        for (int runRows = 0; runRows <= 30; runRows += 2) {
            if ((runDir == None) != (runRows == 0)) {
                continue;
            }
            for (int stopRows : {0, 2, 4, 6, 8, 10, 14, 20, 30}) {
                for (int jumpHold : {2, 60}) {
                    for (Direction airDir : dirs) {
                        for (int airRows = 0; airRows <= 24; airRows += 2) {
                            if ((airDir == None) != (airRows == 0)) {
                                continue;
                            }
                            designs.push_back({runDir, runRows, stopRows, jumpHold, airDir, airRows});
                        }
                    }
                }
            }
        }
    }
    return designs;
}

const int trialFrameTimes[] = {8, 17, 34};
const float trialStarts[] = {-51.0f, -50.0f, -49.0f};
const uint32_t trialSeeds[] = {11u, 22u};
constexpr int robustnessTrials = 3 * 3 * 2;
constexpr int minPasses = 10;
constexpr int minPassesPerFrameTime = 2;

// The serve is played from three start positions, with two spin seeds, at
// the three frame times; returns how many of these trials succeed, and per
// frame time in passesAt. marks, when given, gets one letter per trial.
int robustness(CpuMatch& match, const std::vector<ServeStep>& rows, std::string* marks, int* passesAt)
{
    int passes = 0;
    for (int t = 0; t < 3; ++t) {
        const int frameMs = trialFrameTimes[t];
        passesAt[t] = 0;
        for (float startX : trialStarts) {
            for (uint32_t seed : trialSeeds) {
                const Outcome o = playServe(match, rows, frameMs, startX, seed);
                passes += o.kept ? 1 : 0;
                passesAt[t] += o.kept ? 1 : 0;
                if (marks != nullptr) {
                    *marks += o.kept ? '+' : (o.crossingY > 90 ? 'L' : (o.crossingY > 0 ? 'n' : 'x'));
                }
            }
        }
        if (marks != nullptr) {
            *marks += '|';
        }
    }
    return passes;
}

std::string describe(const Design& d)
{
    const char* names[] = {"-", "left", "right"};
    char text[160];
    std::snprintf(text, sizeof text, "run %s %d, stop %d, jump %s, air %s %d", names[d.runDir],
                  d.runRows, d.stopRows, d.jumpHold > 1 ? "held" : "tap", names[d.airDir], d.airRows);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    std::string outputPath = "serves.bri";
    bool verbose = false; // -v: every candidate with its trials (+ kept, L lands wrong, n under 90, x short)
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "-v") {
            verbose = true;
        } else {
            outputPath = argv[i];
        }
    }
    clockDrive(1000, 1); // a game clock of our own: waits finish, nothing sleeps
    CpuMatch match;
    match.game.calibrated = true; // no measurement, no "cpu.cfg" written here

    // 1. Every design at 17 ms from the serve spot, with a generous length.
    std::vector<Candidate> kept;
    for (const Design& design : allDesigns()) {
        std::vector<ServeStep> rows = keyRows(design, 400);
        Outcome outcome = playServe(match, rows, recordedFrameMs, -50.0f, 11u);
        if (!outcome.kept) {
            continue;
        }
        // The recording ends a little after the ball has crossed the net.
        rows.resize(static_cast<size_t>(std::min(400, outcome.framesToCross + 8)));
        Candidate candidate{design, rows, outcome, 0};
        kept.push_back(candidate);
    }

    // 2. Designs that differ only after the ball has crossed are one serve.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& a, const Candidate& b) { return sameRowsLess(a.rows, b.rows); });
    kept.erase(std::unique(kept.begin(), kept.end(),
                           [](const Candidate& a, const Candidate& b) { return sameRows(a.rows, b.rows); }),
               kept.end());

    // 3. The trials at the three frame times; a serve must succeed in nearly
    // all of them, and in most at each frame time.
    std::vector<Candidate> robust;
    for (Candidate& candidate : kept) {
        std::string marks;
        candidate.passes = robustness(match, candidate.rows, &marks, candidate.passesAt);
        if (verbose) {
            std::fprintf(stderr, "%-45s lands %6.1f apex %6.1f cross %6.1f %s\n", describe(candidate.design).c_str(),
                         candidate.nominal.landingX, candidate.nominal.apexY, candidate.nominal.crossingY,
                         marks.c_str());
        }
        bool everywhere = true;
        for (int passes : candidate.passesAt) {
            everywhere = everywhere && passes >= minPassesPerFrameTime;
        }
        if (everywhere && candidate.passes >= minPasses) {
            robust.push_back(candidate);
        }
    }
    std::fprintf(stderr, "servegen: %zu serves kept at 17 ms, %zu robust\n", kept.size(), robust.size());

    // 4. A varied set: short and deep landings, high and flat flights. The
    // classes take turns; each gives its most reliable serve that is not
    // close to one already chosen.
    std::vector<double> apexes;
    for (const Candidate& c : robust) {
        apexes.push_back(c.nominal.apexY);
    }
    std::sort(apexes.begin(), apexes.end());
    const double medianApex = apexes.empty() ? 0 : apexes[apexes.size() / 2];
    std::stable_sort(robust.begin(), robust.end(),
                     [](const Candidate& a, const Candidate& b) { return a.passes > b.passes; });
    std::vector<Candidate> chosen;
    auto nearChosen = [&](const Candidate& c) {
        for (const Candidate& other : chosen) {
            if (std::fabs(other.nominal.landingX - c.nominal.landingX) < 6 &&
                std::fabs(other.nominal.apexY - c.nominal.apexY) < 10) {
                return true;
            }
        }
        return false;
    };
    for (int round = 0; round < 3 && chosen.size() < maxServes; ++round) {
        for (int cls = 0; cls < 4 && chosen.size() < maxServes; ++cls) {
            const bool deep = cls >= 2;
            const bool high = cls % 2 == 0;
            for (const Candidate& c : robust) {
                if ((c.nominal.landingX >= deepFrom) == deep && (c.nominal.apexY > medianApex) == high &&
                    !nearChosen(c)) {
                    chosen.push_back(c);
                    break;
                }
            }
        }
    }
    // Fill up from the rest, most reliable first.
    for (const Candidate& c : robust) {
        if (chosen.size() >= minServes) {
            break;
        }
        if (!nearChosen(c)) {
            chosen.push_back(c);
        }
    }
    if (chosen.size() < minServes) {
        std::fprintf(stderr, "servegen: only %zu varied serves found, need %zu\n", chosen.size(), minServes);
        return 1;
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const Candidate& a, const Candidate& b) {
        return a.nominal.landingX < b.nominal.landingX;
    });

    FILE* out = std::fopen(outputPath.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "servegen: cannot write %s\n", outputPath.c_str());
        return 1;
    }
    std::fprintf(out, "%zu\n", chosen.size());
    for (const Candidate& c : chosen) {
        std::fprintf(out, "%zu\n", c.rows.size());
        for (const ServeStep& row : c.rows) {
            std::fprintf(out, "%d %d %d\n", row.leftKey, row.rightKey, row.jumpKey);
        }
        std::fprintf(stderr, "  %-45s lands %6.1f  apex %6.1f  over the net at %6.1f  trials %d/%d  %zu rows\n",
                     describe(c.design).c_str(), c.nominal.landingX, c.nominal.apexY, c.nominal.crossingY,
                     c.passes, robustnessTrials,
                     c.rows.size());
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "servegen: cannot write %s\n", outputPath.c_str());
        return 1;
    }
    return 0;
}
