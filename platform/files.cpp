/*
 * Turns the game's backslashed names into host paths and does its file reading and writing on
 * POSIX descriptors. The openers share one order: open without waiting, fstat the descriptor
 * itself rather than the name, refuse what is not a regular file, then clear O_NONBLOCK before
 * stdio gets the descriptor. replaceFileWhole ties most of the writing helpers together:
 * followLinks finds the real target, makeFolders its folder, createUniqueFile a temporary beside
 * it and writeAll the contents, before a rename puts it in place. Failures come back as null,
 * false, -1 or a FileReading value, with errno or a reason string saying why.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string hostPath(const char* gamePath)
{
    // A null name becomes the empty path, since building a std::string from null is undefined.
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
    // Only plain read modes fit here: the descriptor below is opened O_RDONLY, so fdopen could not
    // honour a "w" or "+".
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
        // A pipe, device or folder is reported with the errno of a missing file, so callers need
        // no separate case for it.
        errno = ENOENT;
        return nullptr;
    }
    // O_NONBLOCK was wanted for the open alone; the other status flags are read first so that only
    // this one is cleared.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, mode);
    // fdopen takes the descriptor over only when it succeeds; on failure it is still ours to
    // close.
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

FILE* openGameFile(const char* gamePath, const char* mode)
{
    return openHostFile(hostPath(gamePath), mode);
}

FileReading readSmallFile(const std::string& hostPath, size_t maxBytes, std::string* text,
                          std::string* reason)
{
    text->clear();
    const int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the file can't exist either.
        if (errno == ENOENT || errno == ENOTDIR) {
            return FileReading::Missing;
        }
        *reason = std::strerror(errno);
        return FileReading::Unreadable;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *reason = std::strerror(errno);
        close(fd);
        return FileReading::Unreadable;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file";
        close(fd);
        return FileReading::Unreadable;
    }
    // Room for what the file holds now, and one byte more, which tells a
    // file of exactly maxBytes from a longer one; more as a growing file
    // needs it, never past maxBytes + 1.
    const uint64_t limit = static_cast<uint64_t>(maxBytes) + 1;
    // With maxBytes 10, limit is 11: a 4-byte file starts with 5 bytes of room, a 10-byte file
    // with 11. The extra byte also lets the read that finds the end happen without growing the
    // buffer first.
    std::string read(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(info.st_size) + 1, limit)), '\0');
    size_t got = 0;
    while (true) {
        if (got == read.size()) {
            // A buffer filled to limit holds maxBytes + 1 bytes, which already proves the file too
            // long, so the rest is not read.
            if (read.size() >= limit) {
                break;
            }
            read.resize(static_cast<size_t>(std::min<uint64_t>(read.size() * 2, limit)));
        }
        const ssize_t n = ::read(fd, &read[got], read.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *reason = std::strerror(errno);
            close(fd);
            return FileReading::Unreadable;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Drops the unused room, and the one byte past maxBytes when the file was too long.
    read.resize(std::min(got, maxBytes));
    *text = std::move(read);
    return got > maxBytes ? FileReading::TooLarge : FileReading::Read;
}

FILE* createHostFile(const std::string& hostPath)
{
    // There is no O_TRUNC here, because the type of what was opened is not yet known; ftruncate
    // empties it after the check.
    const int fd = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    // Emptied only once it is known to be a regular file.
    const int flags = fcntl(fd, F_GETFL);
    if (ftruncate(fd, 0) != 0 || flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        // close may change errno, so the cause of the failure is kept across it for the caller.
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

int createUniqueFile(const std::string& path, std::string* made)
{
    // mkostemp needs the six X's at the end and overwrites them in place, so name holds the real
    // file name afterwards.
    std::string name = path + ".XXXXXX";
    // mkostemp opens with O_CREAT | O_EXCL: a name that exists, a symlink
    // included, is never opened but tried again under another.
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0) {
        *made = name;
    }
    return fd;
}

std::string followLinks(const std::string& path)
{
    std::string at = path;
    // As many links in a row as the kernel itself follows.
    for (int hops = 0; hops < 40; hops++) {
        struct stat info;
        // A name that lstat can't find ends the walk too, which is how a dangling link yields the
        // place it points to.
        if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return at;
        }
        std::string target(4096, '\0');
        const ssize_t n = readlink(at.c_str(), &target[0], target.size());
        // readlink neither terminates nor reports a cut-off target; a result that fills the whole
        // buffer may be cut, so it counts as a failure.
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
            return path;
        }
        target.resize(static_cast<size_t>(n));
        // A link /a/x holding "b/c" leads to /a/b/c, while one holding "/b/c" replaces the path
        // altogether.
        at = target[0] == '/' ? target : folderOf(at) + "/" + target;
    }
    return path;
}

bool replaceFileWhole(const std::string& path, const std::string& text, mode_t newMode,
                      std::string* error)
{
    const std::string target = followLinks(path);
    const std::string folder = folderOf(target);
    if (!makeFolders(folder)) {
        *error = "can't make the folder " + folder + " (" + std::strerror(errno) + ")";
        return false;
    }
    mode_t mode = newMode;
    struct stat info;
    if (stat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            *error = target + " is not a regular file";
            return false;
        }
        mode = info.st_mode & 07777;
    }
    std::string temporary;
    // The temporary must lie in the target's own folder, as rename can't cross from one file
    // system to another.
    const int fd = createUniqueFile(target, &temporary);
    if (fd < 0) {
        *error = "can't make a file in " + folder + " (" + std::strerror(errno) + ")";
        return false;
    }
    // fchmod comes before the rename so the file never appears under its final name with the
    // temporary's 0600. fsync comes before it too, or a crash could leave the new name on contents
    // that never reached the disk.
    const bool written = writeAll(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // The close below may overwrite errno, so a write failure's cause is saved first; the message
    // uses it only when writing failed.
    const int writeError = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        *error = "can't write " + target + " (" + std::strerror(written ? errno : writeError) + ")";
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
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
        // sysconf gives -1 for a value it can't tell.
        return uint64_t(1) << 31; // unknown: 2 GB
    }
    // Widened before multiplying, so a 32-bit long can't overflow; 4194304 pages of 4096 bytes are
    // 16 GB and give 8 GB.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    // "a/b" gives "a", "/a" gives "/" rather than an empty string, and "a" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool makeFolders(const std::string& folder)
{
    // Starts at 1 so that the leading slash of an absolute path is not taken as the end of an
    // empty name; "/a/b" makes "/a", then "/a/b". An empty folder makes nothing and succeeds.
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
        // A write of 0 bytes counts as failure, as trying again could loop for ever.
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
    // Callers must test for the empty result before joining a name to it, or the path would start
    // at the root.
    return "";
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    // Text of nothing but blanks has no first character to cut from and gives an empty string.
    if (first == std::string::npos) {
        return "";
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}
