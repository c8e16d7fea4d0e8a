// The text layer on the headless device: captions become quads where they
// are anchored, an empty overlay costs no device call at all, an overlay
// drawn again is not written again, the device's states come back as they
// were, and bad text, a missing font or a broken font picture give a clear
// answer. Also the font picture the asset generator made: a glyph in every
// cell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/screen_picture.h"
#include "graphics/device.h"
#include "graphics/grey_picture.h"
#include "scene/scene.h"
#include "tests/support/temp_folder.h"
#include "text/text.h"

namespace {

// A scratch working folder, with a link to the game's data or without.
class TextFolder {
public:
    // Moves the whole process into a new folder, because the layer under test opens its files by
    // paths relative to the working folder, such as data\texture\menu.jpg. Tests declare it before
    // their device and drawer, so it is destroyed after them.
    explicit TextFolder(bool withData)
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            previous = cwd;
        }
        char pattern[] = "/tmp/kalvoro-text-XXXXXX";
        // mkdtemp overwrites the X's in place, so the pattern must be a writable array. On failure
        // path stays empty and the chdir below is skipped.
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
        if (!path.empty() && chdir(path.c_str()) == 0 && withData) {
            if (symlink(KALVORO_SOURCE_DIR "/data", "data") != 0) {
                path.clear();
            }
        }
    }
    ~TextFolder() { leaveAndRemoveFolder(previous, path); }
    // A copy's destructor would leave and remove the same folder a second time.
    TextFolder(const TextFolder&) = delete;
    TextFolder& operator=(const TextFolder&) = delete;

    std::string path;
    std::string previous;
};

// Mirrors the vertex the drawer writes, because builtVertices casts the raw buffer bytes to it.
// Order and size must agree: 12 bytes of position, 4 of colour and 8 of texture coordinates make
// the 24 bytes a vertex also used in the buffer size check further down.
struct TextVertex {
    float x, y, z;
    uint32_t color;
    float u, v;
};

// Counts exact matches of the name in the calls recorded since tracing was turned on or the trace
// was last cleared, so where a test clears the trace decides what the number covers.
int countCalls(const Device& device, const std::string& op)
{
    int n = 0;
    for (const DeviceCall& call : device.trace()) {
        n += call.op == op ? 1 : 0;
    }
    return n;
}

// The quads the drawer's buffer holds, read through a fresh lock.
std::vector<TextVertex> builtVertices(Device& device, const TextDrawer& drawer)
{
    uint8_t* data = nullptr;
    // A refused lock gives an empty list, which extentOf turns into an inverted extent. The lock
    // is itself a device call, so with tracing on, count the drawer's own locks before reading the
    // vertices.
    if (device.lockVertexBuffer(drawer.buffer, 0, 0, &data, 0) != D3D_OK) {
        return {};
    }
    device.unlockVertexBuffer(drawer.buffer);
    const TextVertex* first = reinterpret_cast<const TextVertex*>(data);
    // Six vertices a quad, two triangles without shared corners. The length comes from the quads
    // last built, not from the buffer's capacity, which may be larger: 31 quads give 186 vertices.
    return std::vector<TextVertex>(first, first + drawer.builtQuads * 6);
}

struct Extent {
    // Starts inside out, so the first vertex taken replaces all four edges. If no vertex has the
    // colour, left stays far greater than right.
    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
};

// Where the quads of one colour lie.
Extent extentOf(const std::vector<TextVertex>& vertices, uint32_t color)
{
    Extent e;
    for (const TextVertex& v : vertices) {
        // The colour is the only mark telling whose quad a vertex belongs to, so each caption and
        // box a test measures needs a colour of its own.
        if (v.color == color) {
            e.left = std::min(e.left, v.x);
            e.right = std::max(e.right, v.x);
            e.top = std::min(e.top, v.y);
            e.bottom = std::max(e.bottom, v.y);
        }
    }
    return e;
}

