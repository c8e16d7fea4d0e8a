// Special files in place of the game's files: a named pipe with no writer, a
// folder or a device where a model, a texture, a lightmap, "serves.bri" or
// "cpu.cfg" should be. Each is handled as the file being absent, with the
// same message, and nothing waits. An alarm ends the program should a read
// block after all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/error.h"
#include "game/game.h"
#include "graphics/jpeg_decode.h"
#include "platform/files.h"
#include "scene/ase_reader.h"
#include "scene/scene.h"
#include "tests/support/scene_data.h"

namespace {

enum class Special { Pipe, Folder, Device };
const Special specials[] = {Special::Pipe, Special::Folder, Special::Device};

const char* nameOf(Special kind)
{
    return kind == Special::Pipe ? "named pipe" : kind == Special::Folder ? "folder" : "device";
}

// Puts a special file at path (relative to the working folder).
void makeSpecial(Special kind, const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    switch (kind) {
    case Special::Pipe:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        break;
    case Special::Folder:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        break;
    case Special::Device:
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path; // reads without end
        break;
    }
}

std::string loadError(const char* gamePath)
{
    try {
        readAseModel(gamePath);
    } catch (const Error& error) {
        return error.message;
    }
    return "";
}

class SpecialFiles : public ::testing::Test {
protected:
    void SetUp() override { alarm(60); }
    void TearDown() override { alarm(0); }
    SceneDataFolder folder;
};

} // namespace

TEST_F(SpecialFiles, OnlyRegularFilesOpen)
{
    sceneWriteFile("plain.txt", "text\n");
    FILE* plain = openGameFile("plain.txt", "r");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(openFileSize(plain), 5);
    // Opened without blocking, but read as any file is: to its end.
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, plain), 5u);
    EXPECT_EQ(fcntl(fileno(plain), F_GETFL) & O_NONBLOCK, 0);
    std::fclose(plain);
    EXPECT_EQ(openGameFile("absent.txt", "r"), nullptr);
    for (Special kind : specials) {
        makeSpecial(kind, "special");
        EXPECT_EQ(openGameFile("special", "rb"), nullptr) << nameOf(kind);
    }
}

TEST_F(SpecialFiles, ModelsTexturesAndLightmapsReadAsAbsent)
{
    folder.texture("wall.jpg");
    const std::string model = sceneTriangleModel("wall.jpg").text();
    for (Special kind : specials) {
        SCOPED_TRACE(nameOf(kind));
        // The model itself.
        makeSpecial(kind, "data/mesh/odd.ase");
        EXPECT_EQ(loadError("data\\mesh\\odd.ase"), "Can't find file data\\mesh\\odd.ase");

        // Its texture: the same message as for a texture that is not there.
        std::string path = folder.mesh("tex.ase", sceneTriangleModel("odd.jpg").text());
        makeSpecial(kind, "data/texture/odd.jpg");
        EXPECT_EQ(loadError(path.c_str()), "Can't find texturefile data\\texture\\odd.jpg");
        JpegImage image;
        EXPECT_EQ(decodeJpegFile("data/texture/odd.jpg", &image), JpegResult::Missing);

        // A lightmap in a special file's shape is no lightmap.
        path = folder.mesh("lm.ase", model);
        makeSpecial(kind, "data/texture/walllm.jpg");
        AseModel read = readAseModel(path.c_str());
        ASSERT_EQ(read.materials.size(), 1u);
        EXPECT_FALSE(read.materials[0].hasLightmap);
    }
}

TEST_F(SpecialFiles, ServeRecordingsAndCalibrationReadAsAbsent)
{
    for (Special kind : specials) {
        SCOPED_TRACE(nameOf(kind));
        makeSpecial(kind, "serves.bri");
        makeSpecial(kind, "cpu.cfg");
        Scene scene(nullptr, 800, 600);
        Game game(scene);
        EXPECT_FALSE(game.calibrationFileFound);
        EXPECT_FALSE(game.calibrated);
        EXPECT_TRUE(game.serves.empty());
    }
}
