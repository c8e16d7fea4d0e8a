#pragma once
// The first layer of a frame drawn on the processor: unlit, untested,
// unblended textured triangles (the hall's floor, walls and ceiling) over
// the clear colour, filtered as the software renderer filters 16-bit
// textures with a linear filter and the nearest mipmap level. The renderer
// samples each such pixel in general form, about 10 ns a pixel here; drawn
// here it costs a fraction of that, and the renderer only copies the rows.
//
// What the renderer would do is kept: perspective-correct texture
// coordinates, the level chosen by how far apart neighbouring pixels'
// coordinates lie (the larger of the two screen directions), 8-bit weights,
// repeating textures, culling, clipping to the near and far planes, and
// linear fog by the eye's depth. Triangles later in the layer cover earlier
// ones, as without a depth test.
#include <cstdint>
#include <vector>

#include "graphics/matrix.h"

// A texture the layer samples: its levels at 16 bits a texel (5 red, 6
// green, 5 blue bits, red highest), top row first, one after the other.
// Power-of-two sides only. Each row carries its first texel once more at
// its end (rows are width + 1 texels apart), so that a texel and its right
// neighbour are always next to each other.
struct ProcessorTexture {
    int width = 0;
    int height = 0;
    int widthShift = 0; // log2 of the sides
    int heightShift = 0;
    int levels = 0;
    std::vector<uint16_t> texels; // and one more, read past the last

    std::vector<uint32_t> levelStart; // where each level begins in texels
};

// True where the processor can draw the layer (it needs AVX2 and FMA;
// elsewhere the renderer draws everything as before).
bool processorLayerRuns();
// True where the layer can sample a texture of this size.
bool processorCanSample(int width, int height);

struct ProcessorFog {
    bool on = false;
    float start = 0.0f;
    float end = 1.0f;
    uint32_t colour = 0; // ARGB
};

class ProcessorLayer {
public:
    // A new layer of width x height pixels over the clear colour (ARGB).
    void begin(int width, int height, uint32_t clearColour);

    // Adds a triangle list: count triangles from vertices, each vertex
    // stride bytes with x y z at its start and u v at uvOffset. The matrix
    // takes world coordinates to clip space (z from 0 to w, as the device's
    // projections give it); eye takes them to the eye's space, for fog.
    // cullMode as the device's (1 none, 2 clockwise, 3 counter-clockwise
    // on screen culled). The texture must outlive the layer's drawing.
    void addTriangles(const Matrix& toClip, const Matrix& toEye, const uint8_t* vertices,
                      uint32_t stride, uint32_t uvOffset, uint32_t count, const ProcessorTexture* texture,
                      uint32_t cullMode, const ProcessorFog& fog);

    // Draws rows first to first + count - 1 (counted from the top) as BGRA
    // words into out, rows outStride pixels apart (may be negative).
    void drawRows(int first, int count, uint32_t* out, int outStride) const;

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return triangles_.empty(); }

private:
    struct Triangle {
        // Screen corners in 1/256 pixels from the top left, as the renderer
        // snaps them, clockwise on screen; up to 5 after clipping.
        int corners = 0;
        int64_t x[5];
        int64_t y[5];
        int top = 0;    // first and last row whose centre may lie inside
        int bottom = -1;
        // Planes over the screen: value = a + ax * x + ay * y at a pixel's
        // centre, for u / w, v / w, 1 / w and the eye's depth / w.
        float u[3], v[3], q[3], depth[3];
        const ProcessorTexture* texture = nullptr;
        ProcessorFog fog;
    };

    void span(const Triangle& t, int row, int left, int right, uint32_t* out) const;

    int width_ = 0;
    int height_ = 0;
    uint32_t clear_ = 0;
    std::vector<Triangle> triangles_;
};
