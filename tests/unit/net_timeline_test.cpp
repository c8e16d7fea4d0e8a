// The frames of a network match on one side, with the other side's records
// given by hand: predictions that go wrong are put right, the confirmed
// match is the one a single run of the same records gives, and what the view
// is given plays each sound once and none for a frame never shown.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "net/net.h"
#include "tests/support/match_driver.h"

namespace {

// A calibrated two-player match, as a network match starts.
Game startedGame(uint32_t seed)
{
    const CalibrationValues calibration{40, 0.5};
    Game game(&calibration, nullptr);
    game.startMatch(2, seed);
    return game;
}

// This side is the host (the right player); the joiner's records come in
// by hand. One pass: this side's record made, its frames stepped, the
// records that came in confirmed and corrected, as NetMatch does it.
struct Side {
    NetTimeline timeline;
    NetRecords records;
    std::vector<GameEvents> heard; // everything the view was given

    explicit Side(const Game& started)
    {
        records.begin(true, 0);
        timeline.start(started);
    }
    void confirmAndCorrect()
    {
        while (timeline.confirmNext(records, nullptr)) {
        }
        timeline.correct(records);
    }
    // frames new frames shown with this side's keys, then the other's
    // records of theirs (in order) come in, all in one pass.
    void pass(int frames, uint8_t ownKeys, const std::vector<uint8_t>& arriving)
    {
        timeline.beginPass();
        for (int i = 0; i < frames; i++) {
            if (records.made <= timeline.shown.frame) {
                records.addOwn(ownKeys);
            }
            ASSERT_TRUE(timeline.canStepShown(records));
            timeline.stepShown(records);
        }
        for (uint8_t keys : arriving) {
            records.addOther(keys);
        }
        confirmAndCorrect();
        timeline.endPass();
        heard.insert(heard.end(), timeline.viewEvents().begin(), timeline.viewEvents().end());
    }
    int count(GameEvent::Kind kind, int sample = -1) const
    {
        int n = 0;
        for (const GameEvents& batch : heard) {
            for (const GameEvent& e : batch) {
                n += e.kind == kind && (sample < 0 || e.sample == sample);
            }
        }
        return n;
    }
    int headings() const
    {
        return count(GameEvent::Sound, SampleHead03) + count(GameEvent::Sound, SampleHead04) +
               count(GameEvent::Sound, SampleHead05);
    }
};

// The same records stepped once, straight through, in one Game.
Game steppedOnce(Game game, const std::vector<uint8_t>& host, const std::vector<uint8_t>& joiner)
{
    bool paused = false;
    for (size_t f = 0; f < host.size(); f++) {
        bool toggled = false;
        const FrameInput input = combineRecords(static_cast<uint32_t>(f), host[f], joiner[f], toggled);
        paused = paused != toggled;
        if (!paused) {
            game.frameStep(input);
        }
    }
    return game;
}

TEST(NetTimeline, EveryPredictionWrongForTenFramesStillEndsInStep)
{
    const Game started = startedGame(5);
    Side side(started);
    // The joiner's keys change every frame (so holding the last one is
    // always wrong) and each record comes in ten frames late.
    std::vector<uint8_t> host, joiner;
    uint32_t random = 9;
    const int frames = 1500;
    for (int f = 0; f < frames; f++) {
        random = random * 1103515245u + 12345u;
        host.push_back(static_cast<uint8_t>((random >> 16) % 8));
        joiner.push_back(static_cast<uint8_t>(f % 2 == 0 ? SideLeft | SideJump : SideRight));
    }
    for (int f = 0; f < frames; f++) {
        std::vector<uint8_t> arriving;
        if (f >= 10) {
            arriving.push_back(joiner[static_cast<size_t>(f - 10)]);
        }
        side.pass(1, host[static_cast<size_t>(f)], arriving);
        if (f >= 10) {
            // The frame the record is of and the ten shown after it.
            EXPECT_EQ(side.timeline.lastRollback, 11) << "frame " << f;
        }
    }
    side.pass(0, 0, std::vector<uint8_t>(joiner.end() - 10, joiner.end()));

    const Game once = steppedOnce(started, host, joiner);
    EXPECT_EQ(side.timeline.confirmed.frame, static_cast<uint32_t>(frames));
    EXPECT_EQ(matchStateHash(side.timeline.confirmed.game), matchStateHash(once));
    EXPECT_EQ(matchStateHash(side.timeline.shown.game), matchStateHash(once));
    EXPECT_EQ(side.timeline.rollbacks, frames - 10 + 1);
    // The shown match never ran further ahead than the window.
    EXPECT_FALSE(side.timeline.canStepShown(side.records));
}

TEST(NetTimeline, TheShownMatchWaitsPastTheWindow)
{
    Side side(startedGame(3));
    side.pass(predictionFrames, 0, {});
    EXPECT_FALSE(side.timeline.canStepShown(side.records)); // no record of the other's for 15 frames
    side.timeline.beginPass();
    side.records.addOther(0);
    side.confirmAndCorrect();
    EXPECT_EQ(side.timeline.confirmed.frame, 1u);
    side.records.addOwn(0);
    EXPECT_TRUE(side.timeline.canStepShown(side.records));
}

// A rally whose ball comes down on the joiner's side, away from its player:
// a point at frame 12 whatever the keys.
Game pointComing()
{
    Game game = startedGame(7);
    matchSetUpRally(game, -85);
    game.ball.y = 40;
    game.ball.vy = -4;
    return game;
}

TEST(NetTimeline, ARolledBackPointPlaysItsSoundOnce)
{
    const Game started = pointComing();
    // Shown with the joiner predicted standing, the point is heard; the
    // joiner's real records (running right) come in after it, and the
    // frames are stepped again with the point in them once more.
    Side side(started);
    side.pass(14, 0, {});
    ASSERT_EQ(side.count(GameEvent::Point), 1);
    EXPECT_EQ(side.count(GameEvent::Sound, SampleCong), 1);
    side.pass(0, 0, std::vector<uint8_t>(14, SideRight));
    ASSERT_EQ(side.timeline.rollbacks, 1);
    EXPECT_EQ(side.timeline.lastRollback, 14);
    side.pass(4, 0, std::vector<uint8_t>(4, SideRight));
    EXPECT_EQ(side.count(GameEvent::Point), 1);
    EXPECT_EQ(side.count(GameEvent::Sound, SampleCong), 1);
    EXPECT_EQ(side.count(GameEvent::Sound, SampleFloor01) + side.count(GameEvent::Sound, SampleFloor02), 1);
}

// The ball falls on the joiner's player standing under it; running left
// takes him out from under it.
Game headingComing()
{
    Game game = startedGame(7);
    matchSetUpRally(game, -50);
    game.ball.y = 60;
    game.ball.vy = -3;
    return game;
}

// The first frame whose step heads the ball, with the joiner's keys of
// each frame from keysOf (-1: none in 40 frames).
template <typename KeysOf>
int firstHeading(Game game, KeysOf keysOf)
{
    for (uint32_t f = 0; f < 40; f++) {
        bool toggled = false;
        game.frameStep(combineRecords(f, 0, keysOf(f), toggled));
        for (const GameEvent& e : game.events) {
            if (e.kind == GameEvent::Sound && e.sample <= SampleHead05) {
                return static_cast<int>(f);
            }
        }
    }
    return -1;
}

TEST(NetTimeline, ARolledBackHeadingThatNeverHappenedPlaysNone)
{
    const Game started = headingComing();
    const int heading = firstHeading(started, [](uint32_t) { return uint8_t(0); });
    ASSERT_GE(heading, 0);
    ASSERT_LT(heading, predictionFrames - 1);
    ASSERT_EQ(firstHeading(started, [](uint32_t) { return uint8_t(SideLeft); }), -1);
    // Predicted standing, the heading is stepped; the real records (running)
    // come in within the same displayed frame, before anything is heard.
    Side side(started);
    const size_t frames = static_cast<size_t>(heading + 2);
    side.pass(static_cast<int>(frames), 0, std::vector<uint8_t>(frames, SideLeft));
    EXPECT_EQ(side.timeline.rollbacks, 1);
    EXPECT_EQ(side.headings(), 0);
    EXPECT_EQ(matchStateHash(side.timeline.shown.game), matchStateHash(side.timeline.confirmed.game));
    // Nor later: the frames go on without it.
    side.pass(1, 0, {SideLeft});
    EXPECT_EQ(side.headings(), 0);
}

TEST(NetTimeline, ASoundOnlyTheCorrectedFramesHaveIsPlayedLateOnlyWhileFresh)
{
    const Game started = headingComing();
    // The joiner runs left for five frames and stops: he still heads the
    // ball. Predicted running on, he would not.
    auto real = [](uint32_t f) { return uint8_t(f < 5 ? SideLeft : 0); };
    const int heading = firstHeading(started, real);
    ASSERT_GE(heading, 5);
    for (int age : {0, NetTimeline::lateSoundFrames, NetTimeline::lateSoundFrames + 1}) {
        Side side(started);
        for (uint32_t f = 0; f < 5; f++) {
            side.records.addOther(real(f));
        }
        // Shown up to age frames past the heading's frame, then the real
        // records of the rest come in.
        const int shownUpTo = heading + 2 + age;
        ASSERT_LE(shownUpTo, 5 + predictionFrames);
        for (int f = 1; f < shownUpTo; f++) {
            side.pass(1, 0, {});
        }
        EXPECT_EQ(side.headings(), 0);
        std::vector<uint8_t> rest;
        for (int f = 5; f < shownUpTo; f++) {
            rest.push_back(real(static_cast<uint32_t>(f)));
        }
        side.pass(1, 0, rest);
        EXPECT_EQ(side.timeline.rollbacks, 1);
        EXPECT_EQ(side.headings(), age <= NetTimeline::lateSoundFrames ? 1 : 0) << age << " frames old";
    }
}

TEST(NetTimeline, TheCameraGlidesToTheCorrectedMatch)
{
    // Predicted standing, the joiner heads the ball; in fact he ran left and
    // the ball (and the camera that follows it) went elsewhere.
    Side side(headingComing());
    side.pass(14, 0, {});
    const MatchPose before = side.heard.back().pose;
    side.pass(0, 0, std::vector<uint8_t>(14, SideLeft));
    const MatchPose corrected = side.timeline.shown.pose;
    ASSERT_GT(std::fabs(corrected.cameraPitch - before.cameraPitch) + std::fabs(corrected.cameraX - before.cameraX),
              1e-4);
    // The view is given where the camera stood, not the corrected place...
    const MatchPose given = side.timeline.viewEvents().back().pose;
    EXPECT_FLOAT_EQ(given.cameraX, before.cameraX);
    EXPECT_FLOAT_EQ(given.cameraPitch, before.cameraPitch);
    // ...and follows the corrected match within a few frames.
    for (int i = 0; i < 30; i++) {
        side.pass(1, 0, {SideLeft});
    }
    const MatchPose later = side.timeline.viewEvents().back().pose;
    EXPECT_NEAR(later.cameraX, side.timeline.shown.pose.cameraX, 0.01);
    EXPECT_NEAR(later.cameraPitch, side.timeline.shown.pose.cameraPitch, 0.001);
}

} // namespace
