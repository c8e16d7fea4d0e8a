// The score digits "num_0" .. "num_9": each a tube swept along the digit's
// stroke, about 65 units tall in the file's x-z plane and seen from the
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
const double tubeRadius = 4.8;
// Of the stroke's centre line. The game sets a score's two digits 57.5 of
// these units apart (23 at its scale of 0.4): the digits fill most of that
// width, so that "14" reads as one number and not as "1 4".
const double halfWidth = 21, halfHeight = 27.5;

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

// Points of a rounded oblong (a superellipse of the given power; 2 would be
// an ellipse) from angle a0 to a1 (degrees, counter-clockwise positive).
void oblong(std::vector<P2>& path, double rx, double rz, double power, double a0, double a1) {
    int steps = std::max(4, int(std::fabs(a1 - a0) / 6));
    for (int i = 0; i <= steps; ++i) {
        double a = (a0 + (a1 - a0) * i / steps) * pi / 180;
        double c = std::cos(a), s = std::sin(a);
        path.push_back({rx * std::copysign(std::pow(std::fabs(c), 2 / power), c),
                        rz * std::copysign(std::pow(std::fabs(s), 2 / power), s)});
    }
}

// The centre line of each digit's stroke in a box of -1 .. 1, drawn in one go.
std::vector<P2> strokeOf(int digit) {
    std::vector<P2> p;
    switch (digit) {
    // An upright oblong with straight-ish sides, narrower than the eight: a
    // round one as wide as the others reads as a ring on the wall.
    case 0: oblong(p, 0.68, 1.0, 2.6, 90, 450); break;
    // A one with a long flag and its stem right of the middle: it fills
    // its place as the wider digits do, so that it stands as close to its
    // neighbour, in one stroke that never runs back over itself (a tube
    // over itself draws two surfaces in one place).
    case 1: p = std::vector<P2>{{-0.55, 0.64}, {0.33, 1.2}, {0.4, 1.26}, {0.4, 1.18}, {0.4, -1.0}}; break;
    case 2:
        arc(p, 0, 0.45, 0.78, 0.55, 160, -35);
        p.push_back({-0.85, -1.0});
        p.push_back({0.9, -1.0});
        break;
    case 3:
        arc(p, 0, 0.5, 0.72, 0.5, 150, -90);
        arc(p, 0, -0.47, 0.84, 0.53, 90, -150);
        break;
    case 4:
        // The open four, drawn from the top down like the other digits: the
        // left stroke, the bar, then up the stem and down it again.
        p = std::vector<P2>{{-0.5, 1.05}, {-0.88, -0.4}, {1.02, -0.4}, {0.42, -0.4}, {0.42, 1.12}, {0.42, -1.0}};
        break;
    case 5:
        p = std::vector<P2>{{0.8, 1.0}, {-0.55, 1.0}, {-0.7, 0.12}};
        arc(p, 0, -0.38, 0.85, 0.6, 130, -145);
        break;
    case 6:
        arc(p, 0.05, -0.05, 0.85, 1.0, 55, 190);
        arc(p, 0, -0.45, 0.8, 0.55, 180, 540);
        break;
    case 7: p = std::vector<P2>{{-0.85, 1.0}, {0.9, 1.0}, {-0.3, -1.0}}; break;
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

std::vector<P2> centreLine(int digit) {
    std::vector<P2> path = strokeOf(digit);
    for (int i = 0; i < 3; ++i) path = rounded(path);
    return resampled(path, pathPoints);
}

// The ways one centre line may be walked: either direction and, for a
// closed stroke (0 and 8), from any of a dozen starting points.
std::vector<std::vector<P2>> walksOf(const std::vector<P2>& line) {
    const P2& a = line.front();
    const P2& b = line.back();
    bool closed = std::hypot(a.x - b.x, a.z - b.z) < 1e-6;
    int starts = closed ? 12 : 1;
    std::vector<std::vector<P2>> walks;
    for (int reverse = 0; reverse < 2; ++reverse) {
        for (int k = 0; k < starts; ++k) {
            int shift = k * (pathPoints - 1) / starts;
            std::vector<P2> walk;
            for (int i = 0; i < pathPoints; ++i) {
                int j = closed ? (i + shift) % (pathPoints - 1) : i;
                if (closed && i == pathPoints - 1) j = shift;
                walk.push_back(line[reverse ? pathPoints - 1 - j : j]);
            }
            walks.push_back(walk);
        }
    }
    return walks;
}

double strokeLength(const std::vector<P2>& line) {
    double length = 0;
    for (size_t i = 1; i < line.size(); ++i) {
        length += std::hypot((line[i].x - line[i - 1].x) * halfWidth, (line[i].z - line[i - 1].z) * halfHeight);
    }
    return length;
}

// What a morph from walk a to walk b costs: how far the points travel (mean
// square, in units), made dearer when the shape half way loses stroke length
// against the shorter of the two. Walks that run opposite ways meet in a
// short knot half way; walks that run alike keep a full stroke.
double morphCost(const std::vector<P2>& a, const std::vector<P2>& b) {
    std::vector<P2> half;
    double travel = 0;
    for (int i = 0; i < pathPoints; ++i) {
        half.push_back({(a[i].x + b[i].x) / 2, (a[i].z + b[i].z) / 2});
        double dx = (a[i].x - b[i].x) * halfWidth, dz = (a[i].z - b[i].z) * halfHeight;
        travel += (dx * dx + dz * dz) / pathPoints;
    }
    double kept = std::min(1.0, strokeLength(half) / std::min(strokeLength(a), strokeLength(b)));
    return travel * (1 + 4 * (1 - kept));
}

// The score morphs each digit into the next (and 9 into 0). Points are
// matched by their place along the stroke, so the digits' strokes are walked
// in the directions (and, for closed strokes, from the starts) that make the
// morphs cheapest over the whole round 0, 1, .., 9, 0. Found by trying every
// walk of digit 0 and the cheapest chain of walks after it.
std::vector<std::vector<P2>> chosenWalks() {
    std::vector<std::vector<std::vector<P2>>> walks;
    for (int d = 0; d <= 9; ++d) walks.push_back(walksOf(centreLine(d)));
    double best = 1e300;
    std::vector<int> bestChoice;
    for (size_t first = 0; first < walks[0].size(); ++first) {
        // cost[d][w]: cheapest chain from digit 0's walk `first` to walk w of digit d.
        std::vector<std::vector<double>> cost(10);
        std::vector<std::vector<int>> from(10);
        cost[0].assign(walks[0].size(), 1e300);
        cost[0][first] = 0;
        from[0].assign(walks[0].size(), -1);
        for (int d = 1; d <= 9; ++d) {
            cost[d].assign(walks[d].size(), 1e300);
            from[d].assign(walks[d].size(), -1);
            for (size_t w = 0; w < walks[d].size(); ++w) {
                for (size_t v = 0; v < walks[d - 1].size(); ++v) {
                    if (cost[d - 1][v] >= 1e300) continue;
                    double c = cost[d - 1][v] + morphCost(walks[d - 1][v], walks[d][w]);
                    if (c < cost[d][w]) {
                        cost[d][w] = c;
                        from[d][w] = int(v);
                    }
                }
            }
        }
        for (size_t w = 0; w < walks[9].size(); ++w) {
            double c = cost[9][w] + morphCost(walks[9][w], walks[0][first]);
            if (c < best) {
                best = c;
                bestChoice.assign(10, 0);
                bestChoice[9] = int(w);
                for (int d = 9; d > 0; --d) bestChoice[d - 1] = from[d][bestChoice[d]];
            }
        }
    }
    std::vector<std::vector<P2>> chosen;
    for (int d = 0; d <= 9; ++d) chosen.push_back(walks[d][bestChoice[d]]);
    return chosen;
}

Mesh buildDigit(const std::vector<P2>& path) {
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
    std::vector<std::vector<P2>> walks = chosenWalks();
    for (int d = 0; d <= 9; ++d) {
        std::string name = "num_" + std::to_string(d);
        writeAse(meshDir + "/" + name + ".ase", name, buildDigit(walks[d]), {{"digits", "numerot.jpg"}});
    }
}
