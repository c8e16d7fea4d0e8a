// The icon's picture drawn into pixels: each shape is turned into
// polylines (circles and rounded corners in short straight pieces, curves
// likewise), filled by the even-odd rule and stroked by distance, at 4 x 4
// samples a pixel, one shape over the other in the file's order.
#include "platform/icon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double pi = 3.14159265358979323846;
// 4 x 4 makes 16 samples, so a pixel's coverage comes in sixteenths.
constexpr int samplesPerSide = 4;

struct Point {
    double x, y;
};

struct Colour {
    float r = 0, g = 0, b = 0;
};

// offset is a fraction of the gradient's radius, 0 at the centre and 1 at the rim. paintAt walks
// the stops in the order they were read and expects the offsets to rise.
struct Stop {
    double offset;
    Colour colour;
};

// Centre and radius are fractions of the painted shape's box, so one gradient fits shapes of
// different sizes and becomes an ellipse in a box that is not square.
struct Gradient {
    std::string id;
    double cx = 0.5, cy = 0.5, r = 0.5; // of the bounding box
    std::vector<Stop> stops;
};

// A value that is neither a gradient reference nor a colour colourOf knows, such as "none", leaves
// kind at None and paints nothing.
struct Paint {
    enum Kind { None, Plain, Radial } kind = None;
    Colour colour;
    std::string gradient; // Radial: its id
};

// A straight piece of an outline, as the stroke's test wants it.
struct Segment {
    Point a;
    double dx, dy;
    double inverseSquare; // 1 / its length squared (0 for a point)
    double length;
    double lengthBefore; // of its subpath before it
};

// lines and closed run in parallel, one flag for each subpath, and each subpath holds at least one
// point. They must be complete before finishShape, which derives the segments and the box from
// them.
struct Shape {
    std::vector<std::vector<Point>> lines; // subpaths
    std::vector<bool> closed;
    std::vector<Segment> segments; // of the stroke: a closed subpath's last piece too
    Paint fill, stroke;
    double strokeWidth = 1;
    std::vector<double> dashes;
    // Spans the outline's points only; the stroke reaches half its width further out, which
    // drawIcon allows for.
    Point low{0, 0}, high{0, 0}; // the bounding box
};

// The value of name="..." in a tag's text; empty when it has none.
std::string attribute(const std::string& tag, const char* name)
{
    const std::string key = std::string(name) + "=";
    size_t at = 0;
    while ((at = tag.find(key, at)) != std::string::npos) {
        // Without this test "x=" would be found inside "cx=", "d=" inside "id=" and "width="
        // inside "stroke-width=".
        const bool startsWord = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' ||
                                           tag[at - 1] == '\r');
        const size_t quote = at + key.size();
        if (startsWord && quote < tag.size() && (tag[quote] == '"' || tag[quote] == '\'')) {
            // The value ends at the same kind of quote that opened it, so the other kind may stand
            // inside.
            const size_t end = tag.find(tag[quote], quote + 1);
            if (end != std::string::npos) {
                return tag.substr(quote + 1, end - quote - 1);
            }
        }
        at += key.size();
    }
    return "";
}

// otherwise stands in only for an absent or empty attribute. strtod stops at the first character
// that is no part of a number, so "12px" gives 12, and text without a number gives 0.
double number(const std::string& tag, const char* name, double otherwise)
{
    const std::string text = attribute(tag, name);
    if (text.empty()) {
        return otherwise;
    }
    return std::strtod(text.c_str(), nullptr);
}

// The numbers of a list such as "0 0 128 128" or "3,3".
std::vector<double> numbers(const std::string& text)
{
    std::vector<double> out;
    const char* p = text.c_str();
    while (*p != '\0') {
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        if (end == p) {
            // strtod skips blanks but not commas; stepping over one character at a time passes any
            // separator and keeps the loop moving. "3,3" gives 3, fails at the comma, then gives 3
            // again.
            ++p;
            continue;
        }
        out.push_back(value);
        p = end;
    }
    return out;
}