// An empty overlay must return before the drawer touches the device, even to fetch its font. The
// same is then asked of the two callers that accept an overlay, by comparing their traces with and
// without one.
TEST(TextLayer, NoOverlayOrAnEmptyOneMakesNoDeviceCall)
{
    TextFolder folder(true);
    Device device;
    device.setTracing(true);
    TextDrawer drawer;
    TextOverlay empty;
    EXPECT_TRUE(empty.empty());
    drawer.draw(device, empty);
    EXPECT_TRUE(device.trace().empty());

    // A match frame and a picture draw the same calls with no overlay and
    // with an empty one.
    Scene scene(nullptr, 800, 600);
    scene.device.setTracing(true);
    scene.drawFrame(3, 4, -1);
    // A copy, since clearTrace empties the device's own list before the second frame is recorded.
    std::vector<DeviceCall> without = scene.device.trace();
    scene.device.clearTrace();
    scene.drawFrame(3, 4, -1, &empty);
    ASSERT_EQ(scene.device.trace().size(), without.size());
    for (size_t i = 0; i < without.size(); ++i) {
        EXPECT_EQ(scene.device.trace()[i].op, without[i].op);
        EXPECT_EQ(scene.device.trace()[i].args, without[i].args);
    }

    ScreenPicture picture(device, "data\\texture\\menu.jpg");
    // Drops the calls made while the picture was being set up, so only drawing is compared.
    device.clearTrace();
    picture.draw();
    size_t plain = device.trace().size();
    device.clearTrace();
    picture.draw(&empty);
    EXPECT_EQ(device.trace().size(), plain);
    // The trace was cleared before the second draw, so this says that passing the empty overlay
    // did not load the font.
    EXPECT_EQ(countCalls(device, "createTextureFromFile"), 0);
}

// Checks placement from the vertices actually written. Three alignments, sizes and colours share
// one overlay, so one draw call has to carry them all.
TEST(TextLayer, CaptionsBecomeQuadsAtTheirAnchorsInOneDrawCall)
{
    TextFolder folder(true);
    Device device;
    TextDrawer drawer;
    TextOverlay overlay;
    // Three lines, one of each alignment, told apart by their colours.
    overlay.add("Left", 100, 50, 32, 0xFFFF0000u, TextAlign::Left, 0x80000000u);
    overlay.add("Centre", 400, 200, 24, 0xFF00FF00u, TextAlign::Centre);
    overlay.add("Right", 700, 400, 16, 0xFF0000FFu, TextAlign::Right);
    device.setTracing(true);
    drawer.draw(device, overlay);

    // A box, and every glyph twice (its shadow, then itself).
    const uint32_t glyphs = 4 + 6 + 5;
    // 15 glyphs drawn twice plus the one box make 31 quads; only the first caption was given a box
    // colour.
    ASSERT_EQ(drawer.builtQuads, 1 + 2 * glyphs);
    ASSERT_EQ(countCalls(device, "drawPrimitive"), 1);
    for (const DeviceCall& call : device.trace()) {
        if (call.op == "drawPrimitive") {
            // The arguments are the primitive type, the first vertex and the number of triangles,
            // two a quad: 62 here.
            EXPECT_EQ(call.args, (std::vector<int64_t>{D3DPT_TRIANGLELIST, 0, 2 * drawer.builtQuads}));
        }
    }
    std::vector<TextVertex> vertices = builtVertices(device, drawer);

    // The quads of a glyph reach a little past its strokes on both sides.
    const float slack = (fontCellUnits - 2 * fontSideUnits) / fontLineUnits;
    Extent left = extentOf(vertices, 0xFFFF0000u);
    // A glyph's quad begins before the text's x, by the cell's origin less its side margin.
    // Multiplying by 32 / fontLineUnits turns font units into pixels for a 32-pixel line.
    EXPECT_NEAR(left.left, 100 - (fontCellOriginUnits - fontSideUnits) * 32 / fontLineUnits, 0.01);
    EXPECT_LT(left.right, 100 + textWidth("Left", 32) + slack * 32);
    EXPECT_FLOAT_EQ(left.top, 50);
    EXPECT_FLOAT_EQ(left.bottom, 50 + 32);
    // The box reaches past the text to the left and right but is exactly as high as the line: 50 +
    // 32 = 82.
    Extent box = extentOf(vertices, 0x80000000u);
    EXPECT_LT(box.left, 100);
    EXPECT_GT(box.right, 100 + textWidth("Left", 32));
    EXPECT_FLOAT_EQ(box.top, 50);
    EXPECT_FLOAT_EQ(box.bottom, 82);

    // Centred: the text's width either side of x. Right: ending at x.
    const float centreWidth = textWidth("Centre", 24);
    Extent centre = extentOf(vertices, 0xFF00FF00u);
    // The middle of the quads is not 400 itself. The first quad starts (origin - side) before the
    // text, and the last runs a full cell from its own start instead of ending at the width of
    // "e". Averaging both edges leaves half a cell, less origin plus side, less half the width of
    // "e".
    EXPECT_NEAR((centre.left + centre.right) / 2,
                400 + ((fontCellUnits / 2 - fontCellOriginUnits + fontSideUnits) * 24 / fontLineUnits -
                       textWidth("e", 24) / 2),
                0.01);
    EXPECT_LT(centre.left, 400 - centreWidth / 2 + 1);
    EXPECT_GT(centre.right, 400 + centreWidth / 2 - 2);
    Extent right = extentOf(vertices, 0xFF0000FFu);
    EXPECT_LT(right.left, 700 - textWidth("Right", 16) + 1);
    EXPECT_GT(right.right, 700 - 1);
    EXPECT_FLOAT_EQ(right.top, 400);

    // The shadows lie below and right of their glyphs, in translucent black.
    Extent shadow = extentOf(vertices, 0xB2000000u);
    // All three captions cast shadows of this one colour, so the extent covers them together. The
    // "Right" caption is both the lowest and the furthest right, so its shadow sets these two
    // edges; its own glyphs end at 400 + 16.
    EXPECT_GT(shadow.bottom, 400 + 16);
    EXPECT_GT(shadow.right, right.right);
}

