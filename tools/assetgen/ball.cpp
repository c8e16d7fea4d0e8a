// The ball (a panelled sphere of radius 10 round its origin) and the two
// shadows: a disc of radius 10 under the ball and an ellipse under each figure,
// flat in the file's x-y plane so that the start-up turn lays them on the floor.
#include <algorithm>
#include <cmath>

#include "assetgen.h"
#include "mesh.h"

namespace {

const double pi = 3.141592653589793;
const double ballRadius = 10;

// Direction on the ball for texture coordinates (u round z, v from the top).
V3 ballDirection(double u, double v) {
    double lon = u * 2 * pi, lat = (0.5 - v) * pi;
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

Mesh buildBall() {
    const int slices = 24, stacks = 16;
    Mesh mesh;
    std::vector<int> ids;
    for (int j = 0; j <= stacks; ++j) {
        for (int i = 0; i <= slices; ++i) {
            V3 d = ballDirection(double(i) / slices, double(j) / stacks);
            ids.push_back(mesh.addVertex(d * ballRadius, d));
        }
    }
    auto id = [&](int i, int j) { return ids[size_t(j) * (slices + 1) + i]; };
    for (int j = 0; j < stacks; ++j) {
        for (int i = 0; i < slices; ++i) {
            Uv a{double(i) / slices, double(j) / stacks}, b{double(i + 1) / slices, double(j) / stacks};
            Uv c{double(i + 1) / slices, double(j + 1) / stacks}, d{double(i) / slices, double(j + 1) / stacks};
            V3 out = ballDirection((i + 0.5) / slices, (j + 0.5) / stacks);
            // No slivers at the poles: one triangle where a ring shrinks to a point.
            if (j != 0) mesh.addFacing(id(i, j), id(i + 1, j), id(i + 1, j + 1), a, b, c, 0, out);
            if (j != stacks - 1) mesh.addFacing(id(i, j), id(i + 1, j + 1), id(i, j + 1), a, c, d, 0, out);
        }
    }
    return mesh;
}

// The panel a direction falls on, volleyball fashion: each of the six cube
// faces carries three stripes, the stripes of neighbouring faces crossed.
int panelOf(V3 d) {
    double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    int axis = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
    double major = axis == 0 ? d.x : axis == 1 ? d.y : d.z;
    double across = axis == 0 ? d.y / ax : axis == 1 ? d.z / ay : d.x / az;
    int stripe = std::clamp(int(std::floor((across + 1) * 1.5)), 0, 2);
    return axis * 6 + (major > 0 ? 3 : 0) + stripe;
}

Image ballTexture() {
    const int w = 512, h = 256;
    Image image(w, h, {0, 0, 0});
    const Rgb yellow = {0.98f, 0.82f, 0.16f}, blue = {0.10f, 0.30f, 0.85f}, white = {0.96f, 0.96f, 0.94f};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            V3 d = ballDirection((x + 0.5) / w, (y + 0.5) / h);
            int panel = panelOf(d);
            int stripe = panel % 3;
            Rgb c = stripe == 1 ? (panel / 3 % 2 ? blue : yellow) : (stripe == 0 ? white : (panel / 3 % 2 ? yellow : blue));
            // Seams: a neighbouring point a little way off lies on another panel.
            V3 t1 = normalised(cross(d, {0.3, 0.5, 0.81})), t2 = cross(d, t1);
            double seam = 0;
            for (int k = 0; k < 8; ++k) {
                double a = k * pi / 4;
                V3 e = normalised(d + (t1 * std::cos(a) + t2 * std::sin(a)) * 0.035);
                if (panelOf(e) != panel) seam = std::max(seam, 1.0 - k % 2 * 0.3);
            }
            c = scaled(c, 1.0 - 0.75 * seam);
            // A soft shine baked round the top keeps the ball round under any spin.
            c = scaled(c, 0.86 + 0.14 * d.z);
            image.set(x, y, c);
        }
    }
    return image;
}

// A flat fan in the file's x-y plane, facing +z (the game's up), lift above
// the model's origin.
Mesh buildShadow(double rx, double ry, double lift) {
    const int segments = 32;
    Mesh mesh;
    int centre = mesh.addVertex({0, 0, lift}, {0, 0, 1});
    std::vector<int> rim;
    for (int s = 0; s <= segments; ++s) {
        double a = 2 * pi * s / segments;
        rim.push_back(mesh.addVertex({rx * std::cos(a), ry * std::sin(a), lift}, {0, 0, 1}));
    }
    for (int s = 0; s < segments; ++s) {
        double a0 = 2 * pi * s / segments, a1 = 2 * pi * (s + 1) / segments;
        mesh.addFacing(centre, rim[s], rim[s + 1], {0.5, 0.5},
                       {0.5 + 0.5 * std::cos(a0), 0.5 - 0.5 * std::sin(a0)},
                       {0.5 + 0.5 * std::cos(a1), 0.5 - 0.5 * std::sin(a1)}, 0, {0, 0, 1});
    }
    return mesh;
}

// Shadows are drawn opaque over the floor, so each is one even dark colour
// with a soft rim that fades towards the floor's own colour. Both shadows
// share the dark colour: where the ball's shadow lies over a figure's, only
// the narrow rim shows. The rim stays a shade darker than the floor's
// average, so that it reads as half shadow rather than as a halo where the
// boards' grain and seams are missing.
Image shadowTexture() {
    const int size = 256;
    const double core = 0.62, rimStart = 0.8;
    Rgb floor = shadowFloorColour();
    Image image(size, size, floor);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double dx = (x + 0.5) / size * 2 - 1, dy = (y + 0.5) / size * 2 - 1;
            double r = std::min(1.0, std::sqrt(dx * dx + dy * dy));
            double t = std::clamp((r - rimStart) / (1.0 - rimStart), 0.0, 1.0);
            double fade = 1 - t * t * (3 - 2 * t);
            image.set(x, y, scaled(floor, 0.94 - (core - 0.06) * fade));
        }
    }
    return image;
}

} // namespace

void writeBallAndShadows(const std::string& meshDir, const std::string& textureDir) {
    writeJpeg(textureDir + "/vpallo.jpg", ballTexture());
    writeAse(meshDir + "/vpallo.ase", "vpallo", buildBall(), {{"ball", "vpallo.jpg"}});
    // The game lays every shadow at the same height; the ball's lies a
    // little higher in its model, so that where it crosses a figure's shadow
    // it is drawn on top instead of flickering with it.
    writeJpeg(textureDir + "/p_varjo.jpg", shadowTexture());
    writeAse(meshDir + "/p_varjo.ase", "p_varjo", buildShadow(10, 10, 0.06), {{"ballshadow", "p_varjo.jpg"}});
    writeJpeg(textureDir + "/varjo2.jpg", shadowTexture());
    writeAse(meshDir + "/varjo2.ase", "varjo2", buildShadow(15, 6, 0), {{"figureshadow", "varjo2.jpg"}});
}
