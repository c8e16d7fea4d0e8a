#pragma once
// The game names its files as it always has, relative to the working folder
// and with backslashes ("data\mesh\sali.ase"). These helpers turn such a name
// into the host's form; nothing else about the path changes.
#include <cstdio>
#include <string>

std::string hostPath(const char* gamePath);

// fopen on the host form of gamePath.
FILE* openGameFile(const char* gamePath, const char* mode);
