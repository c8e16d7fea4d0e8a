// The OpenGL device in a real game window (under Xvfb with Mesa's software
// renderer): the picture must come out as on the device the game was made
// for, whatever GL does by default.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "graphics/device.h"
#include "platform/window.h"
#include "tests/support/gfx_jpeg.h"

namespace {

// One vertex of format 0x142.
struct ColourVertex {
    float x, y, z;
    uint32_t argb;
    float u, v;
};
static_assert(sizeof(ColourVertex) == 24, "format 0x142 is 24 bytes");

struct Rgb {
    int r, g, b;
};

class GlDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        window = new Window("Kalvoro", "Ruskala", 800, 600);
        device = new Device;
        ASSERT_EQ(D3D_OK, device->create(window, 800, 600));
    }
    static void TearDownTestSuite()
    {
        delete device;
        delete window;
    }

    void SetUp() override
    {
        ASSERT_FALSE(device->isHeadless());
        // The states of a fresh Scene, identity transforms, no fog.
        device->setRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        device->setRenderState(D3DRS_ZENABLE, 1);
        device->setRenderState(D3DRS_LIGHTING, 0);
        device->setRenderState(D3DRS_FOGENABLE, 0);
        device->setRenderState(D3DRS_CLIPPLANEENABLE, 0);
        device->setTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_ANISOTROPIC);
        device->setTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_ANISOTROPIC);
        Matrix identity = matrixIdentity();
        device->setTransform(D3DTS_VIEW, identity);
        device->setTransform(D3DTS_PROJECTION, identity);
        device->setTransform(D3DTS_WORLD, identity);
        device->setTexture(0, 0);
        device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    }

    // A buffer holding the given vertices, bound as stream 0 in format 0x142.
    VertexBufferId bind(const ColourVertex* vertices, int count)
    {
        VertexBufferId buffer = 0;
        uint32_t length = static_cast<uint32_t>(count * sizeof(ColourVertex));
        EXPECT_EQ(D3D_OK, device->createVertexBuffer(length, 0, FVF_XYZ_DIFFUSE_TEX1, D3DPOOL_DEFAULT, &buffer));
        uint8_t* bytes = nullptr;
        EXPECT_EQ(D3D_OK, device->lockVertexBuffer(buffer, 0, length, &bytes, 0));
        std::memcpy(bytes, vertices, length);
        device->unlockVertexBuffer(buffer);
        device->setVertexShader(FVF_XYZ_DIFFUSE_TEX1);
        device->setStreamSource(0, buffer, sizeof(ColourVertex));
        return buffer;
    }

    // A quad as a strip: top left, top right, bottom left, bottom right
    // (clockwise on screen), at depth z.
    static void quad(ColourVertex out[4], float left, float top, float right, float bottom, float z,
                     uint32_t argb)
    {
        out[0] = {left, top, z, argb, 0, 0};
        out[1] = {right, top, z, argb, 1, 0};
        out[2] = {left, bottom, z, argb, 0, 1};
        out[3] = {right, bottom, z, argb, 1, 1};
    }

    static Rgb pixel(const std::vector<uint8_t>& rgba, int x, int y)
    {
        const uint8_t* p = &rgba[(size_t(y) * 800 + x) * 4];
        return {p[0], p[1], p[2]};
    }

    static void expectColour(Rgb expected, Rgb actual, int tolerance, const char* where)
    {
        EXPECT_NEAR(expected.r, actual.r, tolerance) << where;
        EXPECT_NEAR(expected.g, actual.g, tolerance) << where;
        EXPECT_NEAR(expected.b, actual.b, tolerance) << where;
    }

    static Window* window;
    static Device* device;
};

Window* GlDevice::window = nullptr;
Device* GlDevice::device = nullptr;

} // namespace

namespace {

std::string commandOutput(const char* command)
{
    std::string output;
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) {
        return output;
    }
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    pclose(pipe);
    return output;
}

} // namespace

