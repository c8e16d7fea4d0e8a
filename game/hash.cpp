// The match's state hash and the serve recordings' hash: what replays and
// network matches compare to know that two runs played the same.
#include "core/little_endian.h"
#include "game/game.h"

uint64_t matchStateHash(const Game& game)
{
    HashSink sink;
    LittleEndianWriter<HashSink> h{sink};
    for (const Player& p : game.players) {
        h.f32(p.x);
        h.f32(p.y);
        h.f32(p.z);
        h.f32(p.vx);
        h.f32(p.vy);
        h.i32(p.score);
        h.i32(p.touches);
        h.i32(p.onGround ? 1 : 0);
    }
    const Ball& b = game.ball;
    for (double v : {b.x, b.y, b.z, b.vx, b.vy, b.vz, b.wx, b.wy, b.wz}) {
        h.f64(v);
    }
    h.i32(b.resting ? 1 : 0);
    h.i32(game.state);
    h.i32(game.pointWinner);
    h.i32(game.displayFrame);
    h.i32(game.displayFrames);
    h.i32(game.pointFrames);
    h.i32(game.frameCounter);
    h.i32(game.serveIndex);
    h.i32(game.hitCooldown);
    h.i32(game.ballSide);
    h.i32(game.replaying ? 1 : 0);
    h.i32(game.slowMotion ? 1 : 0);
    h.i32(game.calibrated ? 1 : 0);
    h.f64(game.timeFactor);
    h.f64(game.speedFactor);
    h.f64(game.predictedLandingX);
    h.u32(game.random.state);
    // The one Normal computer of the left side keeps nothing of its own;
    // other levels, and a second computer, do.
    if (game.computers[0].level != ComputerLevel::Normal || game.rightComputer) {
        for (const ComputerMind& mind : game.computers) {
            h.i32(static_cast<int32_t>(mind.level));
            for (double v : {mind.lookTicks, mind.targetX, mind.aimOffset, mind.seenVx, mind.seenVy,
                             mind.landingX}) {
                h.f64(v);
            }
            h.i32(mind.jumpMissed ? 1 : 0);
            h.i32(mind.ballWasHere ? 1 : 0);
            h.i32(mind.replaying ? 1 : 0);
        }
        h.i32(game.rightComputer ? 1 : 0);
    }
    return sink.value;
}

uint64_t serveRecordingsHash(const std::vector<ServeRecording>& serves)
{
    HashSink sink;
    LittleEndianWriter<HashSink> h{sink};
    h.u32(static_cast<uint32_t>(serves.size()));
    for (const ServeRecording& serve : serves) {
        h.u32(static_cast<uint32_t>(serve.rows.size()));
        for (const ServeStep& row : serve.rows) {
            h.u32((row.leftKey != 0 ? 1u : 0u) | (row.rightKey != 0 ? 2u : 0u) |
                  (row.jumpKey != 0 ? 4u : 0u));
        }
    }
    return sink.value;
}
