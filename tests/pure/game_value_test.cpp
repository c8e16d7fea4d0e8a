// The match as a value, built and linked with nothing but the match itself:
// this program's include path holds game/ and core/ and no SDL, GL or scene
// header, so it would not build if the match reached for any of them.
#include <gtest/gtest.h>

#include <cstring>

#include "game/game.h"

#ifdef SDL_MAJOR_VERSION
#error "the match must build without SDL"
#endif

namespace {

// A recording of 40 rows: the computer walks right and jumps halfway.
std::shared_ptr<const ServeRows> walkingServe()
{
    auto rows = std::make_shared<ServeRows>();
    std::vector<ServeStep> serve(40);
    for (size_t i = 0; i < serve.size(); i++) {
        serve[i].rightKey = 1;
        serve[i].jumpKey = i == 20 ? 1 : 0;
    }
    rows->recordings.push_back(serve);
    return rows;
}

// Keys that change every few frames, so that both players run, jump and head.
uint16_t keysOf(int frame)
{
    static const uint16_t pattern[] = {KeyRightLeft, KeyRightJump | KeyRightLeft, KeyRightRight, 0,
                                       KeyLeftRight | KeyRightRight, KeyLeftJump, KeyRightLeft | KeyLeftLeft};
    return pattern[(frame / 7) % 7];
}

bool sameEvents(const GameEvents& a, const GameEvents& b)
{
    if (a.count != b.count || a.fog != b.fog || a.moved != b.moved || a.stepped != b.stepped) {
        return false;
    }
    for (int i = 0; i < a.count; i++) {
        const GameEvent& x = a.list[i];
        const GameEvent& y = b.list[i];
        if (x.kind != y.kind || x.sample != y.sample || x.volume != y.volume || x.pan != y.pan ||
            x.side != y.side || x.reason != y.reason || x.digit != y.digit || x.toDigit != y.toDigit ||
            x.frame != y.frame || x.frames != y.frames) {
            return false;
        }
    }
    return !a.moved || std::memcmp(&a.pose, &b.pose, sizeof a.pose) == 0;
}

Game calibratedGame()
{
    const CalibrationValues calibration{40, 0.5};
    return Game(&calibration, walkingServe());
}

TEST(GameValue, AStateSteppedTwiceFromOneSnapshotGoesTheSameWayEveryFrame)
{
    for (int mode : {1, 2}) {
        Game game = calibratedGame();
        game.startMatch(mode, 4242);
        int events = 0;
        for (int frame = 0; frame < 3000 && game.state != GameOver; frame++) {
            const Game moment = game.snapshot();
            const FrameInput input{frame % 5 == 0 ? 33 : 16, keysOf(frame)};
            game.frameStep(input);
            Game again = calibratedGame();
            again.restore(moment);
            again.frameStep(input);
            ASSERT_EQ(matchStateHash(game), matchStateHash(again)) << "mode " << mode << " frame " << frame;
            ASSERT_TRUE(sameEvents(game.events, again.events)) << "mode " << mode << " frame " << frame;
            events += game.events.count;
        }
        EXPECT_GT(events, 10) << "mode " << mode << ": the frames made sounds, points and displays";
        EXPECT_GT(game.players[0].score + game.players[1].score, 0) << "mode " << mode;
    }
}

TEST(GameValue, ARestoredSnapshotForgetsWhatWasPlayedSince)
{
    Game game = calibratedGame();
    game.startMatch(2, 7);
    for (int frame = 0; frame < 200; frame++) {
        game.frameStep(FrameInput{16, keysOf(frame)});
    }
    const Game moment = game.snapshot();
    const uint64_t then = matchStateHash(game);
    for (int frame = 0; frame < 500; frame++) {
        game.frameStep(FrameInput{16, KeyLeftJump | KeyRightJump});
    }
    ASSERT_NE(matchStateHash(game), then);
    game.restore(moment);
    EXPECT_EQ(matchStateHash(game), then);
}

TEST(GameValue, AFrameTouchesNothingOutsideTheValueAndAsksTheViewForWhatItShows)
{
    // A point awarded in a rally: the frame leaves the point, its sound and,
    // frames later, the digit's morph and the models' places.
    Game game = calibratedGame();
    game.startMatch(2, 1);
    bool point = false;
    bool sound = false;
    bool morph = false;
    for (int frame = 0; frame < 5000 && !(point && sound && morph); frame++) {
        game.frameStep(FrameInput{16, 0});
        ASSERT_TRUE(game.events.stepped);
        for (const GameEvent& event : game.events) {
            point = point || event.kind == GameEvent::Point;
            sound = sound || event.kind == GameEvent::Sound;
            morph = morph || event.kind == GameEvent::DisplayStepped;
        }
    }
    EXPECT_TRUE(point && sound && morph);
}

} // namespace
