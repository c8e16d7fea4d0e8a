// Feeds arbitrary bytes to the renderer's trial record reader; a record it
// reads must be a sensible one, and must come out as a file that reads back
// to the same record.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/trial_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TrialRecord record;
    if (!parseTrialRecord(text, &record)) {
        return 0;
    }
    if (record.threads < 1 || record.threads > 64 || !std::isfinite(record.layerMs) || record.layerMs <= 0.0 ||
        record.processor.empty() || record.renderer.empty() || !std::isfinite(record.spread) ||
        record.spread < 0.0 || record.spread > 100.0 || record.screenWidth < 0 || record.screenWidth > 65535 ||
        record.screenHeight < 0 || record.screenHeight > 65535) {
        __builtin_trap();
    }
    const std::string written = trialRecordText(record);
    TrialRecord again;
    if (!parseTrialRecord(written, &again) || trialRecordText(again) != written) {
        __builtin_trap();
    }
    return 0;
}
