// Frame drawing, checked by the calls the headless device records: the main
// pass run by run from the one vertex buffer, then the two scores from the
// digit models, with the morphing side's units digit from the morph region.
//
// The scene: 0 the strip A A B B A (red, green), 1 the quad (blue), 2 the
// strip again, then ten digit models of 4 triangles each. The main pass
// covers triangles 0 .. 11, so digit d starts at vertex 36 + 12 d, and the
// morph region at vertex 3 x 52 = 156.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "scene/scene.h"
#include "tests/support/scene_data.h"

namespace {

bool sameMatrix(const DeviceCall& call, const Matrix& matrix)
{
    for (int i = 0; i < 16; ++i) {
        if (call.args[1 + i] != static_cast<int64_t>(floatBits(matrix.m[i / 4][i % 4]))) {
            return false;
        }
    }
    return true;
}

// One call as a short line: transforms by what they are, textures by their
// file, draws by start vertex and triangle count.
std::string describe(const Scene& scene, const DeviceCall& call)
{
    if (call.op == "setTransform") {
        if (call.args[0] == D3DTS_VIEW) {
            return sameMatrix(call, scene.camera.matrix) ? "view" : "view ?";
        }
        if (call.args[0] == D3DTS_PROJECTION) {
            return sameMatrix(call, scene.projection) ? "projection" : "projection ?";
        }
        for (int p = 0; p < 4; ++p) {
            if (sameMatrix(call, scene.digitWorld[p])) {
                return "place " + std::to_string(p);
            }
        }
        for (int i = 0; i < scene.objectCount; ++i) {
            if (sameMatrix(call, scene.objects[i].world)) {
                return "object " + std::to_string(i);
            }
        }
        return "world ?";
    }
    if (call.op == "setTexture") {
        for (const Material& material : scene.materials) {
            if (material.texture == call.args[1]) {
                return "texture " + std::string(material.textureName + 13); // after data\texture\.
            }
        }
        for (const SceneObject& object : scene.objects) {
            for (const SceneObject::TextureSwap& swap : object.textureSwaps) {
                if (swap.texture == call.args[1]) {
                    return "texture swapped";
                }
            }
        }
        return "texture ?";
    }
    std::string text = call.op;
    if (call.op == "drawPrimitive" && call.args[0] == D3DPT_TRIANGLELIST) {
        return "draw " + std::to_string(call.args[1]) + " " + std::to_string(call.args[2]);
    }
    for (int64_t arg : call.args) {
        text += " " + std::to_string(arg);
    }
    return text;
}

class DrawFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        sceneLoadFixtureScene(scene, folder);
        for (int i = 0; i < scene.objectCount; ++i) {
            scene.objects[i].setPosition(10.0 * i, 0, 0); // every world tells its object
        }
        scene.camera.translate(0, -120, 270);
        scene.sceneReady(3);
        scene.device.setTracing(true);
    }

    std::vector<std::string> frame(int left, int right, int morphSide)
    {
        scene.device.clearTrace();
        scene.drawFrame(left, right, morphSide);
        std::vector<std::string> lines;
        for (const DeviceCall& call : scene.device.trace()) {
            lines.push_back(describe(scene, call));
        }
        return lines;
    }

    // The calls after the main pass, up to endScene.
    std::vector<std::string> digits(int left, int right, int morphSide)
    {
        std::vector<std::string> lines = frame(left, right, morphSide);
        size_t start = 0;
        while (start < lines.size() && lines[start] != "texture digits.jpg") {
            ++start;
        }
        return std::vector<std::string>(lines.begin() + start, lines.end() - 2);
    }

    SceneDataFolder folder;
    Scene scene{nullptr, 800, 600};
};

} // namespace

TEST_F(DrawFrame, WholeFrameInOrder)
{
    const std::vector<std::string> expected = {
        "clear 3 4278190080 1065353216 0",
        "beginScene",
        "setStreamSource 0 " + std::to_string(scene.vertexBuffer) + " 32",
        "setVertexShader 274",
        "view",
        "projection",
        // The strip: three runs over consecutive stretches.
        "object 0", "texture red.jpg", "draw 0 2", "texture green.jpg", "draw 6 2",
        "texture red.jpg", "draw 12 1",
        // The quad: one material, one draw call.
        "object 1", "texture blue.jpg", "draw 15 2",
        "object 2", "texture red.jpg", "draw 21 2", "texture green.jpg", "draw 27 2",
        "texture red.jpg", "draw 33 1",
        // Scores 0 : 0; the digit models were not drawn above.
        "texture digits.jpg", "place 1", "draw 36 4", "place 3", "draw 36 4",
        "endScene",
        "present",
    };
    EXPECT_EQ(frame(0, 0, -1), expected);
}

