// Scene completion: the one vertex buffer (three vertices per triangle, all
// objects in load order, then the morph region), the material runs of the
// main-pass objects, the four digit places, and the refusals at start-up.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.h"
#include "scene/scene.h"
#include "tests/support/scene_data.h"

namespace {

std::string readyError(Scene& scene, int n)
{
    try {
        scene.sceneReady(n);
    } catch (const Error& error) {
        return error.message;
    }
    return "";
}

// The object region and morph region as the device holds them.
std::vector<SceneVertex> bufferVertices(Scene& scene)
{
    uint8_t* data = nullptr;
    EXPECT_EQ(scene.device.lockVertexBuffer(scene.vertexBuffer, 0, 0, &data, 0), D3D_OK);
    size_t count = scene.device.vertexBufferLength(scene.vertexBuffer) / sizeof(SceneVertex);
    const SceneVertex* vertices = reinterpret_cast<const SceneVertex*>(data);
    std::vector<SceneVertex> copy(vertices, vertices + count);
    scene.device.unlockVertexBuffer(scene.vertexBuffer);
    return copy;
}

} // namespace

TEST(SceneReady, BuildsBufferRunsAndDigitPlaces)
{
    SceneDataFolder folder;
    Scene scene(nullptr, 800, 600);
    sceneLoadFixtureScene(scene, folder);
    ASSERT_EQ(scene.totalFaces, 52);
    scene.device.setTracing(true);
    scene.sceneReady(3);

    // Clear, create, lock the whole buffer, unlock, in this order.
    std::vector<std::string> ops;
    for (const DeviceCall& call : scene.device.trace()) {
        ops.push_back(call.op);
    }
    ASSERT_EQ(ops, (std::vector<std::string>{"clear", "createVertexBuffer", "lockVertexBuffer",
                                             "unlockVertexBuffer"}));
    const std::vector<DeviceCall>& trace = scene.device.trace();
    EXPECT_EQ(trace[0].args, (std::vector<int64_t>{3, 0xFF000000LL, floatBits(1.0f), 0}));
    EXPECT_EQ(trace[1].args, (std::vector<int64_t>{32 * 3 * (52 + 4), 0, 0x112, 0}));
    EXPECT_EQ(trace[2].args, (std::vector<int64_t>{scene.vertexBuffer, 0, 0, 0}));
    EXPECT_FALSE(scene.device.isLocked(scene.vertexBuffer));
    EXPECT_EQ(scene.runObjectCount, 3);

    // A A B B A -> ends 2 4 5; one material -> one run; digit models get no rows.
    EXPECT_EQ(scene.runEnds[0][0], 2);
    EXPECT_EQ(scene.runEnds[0][1], 4);
    EXPECT_EQ(scene.runEnds[0][2], 5);
    EXPECT_EQ(scene.runEnds[1][0], 2);
    EXPECT_EQ(scene.runEnds[2][2], 5);
    EXPECT_EQ(scene.runEnds[3][0], 0);

    std::vector<SceneVertex> v = bufferVertices(scene);
    ASSERT_EQ(v.size(), 3u * 56u);
    // Triangle 2 of the strip (material B, corners 2 3 4): positions and the
    // coordinates of the second block.
    EXPECT_FLOAT_EQ(v[6].x, -10.0f);
    EXPECT_FLOAT_EQ(v[7].y, 10.0f);
    EXPECT_FLOAT_EQ(v[8].x, 10.0f);
    EXPECT_FLOAT_EQ(v[6].u, -2.0f);
    EXPECT_FLOAT_EQ(v[7].u, 0.0f);
    EXPECT_FLOAT_EQ(v[7].v, 2.0f);
    EXPECT_FLOAT_EQ(v[6].nz, -1.0f);
    // Triangle 0 (material A): first block.
    EXPECT_FLOAT_EQ(v[1].u, -2.0f);
    EXPECT_FLOAT_EQ(v[1].v, 1.0f);
    // The quad begins at vertex 15; its triangle 1 has corners 0 2 3.
    EXPECT_FLOAT_EQ(v[15].x, -10.0f);
    EXPECT_FLOAT_EQ(v[20].x, 10.0f);
    EXPECT_FLOAT_EQ(v[20].y, -10.0f);
    // Digit 9's last corner is the last vertex of the object region.
    EXPECT_FLOAT_EQ(v[3 * 52 - 1].x, 0.0f);
    EXPECT_FLOAT_EQ(v[3 * 52 - 2].x, -5.0f);

    // Place 1: turned -pi/2 about x, scaled 0.4, moved to (-62, 115, -50).
    const Matrix& place = scene.digitWorld[1];
    EXPECT_FLOAT_EQ(place.m[0][0], 0.4f);
    EXPECT_NEAR(place.m[1][1], 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(place.m[1][2], -0.4f);
    EXPECT_FLOAT_EQ(place.m[2][1], 0.4f);
    EXPECT_FLOAT_EQ(place.m[3][0], -62.0f);
    EXPECT_FLOAT_EQ(place.m[3][1], 115.0f);
    EXPECT_FLOAT_EQ(place.m[3][2], -50.0f);
    const float x[4] = {-85, -62, 62, 85};
    for (int p = 0; p < 4; ++p) {
        EXPECT_FLOAT_EQ(scene.digitWorld[p].m[3][0], x[p]);
        EXPECT_FLOAT_EQ(scene.digitWorld[p].m[3][3], 1.0f);
    }
}

// A model sharing a material with an earlier model takes its texture
// coordinates from the earlier model's lists.
TEST(SceneReady, SharedMaterialUsesEarlierCoordinates)
{
    SceneDataFolder folder;
    folder.texture("floor.jpg");
    AseText first = sceneTriangleModel("D:\\a\\floor.jpg");
    first.blocks = {{{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}}, {{2, 1, 0}}}};
    AseText second = sceneTriangleModel("E:\\b\\floor.jpg");
    second.blocks = {{{{9, 9}, {9, 9}, {9, 9}}, {{0, 1, 2}}}};
    std::string one = folder.mesh("one.ase", first.text());
    std::string two = folder.mesh("two.ase", second.text());
    Scene scene(nullptr, 800, 600);
    scene.addObject(one.c_str());
    scene.addObject(two.c_str());
    scene.addObject(one.c_str()); // digit 0
    scene.sceneReady(2);
    std::vector<SceneVertex> v = bufferVertices(scene);
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[3].u, 0.5f);
    EXPECT_FLOAT_EQ(v[3].v, 0.6f);
    EXPECT_FLOAT_EQ(v[5].u, 0.1f);
}

