// The sound effects: the values a header, a bounce and a decided rally pass
// to the sound layer through the match view, read from the layer's trace.
#include <gtest/gtest.h>

#include <set>

#include "platform/sound.h"
#include "tests/support/match_driver.h"

namespace {

class SoundEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        Game& g = match.game;
        g.state = Rally;
        g.timeFactor = 1;
        g.ball = Ball{};
        g.events.clear();
        soundSetTracing(true);
        soundClearTrace();
    }
    // Calls one of the match's sound effects afresh, and the view plays it.
    template <class Effect>
    void play(Effect effect)
    {
        match.game.events.clear();
        effect(match.game);
        match.flush();
    }
    void TearDown() override { soundSetTracing(false); }

    // The value passed by the first call of op in the trace, -1 if none.
    static int64_t passed(const char* op, size_t arg = 1)
    {
        for (const SoundCall& call : soundTrace()) {
            if (call.op == op) {
                return call.args[arg];
            }
        }
        return -1;
    }
    static int count(const char* op)
    {
        int n = 0;
        for (const SoundCall& call : soundTrace()) {
            n += call.op == op ? 1 : 0;
        }
        return n;
    }

    MatchDriver match;
};

TEST_F(SoundEffects, ConstructionOpensTheLayerAndLoadsSixSamplesInOrder)
{
    soundClearTrace();
    {
        MatchDriver other;
        ASSERT_EQ(other.view.samples.size(), 6u);
        std::set<int> distinct(other.view.samples.begin(), other.view.samples.end());
        EXPECT_EQ(distinct.size(), 6u); // all six found through the data folder
        EXPECT_EQ(distinct.count(0), 0u);
    }
    std::vector<std::string> ops;
    for (const SoundCall& call : soundTrace()) {
        ops.push_back(call.op);
    }
    const std::vector<std::string> want = {"init", "sampleLoad", "sampleLoad", "sampleLoad",
                                           "sampleLoad", "sampleLoad", "sampleLoad", "stop",
                                           "close"};
    EXPECT_EQ(ops, want);
    const std::vector<SoundCall>& trace = soundTrace();
    ASSERT_EQ(trace.size(), want.size());
    EXPECT_EQ(trace[0].args, (std::vector<int64_t>{44100, 32, 0}));
    EXPECT_EQ(trace[1].args, (std::vector<int64_t>{-1, SOUND_LOOP_OFF, 0}));
    EXPECT_EQ(trace[7].args, (std::vector<int64_t>{SOUND_ALL_CHANNELS}));
}

// Without the sound files every load fails: the six places are still there,
// each with handle 0, and playing them is harmless.
TEST(SoundSamples, FailedLoadsKeepTheirPlaces)
{
    MatchFolder folder;
    ASSERT_EQ(unlink("data"), 0); // no data folder here
    MatchScene match(false);
    MatchView view(match.scene);
    Game game;
    EXPECT_EQ(view.samples, (std::vector<int>{0, 0, 0, 0, 0, 0}));
    game.ball.vy = -5;
    game.playBounceSound(Floor);
    game.playHeaderSound(10);
    game.playPointSound();
    EXPECT_EQ(game.events.count, 3);
    view.apply(game);
}

TEST_F(SoundEffects, BounceVolumeAndPan)
{
    struct Case {
        BounceKind kind;
        double x, vx, vy;
        int volume, pan;
    };
    const Case cases[] = {
        {Floor, -20, 0, 0, 0, 195},        // at rest: still played, at 0
        {Floor, -20, 0, -12.75, 255, 195}, // 12.75 and more: full
        {Floor, -20, 9, -12, 255, 195},
        {Floor, -20, 3, -4, 100, 195},     // 5 / 10 x 200
        {NetBody, 0, 12.75, 0, 127, 205},  // halved on the net, after the limit
        {NetTop, 3, 0, -12.75, 127, 206},
        {NetBottom, -3, 3, 4, 50, 203},
        {SideWall, -100, -3, -4, 100, 155}, // the pan stays right of centre
        {SideWall, 100, 3, 4, 100, 255},
        {Ceiling, 0, 0, 5, 100, 205},
    };
    for (const Case& c : cases) {
        SetUp();
        Game& g = match.game;
        g.ball.x = c.x;
        g.ball.y = 100;
        g.ball.vx = c.vx;
        g.ball.vy = c.vy;
        play([&c](Game& game) { game.playBounceSound(c.kind); });
        EXPECT_EQ(count("play"), 1);
        EXPECT_EQ(passed("setVolume"), c.volume) << c.kind << " at " << c.x;
        EXPECT_EQ(passed("setPan"), c.pan) << c.kind << " at " << c.x;
        EXPECT_EQ(count("setFrequency"), 0);
    }
}

