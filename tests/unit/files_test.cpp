// Special files in place of the game's files: a named pipe with no writer, a
// folder or a device where a model, a texture, the font, a lightmap,
// "serves.bri" or "cpu.cfg" should be. Each is handled as the file being
// absent, with the same message, and nothing waits. Files the game writes
// are not steered elsewhere by a symlink or a pipe in their place. An alarm
// ends the program should a read or a write block after all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "core/error.h"
#include "game/game.h"
#include "graphics/grey_picture.h"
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
        const Game game = loadGame();
        EXPECT_FALSE(game.calibrationFileFound);
        EXPECT_FALSE(game.calibrated);
        EXPECT_TRUE(game.serves().empty());
    }
}

TEST_F(SpecialFiles, TheFontReadsAsAbsent)
{
    for (Special kind : specials) {
        makeSpecial(kind, "data/texture/font.pgm");
        JpegImage image;
        EXPECT_EQ(decodeGreyPicture("data/texture/font.pgm", &image), JpegResult::Missing) << nameOf(kind);
    }
    // The real font still reads.
    JpegImage font;
    EXPECT_EQ(decodeGreyPicture(KALVORO_SOURCE_DIR "/data/texture/font.pgm", &font), JpegResult::Ok);
}

// A file the game writes under a name of its own (a replay): a symlink
// planted there is not followed, a pipe is refused at once, a plain file is
// written over from its start.
TEST_F(SpecialFiles, AFileTheGameWritesGoesNowhereElse)
{
    sceneWriteFile("elsewhere.txt", "the player's\n");
    ASSERT_EQ(symlink("elsewhere.txt", "planted.kvr"), 0);
    EXPECT_EQ(createHostFile("planted.kvr"), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(sceneReadFile("elsewhere.txt"), "the player's\n");

    for (Special kind : specials) {
        makeSpecial(kind, "special.kvr");
        EXPECT_EQ(createHostFile("special.kvr"), nullptr) << nameOf(kind);
    }

    sceneWriteFile("old.kvr", "a longer old replay");
    FILE* file = createHostFile("old.kvr");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fputs("new", file) >= 0 && std::fclose(file) == 0, true);
    EXPECT_EQ(sceneReadFile("old.kvr"), "new");
}

// Temporary files have names no one can have made beforehand, and a file
// replaced whole leaves none behind.
TEST_F(SpecialFiles, TemporaryFilesHaveNamesOfTheirOwn)
{
    std::string first;
    std::string second;
    const int a = createUniqueFile("cpu.cfg", &first);
    const int b = createUniqueFile("cpu.cfg", &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind("cpu.cfg.", 0), 0u) << first;
    struct stat info {};
    ASSERT_EQ(fstat(a, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    close(a);
    close(b);
    unlink(first.c_str());
    unlink(second.c_str());

    // The fixed names a writer once used, taken by a pipe and a symlink: no
    // matter.
    ASSERT_EQ(mkfifo("cpu.cfg.tmp", 0600), 0);
    ASSERT_EQ(symlink("elsewhere.txt", "cpu.cfg.XXXXXX"), 0);
    std::string error;
    ASSERT_TRUE(replaceFileWhole("cpu.cfg", "40\n0.5\n", 0644, &error)) << error;
    EXPECT_EQ(sceneReadFile("cpu.cfg"), "40\n0.5\n");
    EXPECT_FALSE(std::filesystem::exists("elsewhere.txt"));
    int names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        names += entry.path().filename().string().rfind("cpu.cfg", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(names, 3); // cpu.cfg and the two planted names

    // A pipe where the file itself should be: refused, not waited on.
    ASSERT_EQ(mkfifo("settings.ini", 0600), 0);
    EXPECT_FALSE(replaceFileWhole("settings.ini", "volume = 1\n", 0644, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}