// Fog and a shifted world matrix are set beforehand so that a drawer which merely reset the device
// to plain values would be caught: it must put back what it found.
TEST(TextLayer, TheDevicesStatesAndTransformsComeBackAfterAnOverlay)
{
    TextFolder folder(true);
    Device device;
    device.setRenderState(D3DRS_FOGENABLE, 1);
    Matrix world = matrixIdentity();
    world.m[3][0] = 5;
    device.setTransform(D3DTS_WORLD, world);
    const uint32_t states[] = {D3DRS_ZENABLE, D3DRS_CULLMODE, D3DRS_LIGHTING, D3DRS_FOGENABLE,
                               D3DRS_ALPHABLENDENABLE};
    std::vector<uint32_t> before;
    for (uint32_t state : states) {
        before.push_back(device.renderState(state));
    }
    TextDrawer drawer;
    TextOverlay overlay;
    overlay.add("Paused", 400, 236, 64, 0xFFFFC832u, TextAlign::Centre, 0xA0000000u);
    drawer.draw(device, overlay);
    // Without quads the drawer might have left the device alone, and the comparisons below would
    // pass without proving anything.
    ASSERT_GT(drawer.builtQuads, 0u);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(device.renderState(states[i]), before[i]) << states[i];
    }
    EXPECT_EQ(device.transform(D3DTS_WORLD).m[3][0], 5);
    EXPECT_EQ(device.renderState(D3DRS_ALPHABLENDENABLE), 0u);
}