TEST_F(GlDevice, BackBufferIsTheGameSizeAndClearsToTheColourAsked)
{
    EXPECT_EQ(800, device->backBufferWidth());
    EXPECT_EQ(600, device->backBufferHeight());
    device->clear(D3DCLEAR_TARGET, 0xFF3366CCu, 1.0f, 0);
    std::vector<uint8_t> rgba = device->readBackBuffer();
    ASSERT_EQ(800u * 600u * 4u, rgba.size());
    expectColour({0x33, 0x66, 0xCC}, pixel(rgba, 400, 300), 1, "centre");
}

// With cull mode CCW what runs clockwise on screen is drawn, what runs
// counter-clockwise is not; with culling off both are.
TEST_F(GlDevice, CullsTrianglesCounterClockwiseOnScreen)
{
    ColourVertex triangles[6] = {
        // left half, clockwise on screen: top, right, bottom-left
        {-0.5f, 0.5f, 0.5f, 0xFFFF0000u, 0, 0},
        {-0.1f, -0.5f, 0.5f, 0xFFFF0000u, 0, 0},
        {-0.9f, -0.5f, 0.5f, 0xFFFF0000u, 0, 0},
        // right half, counter-clockwise on screen
        {0.5f, 0.5f, 0.5f, 0xFF00FF00u, 0, 0},
        {0.1f, -0.5f, 0.5f, 0xFF00FF00u, 0, 0},
        {0.9f, -0.5f, 0.5f, 0xFF00FF00u, 0, 0},
    };
    bind(triangles, 6);
    device->beginScene();
    EXPECT_EQ(D3D_OK, device->drawPrimitive(D3DPT_TRIANGLELIST, 0, 2));
    device->endScene();
    std::vector<uint8_t> culled = device->readBackBuffer();
    // Screen x = (ndc + 1) * 400, y = (1 - ndc) * 300: the centroids.
    expectColour({255, 0, 0}, pixel(culled, 200, 340), 2, "clockwise triangle");
    expectColour({0, 0, 0}, pixel(culled, 600, 340), 2, "counter-clockwise triangle");

    device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->drawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
    std::vector<uint8_t> all = device->readBackBuffer();
    expectColour({255, 0, 0}, pixel(all, 200, 340), 2, "clockwise, no culling");
    expectColour({0, 255, 0}, pixel(all, 600, 340), 2, "counter-clockwise, no culling");
}

// Depth 0..1 as the game's projection gives it: near hides far in either
// drawing order; with the depth test off the last drawn wins.
TEST_F(GlDevice, NearerQuadHidesTheFartherOne)
{
    ColourVertex quads[8];
    quad(quads, -0.5f, 0.5f, 0.5f, -0.5f, 0.1f, 0xFF00FF00u);     // near, green
    quad(quads + 4, -0.8f, 0.8f, 0.8f, -0.8f, 0.5f, 0xFF0000FFu); // far, blue
    bind(quads, 8);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    std::vector<uint8_t> nearFirst = device->readBackBuffer();
    expectColour({0, 255, 0}, pixel(nearFirst, 400, 300), 2, "near drawn first");
    expectColour({0, 0, 255}, pixel(nearFirst, 100, 300), 2, "far quad's rim");

    device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    expectColour({0, 255, 0}, pixel(device->readBackBuffer(), 400, 300), 2, "near drawn last");

    // Less or equal: at the same depth the later draw wins.
    ColourVertex same[4];
    quad(same, -0.5f, 0.5f, 0.5f, -0.5f, 0.1f, 0xFFFF0000u);
    bind(same, 4);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    expectColour({255, 0, 0}, pixel(device->readBackBuffer(), 400, 300), 2, "same depth drawn again");

    bind(quads, 8);
    device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->setRenderState(D3DRS_ZENABLE, 0);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    expectColour({0, 0, 255}, pixel(device->readBackBuffer(), 400, 300), 2, "no depth test");
}

