// The room's shell: the faces of the hall that lie on its bounding box, found
// once the scene is complete, and the box's sides as world planes for each
// frame.
#include <algorithm>
#include <cmath>

#include "scene/scene.h"

namespace {

// Side s of a box: axis s / 2, the low end for even s and the high end for
// odd s.
int sideAxis(int side) { return side / 2; }
bool sideIsHigh(int side) { return side % 2 == 1; }

// The side of the box [low, high] that all three corners lie on, or -1.
int sideOfFace(const Vec3f (&corners)[3], const float (&low)[3], const float (&high)[3],
               float tolerance)
{
    for (int side = 0; side < 6; ++side) {
        const int axis = sideAxis(side);
        const float at = sideIsHigh(side) ? high[axis] : low[axis];
        bool onSide = true;
        for (const Vec3f& corner : corners) {
            const float c[3] = {corner.x, corner.y, corner.z};
            onSide = onSide && std::fabs(c[axis] - at) <= tolerance;
        }
        if (onSide) {
            return side;
        }
    }
    return -1;
}

struct Point {
    double x, y, z;
};

// A point in model coordinates taken through an object's world matrix (row
// vectors, as the device draws).
Point toWorld(const Matrix& m, double x, double y, double z)
{
    return Point{x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0],
                 x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1],
                 x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2]};
}

// Where the eye of a view matrix stands in the world: the point the view
// takes to its origin (eye * A + t = 0). False for a view that flattens space.
bool eyeOfView(const Matrix& v, Point* eye)
{
    const double a[3][3] = {{v.m[0][0], v.m[0][1], v.m[0][2]},
                            {v.m[1][0], v.m[1][1], v.m[1][2]},
                            {v.m[2][0], v.m[2][1], v.m[2][2]}};
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!(std::fabs(det) > 1e-12)) {
        return false;
    }
    // Row vector e with e A = -t: Cramer's rule on the transposed system.
    const double t[3] = {-v.m[3][0], -v.m[3][1], -v.m[3][2]};
    double e[3];
    for (int k = 0; k < 3; ++k) {
        double b[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                b[r][c] = r == k ? t[c] : a[r][c];
            }
        }
        e[k] = (b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0])) /
               det;
    }
    *eye = Point{e[0], e[1], e[2]};
    return true;
}

} // namespace

// A run is the room's shell when every one of its faces lies on a side of
// the room's box. The box must have room in it: a flat model has none.
void Scene::findRoomShell()
{
    std::fill(std::begin(roomShellRun), std::end(roomShellRun), false);
    roomSides = 0;
    if (roomObject < 0 || roomObject >= runObjectCount) {
        return;
    }
    const SceneObject& room = objects[roomObject];
    if (room.numFaces == 0) {
        return;
    }
    float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (const Face& face : room.faces) {
        for (int32_t index : {face.a, face.b, face.c}) {
            const Vec3f& p = room.positions[index];
            const float c[3] = {p.x, p.y, p.z};
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], c[axis]);
                high[axis] = std::max(high[axis], c[axis]);
            }
        }
    }
    float extent = 0;
    for (int axis = 0; axis < 3; ++axis) {
        extent = std::max(extent, high[axis] - low[axis]);
    }
    const float tolerance = extent * 1e-5f;
    for (int axis = 0; axis < 3; ++axis) {
        if (!(high[axis] - low[axis] > 1000 * tolerance)) {
            return;
        }
        roomLow[axis] = low[axis];
        roomHigh[axis] = high[axis];
    }

    int start = 0;
    for (int k = 0; start < room.numFaces; ++k) {
        const int end = runEnds[roomObject][k];
        bool shell = true;
        uint32_t sides = 0;
        for (int f = start; f < end && shell; ++f) {
            const Face& face = room.faces[f];
            const Vec3f corners[3] = {room.positions[face.a], room.positions[face.b],
                                      room.positions[face.c]};
            const int side = sideOfFace(corners, roomLow, roomHigh, tolerance);
            shell = side >= 0;
            sides |= shell ? 1u << side : 0u;
        }
        roomShellRun[k] = shell;
        roomSides |= shell ? sides : 0u;
        start = end;
    }
}

int Scene::roomClipPlanes(float planes[maxClipPlanes][4]) const
{
    if (roomSides == 0 || roomObject < 0 || roomObject >= runObjectCount) {
        return 0;
    }
    const Matrix& world = objects[roomObject].world;
    Point eye;
    if (!eyeOfView(camera.matrix, &eye)) {
        return 0;
    }
    const Point centre = toWorld(world, (roomLow[0] + roomHigh[0]) / 2,
                                 (roomLow[1] + roomHigh[1]) / 2, (roomLow[2] + roomHigh[2]) / 2);
    int count = 0;
    for (int side = 0; side < 6; ++side) {
        if ((roomSides & (1u << side)) == 0) {
            continue;
        }
        // Two more corners of the side, from its first one, in the world.
        const int axis = sideAxis(side);
        const int u = (axis + 1) % 3;
        const int w = (axis + 2) % 3;
        double corner[3] = {roomLow[0], roomLow[1], roomLow[2]};
        corner[axis] = sideIsHigh(side) ? roomHigh[axis] : roomLow[axis];
        const Point p0 = toWorld(world, corner[0], corner[1], corner[2]);
        corner[u] = roomHigh[u];
        const Point p1 = toWorld(world, corner[0], corner[1], corner[2]);
        corner[u] = roomLow[u];
        corner[w] = roomHigh[w];
        const Point p2 = toWorld(world, corner[0], corner[1], corner[2]);
        const Point a{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
        const Point b{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
        Point n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (!(length > 0)) {
            return 0;
        }
        n = Point{n.x / length, n.y / length, n.z / length};
        double d = -(n.x * p0.x + n.y * p0.y + n.z * p0.z);
        if (n.x * centre.x + n.y * centre.y + n.z * centre.z + d < 0) {
            n = Point{-n.x, -n.y, -n.z};
            d = -d;
        }
        // The eye must stand inside every side the shell covers, with room
        // to spare, or the shell could hide what is in the box.
        if (!(n.x * eye.x + n.y * eye.y + n.z * eye.z + d > 1e-3)) {
            return 0;
        }
        planes[count][0] = static_cast<float>(n.x);
        planes[count][1] = static_cast<float>(n.y);
        planes[count][2] = static_cast<float>(n.z);
        planes[count][3] = static_cast<float>(d);
        ++count;
    }
    return count;
}

// The shell's runs with the depth test off: each pixel gets at most one of
// them, and nothing is behind them that the frame shows.
void Scene::drawRoomShell()
{
    int t = 0;
    for (int i = 0; i < roomObject; ++i) {
        t += objects[i].numFaces;
    }
    const SceneObject& room = objects[roomObject];
    const uint32_t depthTest = device.renderState(D3DRS_ZENABLE);
    device.setTransform(D3DTS_WORLD, room.world);
    device.setRenderState(D3DRS_ZENABLE, 0);
    int start = 0;
    for (int k = 0; start < room.numFaces; ++k) {
        const int end = runEnds[roomObject][k];
        if (roomShellRun[k]) {
            device.setTexture(0, materials[room.faces[start].material].texture);
            device.drawPrimitive(D3DPT_TRIANGLELIST, static_cast<uint32_t>(t * 3),
                                 static_cast<uint32_t>(end - start));
        }
        t += end - start;
        start = end;
    }
    device.setRenderState(D3DRS_ZENABLE, depthTest);
}