// The drawer keeps its vertices while the overlay's content is unchanged, so a repeated frame
// costs a draw call but no lock.
TEST(TextLayer, AnOverlayDrawnAgainIsNotWrittenAgain)
{
    TextFolder folder(true);
    Device device;
    device.setTracing(true);
    TextDrawer drawer;
    TextOverlay overlay;
    overlay.add("Last match: you won 15 : 9", 400, 551, 20, 0xFFD8E0FFu, TextAlign::Centre);
    drawer.draw(device, overlay);
    EXPECT_EQ(countCalls(device, "lockVertexBuffer"), 1);
    EXPECT_EQ(countCalls(device, "createTextureFromFile"), 1);
    device.clearTrace();
    drawer.draw(device, overlay);
    EXPECT_EQ(countCalls(device, "lockVertexBuffer"), 0);
    EXPECT_EQ(countCalls(device, "drawPrimitive"), 1);
    // Same overlay object, same length, one digit changed: the drawer has to compare the text
    // itself, not the address or the number of quads.
    overlay.lines[0].text = "Last match: you won 15 : 8";
    drawer.draw(device, overlay);
    // The trace still holds the second draw as well, so one lock in total means that only the
    // changed text was written.
    EXPECT_EQ(countCalls(device, "lockVertexBuffer"), 1);
    EXPECT_EQ(countCalls(device, "createTextureFromFile"), 0);

    // More text than the buffer holds: a larger one, the font kept.
    std::string many(2000, 'x');
    overlay.lines[0].text = many;
    device.clearTrace();
    drawer.draw(device, overlay);
    // The buffer grows once to a sufficient size, not in steps. 2000 glyphs with their shadows and
    // no box need 4000 quads.
    EXPECT_EQ(countCalls(device, "createVertexBuffer"), 1);
    EXPECT_EQ(drawer.builtQuads, 4000u);
    EXPECT_GE(drawer.capacityQuads, 4000u);
}

// prepare does the slow work, font texture and vertex buffer, ahead of time. Tracing starts only
// after it, so the counts belong to the first draw alone.
TEST(TextLayer, APreparedDrawerMakesNothingAtItsFirstWords)
{
    TextFolder folder(true);
    Device device;
    TextDrawer drawer;
    ASSERT_TRUE(drawer.prepare(device));
    device.setTracing(true);
    TextOverlay overlay;
    overlay.add("Four touches", 400, 56, 44, 0xFFFFC832u, TextAlign::Centre, 0xA0000000u);
    overlay.add("Point to the right side", 400, 110, 28, 0xFFFFFFFFu, TextAlign::Centre, 0xA0000000u);
    drawer.draw(device, overlay);
    EXPECT_EQ(countCalls(device, "createTextureFromFile"), 0);
    EXPECT_EQ(countCalls(device, "createVertexBuffer"), 0);
    EXPECT_EQ(countCalls(device, "drawPrimitive"), 1);

    // Without the font, preparing says so and the drawer stays quiet after.
    TextFolder empty(false);
    // The second folder has no data link and is now the working one. It remembers the first folder
    // as its previous one and is destroyed before it, so the two unwind in order.
    TextDrawer lost;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(lost.prepare(device));
    EXPECT_FALSE(lost.prepare(device));
    std::string said = testing::internal::GetCapturedStderr();
    // Searches again from just past the first mention: two failed calls may name the file at most
    // once.
    EXPECT_EQ(said.find("font.pgm", said.find("font.pgm") + 1), std::string::npos) << said;
}