// The menu's quad: the picture's top-left corner at the screen's top left,
// stretched over the whole back buffer, colours unchanged by the white
// vertex colour.
TEST_F(GlDevice, TextureTopLeftLandsAtTheScreensTopLeft)
{
    mkdir("gfx_display_data", 0755);
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    ASSERT_TRUE(gfxWriteJpeg("gfx_display_data/corners.jpg", 64, 32, gfxQuadrants(64, 32, colours)));
    TextureId texture = 0;
    ASSERT_EQ(D3D_OK, device->createTextureFromFile("gfx_display_data\\corners.jpg", &texture));

    ColourVertex screen[4] = {
        {-1.0f, 1.0f, 0.1f, 0xFFFFFFFFu, 0.0f, 0.0f},
        {1.0f, 1.0f, 0.5f, 0xFFFFFFFFu, 1.0f, 0.0f},
        {-1.0f, -1.0f, 0.5f, 0xFFFFFFFFu, 0.0f, 1.0f},
        {1.0f, -1.0f, 0.5f, 0xFFFFFFFFu, 1.0f, 1.0f},
    };
    bind(screen, 4);
    device->setTexture(0, texture);
    device->beginScene();
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->endScene();
    std::vector<uint8_t> rgba = device->readBackBuffer();
    // (A little in from the edges: the texture wraps, and the linear filter
    // mixes in the far side's texels within half a texel of the border.)
    expectColour({255, 0, 0}, pixel(rgba, 30, 30), 12, "top left");
    expectColour({0, 255, 0}, pixel(rgba, 770, 30), 12, "top right");
    expectColour({0, 0, 255}, pixel(rgba, 30, 570), 12, "bottom left");
    expectColour({255, 255, 0}, pixel(rgba, 770, 570), 12, "bottom right");
    // Stretched: the colour change sits at the middle of the screen.
    expectColour({255, 0, 0}, pixel(rgba, 390, 290), 12, "just above and left of the middle");
    expectColour({255, 255, 0}, pixel(rgba, 410, 310), 12, "just below and right of the middle");

    // The diffuse colour modulates the texture.
    ColourVertex half[4];
    std::memcpy(half, screen, sizeof half);
    for (ColourVertex& v : half) {
        v.argb = 0xFF808080u;
    }
    bind(half, 4);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    expectColour({128, 0, 0}, pixel(device->readBackBuffer(), 30, 30), 12, "half-grey vertices");
}

// A texture given back (the splash once the menu takes over): what was
// drawn with it before stays drawn, it can't be set again, its id is not
// handed out again, and the others still draw as they did.
TEST_F(GlDevice, ReleasedTextureIsGoneAndTheOthersStay)
{
    mkdir("gfx_display_data", 0755);
    const uint8_t red[4][3] = {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}};
    const uint8_t blue[4][3] = {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}};
    ASSERT_TRUE(gfxWriteJpeg("gfx_display_data/red.jpg", 32, 32, gfxQuadrants(32, 32, red)));
    ASSERT_TRUE(gfxWriteJpeg("gfx_display_data/blue.jpg", 32, 32, gfxQuadrants(32, 32, blue)));
    TextureId released = 0;
    TextureId kept = 0;
    ASSERT_EQ(D3D_OK, device->createTextureFromFileEx("gfx_display_data\\red.jpg", 1, &released));
    ASSERT_EQ(D3D_OK, device->createTextureFromFileEx("gfx_display_data\\blue.jpg", 1, &kept));

    ColourVertex left[4];
    ColourVertex right[4];
    quad(left, -1.0f, 1.0f, 0.0f, -1.0f, 0.5f, 0xFFFFFFFFu);
    quad(right, 0.0f, 1.0f, 1.0f, -1.0f, 0.5f, 0xFFFFFFFFu);
    device->beginScene();
    bind(left, 4);
    device->setTexture(0, released);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    EXPECT_EQ(D3D_OK, device->releaseTexture(released));
    EXPECT_EQ(D3DERR_INVALIDCALL, device->releaseTexture(released));
    EXPECT_EQ(D3DERR_INVALIDCALL, device->setTexture(0, released));
    bind(right, 4);
    EXPECT_EQ(D3D_OK, device->setTexture(0, kept));
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->endScene();
    std::vector<uint8_t> rgba = device->readBackBuffer();
    expectColour({255, 0, 0}, pixel(rgba, 200, 300), 12, "drawn before it was released");
    expectColour({0, 0, 255}, pixel(rgba, 600, 300), 12, "the texture kept");

    TextureId next = 0;
    ASSERT_EQ(D3D_OK, device->createTextureFromFileEx("gfx_display_data\\red.jpg", 1, &next));
    EXPECT_NE(released, next);
    EXPECT_NE(kept, next);
}

