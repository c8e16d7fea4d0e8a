// The score digits "num_0" .. "num_9": each a tube swept along the digit's
// stroke, about 50 units tall in the file's x-z plane and seen from the
// file's +y. All ten are built from the same number of path points and ring
// corners in the same order, so face f corner c of one digit is face f corner
// c of every other and one digit morphs smoothly into the next; they also
// share their texture coordinates, since the game draws all of them with the
// first digit's.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "assetgen.h"
#include "mesh.h"

namespace {

const double pi = 3.141592653589793;
const int pathPoints = 60; // along the stroke
const int ringSides = 8;   // round the tube
const double tubeRadius = 4.2;
const double halfWidth = 13, halfHeight = 20.5; // of the stroke's centre line

struct P2 {
    double x, z;
};

// Points of an elliptic arc from angle a0 to a1 (degrees, counter-clockwise positive).
void arc(std::vector<P2>& path, double cx, double cz, double rx, double rz, double a0, double a1) {
    int steps = std::max(4, int(std::fabs(a1 - a0) / 6));
    for (int i = 0; i <= steps; ++i) {
        double a = (a0 + (a1 - a0) * i / steps) * pi / 180;
        path.push_back({cx + rx * std::cos(a), cz + rz * std::sin(a)});
    }
}

// The centre line of each digit's stroke in a box of -1 .. 1, drawn in one go.
std::vector<P2> strokeOf(int digit) {
    std::vector<P2> p;
    switch (digit) {
    case 0: arc(p, 0, 0, 0.9, 1.0, 90, 450); break;
    case 1: p = {{-0.5, 0.62}, {0.12, 1.16}, {0.12, -1.0}}; break;
    case 2:
        arc(p, 0, 0.45, 0.78, 0.55, 160, -35);
        p.push_back({-0.85, -1.0});
        p.push_back({0.9, -1.0});
        break;
    case 3:
        arc(p, 0, 0.5, 0.72, 0.5, 150, -90);
        arc(p, 0, -0.47, 0.84, 0.53, 90, -150);
        break;
    case 4: p = {{0.45, -1.0}, {0.45, 1.55}, {-0.9, -0.4}, {0.95, -0.4}}; break;
    case 5:
        p = {{0.8, 1.0}, {-0.55, 1.0}, {-0.7, 0.12}};
        arc(p, 0, -0.38, 0.85, 0.6, 130, -145);
        break;
    case 6:
        arc(p, 0.05, -0.05, 0.85, 1.0, 55, 190);
        arc(p, 0, -0.45, 0.8, 0.55, 180, 540);
        break;
    case 7: p = {{-0.85, 1.0}, {0.9, 1.0}, {-0.3, -1.0}}; break;
    case 8:
        arc(p, 0, 0.5, 0.66, 0.48, -90, -450);
        arc(p, 0, -0.47, 0.82, 0.53, 90, 450);
        break;
    case 9:
        // A six turned half round.
        for (P2 q : strokeOf(6)) p.push_back({-q.x, -q.z});
        break;
    default: throw std::logic_error("no such digit");
    }
    return p;
}

// Cuts the corners of a polyline (Chaikin), keeping its two ends.
std::vector<P2> rounded(const std::vector<P2>& p) {
    std::vector<P2> out = {p.front()};
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        P2 a = p[i], b = p[i + 1];
        if (i > 0) out.push_back({0.75 * a.x + 0.25 * b.x, 0.75 * a.z + 0.25 * b.z});
        if (i + 2 < p.size()) out.push_back({0.25 * a.x + 0.75 * b.x, 0.25 * a.z + 0.75 * b.z});
    }
    out.push_back(p.back());
    return out;
}

// n points at equal distances along the polyline, both ends included.
std::vector<P2> resampled(const std::vector<P2>& p, int n) {
    std::vector<double> at = {0};
    for (size_t i = 1; i < p.size(); ++i) at.push_back(at.back() + std::hypot(p[i].x - p[i - 1].x, p[i].z - p[i - 1].z));
    std::vector<P2> out;
    size_t seg = 1;
    for (int k = 0; k < n; ++k) {
        double s = at.back() * k / (n - 1);
        while (seg + 1 < p.size() && at[seg] < s) ++seg;
        double len = at[seg] - at[seg - 1];
        double t = len > 0 ? std::clamp((s - at[seg - 1]) / len, 0.0, 1.0) : 0.0;
        out.push_back({p[seg - 1].x + (p[seg].x - p[seg - 1].x) * t, p[seg - 1].z + (p[seg].z - p[seg - 1].z) * t});
    }
    return out;
}

