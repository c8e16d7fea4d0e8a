// The captions drawn by OpenGL in a real game window (under Xvfb with Mesa's
// software renderer), over the game's own hall: each of the three ways a
// point is decided, provoked in a match driven frame by frame, puts its own
// words in a dark box above the court, blended over the hall, while the rest
// of the frame stays the frame as it always was; an empty overlay changes
// not one pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/match_captions.h"
#include "platform/window.h"
#include "tests/support/match_driver.h"

namespace {

using Pixels = std::vector<uint8_t>; // 800 x 600 RGBA, top row first

struct Band {
    int left, top, right, bottom; // picture pixels
};
// The reason's line (y 56 to 100) and the side's (110 to 138), with their boxes.
constexpr Band wordsBand = {200, 50, 600, 145};

int luminance(const Pixels& p, int x, int y)
{
    const uint8_t* c = &p[(static_cast<size_t>(y) * 800 + x) * 4];
    return (c[0] * 3 + c[1] * 6 + c[2]) / 10;
}

bool isGold(const Pixels& p, int x, int y)
{
    const uint8_t* c = &p[(static_cast<size_t>(y) * 800 + x) * 4];
    return c[0] > 200 && c[1] > 150 && c[2] < 110;
}

// Pixels that differ by more than a trace between two frames, inside the
// band or outside it.
int changed(const Pixels& a, const Pixels& b, const Band& band, bool inside)
{
    int n = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            bool in = x >= band.left && x < band.right && y >= band.top && y < band.bottom;
            if (in == inside && std::abs(luminance(a, x, y) - luminance(b, x, y)) > 8) {
                ++n;
            }
        }
    }
    return n;
}

struct Reason {
    const char* name;
    std::function<void(Game&)> setUp;
    PointReason reason;
};

void comingDown(Game& game, double x)
{
    matchSetUpRally(game, x);
    game.ball.y = 12;
    game.ball.vy = -4;
}

class CaptionsGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = std::make_unique<Scene>(&window, 800, 600);
        ASSERT_FALSE(scene->device.isHeadless());
        loadShippedScene(*scene);
        game = std::make_unique<Game>(loadGame());
        view = std::make_unique<MatchView>(*scene);
    }

    void startMatch(int mode)
    {
        view->abandon();
        game->startMatch(mode, timeGetTime());
        view->apply(*game);
    }

    Pixels frame(const TextOverlay* overlay)
    {
        scene->drawFrame(game->players[0].score, game->players[1].score, -1, overlay);
        return scene->device.readBackBuffer();
    }

    void step()
    {
        keyboard.injectClear();
        keyboard.update();
        clockAdvance(32);
        game->frameStep(FrameInput{32, snapshotKeys(keyboard)});
        view->apply(*game);
    }

    MatchFolder folder;
    MatchClock clock{1000};
    Window window{"Kalvoro", "Ruskala", 800, 600};
    std::unique_ptr<Scene> scene;
    std::unique_ptr<Game> game;
    std::unique_ptr<MatchView> view; // goes before the scene
    Keyboard keyboard{nullptr};
};

TEST_F(CaptionsGl, EachPointReasonShowsItsOwnWordsOverTheHall)
{
    const Reason reasons[] = {
        {"on the floor", [](Game& g) { comingDown(g, 15); }, PointReason::Floor},
        {"four touches",
         [](Game& g) {
             matchSetUpRally(g, -50);
             g.ball.y = 30;
             g.hitCooldown = 0;
             g.players[0].touches = 3;
         },
         PointReason::FourTouches},
        {"under the net",
         [](Game& g) {
             matchSetUpRally(g, -3);
             g.ball.y = 30;
             g.ball.vx = 5;
         },
         PointReason::UnderNet},
    };
    std::vector<Pixels> words; // where each reason's words are, as a mask
    for (const Reason& r : reasons) {
        SCOPED_TRACE(r.name);
        startMatch(2);
        PointWatch watch;
        for (int i = 0; i < 400 && game->state != Serving; ++i) {
            step();
            watch.update(*game);
        }
        ASSERT_EQ(game->state, Serving);
        r.setUp(*game);
        for (int i = 0; i < 20 && game->state != PointScored; ++i) {
            step();
            watch.update(*game);
        }
        ASSERT_EQ(game->state, PointScored);
        ASSERT_EQ(game->lastPointReason, r.reason);

        TextOverlay overlay;
        buildMatchCaptions(*game, watch, &overlay);
        ASSERT_EQ(overlay.lines.size(), 2u);
        Pixels plain = frame(nullptr);
        TextOverlay empty;
        Pixels withEmpty = frame(&empty);
        EXPECT_EQ(withEmpty, plain) << "an empty overlay changed the picture";
        Pixels captioned = frame(&overlay);
        EXPECT_EQ(frame(nullptr), plain) << "the words left the device's states changed";

        // Outside the words' band the frame is the frame as it was.
        EXPECT_EQ(changed(plain, captioned, wordsBand, false), 0);
        // Inside: a dark box (the hall shows through it, darkened) with gold
        // and white letters.
        double plainLight = 0;
        double boxLight = 0;
        int gold = 0;
        int samples = 0;
        Pixels mask(800 * 600, 0);
        for (int y = wordsBand.top; y < wordsBand.bottom; ++y) {
            for (int x = wordsBand.left; x < wordsBand.right; ++x) {
                gold += isGold(captioned, x, y) && !isGold(plain, x, y) ? 1 : 0;
                int before = luminance(plain, x, y);
                int after = luminance(captioned, x, y);
                mask[static_cast<size_t>(y) * 800 + x] = std::abs(after - before) > 8;
                if (y >= 56 && y < 59 && x >= 340 && x < 460) { // the box above the letters
                    plainLight += before;
                    boxLight += after;
                    ++samples;
                }
            }
        }
        EXPECT_GT(gold, 600) << "no gold reason line";
        EXPECT_LT(boxLight, 0.6 * plainLight) << "no dark box behind the words";
        EXPECT_GT(boxLight, 0.1 * plainLight) << "the box hides the hall instead of shading it";
        words.push_back(mask);
    }
    // Three different reasons, three different sets of letters.
    for (size_t a = 0; a < words.size(); ++a) {
        for (size_t b = a + 1; b < words.size(); ++b) {
            int differ = 0;
            for (size_t i = 0; i < words[a].size(); ++i) {
                differ += words[a][i] != words[b][i] ? 1 : 0;
            }
            EXPECT_GT(differ, 500) << reasons[a].name << " and " << reasons[b].name << " look alike";
        }
    }
}

} // namespace