TEST_F(DrawFrame, ScoresAndTheMorphingDigit)
{
    struct Case {
        int left, right, morphSide;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {7, 12, -1,
         {"texture digits.jpg", "place 1", "draw 120 4", "place 2", "draw 48 4", "place 3",
          "draw 60 4"}},
        {10, 15, -1,
         {"texture digits.jpg", "place 0", "draw 48 4", "place 1", "draw 36 4", "place 2",
          "draw 48 4", "place 3", "draw 96 4"}},
        // The left side morphs: the right score first, then the left tens
        // digit from the new score and the units place from the morph region.
        {15, 9, 0,
         {"texture digits.jpg", "place 3", "draw 144 4", "place 0", "draw 48 4", "place 1",
          "draw 156 4"}},
        {4, 3, 0, {"texture digits.jpg", "place 3", "draw 72 4", "place 1", "draw 156 4"}},
        {9, 10, 1,
         {"texture digits.jpg", "place 1", "draw 144 4", "place 2", "draw 48 4", "place 3",
          "draw 156 4"}},
        {14, 0, 1, {"texture digits.jpg", "place 0", "draw 48 4", "place 1", "draw 84 4", "place 3",
                    "draw 156 4"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(digits(c.left, c.right, c.morphSide), c.calls)
            << c.left << " : " << c.right << ", morphing " << c.morphSide;
    }
}

// Every score of a match, with and without a morphing side: one draw per
// digit shown, each from a digit model or (units of the morphing side only)
// from the morph region.
TEST_F(DrawFrame, EveryScoreDrawsItsDigits)
{
    for (int morphSide = -1; morphSide <= 1; ++morphSide) {
        for (int left = 0; left <= 15; ++left) {
            for (int right = 0; right <= 15; ++right) {
                std::vector<std::string> calls = digits(left, right, morphSide);
                int draws = 0;
                int morphDraws = 0;
                for (const std::string& call : calls) {
                    if (call.rfind("draw ", 0) == 0) {
                        ++draws;
                        morphDraws += call == "draw 156 4" ? 1 : 0;
                    }
                }
                int expected = (left >= 10 ? 2 : 1) + (right >= 10 ? 2 : 1);
                EXPECT_EQ(draws, expected) << left << " : " << right << " m " << morphSide;
                EXPECT_EQ(morphDraws, morphSide == -1 ? 0 : 1) << left << " : " << right;
            }
        }
    }
}

// An object dressed in another texture: the runs of that one material of
// that one object take it; the other object of the same model, and the
// object's other materials, keep theirs. A texture file that is not there is
// refused as a model's own missing texture is, and the scene stays as it was.
TEST_F(DrawFrame, AnObjectDrawsOneMaterialWithItsOwnTexture)
{
    folder.texture("white.jpg", 255, 255, 255);
    EXPECT_THROW(
        {
            try {
                scene.swapTexture(2, "data\\texture\\green.jpg", "data\\texture\\none.jpg");
            } catch (const Error& e) {
                EXPECT_STREQ(e.message, "Can't find texturefile data\\texture\\none.jpg");
                throw;
            }
        },
        Error);
    EXPECT_THROW(scene.swapTexture(1, "data\\texture\\green.jpg", "data\\texture\\white.jpg"), Error)
        << "the quad has no green material";
    EXPECT_TRUE(scene.objects[1].textureSwaps.empty());
    EXPECT_TRUE(scene.objects[2].textureSwaps.empty());

    scene.swapTexture(2, "data\\texture\\green.jpg", "data\\texture\\white.jpg");
    const std::vector<std::string> calls = frame(0, 0, -1);
    const std::vector<std::string> mainPass(calls.begin() + 6, calls.begin() + 22);
    const std::vector<std::string> expected = {
        "object 0", "texture red.jpg", "draw 0 2", "texture green.jpg", "draw 6 2",
        "texture red.jpg", "draw 12 1",
        "object 1", "texture blue.jpg", "draw 15 2",
        "object 2", "texture red.jpg", "draw 21 2", "texture swapped", "draw 27 2",
        "texture red.jpg",
    };
    EXPECT_EQ(mainPass, expected);
}