// Bytes from 0x80 to 0xBF show nothing by themselves, so a multi-byte letter gives one question
// mark, from its first byte: C3 A9 is one, E2 82 AC is one. Equal widths stand in for equal text
// here.
TEST(TextLayer, BytesWithoutAGlyphShowAsQuestionMarksAndHugeTextIsCutShort)
{
    struct Case {
        const char* what;
        std::string text;
        std::string shownAs;
    };
    const Case cases[] = {
        {"a UTF-8 letter", "caf\xC3\xA9", "caf?"},
        {"a three-byte sequence", "\xE2\x82\xAC 5", "? 5"},
        {"control characters", "a\tb\n", "a?b?"},
        {"a delete and a high byte alone", "\x7F\xFF", "??"},
        {"a stray continuation byte", "\x80x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(textWidth(c.text, 24), textWidth(c.shownAs, 24)) << c.what;
    }
    EXPECT_EQ(fontGlyph(0).character, '?');
    EXPECT_EQ(fontGlyph('~').character, '~');
    EXPECT_FLOAT_EQ(textWidth("", 24), 0);

    TextFolder folder(true);
    Device device;
    TextDrawer drawer;
    TextOverlay overlay;
    overlay.add(std::string(100000, 'W'), 0, 0, 16, 0xFFFFFFFFu);
    overlay.add("never drawn", 0, 0, 0, 0xFFFFFFFFu); // no height
    overlay.add("nor this", 0, 0, -5, 0xFFFFFFFFu);
    drawer.draw(device, overlay);
    // 100,000 glyphs with shadows would need 200,000 quads; building stops at the limit of 16,384.
    // The buffer is held to the same limit, 16,384 x 6 vertices x 24 bytes = 2,359,296 bytes.
    EXPECT_EQ(drawer.builtQuads, 16384u);
    EXPECT_LE(device.vertexBufferLength(drawer.buffer), 16384u * 6 * 24);

    // Nothing but spaces, or only lines of no height: nothing is drawn.
    TextDrawer other;
    // Spaces have a width but make no quads. A new drawer is used because the first still holds
    // the quads of the long text.
    TextOverlay blank;
    blank.add("   ", 10, 10, 20, 0xFFFFFFFFu);
    blank.add("x", 10, 10, 0, 0xFFFFFFFFu);
    device.setTracing(true);
    other.draw(device, blank);
    EXPECT_EQ(countCalls(device, "drawPrimitive"), 0);
}

// The failure is remembered in the drawer, so a game drawing text every frame neither retries the
// file nor repeats the message.
TEST(TextLayer, AMissingFontIsToldOnceAndNothingIsDrawn)
{
    TextFolder folder(false);
    Device device;
    device.setTracing(true);
    TextDrawer drawer;
    TextOverlay overlay;
    overlay.add("Paused", 400, 236, 64, 0xFFFFFFFFu, TextAlign::Centre);
    testing::internal::CaptureStderr();
    drawer.draw(device, overlay);
    drawer.draw(device, overlay);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("font.pgm could not be read"), std::string::npos) << said;
    EXPECT_EQ(said.find("font.pgm", said.find("font.pgm") + 1), std::string::npos) << "told twice: " << said;
    EXPECT_TRUE(drawer.unavailable);
    // The failed attempt is recorded too, so one call over two draws shows that the second did not
    // try again.
    EXPECT_EQ(countCalls(device, "createTextureFromFile"), 1);
    EXPECT_EQ(countCalls(device, "drawPrimitive"), 0);
}

