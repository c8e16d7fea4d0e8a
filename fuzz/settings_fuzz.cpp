// Feeds arbitrary bytes to the settings reader; what it reads must come out
// as a file that reads back to the same settings, with no warning. A change
// written into the bytes (Alt+Enter, a resize) must read back as made, and
// leave the other settings as they were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> warnings;
    Settings settings = parseSettings(text, "settings.ini", &warnings);
    if (settings.volume < 0 || settings.volume > 100 || settings.windowWidth <= 0 ||
        settings.drawingWidth < 0) {
        __builtin_trap();
    }
    const std::string written = settingsText(settings);
    std::vector<std::string> again;
    if (settingsText(parseSettings(written, "settings.ini", &again)) != written || !again.empty()) {
        __builtin_trap();
    }
    Settings changed = settings;
    changed.fullScreen = !settings.fullScreen;
    changed.windowWidth = settings.windowWidth == 640 ? 1024 : 640;
    changed.windowHeight = 480;
    const std::string merged = settingsTextWithChanges(text, settings, changed);
    if (settingsText(parseSettings(merged, "settings.ini", nullptr)) != settingsText(changed)) {
        __builtin_trap();
    }
    return 0;
}
