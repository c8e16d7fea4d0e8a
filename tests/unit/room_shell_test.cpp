// The hall as the room the match stands in, on the headless device with the
// game's own models: which of its runs are the shell, the clip planes a
// frame gets, and the order a frame is drawn in, with and without the camera
// inside the hall.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/scene.h"
#include "tests/support/match_driver.h"

namespace {

// The calls of one frame as short lines: draws by vertex count, render
// states by number and value, anything else by name.
std::vector<std::string> frameCalls(Scene& scene)
{
    scene.device.setTracing(true);
    scene.device.clearTrace();
    scene.drawFrame(0, 0, -1);
    std::vector<std::string> lines;
    for (const DeviceCall& call : scene.device.trace()) {
        std::string line = call.op;
        if (call.op == "drawPrimitive") {
            line += " " + std::to_string(call.args[2]);
        } else if (call.op == "setRenderState") {
            line += " " + std::to_string(call.args[0]) + " " + std::to_string(call.args[1]);
        }
        lines.push_back(line);
    }
    scene.device.setTracing(false);
    return lines;
}

int count(const std::vector<std::string>& lines, const std::string& line)
{
    int n = 0;
    for (const std::string& l : lines) {
        n += l == line ? 1 : 0;
    }
    return n;
}

size_t position(const std::vector<std::string>& lines, const std::string& line)
{
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i] == line) {
            return i;
        }
    }
    return lines.size();
}

} // namespace

TEST(RoomShell, TheHallsSidesAreTheClipPlanes)
{
    MatchFolder folder;
    MatchScene match(true);
    Scene& scene = match.scene;
    float planes[maxClipPlanes][4];
    ASSERT_EQ(5, scene.roomClipPlanes(planes));
    // In the world (the hall stood up from the file): inside where
    // a x + b y + c z + d >= 0, the hall 220 wide, 180 high, its back wall
    // at z = 100, and open towards the camera.
    const float expected[5][4] = {
        {1, 0, 0, 110}, {-1, 0, 0, 110}, {0, 0, -1, 100}, {0, 1, 0, 0}, {0, -1, 0, 180},
    };
    for (const auto& want : expected) {
        bool found = false;
        for (int p = 0; p < 5; p++) {
            bool same = true;
            for (int i = 0; i < 4; i++) {
                same = same && std::fabs(planes[p][i] - want[i]) < 1e-3f;
            }
            found = found || same;
        }
        EXPECT_TRUE(found) << want[0] << " " << want[1] << " " << want[2] << " " << want[3];
    }
}

TEST(RoomShell, TheShellGoesFirstWithoutTheDepthTestAndTheRestIsClipped)
{
    MatchFolder folder;
    MatchScene match(true);
    Scene& scene = match.scene;
    const std::vector<std::string> lines = frameCalls(scene);
    const std::string depthOff = "setRenderState " + std::to_string(D3DRS_ZENABLE) + " 0";
    const std::string depthOn = "setRenderState " + std::to_string(D3DRS_ZENABLE) + " 1";
    const std::string clipOn = "setRenderState " + std::to_string(D3DRS_CLIPPLANEENABLE) + " 31";
    const std::string clipOff = "setRenderState " + std::to_string(D3DRS_CLIPPLANEENABLE) + " 0";
    // Floor, two wall runs... whatever the runs, each shell run once: the
    // hall's 194 triangles are all drawn, the shell between the two depth
    // states and before anything else.
    const size_t off = position(lines, depthOff);
    const size_t on = position(lines, depthOn);
    const size_t clip = position(lines, clipOn);
    ASSERT_LT(off, on);
    ASSERT_LT(on, clip);
    EXPECT_EQ(5, count(lines, "setClipPlane"));
    int shellTriangles = 0;
    for (size_t i = off; i < on; i++) {
        if (lines[i].rfind("drawPrimitive", 0) == 0) {
            shellTriangles += std::stoi(lines[i].substr(14));
        }
    }
    EXPECT_EQ(10, shellTriangles); // two to each of the five sides
    for (size_t i = 0; i < off; i++) {
        EXPECT_NE(0u, lines[i].rfind("drawPrimitive", 0)) << "drawn before the shell: " << lines[i];
    }
    // The clip planes are off again once the scene is drawn.
    EXPECT_EQ(lines.size() - 3, position(lines, clipOff));

    // Every triangle of the scene's models is drawn once, as before.
    int triangles = 0;
    for (const std::string& line : lines) {
        if (line.rfind("drawPrimitive", 0) == 0) {
            triangles += std::stoi(line.substr(14));
        }
    }
    int modelTriangles = 0;
    for (int i = 0; i < scene.runObjectCount; i++) {
        modelTriangles += scene.objects[i].numFaces;
    }
    const int digitTriangles = 2 * scene.objects[scene.runObjectCount].numFaces; // 0 : 0
    EXPECT_EQ(modelTriangles + digitTriangles, triangles);
}

// A camera outside one of the shell's sides could see the shell in front of
// what stands in the hall: the frame is then drawn object by object.
TEST(RoomShell, ACameraOutsideTheHallDrawsObjectByObject)
{
    MatchFolder folder;
    MatchScene match(true);
    Scene& scene = match.scene;
    struct Case {
        const char* what;
        float dx, dy, dz; // the camera's move (the world moves the other way)
        bool inside;
    };
    const Case cases[] = {
        {"where the game puts it, in front of the open side", 0, 0, 0, true},
        {"above the ceiling", 0, -100, 0, false},
        {"beyond the right wall", -200, 0, 0, false},
        {"behind the back wall", 0, 0, -400, false},
        {"in the hall", 0, 0, -250, true},
    };
    const Transform start = scene.camera;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.camera = start;
        scene.camera.translate(c.dx, c.dy, c.dz);
        float planes[maxClipPlanes][4];
        EXPECT_EQ(c.inside ? 5 : 0, scene.roomClipPlanes(planes));
        const std::vector<std::string> lines = frameCalls(scene);
        EXPECT_EQ(c.inside ? 5 : 0, count(lines, "setClipPlane"));
        EXPECT_EQ(c.inside ? 1 : 0,
                  count(lines, "setRenderState " + std::to_string(D3DRS_ZENABLE) + " 0"));
    }
}

// A room needs room in it: a flat model (the hand-made scene's single
// triangles) has no shell, and a scene without a room has none either.
TEST(RoomShell, NoShellWithoutABoxToStandIn)
{
    MatchFolder folder;
    MatchScene flat(false);
    flat.scene.roomObject = 2;
    flat.scene.sceneReady(7);
    EXPECT_EQ(0u, flat.scene.roomSides);
    float planes[maxClipPlanes][4];
    EXPECT_EQ(0, flat.scene.roomClipPlanes(planes));

    MatchScene shipped(true);
    shipped.scene.roomObject = -1;
    shipped.scene.sceneReady(7);
    EXPECT_EQ(0u, shipped.scene.roomSides);
    EXPECT_EQ(0, count(frameCalls(shipped.scene), "setClipPlane"));
}