// Minified textures: with the mipmap chain a fine black and white checker
// drawn three texels to a pixel is an even grey; a picture loaded without the
// chain is drawn from its one level, so its texels still show.
TEST_F(GlDevice, MinifiedTexturesUseTheirChainAndPicturesTheirOneLevel)
{
    mkdir("gfx_display_data", 0755);
    std::vector<uint8_t> checker(64 * 64 * 3);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint8_t v = (x + y) % 2 == 0 ? 255 : 0;
            for (int c = 0; c < 3; ++c) {
                checker[(y * 64 + x) * 3 + c] = v;
            }
        }
    }
    ASSERT_TRUE(gfxWriteJpeg("gfx_display_data/checker.jpg", 64, 64, checker));
    TextureId chained = 0;
    TextureId picture = 0;
    ASSERT_EQ(D3D_OK, device->createTextureFromFile("gfx_display_data\\checker.jpg", &chained));
    ASSERT_EQ(D3D_OK, device->createTextureFromFileEx("gfx_display_data\\checker.jpg", 1, &picture));

    // About 3.3 texels to a pixel (2650 across, 1990 down): the checker
    // repeats, and the pixels fall at every place between texels.
    ColourVertex screen[4] = {
        {-1.0f, 1.0f, 0.5f, 0xFFFFFFFFu, 0.0f, 0.0f},
        {1.0f, 1.0f, 0.5f, 0xFFFFFFFFu, 2650.0f / 64, 0.0f},
        {-1.0f, -1.0f, 0.5f, 0xFFFFFFFFu, 0.0f, 1990.0f / 64},
        {1.0f, -1.0f, 0.5f, 0xFFFFFFFFu, 2650.0f / 64, 1990.0f / 64},
    };
    bind(screen, 4);
    device->setTexture(0, chained);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    std::vector<uint8_t> grey = device->readBackBuffer();
    for (int x = 100; x < 700; x += 37) {
        expectColour({128, 128, 128}, pixel(grey, x, 300), 24, "with the chain");
    }

    device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->setTexture(0, picture);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    std::vector<uint8_t> texels = device->readBackBuffer();
    int darkest = 255;
    int brightest = 0;
    for (int x = 100; x < 700; ++x) {
        darkest = std::min(darkest, int(pixel(texels, x, 300).r));
        brightest = std::max(brightest, int(pixel(texels, x, 300).r));
    }
    EXPECT_LT(darkest, 70);
    EXPECT_GT(brightest, 185);
}

// White fog by distance from the eye: under the game's projection a quad
// far beyond the fog's end is all fog, without fog it keeps its colour. The
// near plane clips what is closer than 100 units.
TEST_F(GlDevice, FogTurnsADistantObjectWhiteAndTheNearPlaneClips)
{
    float aspect = 800.0f / 600.0f;
    device->setTransform(D3DTS_PROJECTION, matrixPerspectiveFovLH(0.7853982f, aspect, 100.0f, 400.0f));
    ColourVertex quads[8];
    quad(quads, -60, 60, 60, -60, 350, 0xFFFF0000u); // red, far
    quad(quads + 4, -20, 20, 20, -20, 90, 0xFF00FF00u); // green, before the near plane
    bind(quads, 8);

    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    std::vector<uint8_t> clear = device->readBackBuffer();
    expectColour({255, 0, 0}, pixel(clear, 400, 300), 2, "no fog; the green quad is clipped away");

    device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->setRenderState(D3DRS_FOGENABLE, 1);
    device->setRenderState(D3DRS_FOGCOLOR, 0x00FFFFFFu);
    device->setRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    device->setRenderState(D3DRS_FOGSTART, floatBits(10.0f));
    device->setRenderState(D3DRS_FOGEND, floatBits(300.0f));
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    expectColour({255, 255, 255}, pixel(device->readBackBuffer(), 400, 300), 3, "past the fog's end");

    // The game's slow motion fog (10 to 600): at 350 units a bit more than
    // half fog, (350 - 10) / 590 = 0.58.
    device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->setRenderState(D3DRS_FOGEND, floatBits(600.0f));
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    Rgb partly = pixel(device->readBackBuffer(), 400, 300);
    EXPECT_NEAR(255, partly.r, 3);
    EXPECT_NEAR(148, partly.g, 12);
    EXPECT_NEAR(148, partly.b, 12);
}

