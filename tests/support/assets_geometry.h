#pragma once
// Geometry checks on loaded models: the start-up turn into game axes, bounds,
// closed surfaces and which way their triangles face.
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "scene/scene.h"

struct AssetPoint {
    double x, y, z;
};

inline AssetPoint assetSub(AssetPoint a, AssetPoint b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline AssetPoint assetCross(AssetPoint a, AssetPoint b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double assetDot(AssetPoint a, AssetPoint b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A file point in game axes after the start-up turn of -pi/2 about x: the
// file's z becomes the game's up and the file's y points away from the depth.
inline AssetPoint assetGameAxes(const Vec3f& p) { return {p.x, p.z, -p.y}; }
inline AssetPoint assetFileAxes(const Vec3f& p) { return {p.x, p.y, p.z}; }

struct AssetBounds {
    AssetPoint lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    void add(AssetPoint p) {
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
};

template <typename Axes> AssetBounds assetBounds(const SceneObject& object, Axes axes) {
    AssetBounds b;
    for (const Vec3f& p : object.positions) b.add(axes(p));
    return b;
}

// Corner positions of a face and its geometric normal cross(b - a, c - a),
// which points out of the side the player sees when the face winds
// clockwise on screen.
inline AssetPoint assetFaceNormal(const SceneObject& o, const Face& f) {
    AssetPoint a = assetFileAxes(o.positions[f.a]), b = assetFileAxes(o.positions[f.b]),
               c = assetFileAxes(o.positions[f.c]);
    return assetCross(assetSub(b, a), assetSub(c, a));
}

inline AssetPoint assetFaceCentre(const SceneObject& o, const Face& f) {
    AssetPoint a = assetFileAxes(o.positions[f.a]), b = assetFileAxes(o.positions[f.b]),
               c = assetFileAxes(o.positions[f.c]);
    return {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
}

struct AssetSurfaceCheck {
    int unmatchedEdges = 0; // directed edges without the reverse edge on a neighbour
    double volume = 0;      // signed; positive when the faces point outward
};

// Corners that share a position (to a thousandth) as one: id[i] is corner
// i's welded number, at[n] the position of welded corner n.
struct AssetWelded {
    std::vector<int> id;
    std::vector<AssetPoint> at;
};

inline AssetWelded assetWeld(const SceneObject& o) {
    std::map<std::tuple<long, long, long>, int> weld;
    AssetWelded w;
    w.id.resize(o.positions.size());
    for (size_t i = 0; i < o.positions.size(); ++i) {
        const Vec3f& p = o.positions[i];
        auto key = std::make_tuple(std::lround(p.x * 1000), std::lround(p.y * 1000), std::lround(p.z * 1000));
        auto [slot, added] = weld.emplace(key, int(weld.size()));
        if (added) w.at.push_back(assetFileAxes(p));
        w.id[i] = slot->second;
    }
    return w;
}

// Welds corners that share a position (the models repeat vertices along
// texture seams) and checks that every edge is met once in each direction,
// which makes the surface closed and consistently wound.
inline AssetSurfaceCheck assetCheckSurface(const SceneObject& o) {
    std::vector<int> id = assetWeld(o).id;
    std::map<std::pair<int, int>, int> edges;
    AssetSurfaceCheck check;
    for (const Face& f : o.faces) {
        int c[3] = {id[f.a], id[f.b], id[f.c]};
        for (int k = 0; k < 3; ++k) edges[{c[k], c[(k + 1) % 3]}] += 1;
        AssetPoint a = assetFileAxes(o.positions[f.a]), b = assetFileAxes(o.positions[f.b]),
                   cc = assetFileAxes(o.positions[f.c]);
        check.volume += assetDot(a, assetCross(b, cc)) / 6;
    }
    for (const auto& [edge, count] : edges) {
        auto reverse = edges.find({edge.second, edge.first});
        if (reverse == edges.end() || reverse->second != count) check.unmatchedEdges += 1;
    }
    return check;
}

// Open edges of a model made of closed convex parts, some of whose faces
// were left out where they lie inside another part, that a player could
// see: an edge without its reverse counts unless both its ends lie inside
// another part (on the inner side of each of that part's faces by more than
// margin). The parts are the model's connected pieces, corners welded by
// position.
inline int assetVisibleOpenEdges(const SceneObject& o, double margin = 1e-3) {
    const AssetWelded welded = assetWeld(o);
    const std::vector<int>& id = welded.id;
    const std::vector<AssetPoint>& at = welded.at;
    // Connected pieces: each corner's root after joining every face's corners.
    std::vector<int> root(at.size());
    for (size_t i = 0; i < root.size(); ++i) root[i] = int(i);
    auto find = [&root](int i) {
        while (root[i] != i) i = root[i] = root[root[i]];
        return i;
    };
    for (const Face& f : o.faces) {
        root[find(id[f.b])] = find(id[f.a]);
        root[find(id[f.c])] = find(id[f.a]);
    }
    struct Plane {
        AssetPoint point, normal;
    };
    std::map<int, std::vector<Plane>> parts;
    std::map<std::pair<int, int>, int> edges;
    for (const Face& f : o.faces) {
        AssetPoint n = assetFaceNormal(o, f);
        double length = std::sqrt(assetDot(n, n));
        if (length > 0) {
            parts[find(id[f.a])].push_back({at[id[f.a]], {n.x / length, n.y / length, n.z / length}});
        }
        int c[3] = {id[f.a], id[f.b], id[f.c]};
        for (int k = 0; k < 3; ++k) edges[{c[k], c[(k + 1) % 3]}] += 1;
    }
    auto inside = [&](const std::vector<Plane>& part, AssetPoint p) {
        for (const Plane& plane : part) {
            if (assetDot(assetSub(p, plane.point), plane.normal) > -margin) return false;
        }
        return true;
    };
    int visible = 0;
    for (const auto& [edge, count] : edges) {
        auto reverse = edges.find({edge.second, edge.first});
        if (reverse != edges.end() && reverse->second == count) continue;
        const int own = find(edge.first);
        bool hidden = false;
        for (const auto& [part, planes] : parts) {
            if (part != own && inside(planes, at[edge.first]) && inside(planes, at[edge.second])) {
                hidden = true;
                break;
            }
        }
        if (!hidden) visible += 1;
    }
    return visible;
}
