// The processor's layer on its own, on hand-made textures whose levels each
// have a colour of their own: which pixels a triangle covers, which level
// it samples, what is clipped and culled, and the fog.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graphics/matrix.h"
#include "graphics/processor_layer.h"

namespace {

constexpr int width = 64;
constexpr int height = 48;
constexpr uint32_t clearColour = 0xFF102030u;

struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};

// A side x side texture, level k filled with colours[k] (16 bits a texel).
ProcessorTexture levelsTexture(int side, const std::vector<uint16_t>& colours)
{
    ProcessorTexture texture;
    texture.width = texture.height = side;
    while ((1 << texture.widthShift) < side) {
        texture.widthShift++;
    }
    texture.heightShift = texture.widthShift;
    for (int s = side, k = 0; s >= 1; s /= 2, k++) {
        texture.levelStart.push_back(static_cast<uint32_t>(texture.texels.size()));
        texture.texels.insert(texture.texels.end(), size_t(s) * size_t(s + 1), colours[size_t(k) % colours.size()]);
        texture.levels++;
    }
    texture.texels.push_back(0);
    return texture;
}

// 16-bit colours and the 32-bit words they come out as.
constexpr uint16_t red565 = 0xF800, green565 = 0x07E0, blue565 = 0x001F, white565 = 0xFFFF;
constexpr uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu, white = 0xFFFFFFFFu;

// The triangles drawn into a layer over the clear colour, its rows drawn in
// two bands as the device hands a layer over.
std::vector<uint32_t> draw(const Matrix& toClip, const Vertex* vertices, int triangles, const ProcessorTexture& texture,
                           uint32_t cullMode = 1, const ProcessorFog& fog = ProcessorFog{})
{
    ProcessorLayer layer;
    layer.begin(width, height, clearColour);
    layer.addTriangles(toClip, matrixIdentity(), reinterpret_cast<const uint8_t*>(vertices), sizeof(Vertex), 24,
                       static_cast<uint32_t>(triangles), &texture, cullMode, fog);
    std::vector<uint32_t> pixels(size_t(width) * height, 0);
    layer.drawRows(0, 20, pixels.data(), width);
    layer.drawRows(20, height - 20, pixels.data() + 20 * width, width);
    return pixels;
}

// Clip space straight from screen pixels (w = 1, z = 0.5).
Matrix screenToClip()
{
    Matrix m = matrixIdentity();
    m.m[0][0] = 2.0f / width;
    m.m[1][1] = -2.0f / height;
    m.m[3][0] = -1.0f;
    m.m[3][1] = 1.0f;
    m.m[3][2] = 0.5f;
    return m;
}

Vertex at(float x, float y, float u, float v) { return {x, y, 0, 0, 0, 0, u, v}; }

} // namespace

TEST(ProcessorLayer, TrianglesSharingEdgesLeaveNoGaps)
{
    if (!processorLayerRuns()) {
        GTEST_SKIP() << "this processor has no AVX2 and FMA: the layer is not used here";
    }
    const ProcessorTexture texture = levelsTexture(64, {white565});
    // A fan of thin triangles round an off-centre point, corners off the
    // pixel grid: no pixel inside may be missed (the clear colour would
    // show through a seam).
    std::vector<Vertex> fan;
    const float cx = 30.3f, cy = 21.7f;
    const int pieces = 37;
    for (int i = 0; i < pieces; i++) {
        const double a0 = 2 * 3.14159265358979 * i / pieces, a1 = 2 * 3.14159265358979 * (i + 1) / pieces;
        fan.push_back(at(cx, cy, 0, 0));
        fan.push_back(at(cx + 20.13f * float(std::cos(a1)), cy + 17.9f * float(std::sin(a1)), 0, 0));
        fan.push_back(at(cx + 20.13f * float(std::cos(a0)), cy + 17.9f * float(std::sin(a0)), 0, 0));
    }
    const std::vector<uint32_t> pixels = draw(screenToClip(), fan.data(), pieces, texture);
    int inside = 0;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const double dx = (x + 0.5 - cx) / 20.13, dy = (y + 0.5 - cy) / 17.9;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r < 0.97) { // well inside the polygon the fan makes
                inside++;
                EXPECT_EQ(white, pixels[size_t(y) * width + x]) << x << ", " << y;
            } else if (r > 1.01) {
                EXPECT_EQ(clearColour, pixels[size_t(y) * width + x]) << x << ", " << y;
            }
        }
    }
    EXPECT_GT(inside, 1000);
}

