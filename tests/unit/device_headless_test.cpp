// The headless drawing device: buffers in memory, textures decoded from
// JPEG files, the call trace and injected failures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "graphics/device.h"
#include "tests/support/gfx_jpeg.h"

namespace {

// Drives a Device with no window through its buffer, draw, texture, clear and clip plane calls,
// and checks the returned codes and the state left behind. Each test makes its own Device, so ids,
// traces and queued failures don't pass from one test to another. What the tests do share is a
// folder on disk, relative to the working directory, where the texture test writes a good JPEG and
// then damaged copies of it. Many refusal checks are paired with a look at the state, because a
// refused call must leave locks, ids and render states as they were.
const char* dataDir = "gfx_headless_data";

// The picture is checked with EXPECT, not ASSERT, because gtest's ASSERT macros return without a
// value and so don't compile in a function that returns a string.
std::string writeTestPicture(const char* name, int width, int height)
{
    // The result is ignored on purpose: mkdir fails when an earlier run left the folder behind,
    // and that is fine here.
    mkdir(dataDir, 0755);
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    std::string path = std::string(dataDir) + "/" + name;
    EXPECT_TRUE(gfxWriteJpeg(path, width, height, gfxQuadrants(width, height, colours)));
    return path;
}

// Binary mode keeps the bytes exact. A file that can't be opened gives an empty string, not an
// error.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream closes on return, so the bytes are on disk before a
// caller hands the path to the device.
void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace

// A walk through the life of a vertex buffer: made zeroed, locked, written,
// unlocked, locked again and still holding what was written.
TEST(HeadlessDevice, VertexBufferKeepsWhatWasWrittenThroughTheLock)
{
    Device device;
    ASSERT_TRUE(device.isHeadless());
    ASSERT_EQ(D3D_OK, device.create(nullptr, 800, 600));
    EXPECT_TRUE(device.isHeadless());

    VertexBufferId buffer = 0;
    // 96 bytes are four vertices of this format: 12 for the position, 4 for the colour and 8 for
    // the texture coordinates make 24.
    ASSERT_EQ(D3D_OK, device.createVertexBuffer(96, 0, FVF_XYZ_DIFFUSE_TEX1, D3DPOOL_DEFAULT, &buffer));
    EXPECT_NE(0, buffer);
    EXPECT_EQ(96u, device.vertexBufferLength(buffer));
    EXPECT_FALSE(device.isLocked(buffer));

    uint8_t* bytes = nullptr;
    // Offset 0 with size 0 locks the whole buffer, which is why the loop may touch all 96 bytes.
    ASSERT_EQ(D3D_OK, device.lockVertexBuffer(buffer, 0, 0, &bytes, 0));
    ASSERT_NE(nullptr, bytes);
    EXPECT_TRUE(device.isLocked(buffer));
    for (int i = 0; i < 96; i++) {
        EXPECT_EQ(0, bytes[i]);
        bytes[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(D3D_OK, device.unlockVertexBuffer(buffer));
    EXPECT_FALSE(device.isLocked(buffer));

    uint8_t* again = nullptr;
    // The pointer handed back is already moved by the offset: again[0] is byte 24 of the buffer
    // and again[23] is byte 47, the last of the 24 locked.
    ASSERT_EQ(D3D_OK, device.lockVertexBuffer(buffer, 24, 24, &again, 0));
    EXPECT_EQ(24, again[0]);
    EXPECT_EQ(47, again[23]);
    EXPECT_EQ(D3D_OK, device.unlockVertexBuffer(buffer));

    // A second buffer is a different one.
    VertexBufferId other = 0;
    ASSERT_EQ(D3D_OK, device.createVertexBuffer(32, 0, FVF_XYZ_NORMAL_TEX1, D3DPOOL_DEFAULT, &other));
    EXPECT_NE(buffer, other);
    EXPECT_EQ(32u, device.vertexBufferLength(other));
}

TEST(HeadlessDevice, BadBufferCallsAreRefused)
{
    Device device;
    VertexBufferId buffer = 0;
    ASSERT_EQ(D3D_OK, device.createVertexBuffer(64, 0, FVF_XYZ_NORMAL_TEX1, D3DPOOL_DEFAULT, &buffer));
    uint8_t* bytes = nullptr;
    // The buffer is 64 bytes long. 32 + 33 = 65 goes one byte past it, and 1 + 0xFFFFFFFF wraps to
    // 0 in 32 bits, so a plain sum of offset and size would let the huge lock through.
    struct Case {
        const char* name;
        VertexBufferId id;
        uint32_t offset, size;
    } locks[] = {
        {"no such buffer", 7, 0, 0},
        {"buffer 0", 0, 0, 0},
        {"offset at the end", buffer, 64, 0},
        {"range past the end", buffer, 32, 33},
        {"huge size", buffer, 1, 0xFFFFFFFFu},
    };
    for (const Case& k : locks) {
        EXPECT_EQ(D3DERR_INVALIDCALL, device.lockVertexBuffer(k.id, k.offset, k.size, &bytes, 0)) << k.name;
        EXPECT_FALSE(device.isLocked(buffer)) << k.name;
    }
    // Every lock above was refused, so there is none to release.
    EXPECT_EQ(D3DERR_INVALIDCALL, device.unlockVertexBuffer(buffer)) << "not locked";
    VertexBufferId none = 0;
    EXPECT_EQ(D3DERR_INVALIDCALL, device.createVertexBuffer(0, 0, FVF_XYZ_NORMAL_TEX1, 0, &none));
    EXPECT_EQ(0, none);
    EXPECT_EQ(0u, device.vertexBufferLength(42));
}

// Drawing reads the bound buffer; a draw that would read past its end is
// refused rather than drawing whatever memory follows.
TEST(HeadlessDevice, DrawsOnlyWithinTheBoundBuffer)
{
    Device device;
    VertexBufferId buffer = 0;
    // Six vertices of 32 bytes: position 12, normal 12, texture coordinates 8.
    ASSERT_EQ(D3D_OK, device.createVertexBuffer(6 * 32, 0, FVF_XYZ_NORMAL_TEX1, 0, &buffer));
    EXPECT_EQ(D3DERR_INVALIDCALL, device.drawPrimitive(D3DPT_TRIANGLELIST, 0, 1)) << "nothing bound";
    device.setVertexShader(FVF_XYZ_NORMAL_TEX1);
    device.setStreamSource(0, buffer, 32);
    // A list takes three vertices a triangle, so two triangles use vertices 0 to 5, exactly the
    // buffer. A strip takes two more than its triangles, so four also need six.
    EXPECT_EQ(D3D_OK, device.drawPrimitive(D3DPT_TRIANGLELIST, 0, 2));
    EXPECT_EQ(D3D_OK, device.drawPrimitive(D3DPT_TRIANGLELIST, 3, 1));
    EXPECT_EQ(D3D_OK, device.drawPrimitive(D3DPT_TRIANGLESTRIP, 0, 4));
    // From vertex 3 two triangles end at 3 + 6 = 9, and the strip below ends at 1 + 6 = 7; both
    // pass the six there are.
    EXPECT_EQ(D3DERR_INVALIDCALL, device.drawPrimitive(D3DPT_TRIANGLELIST, 3, 2));
    EXPECT_EQ(D3DERR_INVALIDCALL, device.drawPrimitive(D3DPT_TRIANGLESTRIP, 1, 4));
    EXPECT_EQ(D3DERR_INVALIDCALL, device.drawPrimitive(6, 0, 1)) << "a triangle fan is not drawn";
    EXPECT_EQ(D3D_OK, device.drawPrimitive(D3DPT_TRIANGLELIST, 6, 0)) << "nothing to draw";
    // Three vertices of 24 bytes are 72 and would fit in the 192, so it is the mismatch with the
    // 32-byte format that refuses the draw, not the length.
    device.setStreamSource(0, buffer, 24);
    EXPECT_EQ(D3DERR_INVALIDCALL, device.drawPrimitive(D3DPT_TRIANGLELIST, 0, 1)) << "stride of another format";
    EXPECT_EQ(D3DERR_INVALIDCALL, device.setStreamSource(0, 99, 32));
    EXPECT_EQ(D3DERR_INVALIDCALL, device.setTexture(0, 5)) << "no such texture";
    // Texture 0 means none and is accepted, unlike an id that was never given out.
    EXPECT_EQ(D3D_OK, device.setTexture(0, 0));
}

TEST(HeadlessDevice, TraceRecordsCallsOnlyWhenOn)
{
    Device device;
    device.setRenderState(D3DRS_LIGHTING, 0);
    device.clear(D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    EXPECT_TRUE(device.trace().empty());

    device.setTracing(true);
    Matrix world = matrixTranslation(1.5f, -2, 3);
    device.setRenderState(D3DRS_FOGSTART, floatBits(10.0f));
    device.setTransform(D3DTS_WORLD, world);
    device.clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device.beginScene();
    device.drawPrimitive(D3DPT_TRIANGLELIST, 0, 1); // refused, still recorded
    device.endScene();
    device.present();

    const std::vector<DeviceCall>& calls = device.trace();
    ASSERT_EQ(7u, calls.size());
    const char* ops[] = {"setRenderState", "setTransform", "clear", "beginScene",
                         "drawPrimitive", "endScene", "present"};
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(ops[i], calls[i].op);
    }
    // Float states are recorded as their bit pattern: 10.0f is 0x41200000.
    EXPECT_EQ((std::vector<int64_t>{D3DRS_FOGSTART, 0x41200000}), calls[0].args);
    // The transform's kind comes first, then the 16 elements row by row. The translation sits in
    // the fourth row, so x is element 12 and argument 13.
    ASSERT_EQ(17u, calls[1].args.size());
    EXPECT_EQ(D3DTS_WORLD, calls[1].args[0]);
    EXPECT_EQ(floatBits(1.0f), calls[1].args[1]);
    EXPECT_EQ(floatBits(1.5f), calls[1].args[13]);
    EXPECT_EQ(floatBits(-2.0f), calls[1].args[14]);
    // Target 1 and depth buffer 2 combine to 3. The colour is recorded unsigned, so its high bit
    // doesn't make it negative.
    EXPECT_EQ((std::vector<int64_t>{3, 0xFF000000, floatBits(1.0f), 0}), calls[2].args);
    EXPECT_EQ((std::vector<int64_t>{D3DPT_TRIANGLELIST, 0, 1}), calls[4].args);

    device.clearTrace();
    EXPECT_TRUE(device.trace().empty());
    device.setTracing(false);
    device.present();
    EXPECT_TRUE(device.trace().empty());
}

TEST(HeadlessDevice, FailNextFailsOnlyTheNextCallOfThatOperation)
{
    Device device;
    VertexBufferId buffer = 0;
    device.failNext("createVertexBuffer", E_OUTOFMEMORY);
    device.failNext("lockVertexBuffer", D3DERR_INVALIDCALL);
    // A call of another name neither fails nor uses up the failures waiting.
    EXPECT_EQ(D3D_OK, device.setRenderState(D3DRS_ZENABLE, 1)) << "another operation";
    EXPECT_EQ(E_OUTOFMEMORY, device.createVertexBuffer(32, 0, FVF_XYZ_NORMAL_TEX1, 0, &buffer));
    EXPECT_EQ(0, buffer) << "a failed create gives no buffer";
    ASSERT_EQ(D3D_OK, device.createVertexBuffer(32, 0, FVF_XYZ_NORMAL_TEX1, 0, &buffer));
    uint8_t* bytes = nullptr;
    EXPECT_EQ(D3DERR_INVALIDCALL, device.lockVertexBuffer(buffer, 0, 0, &bytes, 0));
    EXPECT_FALSE(device.isLocked(buffer));
    EXPECT_EQ(D3D_OK, device.lockVertexBuffer(buffer, 0, 0, &bytes, 0));

    // Failures queued for one operation are handed out in order, one a call, and then it succeeds
    // again.
    device.failNext("present", E_FAIL);
    device.failNext("present", D3DERR_NOTAVAILABLE);
    EXPECT_EQ(E_FAIL, device.present());
    EXPECT_EQ(D3DERR_NOTAVAILABLE, device.present());
    EXPECT_EQ(D3D_OK, device.present());
}

TEST(HeadlessDevice, TexturesComeFromReadableJpegFilesOnly)
{
    Device device;
    std::string good = writeTestPicture("quadrants.jpg", 64, 32);
    TextureId texture = 0;
    EXPECT_EQ(D3D_OK, device.createTextureFromFile(good.c_str(), &texture));
    EXPECT_NE(0, texture);

    // The game names its files with backslashes.
    std::string gamePath = std::string(dataDir) + "\\quadrants.jpg";
    TextureId second = 0;
    EXPECT_EQ(D3D_OK, device.createTextureFromFile(gamePath.c_str(), &second));
    // Loading the same picture twice gives two textures; ids are not shared by file.
    EXPECT_NE(texture, second);
    EXPECT_EQ(D3D_OK, device.setTexture(0, second));

    std::string bytes = fileBytes(good);
    ASSERT_GT(bytes.size(), 400u);
    writeBytes(std::string(dataDir) + "/cut.jpg", bytes.substr(0, bytes.size() / 2));
    writeBytes(std::string(dataDir) + "/empty.jpg", "");
    writeBytes(std::string(dataDir) + "/text.jpg", "*3DSMAX_ASCIIEXPORT 200\n");
    // The same picture with a header claiming 60000 x 60000 pixels.
    std::string huge = bytes;
    // FF C0 starts a baseline JPEG's frame header. After the marker come two bytes of length and
    // one of precision, then height at +5 and width at +7, high byte first: EA 60 is 60000.
    size_t frame = huge.find("\xFF\xC0");
    ASSERT_NE(std::string::npos, frame);
    huge[frame + 5] = '\xEA';
    huge[frame + 6] = '\x60';
    huge[frame + 7] = '\xEA';
    huge[frame + 8] = '\x60';
    writeBytes(std::string(dataDir) + "/huge.jpg", huge);
    // Unlike cut.jpg, this one closes with the end-of-image marker FF D9, so the file ends
    // properly while its picture data is short.
    writeBytes(std::string(dataDir) + "/short.jpg", bytes.substr(0, bytes.size() / 2) + "\xFF\xD9");
    struct Case {
        const char* name;
        std::string path;
    } bad[] = {
        {"missing", std::string(dataDir) + "/nowhere.jpg"},
        {"cut in half", std::string(dataDir) + "/cut.jpg"},
        {"empty", std::string(dataDir) + "/empty.jpg"},
        {"not a picture", std::string(dataDir) + "/text.jpg"},
        {"a folder", dataDir},
        {"claims to be huge", std::string(dataDir) + "/huge.jpg"},
        {"picture data ends early", std::string(dataDir) + "/short.jpg"},
    };
    for (const Case& k : bad) {
        TextureId none = 0;
        EXPECT_NE(D3D_OK, device.createTextureFromFile(k.path.c_str(), &none)) << k.name;
        EXPECT_EQ(0, none) << k.name;
    }
    // The file is a good one, so the error can come only from the queued failure.
    device.failNext("createTextureFromFile", E_FAIL);
    EXPECT_EQ(E_FAIL, device.createTextureFromFile(good.c_str(), &texture));
}

TEST(HeadlessDevice, BackBufferIsBlack)
{
    Device device;
    ASSERT_EQ(D3D_OK, device.create(nullptr, 800, 600));
    EXPECT_EQ(800, device.backBufferWidth());
    EXPECT_EQ(600, device.backBufferHeight());
    std::vector<uint8_t> pixels = device.readBackBuffer();
    ASSERT_EQ(800u * 600u * 4u, pixels.size());
    EXPECT_EQ(0, pixels[0]);
    // Four bytes a pixel: this index is the third byte of the last pixel.
    EXPECT_EQ(0, pixels[800 * 600 * 4 - 2]);
    EXPECT_EQ(D3DERR_INVALIDCALL, Device().create(nullptr, 0, 600));
}

TEST(HeadlessDevice, ClipPlanesAreSixAtMost)
{
    Device device;
    const float plane[4] = {0, 1, 0, 0};
    EXPECT_EQ(D3D_OK, device.setClipPlane(maxClipPlanes - 1, plane));
    EXPECT_EQ(D3DERR_INVALIDCALL, device.setClipPlane(maxClipPlanes, plane));
    // With six planes the mask is 64 - 1 = 63, bits 0 to 5. The value refused below is 64, the
    // first bit without a plane, and the old mask must survive it.
    EXPECT_EQ(D3D_OK, device.setRenderState(D3DRS_CLIPPLANEENABLE, (1u << maxClipPlanes) - 1));
    EXPECT_EQ((1u << maxClipPlanes) - 1, device.renderState(D3DRS_CLIPPLANEENABLE));
    EXPECT_EQ(D3DERR_INVALIDCALL, device.setRenderState(D3DRS_CLIPPLANEENABLE, 1u << maxClipPlanes));
    EXPECT_EQ((1u << maxClipPlanes) - 1, device.renderState(D3DRS_CLIPPLANEENABLE)) << "kept";
}
