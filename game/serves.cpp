// The computer's serve recordings resampled to the machine's frame time.
#include <cmath>
#include <new>

#include "game/game.h"

namespace {
// New rows per read row at most: the game's own measurement gives at least
// 1 ms for ten frames, a speedFactor of 1/340 and 170 new rows a row.
constexpr double maxStretch = 170;
} // namespace

ServeRecording resampleServe(const std::vector<ServeStep>& readRows, double speedFactor, int64_t maxRows)
{
    ServeRecording recording;
    const double h = static_cast<double>(readRows.size());
    const double m = speedFactor / 0.5; // the machine's frame time / 17 ms
    if (!(m > 0) || readRows.empty()) {
        return recording; // frame time not known yet (or nonsense): no replay
    }
    const double newCount = std::trunc(h / m);
    // A factor the measurement cannot give is a damaged file. Past that, only
    // memory bounds the rows.
    if (!(newCount <= maxStretch * h) || !(newCount <= static_cast<double>(maxRows))) {
        return recording;
    }
    recording.rowCount = static_cast<int>(newCount);
    recording.rows.resize(static_cast<size_t>(recording.rowCount));
    double s = 0.0;
    for (int k = 0; k < recording.rowCount; ++k) {
        size_t row = static_cast<size_t>(s);
        if (row >= readRows.size()) {
            row = readRows.size() - 1;
        }
        recording.rows[static_cast<size_t>(k)] = readRows[row];
        s += m;
    }
    return recording;
}

std::vector<ServeRecording> resampleServes(const ServeRows& rows, double speedFactor)
{
    std::vector<ServeRecording> recordings;
    recordings.reserve(rows.recordings.size());
    for (const std::vector<ServeStep>& read : rows.recordings) {
        try {
            recordings.push_back(resampleServe(read, speedFactor, rows.maxRows));
        } catch (const std::bad_alloc&) {
            recordings.push_back(ServeRecording());
        }
    }
    return recordings;
}

void Game::loadServes()
{
    if (serveRows == nullptr) {
        resampled.reset();
        return;
    }
    resampled = std::make_shared<const std::vector<ServeRecording>>(resampleServes(*serveRows, speedFactor));
}

const std::vector<ServeRecording>& Game::serves() const
{
    static const std::vector<ServeRecording> none;
    return resampled != nullptr ? *resampled : none;
}

void Game::setServes(std::vector<ServeRecording> recordings)
{
    resampled = std::make_shared<const std::vector<ServeRecording>>(std::move(recordings));
}