TEST(GreyPicture, ReadsEightBitBinaryPgmAndRefusesAnythingElse)
{
    TextFolder folder(false);
    struct Case {
        const char* what;
        std::string bytes;
        JpegResult result;
    };
    // Sizes in a header must be backed by data: 4096 x 4096 would need 16,777,216 bytes where
    // three follow. The 400 digits overflow any integer type, so reading the number has to stop
    // with an error.
    const Case cases[] = {
        {"2 x 1 with a comment", std::string("P5\n# made by hand\n2 1\n255\n") + '\x00' + '\x80', JpegResult::Ok},
        {"ASCII grey (P2)", "P2\n2 1\n255\n0 128\n", JpegResult::Broken},
        {"16-bit levels", std::string("P5\n1 1\n65535\n") + "\x00\x01", JpegResult::Broken},
        {"cut short", std::string("P5\n4 4\n255\n") + "abc", JpegResult::Broken},
        {"the largest picture claimed by a few bytes", "P5\n4096 4096\n255\nabc", JpegResult::Broken},
        {"no size", "P5\n", JpegResult::Broken},
        {"zero wide", "P5\n0 4\n255\n", JpegResult::Broken},
        {"too large to be a picture of ours", "P5\n100000 100000\n255\n", JpegResult::Broken},
        {"a number that never ends", "P5\n" + std::string(400, '9'), JpegResult::Broken},
        {"empty", "", JpegResult::Broken},
    };
    for (const Case& c : cases) {
        {
            // The inner block closes the stream, so the bytes are on disk before the decoder opens
            // the file. Binary mode keeps them as given.
            std::ofstream out("picture.pgm", std::ios::binary);
            out << c.bytes;
        }
        JpegImage image;
        EXPECT_EQ(decodeGreyPicture("picture.pgm", &image), c.result) << c.what;
        if (c.result == JpegResult::Ok) {
            ASSERT_EQ(image.width, 2);
            ASSERT_EQ(image.height, 1);
            // The grey level becomes the alpha of a white pixel: levels 0 and 128 come out as
            // fully clear and about half opaque.
            EXPECT_EQ(image.rgba, (std::vector<uint8_t>{255, 255, 255, 0, 255, 255, 255, 128}));
        }
    }
    JpegImage image;
    EXPECT_EQ(decodeGreyPicture("nowhere.pgm", &image), JpegResult::Missing);
    // The extension matches in either case, but it needs its dot: a bare "pgm" is no picture path.
    EXPECT_TRUE(isGreyPicturePath("data/texture/FONT.PGM"));
    EXPECT_FALSE(isGreyPicturePath("data/texture/font.jpg"));
    EXPECT_FALSE(isGreyPicturePath("pgm"));
}

// Reads the real picture by its full path, so no scratch folder is needed, and checks that its
// layout agrees with the constants the text code cuts it up by.
TEST(FontPicture, HasAGlyphInEveryCellAndASolidLastCell)
{
    JpegImage font;
    ASSERT_EQ(decodeGreyPicture(KALVORO_SOURCE_DIR "/data/texture/font.pgm", &font), JpegResult::Ok);
    ASSERT_EQ(font.width, fontPictureWidth);
    ASSERT_EQ(font.height, fontPictureHeight);
    EXPECT_EQ(fontCellWidth, static_cast<int>(fontCellUnits * fontPixelsPerUnit));
    EXPECT_EQ(fontCellHeight, static_cast<int>(fontLineUnits * fontPixelsPerUnit));
    for (int cell = 0; cell < fontCellCount; ++cell) {
        const char c = static_cast<char>(fontFirstChar + cell);
        int inked = 0;
        int opaque = 0;
        for (int y = 0; y < fontCellHeight; ++y) {
            for (int x = 0; x < fontCellWidth; ++x) {
                // Cells run left to right, then down: the remainder by fontColumns picks the
                // column and the quotient the row, so cell number fontColumns starts the second
                // row.
                int px = cell % fontColumns * fontCellWidth + x;
                int py = cell / fontColumns * fontCellHeight + y;
                // Four bytes a pixel, with the glyph's shape in the last one, the alpha.
                uint8_t a = font.rgba[(static_cast<size_t>(py) * font.width + px) * 4 + 3];
                inked += a > 128 ? 1 : 0;
                opaque += a == 255 ? 1 : 0;
            }
        }
        if (cell == fontCellCount - 1) {
            // Each pixel must be exactly 255, since one fainter pixel would show as a hole or soft
            // edge where the cell is drawn as a plain area.
            EXPECT_EQ(opaque, fontCellWidth * fontCellHeight) << "the solid cell";
        } else if (c == ' ') {
            EXPECT_EQ(inked, 0);
        } else {
            // Even a full stop is a dot of the pen's width.
            EXPECT_GT(inked, 4) << "'" << c << "'";
            // The glyph table and the picture have to name the same character for a cell, or
            // captions would show the wrong letters.
            EXPECT_EQ(fontGlyph(static_cast<unsigned char>(c)).character, c);
        }
    }
}

} // namespace
