// Textures read from their files: the mipmap chain made on the processor,
// and the start-up's reading ahead on worker threads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "graphics/device.h"
#include "graphics/texture_file.h"
#include "tests/support/gfx_jpeg.h"
#include "tests/support/temp_folder.h"

namespace {

// The pictures go to one scratch folder for the whole program, removed at its end.
struct PictureFolder {
    PictureFolder()
    {
        char pattern[] = "/tmp/kalvoro_texture_XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
    }
    ~PictureFolder() { leaveAndRemoveFolder("", path); }
    std::string path;
};

const std::string& pictureFolder()
{
    static PictureFolder folder;
    return folder.path;
}

std::string writePicture(const std::string& name, int width, int height)
{
    EXPECT_FALSE(pictureFolder().empty());
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    std::string path = pictureFolder() + "/" + name;
    EXPECT_TRUE(gfxWriteJpeg(path, width, height, gfxQuadrants(width, height, colours)));
    return path;
}

JpegImage imageOf(int width, int height, const std::vector<uint8_t>& rgba)
{
    JpegImage image;
    image.width = width;
    image.height = height;
    image.rgba = rgba;
    return image;
}

} // namespace

TEST(TextureFile, HalvingAveragesTheTexelsEachCovers)
{
    // 2 x 2 to 1 x 1: the rounded mean of the four, per channel.
    JpegImage square = imageOf(2, 2, {0, 10, 255, 255, 1, 20, 255, 255, 2, 30, 0, 255, 3, 40, 0, 255});
    JpegImage one = halveImage(square);
    ASSERT_EQ(1, one.width);
    ASSERT_EQ(1, one.height);
    EXPECT_EQ((std::vector<uint8_t>{2, 25, 128, 255}), one.rgba);

    // An odd side keeps its last column: 3 x 1 becomes 1 x 1 from the first
    // two texels; the row is its own neighbour below.
    JpegImage row = imageOf(3, 1, {100, 0, 0, 255, 200, 0, 0, 255, 9, 9, 9, 9});
    JpegImage halfRow = halveImage(row);
    ASSERT_EQ(1, halfRow.width);
    ASSERT_EQ(1, halfRow.height);
    EXPECT_EQ(150, halfRow.rgba[0]);
    EXPECT_EQ(255, halfRow.rgba[3]);
}

TEST(TextureFile, ChainRunsDownToOneTexel)
{
    struct Case {
        int width, height;
        size_t levels;
    } cases[] = {{64, 32, 7}, {800, 600, 10}, {1, 1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
        std::string path = writePicture("chain.jpg", k.width, k.height);
        TextureFile file = readTextureFile(path, true);
        ASSERT_EQ(JpegResult::Ok, file.result);
        ASSERT_EQ(k.levels, file.levels.size());
        for (size_t i = 1; i < file.levels.size(); ++i) {
            EXPECT_EQ(std::max(1, file.levels[i - 1].width / 2), file.levels[i].width);
            EXPECT_EQ(std::max(1, file.levels[i - 1].height / 2), file.levels[i].height);
            EXPECT_EQ(size_t(file.levels[i].width) * file.levels[i].height * 4, file.levels[i].rgba.size());
        }
        EXPECT_EQ(1, file.levels.back().width);
        EXPECT_EQ(1, file.levels.back().height);
        EXPECT_EQ(1u, readTextureFile(path, false).levels.size());
    }
    // Of the four quadrants the smallest level is their mean: opaque, no
    // channel empty.
    TextureFile quadrants = readTextureFile(writePicture("mean.jpg", 64, 64), true);
    const std::vector<uint8_t>& mean = quadrants.levels.back().rgba;
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(128, mean[c], 6) << c;
    }
    EXPECT_EQ(255, mean[3]);
}

TEST(TextureFile, PrefetchedFilesAreTheFilesAsRead)
{
    std::string picture = writePicture("ahead.jpg", 32, 16);
    std::string missing = pictureFolder() + "/not-there.jpg";
    prefetchTextureFile(picture, true);
    prefetchTextureFile(picture, true); // asked twice, read once
    prefetchTextureFile(missing, false);

    TextureFile ahead;
    ASSERT_TRUE(takeTextureFile(picture, true, &ahead));
    TextureFile now = readTextureFile(picture, true);
    ASSERT_EQ(JpegResult::Ok, ahead.result);
    ASSERT_EQ(now.levels.size(), ahead.levels.size());
    for (size_t i = 0; i < now.levels.size(); ++i) {
        EXPECT_EQ(now.levels[i].rgba, ahead.levels[i].rgba) << i;
    }
    // Taken once only; the second request was the same file.
    EXPECT_FALSE(takeTextureFile(picture, true, &ahead));

    // A missing file is reported when taken, like one read then.
    TextureFile gone;
    ASSERT_TRUE(takeTextureFile(missing, false, &gone));
    EXPECT_EQ(JpegResult::Missing, gone.result);
    EXPECT_TRUE(gone.levels.empty());

    // Never asked for, or asked for with another mipmap choice: read on the spot.
    std::string other = writePicture("other.jpg", 8, 8);
    prefetchTextureFile(other, false);
    EXPECT_FALSE(takeTextureFile(other, true, &ahead));
    EXPECT_FALSE(takeTextureFile(pictureFolder() + "/never.jpg", false, &ahead));
}