TEST_F(SoundEffects, HeaderVolumeAndPanAreNotLimited)
{
    struct Case {
        double x, relativeSpeed;
        int volume, pan;
    };
    const Case cases[] = {
        {-100, 15, 255, 0}, {0, 15, 255, 127}, {100, 15, 255, 255},
        {0, 20, 340, 127}, // passed as it is
        {0, 7.5, 127, 127}, {50, 0, 0, 191},
        {110, 1, 17, 267}, // off the court: above 255 too
    };
    for (const Case& c : cases) {
        SetUp();
        match.game.ball.x = c.x;
        play([&c](Game& game) { game.playHeaderSound(c.relativeSpeed); });
        EXPECT_EQ(passed("setVolume"), c.volume) << c.x << ", " << c.relativeSpeed;
        EXPECT_EQ(passed("setPan"), c.pan) << c.x << ", " << c.relativeSpeed;
    }
}

TEST_F(SoundEffects, SlowMotionPlaysAtAThirdOfTheFrequency)
{
    Game& g = match.game;
    g.slowMotion = true;
    play([](Game& game) { game.playHeaderSound(10); });
    EXPECT_EQ(count("getFrequency"), 1);
    EXPECT_EQ(passed("setFrequency"), 14700); // 44100 / 3

    soundClearTrace();
    g.ball.vy = -3;
    play([](Game& game) { game.playBounceSound(Floor); });
    EXPECT_EQ(passed("setFrequency"), 14700);

    // The point sound keeps its frequency, volume and pan.
    soundClearTrace();
    play([](Game& game) { game.playPointSound(); });
    ASSERT_EQ(soundTrace().size(), 1u);
    EXPECT_EQ(soundTrace()[0].op, "play");
    EXPECT_EQ(soundTrace()[0].args, (std::vector<int64_t>{SOUND_FREE_CHANNEL, match.view.samples[5]}));
}

TEST_F(SoundEffects, SampleChoiceStaysWithinEachEventsSamples)
{
    const std::vector<int>& s = match.view.samples;
    std::set<int64_t> headers;
    std::set<int64_t> bounces;
    for (int i = 0; i < 200; i++) {
        soundClearTrace();
        play([](Game& game) { game.playHeaderSound(5); });
        headers.insert(passed("play"));
        soundClearTrace();
        play([](Game& game) { game.playBounceSound(Floor); });
        bounces.insert(passed("play"));
    }
    EXPECT_EQ(headers, (std::set<int64_t>{s[0], s[1], s[2]}));
    EXPECT_EQ(bounces, (std::set<int64_t>{s[3], s[4]}));
}

TEST_F(SoundEffects, EventsPlayTheirSounds)
{
    Game& g = match.game;
    // A decided rally: the cong sample with the layer's defaults.
    play([](Game& game) { game.awardPoint(1); });
    ASSERT_EQ(soundTrace().size(), 1u);
    EXPECT_EQ(passed("play"), match.view.samples[5]);

    // A header's loudness comes from the relative speed before it.
    soundClearTrace();
    g.state = Rally;
    g.players[0].x = -50;
    g.players[0].y = 15;
    g.players[0].vx = 1;
    g.players[0].vy = 0;
    g.ball.x = -50;
    g.ball.y = 30;
    g.ball.vx = 1;
    g.ball.vy = -6; // relative speed 6
    play([](Game& game) { game.headBall(0); });
    EXPECT_EQ(passed("setVolume"), 102); // 6 x 255 / 15
    EXPECT_EQ(passed("setPan"), 63);     // (-50 + 100) / 200 x 255
}

} // namespace
