/*
 * Builds the exception's message in a fixed array; formatted text also passes through the copying
 * constructor.
 */
#include "core/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

Error::Error(const char* text)
{
    // Zeroing everything first supplies the terminator, since memcpy below copies none, and leaves
    // null text as an empty message.
    std::memset(message, 0, sizeof message);
    if (text != nullptr) {
        size_t length = std::strlen(text);
        if (length > sizeof message - 1) {
            length = sizeof message - 1;
        }
        std::memcpy(message, text, length);
    }
}

Error Error::format(const char* pattern, ...)
{
    char text[sizeof(Error::message)];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args); // cuts safely to 99
    va_end(args);
    return Error(text);
}