// A model of many triangles drawn with a clip plane (as the figures are, their
// feet below the hall's floor): every triangle on the kept side shows, none on
// the other, and one across the plane shows up to it. The draw starts past a
// red quad that must not show, and its length is no round number of the runs
// the software renderer draws it in.
TEST_F(GlDevice, ClippedModelKeepsEveryTriangleOnItsSide)
{
    const int columns = 20, rows = 17;
    std::vector<ColourVertex> vertices;
    auto square = [&](float left, float top, float right, float bottom, uint32_t argb) {
        const ColourVertex tl = {left, top, 0.5f, argb, 0, 0}, tr = {right, top, 0.5f, argb, 1, 0};
        const ColourVertex bl = {left, bottom, 0.5f, argb, 0, 1}, br = {right, bottom, 0.5f, argb, 1, 1};
        vertices.insert(vertices.end(), {tl, tr, bl, tr, br, bl});
    };
    square(-1, 1, 1, -1, 0xFFFF0000u);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const float left = -1 + 0.1f * column, top = 0.75f - 0.1f * row;
            square(left + 0.01f, top - 0.01f, left + 0.09f, top - 0.09f, 0xFFFFFFFFu);
        }
    }
    square(-0.5f, 0.95f, 0.5f, 0.8f, 0xFF00FF00u);
    bind(vertices.data(), static_cast<int>(vertices.size()));
    const uint32_t triangles = static_cast<uint32_t>(vertices.size() / 3) - 2;
    ASSERT_NE(0u, triangles % 128);

    device->setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const float keepRight[4] = {1, 0, 0, 0};
    device->setClipPlane(0, keepRight);
    device->setRenderState(D3DRS_CLIPPLANEENABLE, 1);
    device->drawPrimitive(D3DPT_TRIANGLELIST, 6, triangles);
    device->setRenderState(D3DRS_CLIPPLANEENABLE, 0);
    std::vector<uint8_t> rgba = device->readBackBuffer();

    int wrong = 0;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int x = 20 + 40 * column, y = 90 + 30 * row; // the square's centre
            const Rgb expected = column >= columns / 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
            const Rgb seen = pixel(rgba, x, y);
            if (std::abs(seen.r - expected.r) > 2 || std::abs(seen.g - expected.g) > 2) {
                ADD_FAILURE() << "square in row " << row << ", column " << column << " is " << seen.r
                              << ", " << seen.g << ", " << seen.b;
                ++wrong;
            }
        }
    }
    EXPECT_EQ(0, wrong);
    expectColour({0, 255, 0}, pixel(rgba, 500, 40), 2, "the bar's kept half");
    expectColour({0, 0, 0}, pixel(rgba, 300, 40), 2, "the bar's clipped half");
    expectColour({0, 0, 0}, pixel(rgba, 5, 5), 2, "the quad before the draw's first vertex");
}

