#pragma once
// The end of a test's scratch folder: back to the folder the test started in,
// then the scratch folder removed with everything in it. Nothing is removed
// when the way back fails, so a test never deletes the folder it stands in.
#include <cstdlib>
#include <string>
#include <unistd.h>

inline void leaveAndRemoveFolder(const std::string& previous, const std::string& path)
{
    if (!previous.empty() && chdir(previous.c_str()) != 0) {
        return;
    }
    if (!path.empty()) {
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
            return;
        }
    }
}