// Writes *colour only when it returns true, so a caller's default survives text it can't read.
bool colourOf(const std::string& text, Colour* colour)
{
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (text == "white") {
        *colour = {1, 1, 1};
        return true;
    }
    if (text == "black") {
        *colour = {0, 0, 0};
        return true;
    }
    if (text.size() == 7 && text[0] == '#') {
        int v[6];
        for (int i = 0; i < 6; ++i) {
            v[i] = hex(text[1 + i]);
            if (v[i] < 0) {
                return false;
            }
        }
        *colour = {(v[0] * 16 + v[1]) / 255.0f, (v[2] * 16 + v[3]) / 255.0f, (v[4] * 16 + v[5]) / 255.0f};
        return true;
    }
    // The short form doubles each digit, and d * 16 + d is d * 17: in "#f80" the 8 becomes 136 and
    // the f becomes 255.
    if (text.size() == 4 && text[0] == '#') {
        int v[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = hex(text[1 + i]);
            if (v[i] < 0) {
                return false;
            }
        }
        *colour = {v[0] * 17 / 255.0f, v[1] * 17 / 255.0f, v[2] * 17 / 255.0f};
        return true;
    }
    return false;
}

// fill="..." or stroke="...": absent is the default (black fill, no stroke).
Paint paintOf(const std::string& tag, const char* name, bool blackByDefault)
{
    Paint paint;
    const std::string text = attribute(tag, name);
    if (text.empty()) {
        paint.kind = blackByDefault ? Paint::Plain : Paint::None;
        return paint;
    }
    if (text.rfind("url(#", 0) == 0 && text.back() == ')') {
        paint.kind = Paint::Radial;
        // Cuts the five characters "url(#" and the closing bracket: "url(#glow)" has 10
        // characters, so 4 are taken from position 5, "glow".
        paint.gradient = text.substr(5, text.size() - 6);
    } else if (colourOf(text, &paint.colour)) {
        paint.kind = Paint::Plain;
    }
    return paint;
}

