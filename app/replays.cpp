// The match's files read at start-up, and the checking of a replay without a
// window: the match alone, stepped as fast as it runs.
#include <cstdio>
#include <new>

#include "app/app.h"

Game loadGame()
{
    CalibrationValues calibration;
    const bool found = readCalibrationFile(calibration);
    return Game(found ? &calibration : nullptr, loadServeFile());
}

int verifyReplay(const std::string& path)
{
    constexpr int verified = 0;
    constexpr int playedOtherwise = 1;
    constexpr int damaged = 2;
    try {
        Replay replay;
        std::string error;
        if (!readReplayFile(path, replay, error)) {
            std::fprintf(stderr, "kalvoro: %s\n", error.c_str());
            return damaged;
        }
        if (replay.gameVersion != KALVORO_VERSION) {
            std::fprintf(stderr, "kalvoro: %s was recorded by version %s of the game, this is %s\n", path.c_str(),
                         replay.gameVersion.c_str(), KALVORO_VERSION);
        }
        // The serve recordings are the one file the match needs: a replay of
        // a match against the computer is checked against them.
        Game game(nullptr, loadServeFile());
        if (!startRecordedMatch(game, replay.start, error)) {
            std::fprintf(stderr, "kalvoro: %s: %s\n", path.c_str(), error.c_str());
            return damaged;
        }
        ReplayPlayer player(replay, game);
        long long playedMs = 0; // how long the match took when it was played
        for (size_t frames = 0; frames <= replay.items.size() && player.step(); frames++) {
            playedMs += player.lastFrame().elapsedMs;
        }
        if (player.mismatched()) {
            std::fprintf(stderr, "kalvoro: %s: %s\n", path.c_str(), player.mismatchMessage().c_str());
            return playedOtherwise;
        }
        if (!player.reachedEnd()) {
            std::fprintf(stderr, "kalvoro: %s: %s; %d frames replayed, but there is no final state to compare\n",
                         path.c_str(), replay.cutShortReason.c_str(), player.framesRun());
            return damaged;
        }
        if (!replay.cutShortReason.empty()) {
            // The match is whole, but something follows its end: not a file
            // the game wrote.
            std::fprintf(stderr, "kalvoro: %s: the replay is damaged: %s\n", path.c_str(),
                         replay.cutShortReason.c_str());
            return damaged;
        }
        std::printf("%s: verified, %d frames, %.1f s of play, final score %d : %d\n", path.c_str(),
                    player.framesRun(), static_cast<double>(playedMs) / 1000, game.players[0].score,
                    game.players[1].score);
        return verified;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "kalvoro: can't replay %s: not enough memory\n", path.c_str());
        return damaged;
    } catch (const Error& failure) {
        std::fprintf(stderr, "kalvoro: can't replay %s: %s\n", path.c_str(), failure.message);
        return damaged;
    }
}