// What the run table, the morph region or the digit drawing cannot hold is
// refused with a message, before anything is created.
TEST(SceneReady, RefusesWhatTheTablesCannotHold)
{
    SceneDataFolder folder;
    folder.texture("a.jpg");
    folder.texture("b.jpg");
    AseText many = sceneTriangleModel("a.jpg");
    many.bitmaps.push_back("b.jpg");
    for (int k = 1; k <= 100; ++k) {
        many.faces.push_back({0, 1, 2, k % 2});
    }
    std::string manyRuns = folder.mesh("many.ase", many.text()); // 101 runs
    std::string small = folder.mesh("small.ase", sceneTriangleModel("a.jpg").text());
    AseText twoFaces = sceneTriangleModel("b.jpg"); // not a.jpg: its lists would be too short
    twoFaces.faces.push_back({2, 1, 0, 0});
    std::string bigger = folder.mesh("bigger.ase", twoFaces.text());

    struct Case {
        std::vector<std::string> files;
        int n;
        const char* error;
    };
    const Case cases[] = {
        {{small, small}, 21, "sceneReady(21): room for runs of 20 objects only"},
        {{small, small}, -1, "sceneReady(-1): room for runs of 20 objects only"},
        {{small, small}, 2, "sceneReady(2): 2 models loaded, no digit 0 model at index 2"},
        {{small, small, bigger}, 1, "sceneReady: digit 1 model has 2 faces, digit 0 has 1"},
        {{manyRuns, small}, 1, "sceneReady: model 0 has 101 material runs, room for 100"},
    };
    for (const Case& c : cases) {
        Scene scene(nullptr, 800, 600);
        for (const std::string& file : c.files) {
            scene.addObject(file.c_str());
        }
        scene.device.setTracing(true);
        EXPECT_EQ(readyError(scene, c.n), c.error);
        EXPECT_EQ(scene.vertexBuffer, 0);
    }
}

TEST(SceneReady, DeviceFailuresGiveTheirMessages)
{
    SceneDataFolder folder;
    struct Case {
        const char* op;
        const char* error;
    };
    const Case cases[] = {
        {"createVertexBuffer", "Error in creating vertex buffer!"},
        {"lockVertexBuffer", "Error in locking VertexBuffer!"},
    };
    for (const Case& c : cases) {
        Scene scene(nullptr, 800, 600);
        sceneLoadFixtureScene(scene, folder);
        scene.device.failNext(c.op, E_OUTOFMEMORY);
        EXPECT_EQ(readyError(scene, 3), c.error);
    }
}

// A main-pass model without triangles has no runs and nothing in the buffer.
TEST(SceneReady, EmptyModelHasNoRuns)
{
    SceneDataFolder folder;
    folder.texture("a.jpg");
    const std::string empty =
        "*MATERIAL_AMBIENT 0 0 0\n*MATERIAL_DIFFUSE 0 0 0\n*MATERIAL_SPECULAR 0 0 0\n"
        "*MATERIAL_TRANSPARENCY 0\n*MESH {\n*MESH_NUMVERTEX 0\n*MESH_NUMFACES 0\n"
        "*MESH_VERTEX  (none)\n*MESH_FACE  (none)\n";
    std::string none = folder.mesh("none.ase", empty);
    std::string small = folder.mesh("small.ase", sceneTriangleModel("a.jpg").text());
    Scene scene(nullptr, 800, 600);
    scene.addObject(none.c_str());
    scene.addObject(small.c_str());
    scene.sceneReady(1);
    EXPECT_EQ(scene.runEnds[0][0], 0);
    EXPECT_EQ(scene.device.vertexBufferLength(scene.vertexBuffer), 32u * 3u * 2u);
}
