// The match's three sound events: a header, a bounce and a decided rally.
// Each asks for one sample played once on a free channel, set up and
// forgotten; the view plays it.
#include "game/game.h"

#include <cmath>

namespace {
constexpr int firstHeaderSample = SampleHead03; // head_03, head_04, head_05
constexpr int firstBounceSample = SampleFloor01; // floor_01, floor_02

double limitToByte(double value)
{
    if (value < 0) {
        return 0;
    }
    if (value > 255) {
        return 255;
    }
    return value;
}
} // namespace

// Louder the faster ball and player meet: 255 at a relative speed of 15, and
// more above it (the layer plays anything above 255 as 255). Panned across the
// whole stereo field by the ball's x.
void Game::playHeaderSound(double relativeSpeed)
{
    GameEvent sound;
    sound.kind = GameEvent::Sound;
    sound.sample = firstHeaderSample + random.below(3);
    sound.volume = static_cast<int>(relativeSpeed * 255 / 15);
    sound.pan = static_cast<int>((ball.x + 100) / 200 * 255);
    sound.slowed = slowMotion;
    events.add(sound);
}

// Louder the faster the ball, half as loud on the net; the pan runs from 155
// at the left wall to 255 at the right, so every bounce is heard right of
// centre.
void Game::playBounceSound(BounceKind kind)
{
    // Speed / 10 x 200, multiplied first: a bounce at 12.75 units per tick is
    // the first at full volume (divided first, it would round to 254.99...).
    const double speed = std::sqrt(ball.vx * ball.vx + ball.vy * ball.vy);
    double volume = limitToByte(speed * 200 / 10);
    GameEvent sound;
    sound.kind = GameEvent::Sound;
    sound.sample = firstBounceSample + random.below(2);
    const double pan = limitToByte((ball.x + 100) / 200 * 100 + 155);
    if (kind == NetBody || kind == NetTop || kind == NetBottom) {
        volume = volume / 2;
    }
    sound.volume = static_cast<int>(volume);
    sound.pan = static_cast<int>(pan);
    sound.slowed = slowMotion;
    events.add(sound);
}

// The point sound plays with the layer's own volume, pan and frequency.
void Game::playPointSound()
{
    GameEvent sound;
    sound.kind = GameEvent::Sound;
    sound.sample = SampleCong;
    sound.plain = true;
    events.add(sound);
}