// The scene's own vertices (format 0x112: no colour) are drawn white with
// lighting off and black with lighting on and no lights. The world matrix
// acts before the view matrix: a square moved right by the world and then
// turned a quarter about z by the view ends up above the centre.
TEST_F(GlDevice, SceneVerticesWorldBeforeViewAndUnlitWhite)
{
    struct SceneVertex {
        float x, y, z, nx, ny, nz, u, v;
    };
    const float h = 0.1f;
    SceneVertex square[6] = {
        {-h, h, 0.5f, 0, 0, -1, 0, 0}, {h, h, 0.5f, 0, 0, -1, 1, 0},  {-h, -h, 0.5f, 0, 0, -1, 0, 1},
        {h, h, 0.5f, 0, 0, -1, 1, 0},  {h, -h, 0.5f, 0, 0, -1, 1, 1}, {-h, -h, 0.5f, 0, 0, -1, 0, 1},
    };
    VertexBufferId buffer = 0;
    ASSERT_EQ(D3D_OK, device->createVertexBuffer(sizeof square, 0, FVF_XYZ_NORMAL_TEX1, 0, &buffer));
    uint8_t* bytes = nullptr;
    ASSERT_EQ(D3D_OK, device->lockVertexBuffer(buffer, 0, 0, &bytes, 0));
    std::memcpy(bytes, square, sizeof square);
    device->unlockVertexBuffer(buffer);
    device->setVertexShader(FVF_XYZ_NORMAL_TEX1);
    device->setStreamSource(0, buffer, sizeof(SceneVertex));
    device->setTransform(D3DTS_WORLD, matrixTranslation(0.5f, 0, 0));
    device->setTransform(D3DTS_VIEW, matrixRotationZ(3.14159265f / 2));
    device->drawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
    std::vector<uint8_t> rgba = device->readBackBuffer();
    // (0, 0.5) in clip space is screen (400, 150).
    expectColour({255, 255, 255}, pixel(rgba, 400, 150), 2, "moved, then turned: above the centre");
    expectColour({0, 0, 0}, pixel(rgba, 600, 300), 2, "not turned, then moved");

    device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202020u, 1.0f, 0);
    device->setRenderState(D3DRS_LIGHTING, 1);
    device->drawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
    rgba = device->readBackBuffer();
    expectColour({0, 0, 0}, pixel(rgba, 400, 150), 2, "lit without lights");
    expectColour({0x20, 0x20, 0x20}, pixel(rgba, 400, 300), 2, "background");
}

