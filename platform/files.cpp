/*
 * Turns the game's file names into host paths, and opens, measures and writes files and folders
 * through POSIX calls. A read goes from openGameFile through hostPath to openHostFile, which makes
 * its checks on the open descriptor and not on the path, so the file tested is the very file
 * handed back. No function here keeps state between calls.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

FILE* openHostFile(const std::string& hostPath, const char* mode)
{
    // The descriptor below is opened read-only, so a mode that writes, appends or updates would
    // not work on it.
    assert(mode != nullptr && mode[0] == 'r' && std::strchr(mode, '+') == nullptr);
    // Opened without blocking, so that a pipe with no writer (or a device
    // that waits) returns at once; it is then refused as not a regular file.
    int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        // A folder opens read-only without an error and is turned away here; ENOENT makes it look
        // like a missing file to the caller.
        errno = ENOENT;
        return nullptr;
    }
    // Now that the file is known to be regular, blocking reads are restored for stdio; the other
    // status flags stay as they are.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        // fdopen takes over the descriptor only when it succeeds, so on failure it is still ours
        // to close.
        close(fd);
    }
    return file;
}

FILE* openGameFile(const char* gamePath, const char* mode)
{
    return openHostFile(hostPath(gamePath), mode);
}

int64_t openFileSize(FILE* file)
{
    struct stat info;
    if (file == nullptr || fileno(file) < 0 || fstat(fileno(file), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

uint64_t readerMemoryLimit()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return uint64_t(1) << 31; // unknown: 2 GB
    }
    // Both factors are widened first, so the product doesn't overflow where long has 32 bits.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool makeFolders(const std::string& folder)
{
    // Starting at 1 skips the leading slash of an absolute path, which would give an empty name.
    // "/a/b" makes "/a", then "/a/b"; an empty folder makes nothing and counts as success.
    for (size_t at = 1; at <= folder.size(); at++) {
        if (at == folder.size() || folder[at] == '/') {
            const std::string part = folder.substr(0, at);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written counts as failure too, since trying again could loop without end.
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

std::string userFolder(const char* xdgVariable, const char* underHome)
{
    const char* value = std::getenv(xdgVariable);
    // An empty or relative value is not a place to keep anything in.
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/" + underHome;
    }
    return "";
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    // A first kept character exists by now, so this search finds one as well.
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}
