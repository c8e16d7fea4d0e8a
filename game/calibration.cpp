// The speed calibration: reading "cpu.cfg" at start-up, and on a run without
// it, measuring the frame time during the first serve and writing the file.
#include "game/calibration.h"

#include <cstdlib>

#include "game/game.h"
#include "game/serves.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#endif

uint32_t measureStart = 0xFFFFFFFFu;
uint32_t measureEnd = 0xFFFFFFFFu;

namespace {
constexpr uint32_t unsetTime = 0xFFFFFFFFu;
} // namespace

CalibrationValues readCalibrationValues(FILE* file)
{
    CalibrationValues values;
    TextLineReader reader(file, calibrationLineChars);
    char line[calibrationLineChars + 1];
    reader.readLine(line);
    values.displayFrames = readLeadingInt(line);
    reader.readLine(line);
    values.speedFactor = std::strtod(line, nullptr); // like atof: 0 without a number
    return values;
}

std::string formatCalibration(int displayFrames, double speedFactor)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d\n%g\n", displayFrames, speedFactor);
    return text;
}

bool writeCalibrationFile(const char* gamePath, int displayFrames, double speedFactor)
{
    const std::string path = hostPath(gamePath);
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    const std::string text = formatCalibration(displayFrames, speedFactor);
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fflush(file) == 0 && written;
#if defined(__unix__) || defined(__APPLE__)
    written = fsync(fileno(file)) == 0 && written;
#endif
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
#if defined(__unix__) || defined(__APPLE__)
    // The rename is only on the disk once the folder that holds the name is.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return false;
    }
    bool synced = fsync(folderFd) == 0;
    close(folderFd);
    return synced;
#else
    return true;
#endif
}

void CalibrationWriter::write(const char* gamePath, int displayFrames, double speedFactor)
{
    wait();
    const std::string path = gamePath;
    try {
        thread = std::thread([this, path, displayFrames, speedFactor] {
            written = writeCalibrationFile(path.c_str(), displayFrames, speedFactor);
        });
    } catch (const std::system_error&) {
        written = writeCalibrationFile(path.c_str(), displayFrames, speedFactor);
    }
}

bool CalibrationWriter::wait()
{
    if (thread.joinable()) {
        thread.join();
    }
    return written;
}

void Game::readCalibration()
{
    FILE* file = openGameFile("cpu.cfg", "r");
    calibrationFileFound = file != nullptr;
    calibrated = calibrationFileFound;
    if (file != nullptr) {
        // Line 1 is read but has no effect: a run that finds the file shows
        // point displays of 40 frames.
        speedFactor = readCalibrationValues(file).speedFactor;
        std::fclose(file);
    }
    displayFrames = 40;
}

void Game::measureSpeed()
{
    if (calibrated || (state != Serving && state != Rally)) {
        return;
    }
    if (frameCounter == 1 && measureStart == unsetTime) {
        measureStart = timeGetTime(); // the first serve of the run begins
    }
    if (frameCounter > 10 && measureEnd == unsetTime && measureStart != unsetTime) {
        measureEnd = timeGetTime();
        const int32_t d = static_cast<int32_t>(measureEnd - measureStart);
        if (d <= 0) {
            // Ten frames within a millisecond tell nothing: keep the 40-frame
            // displays and measure again at a later serve.
            measureStart = unsetTime;
            measureEnd = unsetTime;
            return;
        }
        speedFactor = d / ((static_cast<double>(frameCounter) - 1) * 34);
        displayFrames = static_cast<int>(34 / speedFactor);
        calibrated = true;
        // A file that cannot be written is not reported: the values hold for
        // this run, and the next run measures again. The disk's wait falls
        // on the writer's thread, not on this frame.
        if (writesCalibration) {
            calibrationWriter.write("cpu.cfg", displayFrames, speedFactor);
        }
        loadServes();
    }
}
