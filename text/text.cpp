// Captions laid out glyph by glyph into quads of the font picture, drawn in
// one call over the frame with alpha blending, depth, light and fog off.
#include "text/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// One corner of a glyph quad, vertex format 0x142 (24 bytes).
struct TextVertex {
    float x, y, z;
    uint32_t color; // ARGB
    float u, v;
};
static_assert(sizeof(TextVertex) == 24, "text vertices are 24 bytes");

constexpr uint32_t verticesPerQuad = 6; // two triangles
// Enough for every caption a screen can hold; the rest of a longer overlay
// is left out rather than allocated for.
constexpr uint32_t maxQuads = 16384;
constexpr int solidCell = fontCellCount - 1;

// The cell of the byte: its glyph's, the solid cell for none.
int cellOf(unsigned char c) { return fontGlyph(c).character - fontFirstChar; }

// The characters of the text as the font shows them: printable ASCII as it
// is, anything else as '?', a UTF-8 sequence as one '?'.
template <class Visit> void forEachShown(const std::string& text, Visit visit)
{
    for (unsigned char c : text) {
        if (c >= 0x80 && c < 0xC0) {
            continue; // the rest of a UTF-8 sequence
        }
        visit(c >= fontFirstChar && c <= '~' ? c : static_cast<unsigned char>('?'));
    }
}

float advanceOf(unsigned char c) { return fontGlyph(c).width + 2 * fontSideUnits; }

// Writes one quad: the picture rectangle (x0, y0) to (x1, y1) showing the
// font picture's cell, in colour.
TextVertex* putQuad(TextVertex* out, float x0, float y0, float x1, float y1, int cell, uint32_t color)
{
    const float column = static_cast<float>(cell % fontColumns);
    const float row = static_cast<float>(cell / fontColumns);
    float u0 = column / fontColumns;
    float u1 = (column + 1) / fontColumns;
    float v0 = row / fontRows;
    float v1 = (row + 1) / fontRows;
    if (cell == solidCell) {
        // The middle of the solid cell: no edge of it is ever sampled.
        const float du = 0.25f / fontColumns;
        const float dv = 0.25f / fontRows;
        u0 += du;
        u1 -= du;
        v0 += dv;
        v1 -= dv;
    }
    const float z = 0.5f;
    const TextVertex corners[6] = {
        {x0, y0, z, color, u0, v0}, {x1, y0, z, color, u1, v0}, {x0, y1, z, color, u0, v1},
        {x1, y0, z, color, u1, v0}, {x1, y1, z, color, u1, v1}, {x0, y1, z, color, u0, v1},
    };
    std::memcpy(out, corners, sizeof corners);
    return out + verticesPerQuad;
}

float lineLeft(const Caption& line, float width)
{
    if (line.align == TextAlign::Centre) {
        return line.x - width / 2;
    }
    if (line.align == TextAlign::Right) {
        return line.x - width;
    }
    return line.x;
}

bool visible(uint32_t color) { return (color >> 24) != 0; }

uint32_t quadsFor(const TextOverlay& overlay)
{
    uint64_t quads = 0;
    for (const Caption& line : overlay.lines) {
        if (line.height <= 0) {
            continue;
        }
        quads += visible(line.box) ? 1 : 0;
        forEachShown(line.text, [&quads](unsigned char c) { quads += c == ' ' ? 0 : 2; });
    }
    return static_cast<uint32_t>(std::min<uint64_t>(quads, maxQuads));
}

// The quads of one caption: its box, the glyphs' shadow, the glyphs. Stops
// at end; returns where it stopped.
TextVertex* layOut(const Caption& line, TextVertex* out, TextVertex* end)
{
    if (line.height <= 0) {
        return out;
    }
    const float unit = line.height / fontLineUnits;
    const float width = textWidth(line.text, line.height);
    const float left = lineLeft(line, width);
    if (visible(line.box) && out < end) {
        const float pad = line.height * 0.3f;
        out = putQuad(out, left - pad, line.y, left + width + pad, line.y + line.height, solidCell, line.box);
    }
    const float shadowAlpha = static_cast<float>(line.color >> 24) * 0.7f;
    const uint32_t shadow = static_cast<uint32_t>(shadowAlpha) << 24;
    const float offset = std::max(1.0f, line.height * 0.06f);
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t color = pass == 0 ? shadow : line.color;
        const float shift = pass == 0 ? offset : 0.0f;
        float pen = left;
        forEachShown(line.text, [&](unsigned char c) {
            if (c != ' ' && out < end) {
                const float x0 = pen + (fontSideUnits - fontCellOriginUnits) * unit + shift;
                const float y0 = line.y + shift;
                out = putQuad(out, x0, y0, x0 + fontCellUnits * unit, y0 + line.height, cellOf(c), color);
            }
            pen += advanceOf(c) * unit;
        });
    }
    return out;
}