// The score's morph region is rewritten every frame while the buffer stays
// locked; each frame must show the latest contents.
TEST_F(GlDevice, BufferRewrittenWhileLockedShowsEachFrame)
{
    ColourVertex vertices[4];
    quad(vertices, -1, 1, 1, -1, 0.5f, 0xFFFF0000u);
    VertexBufferId buffer = bind(vertices, 4);
    uint8_t* bytes = nullptr;
    ASSERT_EQ(D3D_OK, device->lockVertexBuffer(buffer, 0, 0, &bytes, 0));
    const uint32_t colours[3] = {0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    const Rgb expected[3] = {{0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int frame = 0; frame < 3; frame++) {
        ColourVertex* v = reinterpret_cast<ColourVertex*>(bytes);
        for (int i = 0; i < 4; i++) {
            v[i].argb = colours[frame];
        }
        device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        expectColour(expected[frame], pixel(device->readBackBuffer(), 400, 300), 2, "locked frame");
    }
    device->unlockVertexBuffer(buffer);
    device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    expectColour({255, 255, 255}, pixel(device->readBackBuffer(), 400, 300), 2, "after unlock");
}

// The menu presents the same frame again and again; a frame drawn the same
// way from a buffer that was written in between must still show the new
// contents, whether the buffer was unlocked again or is kept locked.
TEST_F(GlDevice, RepeatedFramesShowRewrittenBuffers)
{
    ColourVertex vertices[4];
    quad(vertices, -1, 1, 1, -1, 0.5f, 0xFFFF0000u);
    VertexBufferId buffer = bind(vertices, 4);
    auto frame = [&] {
        device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->beginScene();
        device->drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        device->endScene();
        device->present();
        return pixel(device->readBackBuffer(), 400, 300);
    };
    expectColour({255, 0, 0}, frame(), 2, "first");
    expectColour({255, 0, 0}, frame(), 2, "same again");

    auto paint = [&](uint8_t* bytes, uint32_t argb) {
        ColourVertex* v = reinterpret_cast<ColourVertex*>(bytes);
        for (int i = 0; i < 4; i++) {
            v[i].argb = argb;
        }
    };
    uint8_t* bytes = nullptr;
    ASSERT_EQ(D3D_OK, device->lockVertexBuffer(buffer, 0, 0, &bytes, 0));
    paint(bytes, 0xFF00FF00u);
    device->unlockVertexBuffer(buffer);
    expectColour({0, 255, 0}, frame(), 2, "written and unlocked");

    ASSERT_EQ(D3D_OK, device->lockVertexBuffer(buffer, 0, 0, &bytes, 0));
    expectColour({0, 255, 0}, frame(), 2, "locked, not yet written");
    paint(bytes, 0xFF0000FFu);
    expectColour({0, 0, 255}, frame(), 2, "written while locked");
    paint(bytes, 0xFFFFFFFFu);
    expectColour({255, 255, 255}, frame(), 2, "written again while locked");
    device->unlockVertexBuffer(buffer);
    expectColour({255, 255, 255}, frame(), 2, "unlocked");
}

// The loops are paced by present: even without vertical sync (Xvfb) it must
// not run much faster than the 60 Hz display.
TEST_F(GlDevice, PresentPacesTheLoop)
{
    for (int i = 0; i < 5; i++) {
        device->present(); // let the pacing settle on this display
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; i++) {
        device->clear(D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        device->present();
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 400);
}


// What reaches the screen: the 800 x 600 picture scaled to the screen's
// height or width at 4:3 and centred, black bars on the rest. Checked on
// whatever screen Xvfb was started with (run it with 1280x720 for bars at
// the sides, 1024x768 for none).
TEST_F(GlDevice, PresentFillsTheScreenAtFourToThree)
{
    int width = 0;
    int height = 0;
    window->drawableSize(&width, &height);
    int pictureWidth = std::min(width, height * 4 / 3);
    int pictureHeight = std::min(height, width * 3 / 4);
    int left = (width - pictureWidth) / 2;
    int top = (height - pictureHeight) / 2;

    device->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF3366CCu, 1.0f, 0);
    device->present();
    const char* path = "gfx_display_data/screen.rgb";
    mkdir("gfx_display_data", 0755);
    std::string command = std::string("import -window root -depth 8 rgb:") + path + " 2>&1";
    ASSERT_EQ("", commandOutput(command.c_str()));
    FILE* file = std::fopen(path, "rb");
    ASSERT_NE(nullptr, file);
    std::vector<uint8_t> screen(size_t(width) * height * 3);
    size_t got = std::fread(screen.data(), 1, screen.size(), file);
    std::fclose(file);
    ASSERT_EQ(screen.size(), got);
    auto at = [&](int x, int y) {
        const uint8_t* p = &screen[(size_t(y) * width + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    };
    const Rgb picture = {0x33, 0x66, 0xCC};
    expectColour(picture, at(left + 2, top + 2), 2, "picture's top left");
    expectColour(picture, at(left + pictureWidth - 3, top + pictureHeight - 3), 2, "picture's bottom right");
    expectColour(picture, at(width / 2, height / 2), 2, "centre");
    if (left > 2) {
        expectColour({0, 0, 0}, at(left - 2, height / 2), 0, "left bar");
        expectColour({0, 0, 0}, at(left + pictureWidth + 1, height / 2), 0, "right bar");
    }
    if (top > 2) {
        expectColour({0, 0, 0}, at(width / 2, top - 2), 0, "top bar");
        expectColour({0, 0, 0}, at(width / 2, top + pictureHeight + 1), 0, "bottom bar");
    }
}

// The window covers the whole desktop and carries the game's title and
// X11 class, so window managers and tools find it.
TEST_F(GlDevice, WindowIsFullScreenWithTheGamesClassAndTitle)
{
    int width = 0;
    int height = 0;
    window->drawableSize(&width, &height);
    std::string screen = commandOutput("xdotool getdisplaygeometry 2>&1");
    EXPECT_EQ(std::to_string(width) + " " + std::to_string(height) + "\n", screen);
    std::string wmClass = commandOutput("xprop -name Kalvoro WM_CLASS 2>&1");
    EXPECT_NE(std::string::npos, wmClass.find("\"Ruskala\"")) << wmClass;
}
