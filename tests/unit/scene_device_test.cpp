// The Scene's start-up on the headless device: what it leaves ready, the
// calls it makes in order, and the message of every failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/window.h"
#include "scene/scene.h"

TEST(SceneStartUp, LeavesDeviceProjectionAndCameraReady)
{
    Device::traceNextDevice();
    Scene scene(nullptr, 800, 600);
    EXPECT_EQ(nullptr, scene.window);
    EXPECT_EQ(800, scene.width);
    EXPECT_EQ(600, scene.height);
    EXPECT_FLOAT_EQ(1.3333334f, scene.aspect);
    EXPECT_TRUE(scene.device.isHeadless());
    EXPECT_EQ(800, scene.device.backBufferWidth());
    EXPECT_FLOAT_EQ(1.8106600f, scene.projection.m[0][0]);
    EXPECT_FLOAT_EQ(2.4142134f, scene.projection.m[1][1]);
    EXPECT_FLOAT_EQ(1.3333334f, scene.projection.m[2][2]);
    EXPECT_EQ(1.0f, scene.projection.m[2][3]);
    EXPECT_FLOAT_EQ(-133.33334f, scene.projection.m[3][2]);
    Matrix identity = matrixIdentity();
    EXPECT_EQ(0, std::memcmp(&scene.camera.matrix, &identity, sizeof(Matrix)));
    EXPECT_EQ(0.0f, scene.camera.position[2]);
    EXPECT_EQ(0, scene.vertexBuffer);
    EXPECT_TRUE(scene.objects.empty());
    EXPECT_TRUE(scene.materials.empty());

    // In order: open, black frame, the three states, the two filters. The
    // projection is not given to the device here.
    struct Expected {
        const char* op;
        std::vector<int64_t> args;
    } expected[] = {
        {"createDirect3D", {}},
        {"getDisplayMode", {}},
        {"create", {800, 600}},
        {"clear", {3, 0xFF000000, 0x3F800000, 0}},
        {"present", {}},
        {"setRenderState", {D3DRS_CULLMODE, D3DCULL_CCW}},
        {"setRenderState", {D3DRS_ZENABLE, 1}},
        {"setRenderState", {D3DRS_LIGHTING, 0}},
        {"setTextureStageState", {0, D3DTSS_MAGFILTER, D3DTEXF_ANISOTROPIC}},
        {"setTextureStageState", {0, D3DTSS_MINFILTER, D3DTEXF_ANISOTROPIC}},
    };
    const std::vector<DeviceCall>& calls = scene.device.trace();
    ASSERT_EQ(std::size(expected), calls.size());
    for (size_t i = 0; i < calls.size(); i++) {
        EXPECT_EQ(expected[i].op, calls[i].op) << "call " << i;
        EXPECT_EQ(expected[i].args, calls[i].args) << "call " << i;
    }
}

// One row per failure the start-up can meet: the operation made to fail,
// the result it gives, and the message the player is shown (empty: the
// start-up carries on).
TEST(SceneStartUp, FailuresRaiseTheirMessages)
{
    struct Case {
        const char* op;
        HResult result;
        const char* message;
    } cases[] = {
        {"createDirect3D", E_FAIL, "Error in Direct3d Object initialization"},
        {"getDisplayMode", D3DERR_INVALIDCALL, "Error in GetAdapterDisplayMode"},
        {"create", D3DERR_INVALIDCALL, "Invalid call!"},
        {"create", D3DERR_NOTAVAILABLE, "Not available"},
        {"create", D3DERR_OUTOFVIDEOMEMORY, "Out of videomemory"},
        {"create", E_OUTOFMEMORY, "A very strange error in D3dDevice initialization"},
        {"create", E_FAIL, "A very strange error in D3dDevice initialization"},
        {"create", 1, "A very strange error in D3dDevice initialization"},
        {"clear", E_FAIL, ""},
        {"present", D3DERR_INVALIDCALL, ""},
        {"setRenderState", D3DERR_INVALIDCALL, "Invalid call, culling"},
        {"setRenderState", E_FAIL, ""},
        {"setRenderState", D3DERR_NOTAVAILABLE, ""},
        {"setTextureStageState", D3DERR_INVALIDCALL, ""},
    };
    for (const Case& k : cases) {
        Device::failNextInNextDevice(k.op, k.result);
        std::string raised;
        try {
            Scene scene(nullptr, 800, 600);
            EXPECT_FLOAT_EQ(2.4142134f, scene.projection.m[1][1]) << k.op;
        } catch (const Error& error) {
            raised = error.message;
        }
        EXPECT_EQ(k.message, raised) << k.op << " failing with " << std::hex << k.result;
    }
}

// The second and third render states have their own messages.
TEST(SceneStartUp, EachRenderStateHasItsOwnMessage)
{
    const char* messages[] = {"Invalid call, culling", "Invalid call, Z-buffer", "Invalid call, lighting"};
    for (int failing = 0; failing < 3; failing++) {
        // The earlier states pass (an ignored failure each), then this one.
        for (int before = 0; before < failing; before++) {
            Device::failNextInNextDevice("setRenderState", E_FAIL);
        }
        Device::failNextInNextDevice("setRenderState", D3DERR_INVALIDCALL);
        std::string raised;
        try {
            Scene scene(nullptr, 800, 600);
        } catch (const Error& error) {
            raised = error.message;
        }
        EXPECT_EQ(messages[failing], raised);
    }
}

// A failed start-up leaves nothing queued for the next device.
TEST(SceneStartUp, NextSceneAfterAFailureStartsClean)
{
    Device::failNextInNextDevice("create", E_FAIL);
    EXPECT_THROW(Scene(nullptr, 800, 600), Error);
    Scene scene(nullptr, 800, 600);
    EXPECT_TRUE(scene.device.trace().empty());
    EXPECT_EQ(D3D_OK, scene.device.present());
}

// Without a display there is no window; the player is told why, and the
// message box falls back to standard error without waiting for anyone.
class NoDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            }
        }
        unsetenv("KALVORO_NO_MESSAGE_BOX");
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(NoDisplay, WindowRaisesAClearError)
{
    std::string message;
    try {
        Window window("Kalvoro", "Ruskala", 800, 600);
    } catch (const Error& error) {
        message = error.message;
    }
    EXPECT_EQ(0u, message.find("Can't open the game window: ")) << message;
    EXPECT_GT(message.size(), std::strlen("Can't open the game window: ")) << "names SDL's reason";
    EXPECT_LE(message.size(), 99u);
}

TEST_F(NoDisplay, MessageBoxGoesToStandardError)
{
    for (bool suppressed : {false, true}) {
        if (suppressed) {
            setenv("KALVORO_NO_MESSAGE_BOX", "1", 1);
        }
        testing::internal::CaptureStderr();
        showMessageBox(nullptr, "addObject", "Can't find file data\\mesh\\sali.ase");
        std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ("addObject: Can't find file data\\mesh\\sali.ase\n", written) << suppressed;
    }
}