// Picture units (800 x 600, y down) to the device's clip space, depth kept.
Matrix pictureProjection()
{
    Matrix m = matrixIdentity();
    m.m[0][0] = 2.0f / 800.0f;
    m.m[1][1] = -2.0f / 600.0f;
    m.m[3][0] = -1.0f;
    m.m[3][1] = 1.0f;
    return m;
}

} // namespace

bool Caption::operator==(const Caption& other) const
{
    return text == other.text && x == other.x && y == other.y && height == other.height &&
           color == other.color && align == other.align && box == other.box;
}

bool TextOverlay::empty() const { return lines.empty(); }

void TextOverlay::clear() { lines.clear(); }

void TextOverlay::add(const std::string& text, float x, float y, float height, uint32_t color,
                      TextAlign align, uint32_t box)
{
    Caption line;
    line.text = text;
    line.x = x;
    line.y = y;
    line.height = height;
    line.color = color;
    line.align = align;
    line.box = box;
    lines.push_back(std::move(line));
}

float textWidth(const std::string& text, float height)
{
    float units = 0;
    forEachShown(text, [&units](unsigned char c) { units += advanceOf(c); });
    return units * height / fontLineUnits;
}

bool TextDrawer::prepare(Device& device) { return !unavailable && makeRoom(device, 1); }

bool TextDrawer::makeRoom(Device& device, uint32_t quads)
{
    if (font == 0 && device.createTextureFromFileEx(fontPictureFile, 1, &font) != D3D_OK) {
        font = 0;
        std::fprintf(stderr, "Kalvoro: %s could not be read; no captions are shown\n", fontPictureFile);
        unavailable = true;
        return false;
    }
    if (quads <= capacityQuads) {
        return true;
    }
    // A larger buffer in place of the old one (which the device keeps, as it
    // keeps every buffer, until it closes).
    uint32_t want = std::min(maxQuads, std::max({quads, capacityQuads * 2, 256u}));
    VertexBufferId made = 0;
    if (device.createVertexBuffer(want * verticesPerQuad * sizeof(TextVertex), 0, FVF_XYZ_DIFFUSE_TEX1,
                                  D3DPOOL_DEFAULT, &made) != D3D_OK) {
        std::fprintf(stderr, "Kalvoro: no room for the captions' quads; no captions are shown\n");
        unavailable = true;
        return false;
    }
    buffer = made;
    capacityQuads = want;
    return true;
}

void TextDrawer::draw(Device& device, const TextOverlay& overlay)
{
    if (overlay.empty() || unavailable) {
        return;
    }
    if (builtQuads == 0 || overlay != built) {
        const uint32_t quads = quadsFor(overlay);
        if (quads == 0) {
            return; // nothing but spaces
        }
        if (!makeRoom(device, quads)) {
            return;
        }
        uint8_t* data = nullptr;
        const uint32_t bytes = quads * verticesPerQuad * sizeof(TextVertex);
        if (device.lockVertexBuffer(buffer, 0, bytes, &data, 0) != D3D_OK) {
            return;
        }
        TextVertex* out = reinterpret_cast<TextVertex*>(data);
        TextVertex* end = out + quads * verticesPerQuad;
        for (const Caption& line : overlay.lines) {
            out = layOut(line, out, end);
        }
        device.unlockVertexBuffer(buffer);
        built = overlay;
        builtQuads = quads;
    }

    const uint32_t states[] = {D3DRS_ZENABLE, D3DRS_CULLMODE, D3DRS_LIGHTING, D3DRS_FOGENABLE,
                               D3DRS_ALPHABLENDENABLE};
    const uint32_t overlayValues[] = {0, D3DCULL_NONE, 0, 0, 1};
    const uint32_t transforms[] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};
    uint32_t savedStates[5];
    Matrix savedTransforms[3];
    for (int i = 0; i < 5; ++i) {
        savedStates[i] = device.renderState(states[i]);
        device.setRenderState(states[i], overlayValues[i]);
    }
    for (int i = 0; i < 3; ++i) {
        savedTransforms[i] = device.transform(transforms[i]);
    }
    const Matrix identity = matrixIdentity();
    device.setTransform(D3DTS_WORLD, identity);
    device.setTransform(D3DTS_VIEW, identity);
    device.setTransform(D3DTS_PROJECTION, pictureProjection());
    device.setVertexShader(FVF_XYZ_DIFFUSE_TEX1);
    device.setStreamSource(0, buffer, sizeof(TextVertex));
    device.setTexture(0, font);
    device.drawPrimitive(D3DPT_TRIANGLELIST, 0, builtQuads * 2);
    for (int i = 0; i < 5; ++i) {
        device.setRenderState(states[i], savedStates[i]);
    }
    for (int i = 0; i < 3; ++i) {
        device.setTransform(transforms[i], savedTransforms[i]);
    }
}
