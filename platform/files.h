#pragma once
// The game names its files as it always has, relative to the working folder
// and with backslashes ("data\mesh\sali.ase"). These helpers turn such a name
// into the host's form; nothing else about the path changes.
//
// Every file the game reads is opened here, and only a regular file opens:
// a named pipe, a device or a folder in a file's place would block the game
// or read without end, so it counts as the file being absent (null, as
// fopen gives for a missing file). The open itself never waits.
#include <cstdint>
#include <cstdio>
#include <string>

std::string hostPath(const char* gamePath);

// Opens the host form of gamePath for reading (mode "r" or "rb") when it is
// a regular file; null otherwise.
FILE* openGameFile(const char* gamePath, const char* mode);
// The same for a path already in the host's form.
FILE* openHostFile(const std::string& hostPath, const char* mode);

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
