// Feeds arbitrary bytes to the "cpu.cfg" reader, and the value it reads to
// the resampling of a recording, as the game does at start-up.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "replay/match_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::tmpfile();
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::rewind(file);
    CalibrationValues values = readCalibrationValues(file);
    std::fclose(file);

    std::vector<ServeStep> rows(40);
    ServeRecording recording = resampleServe(rows, values.speedFactor, maxServeRows());
    if (recording.rowCount < 0 || static_cast<size_t>(recording.rowCount) != recording.rows.size()) {
        __builtin_trap();
    }
    return 0;
}
