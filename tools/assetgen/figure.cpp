// The figure "ukkeli": a big head centred on the origin (the point that heads
// the ball), body, arms, legs and shoes, the feet 15 below the origin. It
// faces the file's -x and is seen from the side (the file's +y or -y), so it
// is the same on both sides. Every part is a smooth ellipsoid; its colour and
// shading come from one small texture of shaded swatches, each corner taking
// the point of its swatch that matches its normal (light from above and from
// the viewer's side, so both copies of the figure are lit alike). A second
// texture, the same but for a blue shirt, tells the right side's figure from
// the left one's red.
#include <algorithm>
#include <cmath>
#include <functional>

#include "assetgen.h"
#include "mesh.h"

namespace {

const double pi = 3.141592653589793;

enum Swatch { Skin, Hair, Shirt, Shorts, Shoe, Sock, EyeWhite, Pupil, Mouth, SwatchCount };

const Rgb swatchColours[SwatchCount] = {
    {0.96f, 0.76f, 0.60f}, {0.38f, 0.22f, 0.10f}, {0.86f, 0.16f, 0.14f}, {0.12f, 0.16f, 0.40f},
    {0.22f, 0.22f, 0.25f}, {0.95f, 0.95f, 0.95f}, {0.98f, 0.98f, 0.98f}, {0.05f, 0.05f, 0.08f},
    {0.62f, 0.16f, 0.16f},
};

// The right side's shirt, in place of swatchColours[Shirt]: a light blue far
// from the red in hue and from the navy shorts in lightness.
const Rgb secondShirtColour = {0.16f, 0.50f, 0.92f};

const double swatchCells = 4;  // swatches per row and column of the texture
const double matcapRadius = 0.4; // of a swatch's width

Uv swatchUv(int swatch, V3 normal) {
    double cell = 1.0 / swatchCells;
    double u0 = (swatch % 4) * cell, v0 = (swatch / 4) * cell;
    return {u0 + cell * (0.5 + matcapRadius * normal.x), v0 + cell * (0.5 - matcapRadius * normal.z)};
}

// An ellipsoid with semi-axes r along e1, e2, e3 (orthonormal) round centre.
void addEllipsoid(Mesh& mesh, V3 centre, V3 e1, V3 e2, V3 e3, V3 r, int slices, int stacks,
                  const std::function<int(V3 position, V3 normal)>& swatchOf) {
    std::vector<int> ids;
    for (int j = 0; j <= stacks; ++j) {
        double lat = pi / 2 - pi * j / stacks;
        for (int i = 0; i <= slices; ++i) {
            double lon = 2 * pi * i / slices;
            V3 s = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
            V3 p = centre + e1 * (s.x * r.x) + e2 * (s.y * r.y) + e3 * (s.z * r.z);
            V3 n = e1 * (s.x / r.x) + e2 * (s.y / r.y) + e3 * (s.z / r.z);
            ids.push_back(mesh.addVertex(p, n));
        }
    }
    auto id = [&](int i, int j) { return ids[size_t(j) * (slices + 1) + i]; };
    auto face = [&](int a, int b, int c) {
        V3 mid = (mesh.positions[a] + mesh.positions[b] + mesh.positions[c]) * (1.0 / 3);
        V3 n = normalised(mesh.normals[a] + mesh.normals[b] + mesh.normals[c]);
        int swatch = swatchOf(mid, n);
        mesh.addFacing(a, b, c, swatchUv(swatch, mesh.normals[a]), swatchUv(swatch, mesh.normals[b]),
                       swatchUv(swatch, mesh.normals[c]), 0, mid - centre);
    };
    for (int j = 0; j < stacks; ++j) {
        for (int i = 0; i < slices; ++i) {
            if (j != 0) face(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            if (j != stacks - 1) face(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    }
}

void addBall(Mesh& mesh, V3 centre, V3 r, int slices, int stacks,
             const std::function<int(V3, V3)>& swatchOf) {
    addEllipsoid(mesh, centre, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, r, slices, stacks, swatchOf);
}

// A limb from p to q of the given radius, as an ellipsoid round the segment.
void addLimb(Mesh& mesh, V3 p, V3 q, double radius, const std::function<int(V3, V3)>& swatchOf) {
    V3 axis = normalised(q - p);
    V3 e1 = normalised(cross({0, 1, 0}, axis));
    V3 e2 = cross(axis, e1);
    addEllipsoid(mesh, (p + q) * 0.5, e1, e2, axis, {radius, radius, length(q - p) / 2 + radius}, 10, 8,
                 swatchOf);
}

// The faces of each part, first to last, in the mesh's triangle list.
struct PartFaces {
    size_t first, end;
};

// A face's plane: a point on it and its outward unit normal.
struct Plane {
    V3 point, normal;
};

// True where p lies inside the closed convex part bounded by these planes
// (on the inner side of every one by more than margin).
bool insidePart(const std::vector<Plane>& part, V3 p, double margin) {
    for (const Plane& plane : part) {
        if (dot(p - plane.point, plane.normal) > -margin) {
            return false;
        }
    }
    return true;
}

// Every part is a closed convex solid, so a face with all three corners
// inside another part is never seen from outside it: the eyes, nose, ears,
// hands, arms and legs reach into the head, body and shoes. Leaving those
// faces out keeps the picture and spares the renderer a few hundred
// triangles a figure.
void dropHiddenFaces(Mesh& mesh, const std::vector<PartFaces>& parts) {
    std::vector<std::vector<Plane>> planes(parts.size());
    for (size_t part = 0; part < parts.size(); ++part) {
        for (size_t f = parts[part].first; f < parts[part].end; ++f) {
            const Triangle& t = mesh.triangles[f];
            V3 a = mesh.positions[t.corner[0]];
            planes[part].push_back(
                {a, normalised(cross(mesh.positions[t.corner[1]] - a, mesh.positions[t.corner[2]] - a))});
        }
    }
    std::vector<Triangle> kept;
    for (size_t owner = 0; owner < parts.size(); ++owner) {
        for (size_t f = parts[owner].first; f < parts[owner].end; ++f) {
            const Triangle& t = mesh.triangles[f];
            bool hidden = false;
            for (size_t other = 0; other < parts.size() && !hidden; ++other) {
                if (other == owner) continue;
                hidden = true;
                for (int c : t.corner) {
                    hidden = hidden && insidePart(planes[other], mesh.positions[c], 1e-3);
                }
            }
            if (!hidden) kept.push_back(t);
        }
    }
    // The corners only hidden faces used go too.
    std::vector<int> renumbered(mesh.positions.size(), -1);
    Mesh compact;
    for (Triangle& t : kept) {
        for (int& c : t.corner) {
            if (renumbered[c] < 0) {
                renumbered[c] = compact.addVertex(mesh.positions[c], mesh.normals[c]);
            }
            c = renumbered[c];
        }
    }
    compact.triangles = kept;
    mesh = compact;
}

Mesh buildFigure() {
    Mesh mesh;
    std::vector<PartFaces> parts;
    using SwatchOf = std::function<int(V3, V3)>;
    auto ball = [&](V3 centre, V3 r, int slices, int stacks, const SwatchOf& swatchOf) {
        size_t first = mesh.triangles.size();
        addBall(mesh, centre, r, slices, stacks, swatchOf);
        parts.push_back({first, mesh.triangles.size()});
    };
    auto limb = [&](V3 p, V3 q, double radius, const SwatchOf& swatchOf) {
        size_t first = mesh.triangles.size();
        addLimb(mesh, p, q, radius, swatchOf);
        parts.push_back({first, mesh.triangles.size()});
    };
    auto only = [](int swatch) { return [swatch](V3, V3) { return swatch; }; };
    // Head, with hair over the top and the back (the figure looks along -x).
    ball({0, 0, 0}, {6.5, 6.2, 6.5}, 20, 14, [](V3, V3 n) {
        bool hair = (n.z > 0.35 && n.x > -0.62) || (n.x > 0.3 && n.z > -0.55);
        return hair ? Hair : Skin;
    });
    ball({-6.2, 0, -0.6}, {1.6, 1.2, 1.3}, 10, 6, only(Skin));
    ball({-5.6, 0, -3.1}, {0.9, 1.7, 0.45}, 10, 6, only(Mouth));
    for (double side : {-1.0, 1.0}) {
        ball({-5.0, side * 2.5, 1.6}, {1.5, 1.3, 1.5}, 10, 6,
             [](V3, V3 n) { return n.x < -0.6 ? Pupil : EyeWhite; });
        // Ears, below the hair at the sides of the head.
        ball({0.6, side * 5.9, -0.8}, {1.1, 0.7, 1.5}, 8, 6, only(Skin));
    }
    // Body: shirt above, shorts below.
    ball({0.3, 0, -8.6}, {3.0, 3.3, 3.4}, 16, 10, [](V3 p, V3) { return p.z > -10.3 ? Shirt : Shorts; });
    for (double side : {-1.0, 1.0}) {
        // Arms hang a little forward, towards the net; short sleeves.
        limb({0.3, side * 3.3, -6.3}, {-2.0, side * 4.2, -10.2}, 1.1,
             [](V3 p, V3) { return p.z > -7.6 ? Shirt : Skin; });
        ball({-2.3, side * 4.35, -10.8}, {1.3, 1.3, 1.3}, 8, 6, only(Skin));
        // Legs with white socks, then the shoes, whose soles reach z = -15.
        limb({0.3, side * 1.6, -11.3}, {0.3, side * 1.7, -13.9}, 1.2,
             [](V3 p, V3) { return p.z > -13.2 ? Skin : Sock; });
        ball({-0.8, side * 1.7, -14.3}, {2.2, 1.15, 0.7}, 12, 6, only(Shoe));
    }
    dropHiddenFaces(mesh, parts);
    return mesh;
}

Image figureTexture(Rgb shirt) {
    const int size = 256, cell = size / 4;
    Image image(size, size, {0.5f, 0.5f, 0.5f});
    V3 light = normalised({0, 0.55, 0.83});
    for (int s = 0; s < SwatchCount; ++s) {
        for (int y = 0; y < cell; ++y) {
            for (int x = 0; x < cell; ++x) {
                double nx = ((x + 0.5) / cell - 0.5) / matcapRadius;
                double nz = -((y + 0.5) / cell - 0.5) / matcapRadius;
                double rr = nx * nx + nz * nz;
                if (rr > 1) {
                    nx /= std::sqrt(rr);
                    nz /= std::sqrt(rr);
                    rr = 1;
                }
                V3 n = {nx, std::sqrt(1 - rr), nz};
                double diffuse = std::max(0.0, dot(n, light));
                double shine = std::pow(std::max(0.0, dot(n, normalised(light + V3{0, 1, 0}))), 24);
                double shade = 0.38 + 0.62 * diffuse;
                const Rgb colour = s == Shirt ? shirt : swatchColours[s];
                Rgb c = mix(scaled(colour, shade), {1, 1, 1}, s == Pupil ? 0.4 * shine : 0.25 * shine);
                image.set((s % 4) * cell + x, (s / 4) * cell + y, c);
            }
        }
    }
    return image;
}

} // namespace

void writeFigure(const std::string& meshDir, const std::string& textureDir) {
    writeJpeg(textureDir + "/ukkeli.jpg", figureTexture(swatchColours[Shirt]));
    writeJpeg(textureDir + "/ukkeli2.jpg", figureTexture(secondShirtColour));
    writeAse(meshDir + "/ukkeli.ase", "ukkeli", buildFigure(), {{"figure", "ukkeli.jpg"}});
}
