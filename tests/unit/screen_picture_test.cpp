// Screen pictures on the headless device: what a picture loads, the quad it
// builds, the calls one draw makes, and the three start-up failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "app/screen_picture.h"
#include "graphics/device.h"
#include "tests/support/app_jpeg.h"

namespace {

namespace fs = std::filesystem;

class ScreenPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("kalvoro_picture_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        // Deliberately not 800 x 600: the quad stretches whatever it gets.
        picturePath = (folder / "picture.jpg").string();
        ASSERT_TRUE(appWriteJpeg(picturePath, 64, 32, [](int x, int) {
            return x < 32 ? AppRgb{255, 0, 0} : AppRgb{0, 0, 255};
        }));
        device.setTracing(true);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string message(const std::string& path)
    {
        try {
            ScreenPicture picture(device, path.c_str());
        } catch (const Error& error) {
            return error.message;
        }
        return "";
    }

    fs::path folder;
    std::string picturePath;
    Device device; // headless
};

struct QuadVertex {
    float x, y, z;
    uint32_t color;
    float u, v;
};

TEST_F(ScreenPictureTest, BuildsAFullScreenQuadOverThePicture)
{
    ScreenPicture picture(device, picturePath.c_str());
    EXPECT_EQ(picture.device, &device);
    EXPECT_NE(picture.texture, 0);
    ASSERT_NE(picture.vertexBuffer, 0);
    EXPECT_EQ(device.vertexBufferLength(picture.vertexBuffer), 96u);
    EXPECT_FALSE(device.isLocked(picture.vertexBuffer));

    uint8_t* data = nullptr;
    ASSERT_EQ(device.lockVertexBuffer(picture.vertexBuffer, 0, 96, &data, 0), D3D_OK);
    QuadVertex vertices[4];
    std::memcpy(vertices, data, sizeof vertices);
    device.unlockVertexBuffer(picture.vertexBuffer);

    // top left, top right, bottom left, bottom right; the image's top-left
    // texel (u 0, v 0) at the screen's top-left corner.
    const QuadVertex expected[4] = {
        {-1, 1, 0.1f, 0xFFFFFFFF, 0, 0},
        {1, 1, 0.5f, 0xFFFFFFFF, 1, 0},
        {-1, -1, 0.5f, 0xFFFFFFFF, 0, 1},
        {1, -1, 0.5f, 0xFFFFFFFF, 1, 1},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(vertices[i].x, expected[i].x) << i;
        EXPECT_EQ(vertices[i].y, expected[i].y) << i;
        EXPECT_EQ(vertices[i].z, expected[i].z) << i;
        EXPECT_EQ(vertices[i].color, expected[i].color) << i;
        EXPECT_EQ(vertices[i].u, expected[i].u) << i;
        EXPECT_EQ(vertices[i].v, expected[i].v) << i;
    }
    // Both triangles of the strip run clockwise on screen, so CCW culling keeps them:
    // (v0, v1, v2) and (v1, v3, v2) have a negative signed area in y-up clip space.
    auto area = [&](int a, int b, int c) {
        return (vertices[b].x - vertices[a].x) * (vertices[c].y - vertices[a].y) -
               (vertices[c].x - vertices[a].x) * (vertices[b].y - vertices[a].y);
    };
    EXPECT_LT(area(0, 1, 2), 0);
    EXPECT_LT(area(1, 3, 2), 0);
}

TEST_F(ScreenPictureTest, DrawIsOneCompleteFrameWithIdentityTransforms)
{
    ScreenPicture picture(device, picturePath.c_str());
    device.clearTrace();
    picture.draw();

    std::vector<std::string> ops;
    for (const DeviceCall& call : device.trace()) {
        ops.push_back(call.op);
    }
    const std::vector<std::string> expectedOps = {
        "clear",        "setTransform", "setTransform",    "setTransform",  "beginScene",
        "setVertexShader", "setTexture", "setStreamSource", "drawPrimitive", "endScene",
        "present"};
    ASSERT_EQ(ops, expectedOps);

    const std::vector<DeviceCall>& calls = device.trace();
    // Clear target and depth to opaque black, depth 1.0.
    ASSERT_GE(calls[0].args.size(), 3u);
    EXPECT_EQ(calls[0].args[0], 3);
    EXPECT_EQ(calls[0].args[1], 0xFF000000LL);
    EXPECT_EQ(calls[0].args[2], static_cast<int64_t>(floatBits(1.0f)));
    EXPECT_EQ(calls[1].args[0], static_cast<int64_t>(D3DTS_VIEW));
    EXPECT_EQ(calls[2].args[0], static_cast<int64_t>(D3DTS_PROJECTION));
    EXPECT_EQ(calls[3].args[0], static_cast<int64_t>(D3DTS_WORLD));
    for (int i = 1; i <= 3; ++i) {
        // the matrix follows the transform's name: 16 floats of the identity
        ASSERT_EQ(calls[i].args.size(), 17u) << i;
        for (int k = 0; k < 16; ++k) {
            float expected = (k % 5 == 0) ? 1.0f : 0.0f;
            EXPECT_EQ(calls[i].args[1 + k], static_cast<int64_t>(floatBits(expected))) << i << " " << k;
        }
    }
    EXPECT_EQ(calls[5].args, (std::vector<int64_t>{0x142}));
    EXPECT_EQ(calls[6].args, (std::vector<int64_t>{0, picture.texture}));
    EXPECT_EQ(calls[7].args, (std::vector<int64_t>{0, picture.vertexBuffer, 24}));
    EXPECT_EQ(calls[8].args, (std::vector<int64_t>{D3DPT_TRIANGLESTRIP, 0, 2}));
}

TEST_F(ScreenPictureTest, StartUpFailuresRaiseTheirMessages)
{
    // A missing or broken picture: the same text for either picture.
    EXPECT_EQ(message((folder / "missing.jpg").string()), "Error in kalvoro.jpg loading!");
    std::string brokenPath = (folder / "broken.jpg").string();
    FILE* broken = std::fopen(brokenPath.c_str(), "wb");
    ASSERT_NE(broken, nullptr);
    std::fputs("not a picture", broken);
    std::fclose(broken);
    EXPECT_EQ(message(brokenPath), "Error in kalvoro.jpg loading!");

    // Any texture result other than success counts, not only negative ones.
    device.failNext("createTextureFromFile", 1);
    EXPECT_EQ(message(picturePath), "Error in kalvoro.jpg loading!");

    device.failNext("createVertexBuffer", E_OUTOFMEMORY);
    EXPECT_EQ(message(picturePath), "Error in CreateVertexBuffer!");

    device.failNext("lockVertexBuffer", D3DERR_INVALIDCALL);
    EXPECT_EQ(message(picturePath), "Error in locking VertexBuffer!");

    // After the failures the device still makes pictures.
    EXPECT_EQ(message(picturePath), "");
}

TEST_F(ScreenPictureTest, GamePathsWithBackslashesAreFound)
{
    fs::create_directories(folder / "data" / "texture");
    fs::copy_file(picturePath, folder / "data" / "texture" / "menu.jpg");
    fs::path previous = fs::current_path();
    fs::current_path(folder);
    std::string result = message("data\\texture\\menu.jpg");
    fs::current_path(previous);
    EXPECT_EQ(result, "");
}

} // namespace
