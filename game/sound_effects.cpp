// The match's three sound events: a header, a bounce and a decided rally.
// Each plays one sample once on a free channel, sets it up and forgets it.
#include "game/game.h"

#include <cmath>

#include "platform/sound.h"

namespace {
constexpr int firstHeaderSample = 0; // head_03, head_04, head_05
constexpr int firstBounceSample = 3; // floor_01, floor_02
constexpr int pointSample = 5;       // cong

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
    const int sample = samples[firstHeaderSample + randomBelow(3)];
    const int channel = soundPlay(SOUND_FREE_CHANNEL, sample);
    soundSetVolume(channel, static_cast<int>(relativeSpeed * 255 / 15));
    soundSetPan(channel, static_cast<int>((ball.x + 100) / 200 * 255));
    if (slowMotion) {
        soundSetFrequency(channel, soundGetFrequency(channel) / 3);
    }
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
    const int sample = samples[firstBounceSample + randomBelow(2)];
    const int channel = soundPlay(SOUND_FREE_CHANNEL, sample);
    const double pan = limitToByte((ball.x + 100) / 200 * 100 + 155);
    if (kind == NetBody || kind == NetTop || kind == NetBottom) {
        volume = volume / 2;
    }
    soundSetVolume(channel, static_cast<int>(volume));
    soundSetPan(channel, static_cast<int>(pan));
    if (slowMotion) {
        soundSetFrequency(channel, soundGetFrequency(channel) / 3);
    }
}

// The point sound plays with the layer's own volume, pan and frequency.
void Game::playPointSound() { soundPlay(SOUND_FREE_CHANNEL, samples[pointSample]); }
