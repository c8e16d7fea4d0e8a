// The window's icon: the game's own picture (packaging/kalvoro.svg) drawn
// into pixels, the shapes where the picture has them; and the few pieces of
// SVG it is drawn with, each on a small picture of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/icon.h"

namespace {

struct Pixel {
    int r, g, b, a;
};

// Reads one pixel from a row-major buffer of four bytes per pixel. Nothing is bounds-checked, so x
// and y must lie in 0..size-1 and the buffer must hold size x size pixels.
Pixel at(const std::vector<uint8_t>& rgba, int size, int x, int y)
{
    // For size 8, pixel (3, 3) starts at byte (3 x 8 + 3) x 4 = 108. The cast makes the whole
    // product size_t rather than int.
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The limit applies to each channel separately and is inclusive: with 6, a red of 0x2f (47)
// matches 41 to 53. Alpha counts too, and a clear pixel must also have its colour near 0.
bool near(Pixel got, Pixel want, int tolerance = 6)
{
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

std::string text(Pixel p)
{
    return std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b) + " " + std::to_string(p.a);
}

} // namespace

TEST(Icon, TheGamesIconDrawsItsShapes)
{
    std::vector<uint8_t> rgba;
    std::string error;
    // At 128 x 128 a pixel is a unit of the picture.
    ASSERT_TRUE(drawIcon(gameIconSvg, 128, &rgba, &error)) << error;
    // Must stop the test on failure, since at() would index past a shorter buffer.
    ASSERT_EQ(rgba.size(), 128u * 128u * 4u);
    struct Case {
        const char* what;
        int x, y;
        Pixel want;
    };
    const Case cases[] = {
        {"the rounded corner, left clear", 1, 1, {0, 0, 0, 0}},
        {"the hall's blue", 20, 70, {0x2f, 0x5f, 0x8f, 255}},
        {"the floor", 20, 112, {0xc9, 0x89, 0x4a, 255}},
        {"the net's post", 63, 100, {0xe8, 0xe8, 0xe8, 255}},
        {"the ball's rim", 64, 14, {0x6b, 0x4a, 0x00, 255}},
    };
    for (const Case& c : cases) {
        const Pixel got = at(rgba, 128, c.x, c.y);
        EXPECT_TRUE(near(got, c.want)) << c.what << ": " << text(got);
    }
    // The ball: from near white where the light falls to gold towards its edge.
    const Pixel lit = at(rgba, 128, 56, 32);
    const Pixel edge = at(rgba, 128, 78, 40);
    // The light is tested as a difference in summed channels, more than 60 of a possible 765, so
    // the exact shades of the gradient stay free.
    EXPECT_GT(lit.r + lit.g + lit.b, edge.r + edge.g + edge.b + 60) << text(lit) << " / " << text(edge);
    EXPECT_GT(edge.r, edge.b + 80) << text(edge);
}

TEST(Icon, ThePiecesOfSvgItDraws)
{
    struct Case {
        const char* what;
        const char* shape; // inside <svg viewBox="0 0 8 8">
        int x, y;
        Pixel want;
    };
    // Shapes cover whole pixels at the points read. A line at y 4.5 of width 1 fills row 4
    // exactly; dashes of 2 and 2 paint x 0 to 2 and skip 2 to 4, so pixel 1 is painted and pixel 2
    // is clear. A stroke of width 2 centred on x = 1 reaches from 0 to 2.
    const Case cases[] = {
        {"a filled rectangle", "<rect x='2' y='2' width='4' height='4' fill='#ff0000'/>", 3, 3, {255, 0, 0, 255}},
        {"outside it, nothing", "<rect x='2' y='2' width='4' height='4' fill='#ff0000'/>", 1, 1, {0, 0, 0, 0}},
        {"a fill left out is black", "<circle cx='4' cy='4' r='3'/>", 4, 4, {0, 0, 0, 255}},
        {"a stroke without a fill", "<rect x='1' y='1' width='6' height='6' fill='none' stroke='#0f0' stroke-width='2'/>",
         1, 4, {0, 255, 0, 255}},
        {"inside that stroke, nothing", "<rect x='1' y='1' width='6' height='6' fill='none' stroke='#0f0' stroke-width='2'/>",
         4, 4, {0, 0, 0, 0}},
        {"a relative path", "<path d='M0 4.5 h8' stroke='white' stroke-width='1'/>", 6, 4, {255, 255, 255, 255}},
        {"the dash of a dashed line", "<path d='M0 4.5 H8' stroke='white' stroke-width='1' stroke-dasharray='2 2'/>",
         1, 4, {255, 255, 255, 255}},
        {"the gap of a dashed line", "<path d='M0 4.5 H8' stroke='white' stroke-width='1' stroke-dasharray='2 2'/>",
         2, 4, {0, 0, 0, 0}},
        {"a later shape over an earlier", "<rect width='8' height='8' fill='#00f'/><circle cx='4' cy='4' r='2' fill='#fff'/>",
         4, 4, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rgba;
        std::string error;
        // Eight units drawn on 8 pixels make one unit a pixel, which allows the tighter tolerance
        // of 2 below.
        const std::string svg = std::string("<svg viewBox='0 0 8 8'>") + c.shape + "</svg>";
        ASSERT_TRUE(drawIcon(svg, 8, &rgba, &error)) << c.what << ": " << error;
        const Pixel got = at(rgba, 8, c.x, c.y);
        EXPECT_TRUE(near(got, c.want, 2)) << c.what << ": " << text(got);
    }
}

TEST(Icon, ATextThatIsNoPictureSaysWhy)
{
    std::vector<uint8_t> rgba;
    std::string error;
    EXPECT_FALSE(drawIcon("<html><body/></html>", 16, &rgba, &error));
    EXPECT_EQ(error, "no <svg> element");
    // The rectangle's own width and height don't count as the picture's size.
    EXPECT_FALSE(drawIcon("<svg><rect width='4' height='4'/></svg>", 16, &rgba, &error));
    EXPECT_EQ(error, "the picture has no size (viewBox or width and height)");
}