Mesh buildDigit(int digit) {
    std::vector<P2> path = strokeOf(digit);
    for (int i = 0; i < 3; ++i) path = rounded(path);
    path = resampled(path, pathPoints);
    Mesh mesh;
    const V3 front = {0, 1, 0};
    std::vector<V3> centres, tangents;
    for (int i = 0; i < pathPoints; ++i) {
        const P2& a = path[std::max(i - 1, 0)];
        const P2& b = path[std::min(i + 1, pathPoints - 1)];
        centres.push_back({path[i].x * halfWidth, 0, path[i].z * halfHeight});
        tangents.push_back(normalised({(b.x - a.x) * halfWidth, 0, (b.z - a.z) * halfHeight}));
    }
    // Rings: corner j of ring i lies at angle 2 pi j / sides from the stroke's
    // side direction towards the front. (side, front, tangent) turn the same
    // way for every digit, so the windings below always face outward.
    std::vector<int> ring;
    for (int i = 0; i < pathPoints; ++i) {
        V3 t = tangents[i];
        V3 side = {t.z, 0, -t.x};
        for (int j = 0; j <= ringSides; ++j) {
            double a = 2 * pi * j / ringSides;
            V3 dir = side * std::cos(a) + front * std::sin(a);
            ring.push_back(mesh.addVertex(centres[i] + dir * tubeRadius, dir));
        }
    }
    auto id = [&](int i, int j) { return ring[size_t(i) * (ringSides + 1) + j]; };
    auto uv = [&](int i, int j) { return Uv{double(j) / ringSides, double(i) / (pathPoints - 1)}; };
    for (int i = 0; i + 1 < pathPoints; ++i) {
        for (int j = 0; j < ringSides; ++j) {
            mesh.addTriangle(id(i, j), id(i, j + 1), id(i + 1, j + 1), uv(i, j), uv(i, j + 1), uv(i + 1, j + 1), 0);
            mesh.addTriangle(id(i, j), id(i + 1, j + 1), id(i + 1, j), uv(i, j), uv(i + 1, j + 1), uv(i + 1, j), 0);
        }
    }
    // Round-ish caps at both ends of the stroke.
    for (int end = 0; end < 2; ++end) {
        int i = end == 0 ? 0 : pathPoints - 1;
        V3 out = end == 0 ? tangents[i] * -1.0 : tangents[i];
        int c = mesh.addVertex(centres[i] + out * (tubeRadius * 0.5), out);
        Uv uc = {0.5, double(i) / (pathPoints - 1)};
        for (int j = 0; j < ringSides; ++j) {
            if (end == 0) {
                mesh.addTriangle(c, id(i, j + 1), id(i, j), uc, uv(i, j + 1), uv(i, j), 0);
            } else {
                mesh.addTriangle(c, id(i, j), id(i, j + 1), uc, uv(i, j), uv(i, j + 1), 0);
            }
        }
    }
    return mesh;
}

// Gold, brightest where the tube faces the viewer, shading round the ring.
Image digitTexture() {
    const int size = 256;
    Image image(size, size, {0, 0, 0});
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double a = 2 * pi * (x + 0.5) / size;
            double facing = 0.5 + 0.5 * std::sin(a);
            double shade = 0.35 + 0.65 * std::pow(facing, 1.4);
            double shine = std::pow(std::max(0.0, std::sin(a - 0.35)), 30);
            Rgb c = mix(scaled({1.0f, 0.78f, 0.18f}, shade), {1, 1, 0.92f}, 0.7 * shine);
            image.set(x, y, c);
        }
    }
    return image;
}

} // namespace

void writeDigits(const std::string& meshDir, const std::string& textureDir) {
    writeJpeg(textureDir + "/numerot.jpg", digitTexture());
    for (int d = 0; d <= 9; ++d) {
        std::string name = "num_" + std::to_string(d);
        writeAse(meshDir + "/" + name + ".ase", name, buildDigit(d), {{"digits", "numerot.jpg"}});
    }
}
