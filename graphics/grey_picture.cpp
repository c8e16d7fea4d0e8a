#include "graphics/grey_picture.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/files.h"

namespace {

constexpr int largestSide = 4096;

// One whole number of the header after any white space and # comments;
// false at the end of the file or on anything else.
bool readHeaderNumber(std::FILE* file, int* value)
{
    int c = std::fgetc(file);
    // The newline that ends a comment is stepped over by the fgetc at the bottom of the loop, so
    // several comments may follow each other.
    while (c == '#' || (c != EOF && std::isspace(c))) {
        if (c == '#') {
            while (c != EOF && c != '\n') {
                c = std::fgetc(file);
            }
        }
        c = std::fgetc(file);
    }
    if (c == EOF || !std::isdigit(c)) {
        return false;
    }
    long number = 0;
    while (c != EOF && std::isdigit(c)) {
        number = number * 10 + (c - '0');
        // Tested after each digit, so number is at most 10000009 here and fits a 32-bit long.
        if (number > 1000000) {
            return false;
        }
        c = std::fgetc(file);
    }
    // One white-space byte ends the number (and, after the last, the header).
    if (c == EOF || !std::isspace(c)) {
        return false;
    }
    *value = static_cast<int>(number);
    return true;
}

} // namespace

bool isGreyPicturePath(const std::string& path)
{
    // On a shorter path size() - 4 would wrap round and substr would throw.
    if (path.size() < 4) {
        return false;
    }
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return end == ".pgm";
}

JpegResult decodeGreyPicture(const std::string& path, JpegImage* out)
{
    // A pipe or a device in the picture's place reads as no picture.
    std::FILE* file = openHostFile(path, "rb");
    if (file == nullptr) {
        return JpegResult::Missing;
    }
    int width = 0;
    int height = 0;
    int top = 0;
    bool ok = std::fgetc(file) == 'P' && std::fgetc(file) == '5' && readHeaderNumber(file, &width) &&
              readHeaderNumber(file, &height) && readHeaderNumber(file, &top);
    ok = ok && width >= 1 && height >= 1 && width <= largestSide && height <= largestSide && top == 255;
    // The texels must all be there before any room is made for them.
    const size_t texels = ok ? static_cast<size_t>(width) * height : 0;
    if (ok) {
        const long start = std::ftell(file);
        const int64_t end = openFileSize(file);
        ok = start >= 0 && end >= start && static_cast<uint64_t>(end - start) >= texels;
    }
    std::vector<uint8_t> grey;
    if (ok) {
        grey.resize(texels);
        ok = std::fread(grey.data(), 1, grey.size(), file) == grey.size();
    }
    std::fclose(file);
    if (!ok) {
        return JpegResult::Broken;
    }
    out->width = width;
    out->height = height;
    out->rgba.assign(grey.size() * 4, 255);
    for (size_t i = 0; i < grey.size(); ++i) {
        out->rgba[i * 4 + 3] = grey[i];
    }
    return JpegResult::Ok;
}