TEST(ProcessorLayer, SamplesTheLevelItsPixelsStepThrough)
{
    if (!processorLayerRuns()) {
        GTEST_SKIP() << "this processor has no AVX2 and FMA: the layer is not used here";
    }
    const ProcessorTexture texture = levelsTexture(256, {red565, green565, blue565, white565});
    struct Case {
        float texelsPerPixel;
        uint32_t colour; // of the level the renderer would take
    };
    // Level k where the step lies within a factor of 1.41 of 2^k.
    const Case cases[] = {{0.5f, red}, {1.0f, red}, {1.3f, red}, {1.5f, green}, {2.0f, green},
                          {2.7f, green}, {3.0f, blue}, {4.0f, blue}, {8.0f, white}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texelsPerPixel);
        const float span = c.texelsPerPixel / 256.0f; // of the texture, a pixel
        const float u = width * span, v = height * span;
        const Vertex quad[6] = {at(0, 0, 0, 0),          at(width, 0, u, 0),      at(width, height, u, v),
                                at(0, 0, 0, 0),          at(width, height, u, v), at(0, height, 0, v)};
        const std::vector<uint32_t> pixels = draw(screenToClip(), quad, 2, texture);
        EXPECT_EQ(c.colour, pixels[size_t(height / 2) * width + width / 2]);
        EXPECT_EQ(c.colour, pixels[0]);
        EXPECT_EQ(c.colour, pixels.back());
    }
}

TEST(ProcessorLayer, ClipsAtTheNearPlaneAndCullsAsTheDeviceDoes)
{
    if (!processorLayerRuns()) {
        GTEST_SKIP() << "this processor has no AVX2 and FMA: the layer is not used here";
    }
    const ProcessorTexture texture = levelsTexture(64, {white565});
    const Matrix projection = matrixPerspectiveFovLH(1.0f, float(width) / height, 1.0f, 100.0f);
    // A floor 1 below the eye from behind it to far ahead: drawn below the
    // horizon only, and nothing of what lies behind the eye.
    const Vertex floor[6] = {{-50, -1, -20, 0, 1, 0, 0, 0}, {50, -1, -20, 0, 1, 0, 1, 0}, {50, -1, 90, 0, 1, 0, 1, 1},
                             {-50, -1, -20, 0, 1, 0, 0, 0}, {50, -1, 90, 0, 1, 0, 1, 1}, {-50, -1, 90, 0, 1, 0, 0, 1}};
    for (uint32_t cull : {1u, 2u, 3u}) {
        SCOPED_TRACE(cull);
        const std::vector<uint32_t> pixels = draw(projection, floor, 2, texture, cull);
        // Wound counter-clockwise on screen: culled only by that culling (3).
        const uint32_t below = cull == 3 ? clearColour : white;
        EXPECT_EQ(below, pixels[size_t(height - 1) * width + width / 2]);
        EXPECT_EQ(below, pixels[size_t(height / 2 + 2) * width + 1]);
        EXPECT_EQ(clearColour, pixels[size_t(height / 2 - 2) * width + width / 2]);
        EXPECT_EQ(clearColour, pixels[0]);
    }
}

TEST(ProcessorLayer, FogsByTheEyesDepth)
{
    if (!processorLayerRuns()) {
        GTEST_SKIP() << "this processor has no AVX2 and FMA: the layer is not used here";
    }
    const ProcessorTexture texture = levelsTexture(64, {0x0000});
    const Matrix projection = matrixPerspectiveFovLH(1.0f, float(width) / height, 1.0f, 100.0f);
    struct Case {
        float depth;
        uint32_t colour; // black under white fog from 10 to 50
    };
    const Case cases[] = {{5, 0xFF000000u}, {30, 0xFF808080u}, {40, 0xFFBFBFBFu}, {60, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const float z = c.depth;
        const Vertex wall[6] = {{-z, -z, z, 0, 0, -1, 0, 0}, {z, -z, z, 0, 0, -1, 1, 0}, {z, z, z, 0, 0, -1, 1, 1},
                                {-z, -z, z, 0, 0, -1, 0, 0}, {z, z, z, 0, 0, -1, 1, 1}, {-z, z, z, 0, 0, -1, 0, 1}};
        ProcessorFog fog;
        fog.on = true;
        fog.start = 10;
        fog.end = 50;
        fog.colour = 0x00FFFFFFu;
        const uint32_t pixel = draw(projection, wall, 2, texture, 1, fog)[size_t(height / 2) * width + width / 2];
        for (int shift : {0, 8, 16}) {
            EXPECT_NEAR(int((c.colour >> shift) & 255), int((pixel >> shift) & 255), 1);
        }
    }
}
