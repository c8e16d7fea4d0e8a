#include "platform/files.h"

std::string hostPath(const char* gamePath)
{
    std::string path = gamePath != nullptr ? gamePath : "";
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

FILE* openGameFile(const char* gamePath, const char* mode)
{
    return std::fopen(hostPath(gamePath).c_str(), mode);
}
