// assetgen <outdir>: writes every asset the game ships under <outdir>/data
// (mesh, texture and sound folders). The output depends on nothing but this
// program: fixed seeds, no clock, no input files besides the font.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "assetgen.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: assetgen <outdir>\n");
        return 2;
    }
    try {
        std::filesystem::path root = std::filesystem::path(argv[1]) / "data";
        std::filesystem::create_directories(root / "mesh");
        std::filesystem::create_directories(root / "texture");
        std::filesystem::create_directories(root / "sound");
        writePictures((root / "texture").string());
        writeFont((root / "texture").string());
        writeSounds((root / "sound").string());
        std::string mesh = (root / "mesh").string(), texture = (root / "texture").string();
        writeHall(mesh, texture);
        writeBallAndShadows(mesh, texture);
        writeFigure(mesh, texture);
        writeDigits(mesh, texture);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "assetgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
