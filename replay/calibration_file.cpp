// The speed calibration file "cpu.cfg": read at start-up, written when a run
// without it has measured its speed.
#include "replay/match_files.h"

#include <cstdlib>

#include "platform/files.h"

#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    // A name of its own beside the file, made new (never an existing file, a
    // link or a named pipe someone placed there).
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        return false;
    }
    fchmod(fd, 0644);
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        close(fd);
        std::remove(temporary.c_str());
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

bool readCalibrationFile(CalibrationValues& values)
{
    FILE* file = openGameFile("cpu.cfg", "r");
    if (file == nullptr) {
        return false;
    }
    values = readCalibrationValues(file);
    std::fclose(file);
    return true;
}