// Adds steps + 1 points, both ends included; steps must be above 0. As y grows downwards, a
// growing angle runs clockwise on the screen.
void addArc(std::vector<Point>& line, double cx, double cy, double r, double from, double to, int steps)
{
    for (int i = 0; i <= steps; ++i) {
        const double a = from + (to - from) * i / steps;
        line.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
}

// A rectangle's outline from its top edge's start, clockwise on the screen.
std::vector<Point> rectLine(double x, double y, double w, double h, double rx)
{
    // Keeps the corners from overlapping: a 10 x 4 rectangle with rx 3 gets 2, so its arcs just
    // meet on the short sides.
    rx = std::min({rx, w / 2, h / 2});
    std::vector<Point> line;
    if (rx <= 0) {
        return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    }
    // The four arcs go round from the top right corner with 5 points each. The straight sides need
    // no points of their own, since one arc's last point is joined to the next one's first.
    addArc(line, x + w - rx, y + rx, rx, -pi / 2, 0, 4);
    addArc(line, x + w - rx, y + h - rx, rx, 0, pi / 2, 4);
    addArc(line, x + rx, y + h - rx, rx, pi / 2, pi, 4);
    addArc(line, x + rx, y + rx, rx, pi, 1.5 * pi, 4);
    return line;
}

// A path's d="..." as polylines, the curves in 16 pieces each.
void readPath(const std::string& d, Shape& shape)
{
    const char* p = d.c_str();
    char command = 0;
    Point at{0, 0}, start{0, 0};
    // Reads one number past blanks and commas, and moves p only over what it used. When there is
    // none, readPath stops and the shape keeps the points read so far.
    auto next = [&p](double* value) {
        while (*p == ' ' || *p == ',' || *p == '\t' || *p == '\n' || *p == '\r') {
            ++p;
        }
        char* end = nullptr;
        *value = std::strtod(p, &end);
        if (end == p) {
            return false;
        }
        p = end;
        return true;
    };
    auto begin = [&shape](Point point) {
        shape.lines.push_back({point});
        shape.closed.push_back(false);
    };
    while (*p != '\0') {
        while (*p == ' ' || *p == ',' || *p == '\t' || *p == '\n' || *p == '\r') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        // strchr also finds the terminating zero, so the end of the text has to be ruled out
        // above. When a number stands here instead, the last command is repeated: "L 1 1 2 2"
        // draws two lines.
        if (std::strchr("MmLlHhVvQqZz", *p) != nullptr) {
            command = *p++;
        } else if (command == 0) {
            return; // numbers before any command: not a path
        }
        const bool relative = command >= 'a' && command <= 'z';
        // Lower-case commands count from the current point, capitals from the origin.
        const Point base = relative ? at : Point{0, 0};
        double a = 0, b = 0, c = 0, e = 0;
        switch (command) {
        case 'M':
        case 'm':
            if (!next(&a) || !next(&b)) {
                return;
            }
            at = {base.x + a, base.y + b};
            start = at;
            begin(at);
            // "M 0 0 10 0" therefore moves to (0,0) and draws a line to (10,0).
            command = relative ? 'l' : 'L'; // further pairs are lines
            continue;
        case 'L':
        case 'l':
            if (!next(&a) || !next(&b)) {
                return;
            }
            at = {base.x + a, base.y + b};
            break;
        case 'H':
        case 'h':
            if (!next(&a)) {
                return;
            }
            at.x = (relative ? at.x : 0) + a;
            break;
        case 'V':
        case 'v':
            if (!next(&a)) {
                return;
            }
            at.y = (relative ? at.y : 0) + a;
            break;
        case 'Q':
        case 'q': {
            if (!next(&a) || !next(&b) || !next(&c) || !next(&e)) {
                return;
            }
            // Both points are relative to where the curve starts, not to each other.
            const Point control{base.x + a, base.y + b};
            const Point end{base.x + c, base.y + e};
            if (shape.lines.empty()) {
                begin(at);
            }
            // The pieces up to the end; the end itself is added below.
            for (int i = 1; i < 16; ++i) {
                // Weights u², 2ut and t² of start, control and end. From (0,0) by (8,0) to (8,8),
                // the middle piece at t = 0.5 ends at (6,2). at must stay the curve's start until
                // the loop is done.
                const double t = i / 16.0;
                const double u = 1 - t;
                shape.lines.back().push_back({u * u * at.x + 2 * u * t * control.x + t * t * end.x,
                                              u * u * at.y + 2 * u * t * control.y + t * t * end.y});
            }
            at = end;
            break;
        }
        default: // Z
            if (!shape.closed.empty()) {
                shape.closed.back() = true;
            }
            // Drawing goes on from the subpath's first point, in a new subpath. If nothing
            // follows, that one holds a single point, which has no segments and crosses no test
            // line.
            at = start;
            begin(at);
            continue;
        }
        if (shape.lines.empty()) {
            begin(at);
        } else {
            shape.lines.back().push_back(at);
        }
    }
}

// Run once for each shape, after its outline is complete: reads the paints and stroke settings
// from the tag, then works out the segments and the bounding box.
void finishShape(Shape& shape, const std::string& tag)
{
    shape.fill = paintOf(tag, "fill", true);
    shape.stroke = paintOf(tag, "stroke", false);
    shape.strokeWidth = number(tag, "stroke-width", 1);
    shape.dashes = numbers(attribute(tag, "stroke-dasharray"));
    // An odd list is written twice so that even places are dashes and odd ones gaps: "5" becomes 5
    // 5, and "1 2 3" becomes 1 2 3 1 2 3.
    if (shape.dashes.size() % 2 == 1) {
        // Copied first, because a vector can't insert a range of its own elements.
        const std::vector<double> once = shape.dashes;
        shape.dashes.insert(shape.dashes.end(), once.begin(), once.end());
    }
    for (size_t s = 0; s < shape.lines.size(); ++s) {
        const std::vector<Point>& line = shape.lines[s];
        // Three points give 3 pieces when closed and 2 when open. A lone open point gives 0, and
        // since no subpath is empty, the subtraction can't wrap round.
        const size_t pieces = line.size() - (shape.closed[s] ? 0 : 1);
        // Starts again at 0 for each subpath, so the dash pattern does too.
        double length = 0;
        for (size_t i = 0; i < pieces; ++i) {
            const Point& a = line[i];
            const Point& b = line[(i + 1) % line.size()];
            Segment segment{a, b.x - a.x, b.y - a.y, 0, 0, length};
            const double square = segment.dx * segment.dx + segment.dy * segment.dy;
            segment.inverseSquare = square > 0 ? 1 / square : 0;
            segment.length = std::sqrt(square);
            length += segment.length;
            shape.segments.push_back(segment);
        }
    }
    bool first = true;
    for (const std::vector<Point>& line : shape.lines) {
        for (const Point& point : line) {
            // The first point sets both corners, else the starting (0,0) would stretch the box to
            // the origin.
            if (first) {
                shape.low = shape.high = point;
                first = false;
            }
            shape.low = {std::min(shape.low.x, point.x), std::min(shape.low.y, point.y)};
            shape.high = {std::max(shape.high.x, point.x), std::max(shape.high.y, point.y)};
        }
    }
}

// Counts the edges that a line from q to the right crosses; an odd count is inside. With a square
// 0 to 10 around another 3 to 7, (5,5) crosses 2 edges and lies in the hole, while (1,5) crosses 3
// and is filled.
bool insideEvenOdd(const Shape& shape, Point q)
{
    bool inside = false;
    for (const std::vector<Point>& line : shape.lines) {
        const size_t n = line.size();
        // j starts at the last point, so the closing edge is counted for open subpaths as well: a
        // fill needs no Z.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const Point& a = line[i];
            const Point& b = line[j];
            // Comparing with > on both ends counts a corner shared by two edges once, and leaves
            // out level edges, for which the division would be by zero.
            if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) {
                inside = !inside;
            }
        }
    }
    return inside;
}

