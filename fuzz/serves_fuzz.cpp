// Feeds arbitrary bytes to the "serves.bri" reader at the frame times the
// game meets (unknown, 8.5 ms, 17 ms, 34 ms).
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
    const double speedFactors[] = {0.0, 0.25, 0.5, 1.0};
    for (double speedFactor : speedFactors) {
        std::rewind(file);
        std::vector<ServeRecording> recordings = readServes(file, speedFactor);
        for (const ServeRecording& recording : recordings) {
            if (recording.rowCount < 0 || static_cast<size_t>(recording.rowCount) != recording.rows.size()) {
                __builtin_trap();
            }
        }
    }
    std::fclose(file);
    return 0;
}
