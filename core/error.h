#pragma once
// The game's one exception type. Start-up steps raise it with a fixed English
// text; the entry point shows the text in a message box captioned with the
// stage and ends the program with exit code 1.

class Error {
public:
    char message[100]; // zero-terminated, at most 99 characters

    // Copies text; anything past 99 characters is cut off.
    explicit Error(const char* text);

    // printf-style constructor for the messages that name a file
    // ("Can't find file %s"); the result is cut to 99 characters.
    static Error format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
};