// Whether q lies on the stroke: within half its width of the outline, and
// (with dashes) where the outline's length at the nearest point is in a dash.
bool onStroke(const Shape& shape, Point q)
{
    const double half = shape.strokeWidth / 2;
    // Distances are compared squared, which spares a root for each segment. Starting at the limit
    // itself means that only segments within half the width can become the nearest.
    double best = half * half;
    double bestLength = -1;
    for (const Segment& segment : shape.segments) {
        // How far along the segment q's foot falls, 0 at its start and 1 at its end. For a segment
        // of no length inverseSquare is 0, so t is 0 and the distance is to the point itself.
        double t = ((q.x - segment.a.x) * segment.dx + (q.y - segment.a.y) * segment.dy) * segment.inverseSquare;
        // Past either end the end point is the nearest, which makes the stroke's ends and joins
        // round.
        t = std::clamp(t, 0.0, 1.0);
        const double ex = segment.a.x + t * segment.dx - q.x, ey = segment.a.y + t * segment.dy - q.y;
        const double distance = ex * ex + ey * ey;
        if (distance <= best) {
            best = distance;
            bestLength = segment.lengthBefore + t * segment.length;
        }
    }
    if (bestLength < 0) {
        return false;
    }
    if (shape.dashes.empty()) {
        return true;
    }
    double pattern = 0;
    for (double dash : shape.dashes) {
        pattern += dash;
    }
    // Dashes that add up to nothing leave the stroke solid; fmod by 0 would give no number.
    if (pattern <= 0) {
        return true;
    }
    // With dashes 3 2 the pattern is 5: length 11.5 leaves 1.5, inside the dash, while length 9
    // leaves 4, which is 1 into the gap.
    double at = std::fmod(bestLength, pattern);
    for (size_t i = 0; i < shape.dashes.size(); ++i) {
        if (at < shape.dashes[i]) {
            return i % 2 == 0;
        }
        at -= shape.dashes[i];
    }
    return false;
}

