// The captions' font picture "font.pgm": the glyphs of the game's stroke
// font (text/font.cpp), drawn with a round pen of the font's stroke width
// into one cell each, white on nothing, the coverage as the grey level.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "assetgen.h"
#include "text/text.h"

namespace {

const double pi = 3.141592653589793;

// Coordinates are in the glyph's own units, with y growing downwards as the picture's rows do;
// they become pixels only when writeFont scales distances.
struct Point {
    double x, y;
};
using Polyline = std::vector<Point>;

// The glyph's path as polylines, arcs cut into short straight pieces.
std::vector<Polyline> strokesOf(const FontGlyph& glyph) {
    std::vector<Polyline> lines;
    const char* s = glyph.path;
    // Reads one number at s and moves s past it and past one following comma, so "3,4" yields 3
    // and then 4. If strtod consumes nothing the path is malformed, and throwing keeps the outer
    // loop from misreading the rest.
    auto number = [&s, &glyph]() {
        char* end = nullptr;
        double value = std::strtod(s, &end);
        if (end == s) throw std::runtime_error(std::string("bad glyph path for '") + glyph.character + "'");
        s = end;
        if (*s == ',') ++s;
        return value;
    };
    while (*s != '\0') {
        char op = *s++;
        if (op == ' ') continue;
        if (op == 'M') {
            lines.push_back({});
            // Separate declarators are evaluated left to right, so the numbers are taken in path
            // order; as arguments of one function call they would have no fixed order.
            double x = number(), y = number();
            lines.back().push_back({x, y});
        } else if (op == 'L') {
            double x = number(), y = number();
            if (lines.empty()) lines.push_back({});
            lines.back().push_back({x, y});
        } else if (op == 'A') {
            double cx = number(), cy = number(), rx = number(), ry = number(), a0 = number(), a1 = number();
            if (lines.empty()) lines.push_back({});
            // Angles are in degrees, one piece for each 5, but at least 8: a full circle gets 72
            // pieces, a 30 degree arc 8. An end angle below the start runs the arc backwards. The
            // points join the current polyline, so a straight stroke links its last point to the
            // arc's start.
            int steps = std::max(8, int(std::fabs(a1 - a0) / 5));
            for (int i = 0; i <= steps; ++i) {
                double a = (a0 + (a1 - a0) * i / steps) * pi / 180;
                lines.back().push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
            }
        } else {
            throw std::runtime_error(std::string("bad glyph path for '") + glyph.character + "'");
        }
    }
    return lines;
}

double distanceToSegment(Point p, Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double length2 = dx * dx + dy * dy;
    // Clamping t makes the distance beyond an end that to the end point, which rounds the stroke's
    // ends. For a = (0,0), b = (10,0), p = (13,4), t falls from 1.3 to 1 and the result is 5. A
    // segment of no length counts as the point a.
    double t = length2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

} // namespace

void writeFont(const std::string& textureDir) {
    std::vector<uint8_t> grey(size_t(fontPictureWidth) * fontPictureHeight, 0);
    const double radius = fontStrokeUnits / 2 * fontPixelsPerUnit; // pixels
    for (int cell = 0; cell < fontCellCount; ++cell) {
        const int left = cell % fontColumns * fontCellWidth;
        const int top = cell / fontColumns * fontCellHeight;
        // The last cell is filled completely and never looks up a glyph.
        const bool solid = cell == fontCellCount - 1;
        std::vector<Polyline> lines;
        if (!solid) lines = strokesOf(fontGlyph(static_cast<unsigned char>(fontFirstChar + cell)));
        for (int y = 0; y < fontCellHeight; ++y) {
            for (int x = 0; x < fontCellWidth; ++x) {
                double coverage = 1;
                if (!solid) {
                    // The pixel's centre in glyph units, then the nearest stroke in pixels.
                    Point p = {(x + 0.5) / fontPixelsPerUnit - fontCellOriginUnits,
                               (y + 0.5) / fontPixelsPerUnit + fontLineTop};
                    // A glyph without strokes keeps this huge distance, so its coverage clamps to
                    // 0 and the cell stays black.
                    double nearest = 1e9;
                    for (const Polyline& line : lines) {
                        for (size_t i = 0; i < line.size(); ++i) {
                            // The last point is paired with itself, so a polyline of a single
                            // point still draws a dot.
                            Point b = line[std::min(i + 1, line.size() - 1)];
                            nearest = std::min(nearest, distanceToSegment(p, line[i], b));
                        }
                    }
                    // The edge fades over one pixel: with a radius of 3 pixels, a distance of 2.5
                    // gives 1, 3 gives 0.5 and 3.5 gives 0.
                    coverage = std::clamp(radius - nearest * fontPixelsPerUnit + 0.5, 0.0, 1.0);
                }
                grey[size_t(top + y) * fontPictureWidth + left + x] = uint8_t(std::lround(coverage * 255));
            }
        }
    }
    std::string path = textureDir + "/font.pgm";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    std::fprintf(file, "P5\n%d %d\n255\n", fontPictureWidth, fontPictureHeight);
    bool written = std::fwrite(grey.data(), 1, grey.size(), file) == grey.size();
    // Buffered bytes may only reach the disk on closing, so both results count. Closing comes
    // first in the test so that the file is closed even after a short write.
    if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path);
}
