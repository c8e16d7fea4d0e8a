#pragma once
// Files for the tests of the serve recordings and the speed calibration: a
// text as an open FILE, and a fresh working folder that the test runs in.
#include <unistd.h>

#include "tests/support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// A readable FILE holding text (empty text works too). Close it with fclose.
inline FILE* cpuTextFile(const std::string& text)
{
    FILE* file = std::tmpfile();
    if (file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::rewind(file);
    }
    return file;
}

inline void cpuWriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline bool cpuFileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

inline std::string cpuReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes a new empty folder, makes it the working folder, and on destruction
// goes back and removes it with everything in it.
class CpuTempFolder {
public:
    CpuTempFolder()
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            previous = cwd;
        }
        char pattern[] = "/tmp/kalvoro_cpu_XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
            if (chdir(path.c_str()) != 0) {
                path.clear();
            }
        }
    }
    ~CpuTempFolder() { leaveAndRemoveFolder(previous, path); }
    CpuTempFolder(const CpuTempFolder&) = delete;
    CpuTempFolder& operator=(const CpuTempFolder&) = delete;

    bool ok() const { return !path.empty(); }
    std::string path;

private:
    std::string previous;
};
