#pragma once
// The game names its files as it always has, relative to the working folder
// and with backslashes ("data\mesh\sali.ase"). These helpers turn such a name
// into the host's form; nothing else about the path changes.
//
// Every file the game reads or writes is opened here, and only a regular
// file opens: a named pipe, a device or a folder in a file's place would
// block the game or read without end, so it counts as the file being absent
// (null, as fopen gives for a missing file). The open itself never waits.
// Files the game writes are never reached through a symlink it did not
// expect, and its temporary files have names of their own (O_EXCL).
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

std::string hostPath(const char* gamePath);

// Opens the host form of gamePath for reading (mode "r" or "rb") when it is
// a regular file; null otherwise.
FILE* openGameFile(const char* gamePath, const char* mode);
// The same for a path already in the host's form.
FILE* openHostFile(const std::string& hostPath, const char* mode);

// What reading a small file whole found.
enum class FileReading {
    Read,       // all of it is in the text
    Missing,    // no file of that name
    Unreadable, // something is there that can't be read: a pipe, a folder, no permission
    TooLarge,   // longer than asked for: the text holds its first maxBytes
};
// Reads the regular file at hostPath whole, at most maxBytes of it, with the
// reason in *reason when it is Unreadable.
FileReading readSmallFile(const std::string& hostPath, size_t maxBytes, std::string* text,
                          std::string* reason);

// Opens hostPath to write it from its start, made empty, for a file the game
// names itself (a replay): a symlink in its place is not followed, and a
// pipe, a device or a folder is refused without waiting. Null with errno
// set when it can't (ELOOP for a symlink, EINVAL for a file that is not
// regular).
FILE* createHostFile(const std::string& hostPath);

// A new file of its own beside path: path + "." + six random characters,
// made with O_EXCL (never an existing file, never through a symlink) and
// the user's alone (0600). Its descriptor and *made its name; -1 with errno
// set when it can't be made.
int createUniqueFile(const std::string& path, std::string* made);

// The file path leads to once the symlinks at its end are followed (a
// relative link read from the link's folder): path itself when it is no
// link; where a dangling link points; path again for a loop of links.
std::string followLinks(const std::string& path);

// Replaces the file at path whole with text: written into a unique
// temporary file beside it, flushed to the disk, given the old file's
// permissions (newMode for a new file) and renamed over it, so a crash or a
// full disk leaves the old contents or the new, never half a file. A
// symlink at path is followed: its target is replaced and the link stays.
// Makes the folders on the way. False with the reason in *error.
bool replaceFileWhole(const std::string& path, const std::string& text, mode_t newMode,
                      std::string* error);

// Size in bytes of an open file, -1 when it has none (not a regular file).
int64_t openFileSize(FILE* file);

// The most a reader may ask for to hold one file's contents: half the
// machine's memory. A count in a file that would need more is taken as a
// damaged file, before anything is allocated for it.
uint64_t readerMemoryLimit();

// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path);
// mkdir -p: every missing folder on the way, each as the user's alone
// (0700). False when one can't be made.
bool makeFolders(const std::string& folder);
// Writes all of text to fd, through interrupted and partial writes.
bool writeAll(int fd, const std::string& text);

// One of the player's own folders as the XDG base directories name it: the
// variable's value where it is an absolute path, else underHome inside HOME
// ("XDG_CONFIG_HOME" and ".config"); empty when there is neither.
std::string userFolder(const char* xdgVariable, const char* underHome);

// A line of a "name = value" file without the spaces, tabs and carriage
// returns at its ends.
std::string trimmed(const std::string& text);