TEST(TextureFile, DeviceTakesPrefetchedFilesAndChecksLevels)
{
    Device device;
    std::string picture = writePicture("device.jpg", 16, 16);
    prefetchTextureFile(picture, false);
    TextureId texture = 0;
    EXPECT_EQ(D3D_OK, device.createTextureFromFileEx(picture.c_str(), 1, &texture));
    EXPECT_NE(0, texture);
    TextureFile left;
    EXPECT_FALSE(takeTextureFile(picture, false, &left)); // the device took it

    // A file missing when read ahead is refused like one missing now.
    std::string missing = pictureFolder() + "/vanished.jpg";
    prefetchTextureFile(missing, true);
    TextureId none = 0;
    EXPECT_NE(D3D_OK, device.createTextureFromFile(missing.c_str(), &none));
    EXPECT_EQ(0, none);

    // Only the whole chain (0) or the picture alone (1).
    EXPECT_EQ(D3DERR_INVALIDCALL, device.createTextureFromFileEx(picture.c_str(), 2, &texture));
}

// The 16-bit form keeps black and white exact, and over each 4 x 4 block
// of a flat colour the dither averages out to that colour.
TEST(TextureFile, SixteenBitTexelsAverageToTheColour)
{
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16; ++i) {
        rgba.insert(rgba.end(), {100, 200, 7, 255});
    }
    std::vector<uint16_t> flat = toRgb565(imageOf(4, 4, rgba));
    ASSERT_EQ(16u, flat.size());
    double r = 0, g = 0, b = 0;
    for (uint16_t t : flat) {
        r += (t >> 11) * 255.0 / 31 / 16;
        g += ((t >> 5) & 63) * 255.0 / 63 / 16;
        b += (t & 31) * 255.0 / 31 / 16;
    }
    EXPECT_NEAR(100, r, 1.0);
    EXPECT_NEAR(200, g, 1.0);
    EXPECT_NEAR(7, b, 1.0);

    std::vector<uint16_t> ends = toRgb565(imageOf(2, 1, {0, 0, 0, 255, 255, 255, 255, 255}));
    EXPECT_EQ(0x0000, ends[0]);
    EXPECT_EQ(0xFFFF, ends[1]);
}

// Stopping the reading ahead (before a message box forks its helper) leaves
// only the calling thread running; files asked for are then read when
// needed. Stopping is for good, so this test comes last.
TEST(TextureFile, StoppedReadingAheadLeavesOneThread)
{
    // A joined thread has finished its work, but the kernel may list it a
    // moment longer while it ends (it wakes the join before it is gone):
    // the count is taken once no more threads go, two seconds at most.
    auto threadCount = [] {
        int count = 0;
        for (int tries = 0; tries < 200; ++tries) {
            count = 0;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
                (void)entry;
                ++count;
            }
            if (count == 1) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return count;
    };
    std::vector<std::string> pictures;
    for (int i = 0; i < 8; ++i) {
        pictures.push_back(writePicture("stop" + std::to_string(i) + ".jpg", 512, 512));
    }
    for (const std::string& picture : pictures) {
        prefetchTextureFile(picture, true);
    }
    stopReadingAhead();
    EXPECT_TRUE(readingAheadStopped());
    EXPECT_EQ(threadCount(), 1);
    // Each file is either handed over whole or left to be read now.
    for (const std::string& picture : pictures) {
        TextureFile file;
        if (takeTextureFile(picture, true, &file)) {
            EXPECT_EQ(JpegResult::Ok, file.result);
            EXPECT_EQ(10u, file.levels.size());
        }
    }
    std::string late = writePicture("late.jpg", 8, 8);
    prefetchTextureFile(late, false);
    TextureFile file;
    EXPECT_FALSE(takeTextureFile(late, false, &file));
    EXPECT_EQ(threadCount(), 1);
    EXPECT_FALSE(runReadingAhead([] {}));
}
