#pragma once
// Triangle meshes as the generator builds them, and their ASE text form.
#include <cmath>
#include <string>
#include <vector>

struct V3 {
    double x = 0, y = 0, z = 0;
};

inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 normalised(V3 a) {
    double l = length(a);
    return l > 0 ? a * (1.0 / l) : V3{0, 0, 1};
}

struct Uv {
    double u = 0, v = 0; // v = 0 is the top row of the texture
};

struct Triangle {
    int corner[3];
    Uv uv[3];
    int material;
};

// Vertices with normals, triangles with a material and per-corner texture
// coordinates. The game's device culls triangles that wind counter-clockwise
// on screen; a triangle whose corners a, b, c give cross(b - a, c - a)
// pointing towards the viewer winds clockwise, and the turns that place the
// models keep that property, so each triangle is stored with its geometric
// normal pointing out of the visible side.
struct Mesh {
    std::vector<V3> positions;
    std::vector<V3> normals;
    std::vector<Triangle> triangles;

    int addVertex(V3 p, V3 n) {
        positions.push_back(p);
        normals.push_back(normalised(n));
        return int(positions.size()) - 1;
    }
    // Adds a, b, c in this order.
    void addTriangle(int a, int b, int c, Uv ua, Uv ub, Uv uc, int material) {
        triangles.push_back({{a, b, c}, {ua, ub, uc}, material});
    }
    // Adds the triangle wound so that its visible side faces outward.
    void addFacing(int a, int b, int c, Uv ua, Uv ub, Uv uc, int material, V3 outward) {
        V3 n = cross(positions[b] - positions[a], positions[c] - positions[a]);
        if (dot(n, outward) < 0) {
            addTriangle(a, c, b, ua, uc, ub, material);
        } else {
            addTriangle(a, b, c, ua, ub, uc, material);
        }
    }
    // A quad p00 p10 p11 p01 (in order round its edge) as two triangles.
    void addQuad(int p00, int p10, int p11, int p01, Uv u00, Uv u10, Uv u11, Uv u01, int material,
                 V3 outward) {
        addFacing(p00, p10, p11, u00, u10, u11, material, outward);
        addFacing(p00, p11, p01, u00, u11, u01, material, outward);
    }
    void append(const Mesh& other) {
        int base = int(positions.size());
        positions.insert(positions.end(), other.positions.begin(), other.positions.end());
        normals.insert(normals.end(), other.normals.begin(), other.normals.end());
        for (Triangle t : other.triangles) {
            for (int& c : t.corner) c += base;
            triangles.push_back(t);
        }
    }
};

// One material of a model: its name and the texture file it draws with.
struct MaterialSpec {
    std::string name;
    std::string bitmap; // file name in data/texture, e.g. "floor.jpg"
};

// Writes the mesh as an ASE file our game reads (and other ASE readers too):
// material list with one bitmap per material, the mesh, one texture block
// per material (all alike, each covering every triangle), vertex normals.
void writeAse(const std::string& path, const std::string& objectName, const Mesh& mesh,
              const std::vector<MaterialSpec>& materials);