// Expects a paint whose kind is not None, as drawIcon checks. Gradients are looked up by id only
// here, so a shape may refer to one defined after it.
Colour paintAt(const Paint& paint, const Shape& shape, const std::vector<Gradient>& gradients, Point q)
{
    if (paint.kind == Paint::Plain) {
        return paint.colour;
    }
    for (const Gradient& g : gradients) {
        if (g.id != paint.gradient || g.stops.empty()) {
            continue;
        }
        // A level or upright line has a box without height or width; the small floor keeps the
        // divisions below from being by zero.
        const double w = std::max(shape.high.x - shape.low.x, 1e-9);
        const double h = std::max(shape.high.y - shape.low.y, 1e-9);
        // Distance from the centre in radii: in a box 100 wide with cx and r both 0.5, a point at
        // 75 is 25 / 50 = 0.5 out.
        const double dx = (q.x - (shape.low.x + g.cx * w)) / (g.r * w);
        const double dy = (q.y - (shape.low.y + g.cy * h)) / (g.r * h);
        const double t = std::min(1.0, std::sqrt(dx * dx + dy * dy));
        if (t <= g.stops.front().offset) {
            return g.stops.front().colour;
        }
        for (size_t i = 1; i < g.stops.size(); ++i) {
            if (t <= g.stops[i].offset) {
                const Stop& a = g.stops[i - 1];
                const Stop& b = g.stops[i];
                // The passes before have ruled out t at or below a's offset, so f lies above 0 and
                // at most 1: between stops at 0.2 and 0.6, t = 0.3 gives 0.25.
                const float f = static_cast<float>(b.offset > a.offset ? (t - a.offset) / (b.offset - a.offset) : 1);
                return {a.colour.r + (b.colour.r - a.colour.r) * f, a.colour.g + (b.colour.g - a.colour.g) * f,
                        a.colour.b + (b.colour.b - a.colour.b) * f};
            }
        }
        return g.stops.back().colour;
    }
    // A reference to a gradient that is absent or has no stops paints black.
    return {0, 0, 0};
}

} // namespace

