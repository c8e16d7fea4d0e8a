#pragma once
// Words over the picture: captions laid out in 800 x 600 picture units and
// drawn as textured quads from the font picture our asset generator makes
// ("data\texture\font.pgm", white glyphs whose coverage is their alpha).
//
// An overlay is a list of captions. Drawing an empty overlay does nothing at
// all: no device call, no file read, so a frame without words is the frame
// as it always was. The font and the quads' buffer are made at the first
// overlay with text; when the font can't be read, one line of warning goes to
// standard error and no text is drawn from then on.
//
// The font is a stroke font: each glyph a few polylines and arcs on a small
// grid, the same table the asset generator rasterises and the layout here
// measures with. Printable ASCII (space to ~); any other byte shows as '?'
// (a UTF-8 sequence as one '?').
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/device.h"

enum class TextAlign { Left, Centre, Right };

struct Caption {
    std::string text;
    float x = 0, y = 0;       // picture units, y down: the anchor, at the top of the line
    float height = 24;        // of the line, picture units; capitals take 0.625 of it
    uint32_t color = 0xFFFFFFFFu; // 0xAARRGGBB
    TextAlign align = TextAlign::Left; // x is the left end, the middle or the right end
    uint32_t box = 0;         // 0xAARRGGBB of a box behind the line; alpha 0: no box

    bool operator==(const Caption& other) const;
    bool operator!=(const Caption& other) const { return !(*this == other); }
};

struct TextOverlay {
    std::vector<Caption> lines;

    bool empty() const;
    void clear();
    void add(const std::string& text, float x, float y, float height, uint32_t color,
             TextAlign align = TextAlign::Left, uint32_t box = 0);
    bool operator==(const TextOverlay& other) const { return lines == other.lines; }
    bool operator!=(const TextOverlay& other) const { return !(lines == other.lines); }
};

// The width in picture units of text drawn at the line height.
float textWidth(const std::string& text, float height);

// Draws overlays on one device. Keeps the font texture and a vertex buffer
// of quads; an overlay equal to the one drawn last is drawn again from the
// buffer as it stands, without writing it.
class TextDrawer {
public:
    // Draws the overlay over what the frame holds so far (call it after the
    // frame's own drawing and before present). The render states and
    // transforms it changes are given back their values afterwards.
    void draw(Device& device, const TextOverlay& overlay);

    // Makes the font and a first buffer now, so that the first words drawn
    // later cost no more than any others: for a moment when nothing else is
    // going on. False (told once on standard error) when they can't be had.
    bool prepare(Device& device);

    // ---- kept between draws ----
    TextureId font = 0;
    VertexBufferId buffer = 0;
    uint32_t capacityQuads = 0; // quads the buffer holds
    TextOverlay built;          // what the buffer holds
    uint32_t builtQuads = 0;
    bool unavailable = false;   // the font or the buffer could not be made

private:
    bool makeRoom(Device& device, uint32_t quads);
};

// ---- the font, shared with the asset generator ----
extern const char* const fontPictureFile; // "data\\texture\\font.pgm"

// Glyph coordinates are font units, y down: capitals from 0 to 8 (the
// baseline), small letters from 2.5, descenders to 10.5. A line is
// fontLineUnits tall, from fontLineTop above the capitals.
constexpr float fontLineUnits = 12.8f;
constexpr float fontLineTop = -1.6f;
constexpr float fontStrokeUnits = 1.2f; // the pen's width
constexpr float fontSideUnits = 1.0f;   // space either side of a glyph's strokes

// The picture: one cell per character from space (32) to 127, 16 a row, a
// cell fontCellUnits wide and one line tall at fontPixelsPerUnit; a glyph's
// x = 0 lies fontCellOriginUnits in from its cell's left edge. Cell 127 is
// solid, for the boxes.
constexpr int fontFirstChar = 32;
constexpr int fontCellCount = 96;
constexpr int fontColumns = 16;
constexpr int fontRows = 6;
constexpr float fontPixelsPerUnit = 2.5f;
constexpr float fontCellUnits = 10.0f;
constexpr float fontCellOriginUnits = 1.5f;
constexpr int fontCellWidth = 25;  // pixels: fontCellUnits * fontPixelsPerUnit
constexpr int fontCellHeight = 32; // pixels: fontLineUnits * fontPixelsPerUnit
constexpr int fontPictureWidth = fontColumns * fontCellWidth;
constexpr int fontPictureHeight = fontRows * fontCellHeight;

struct FontGlyph {
    char character;
    float width;      // of its strokes, font units; the advance adds both sides
    const char* path; // "M x,y" moves, "L x,y" lines, "A cx,cy,rx,ry,a0,a1" arcs
                      // (degrees, 0 along +x, 90 along +y); a line or an arc goes
                      // on from where the last one ended
};

// The glyph drawn for the byte: its own, or '?' for any byte without one.
const FontGlyph& fontGlyph(unsigned char c);
