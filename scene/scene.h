#pragma once
// The scene: every model of the game as a SceneObject with its own geometry,
// pose and world matrix, one scene-wide list of materials (texture, optional
// lightmap and the texture coordinates that go with them), and the device the
// whole scene is drawn on from one vertex buffer.
//
// Objects by index, in load order: 0 and 1 the figures of players 0 and 1,
// 2 the hall, 3 the ball, 4 the ball's shadow, 5 and 6 the players' shadows,
// 7 + d the model of score digit d.
#include <cstdint>
#include <vector>

#include "graphics/device.h"
#include "graphics/matrix.h"
#include "graphics/transform.h"
#include "text/text.h"

class Window;

struct Vec3f {
    float x, y, z;
};

struct Face {
    int32_t a, b, c;  // corners: indices into positions and normals
    int32_t material; // index into the scene's materials
};

struct TexVertex {
    float u, v;
};

struct TexFace {
    int32_t a, b, c; // indices into the material's texVertices
};

// One vertex of the scene vertex buffer, 32 bytes (format 0x112).
struct SceneVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
static_assert(sizeof(SceneVertex) == 32, "scene vertices are 32 bytes");

class SceneObject {
public:
    double position[3] = {0, 0, 0}; // where the model's origin stands
    double angles[3] = {0, 0, 0};   // about its own X, Y, Z axes, radians
    Matrix world = matrixIdentity();
    std::vector<Vec3f> positions; // numVertices, model coordinates, file order
    std::vector<Vec3f> normals;   // numVertices, by vertex index
    std::vector<Face> faces;      // numFaces, file order
    int32_t numVertices = 0;
    int32_t numFaces = 0;
    // Textures this object is drawn with in place of its materials' own (the
    // right side's figure in its own shirt): a run of faces of material
    // `material` takes `texture`.
    struct TextureSwap {
        int32_t material;
        TextureId texture;
    };
    std::vector<TextureSwap> textureSwaps;

    // Absolute position; keeps the angles.
    void setPosition(double x, double y, double z);
    // Relative rotation, accumulated in double precision; keeps the position.
    void rotate(double dax, double day, double daz);
    // world = T(x, y, z), or Rx * Ry * Rz * T when any angle is non-zero.
    void updateWorld(double x, double y, double z, double ax, double ay, double az);
};

class Material {
public:
    TextureId texture = 0;
    TextureId lightmap = 0;   // loaded when hasLightmap; never drawn
    bool hasLightmap = false; // the lightmap file could be opened
    char lightmapName[100] = {};
    char textureName[100] = {};
    int32_t numTexVertices = 0;
    int32_t numTexFaces = 0;
    std::vector<TexVertex> texVertices;
    std::vector<TexFace> texFaces; // entry k: corners of triangle k of the object using it

    // Equal texture names (case matters) and both with or both without a lightmap.
    bool sameAs(const Material& other) const;
};

class Scene {
public:
    // Opens the drawing device on the window (800 x 600 back buffer), sets
    // the render states the game relies on, computes the projection and
    // initialises the camera. A null window gives the headless device of the
    // tests. Raises Error on failure.
    Scene(Window* window, int width, int height);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Reads one model file and appends it (and its new materials). Raises Error.
    void addObject(const char* path);
    // Object `object` (already added) draws its faces whose material's
    // texture is the file ownTexture with the texture of the file texturePath
    // instead; the materials stay shared with the other objects. Raises Error
    // "Can't find texturefile <texturePath>" when that file is not there (as
    // addObject does for a model's own texture), and an Error naming the
    // object when it has no such material.
    void swapTexture(int32_t object, const char* ownTexture, const char* texturePath);
    // The texture object i's faces of material m are drawn with.
    TextureId drawnTexture(int32_t i, int32_t m) const;
    // Builds the vertex buffer, the material runs of objects 0 .. n - 1 and
    // the digit places; object n is digit 0. Raises Error.
    void sceneReady(int32_t n);
    // Draws and presents one match frame. morphSide: 0 or 1 while that side's
    // units digit morphs, -1 otherwise. A non-empty overlay is drawn over the
    // scene before the frame is presented; none, or an empty one, draws
    // nothing more.
    void drawFrame(int leftScore, int rightScore, int morphSide, const TextOverlay* overlay = nullptr);
    void drawDigits(int first, int leftScore, int rightScore, int morphSide);

    // ---- objects and materials ----
    int32_t totalFaces = 0;
    std::vector<SceneObject> objects;
    int32_t objectCount = 0;
    std::vector<Material> materials;
    int32_t materialCount = 0;

    // ---- device side ----
    Window* window = nullptr; // not owned
    int32_t height = 0;
    int32_t width = 0;
    float aspect = 0;
    Matrix projection = matrixIdentity();
    Matrix digitWorld[4];
    Device device;
    TextDrawer text; // the overlays of drawFrame

    // ---- scene completion ----
    static constexpr int maxRunObjects = 20;
    static constexpr int maxRuns = 100;
    VertexBufferId vertexBuffer = 0;
    int32_t runEnds[maxRunObjects][maxRuns] = {};
    Transform camera;
    int32_t runObjectCount = 0;

    // ---- the room ----
    // The object the others stand in (the hall), or -1 for none; set before
    // sceneReady, which finds the room's shell: its runs whose every face
    // lies on a side of the room's bounding box (floor, walls, ceiling).
    // Seen from inside that box (or through a side that has no shell), a
    // pixel shows at most one point of the shell, and the shell hides only
    // what lies outside the box. drawFrame therefore draws the shell first
    // without the depth test (on a software renderer its reads and writes
    // over the whole picture are memory traffic the frame can do without),
    // and everything else with the depth test and the shell's sides as clip
    // planes: the same picture.
    int32_t roomObject = -1;
    bool roomShellRun[maxRuns] = {};
    uint32_t roomSides = 0; // bit s: side s (-x, +x, -y, +y, -z, +z) carries shell faces
    float roomLow[3] = {0, 0, 0};
    float roomHigh[3] = {0, 0, 0};

    // The room's sides that carry its shell as world planes (a, b, c, d:
    // inside where a x + b y + c z + d >= 0), one per bit of roomSides in
    // order, and their count. None (0) where the scene has no room shell or
    // the camera stands outside one of those sides: the frame is then drawn
    // object by object with the depth test.
    int roomClipPlanes(float planes[maxClipPlanes][4]) const;

private:
    void findRoomShell();
    void drawRoomShell();
};