// Works in two passes: the tags are read in order into shapes and gradients, then each pixel is
// sampled against the shapes. The result is size x size pixels of four bytes, rows from the top,
// with colour not multiplied by alpha. On failure *rgba is left as it was.
bool drawIcon(const std::string& svg, int size, std::vector<uint8_t>* rgba, std::string* error)
{
    std::vector<Shape> shapes;
    std::vector<Gradient> gradients;
    double viewX = 0, viewY = 0, viewW = 0, viewH = 0;
    bool sawSvg = false;
    size_t at = 0;
    while ((at = svg.find('<', at)) != std::string::npos) {
        const size_t end = svg.find('>', at);
        if (end == std::string::npos) {
            break;
        }
        const std::string tag = svg.substr(at + 1, end - at - 1);
        at = end + 1;
        size_t nameEnd = 0;
        // Stopping at '/' reads "<rect/>" as rect, and gives a closing tag such as "</svg>" an
        // empty name that matches nothing below.
        while (nameEnd < tag.size() && tag[nameEnd] != ' ' && tag[nameEnd] != '/' && tag[nameEnd] != '\n' &&
               tag[nameEnd] != '\t' && tag[nameEnd] != '\r') {
            ++nameEnd;
        }
        const std::string name = tag.substr(0, nameEnd);
        Shape shape;
        if (name == "svg") {
            sawSvg = true;
            const std::vector<double> box = numbers(attribute(tag, "viewBox"));
            if (box.size() == 4) {
                viewX = box[0];
                viewY = box[1];
                viewW = box[2];
                viewH = box[3];
            } else {
                viewW = number(tag, "width", 0);
                viewH = number(tag, "height", 0);
            }
        } else if (name == "radialGradient") {
            Gradient g;
            g.id = attribute(tag, "id");
            g.cx = number(tag, "cx", 0.5);
            g.cy = number(tag, "cy", 0.5);
            g.r = number(tag, "r", 0.5);
            gradients.push_back(g);
        } else if (name == "stop" && !gradients.empty()) {
            Stop stop{number(tag, "offset", 0), {}};
            // A colour that can't be read leaves the stop black.
            colourOf(attribute(tag, "stop-color"), &stop.colour);
            gradients.back().stops.push_back(stop);
        } else if (name == "rect") {
            shape.lines.push_back(rectLine(number(tag, "x", 0), number(tag, "y", 0), number(tag, "width", 0),
                                           number(tag, "height", 0), number(tag, "rx", 0)));
            shape.closed.push_back(true);
            finishShape(shape, tag);
            shapes.push_back(shape);
        } else if (name == "circle") {
            std::vector<Point> line;
            addArc(line, number(tag, "cx", 0), number(tag, "cy", 0), number(tag, "r", 0), 0, 2 * pi, 32);
            // A closed subpath joins its ends itself; the repeated point would only add a piece of
            // almost no length.
            line.pop_back(); // the last point is the first
            shape.lines.push_back(line);
            shape.closed.push_back(true);
            finishShape(shape, tag);
            shapes.push_back(shape);
        } else if (name == "path") {
            readPath(attribute(tag, "d"), shape);
            finishShape(shape, tag);
            shapes.push_back(shape);
        }
    }
    if (!sawSvg) {
        *error = "no <svg> element";
        return false;
    }
    // Checked before size is widened to size_t and before anything is divided by it.
    if (viewW <= 0 || viewH <= 0 || size <= 0) {
        *error = "the picture has no size (viewBox or width and height)";
        return false;
    }

    // Zeros are transparent black, which pixels that no shape touches keep.
    rgba->assign(static_cast<size_t>(size) * size * 4, 0);
    // Picture units per pixel: a viewBox 128 wide drawn at size 32 gives 4. The two axes scale
    // apart, so a picture that is not square is stretched to fill the icon.
    const double scaleX = viewW / size, scaleY = viewH / size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0; // summed premultiplied samples
            for (int sy = 0; sy < samplesPerSide; ++sy) {
                for (int sx = 0; sx < samplesPerSide; ++sx) {
                    // Samples sit at the centres of a 4 x 4 grid, at 0.125, 0.375, 0.625 and 0.875
                    // of the pixel; at 4 units a pixel the first column lies at 0.5, 1.5, 2.5 and
                    // 3.5.
                    const Point q{viewX + (px + (sx + 0.5) / samplesPerSide) * scaleX,
                                  viewY + (py + (sy + 0.5) / samplesPerSide) * scaleY};
                    double cr = 0, cg = 0, cb = 0, ca = 0;
                    // Paint is opaque, so the later one simply replaces the earlier, and ca is
                    // either 0 or 1.
                    auto over = [&](const Colour& c) {
                        cr = c.r;
                        cg = c.g;
                        cb = c.b;
                        ca = 1;
                    };
                    for (const Shape& shape : shapes) {
                        // The whole width is more than the half that onStroke can reach, so this
                        // quick test drops no sample that the stroke would cover.
                        const double margin = shape.strokeWidth;
                        if (q.x < shape.low.x - margin || q.x > shape.high.x + margin || q.y < shape.low.y - margin ||
                            q.y > shape.high.y + margin) {
                            continue;
                        }
                        // The fill goes first, so that the stroke covers the inner half of its
                        // width over it.
                        if (shape.fill.kind != Paint::None && insideEvenOdd(shape, q)) {
                            over(paintAt(shape.fill, shape, gradients, q));
                        }
                        if (shape.stroke.kind != Paint::None && onStroke(shape, q)) {
                            over(paintAt(shape.stroke, shape, gradients, q));
                        }
                    }
                    r += cr * ca;
                    g += cg * ca;
                    b += cb * ca;
                    a += ca;
                }
            }
            uint8_t* out = &(*rgba)[(static_cast<size_t>(py) * size + px) * 4];
            // Dividing by the covered samples alone keeps edge colours from darkening: 4 red
            // samples of 16 give red 255 and alpha 64. With none covered the division would be by
            // zero.
            if (a > 0) {
                out[0] = static_cast<uint8_t>(std::lround(255 * r / a));
                out[1] = static_cast<uint8_t>(std::lround(255 * g / a));
                out[2] = static_cast<uint8_t>(std::lround(255 * b / a));
            }
            out[3] = static_cast<uint8_t>(std::lround(255 * a / (samplesPerSide * samplesPerSide)));
        }
    }
    return true;
}
