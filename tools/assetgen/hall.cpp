// The sports hall: a wooden floor with the court painted on it, two side
// walls at x = +-110, a back wall at z = +100, the ceiling at 180 and the net
// with its posts in the plane x = 0. It is built in game coordinates (y up)
// and stored in the file's axes (z up), which the start-up turn of -pi/2
// about x brings back: game (x, y, z) is file (x, -z, y).
#include <algorithm>
#include <cmath>
#include <functional>

#include "assetgen.h"
#include "mesh.h"

namespace {

const double pi = 3.141592653589793;

// Hall measures, world units.
const double wallX = 110;     // side walls
const double backZ = 100;     // back wall
const double frontZ = -170;   // the floor and walls run out of view in front
const double ceilingY = 180;
const double courtX = 100;    // end lines
const double courtZ = 60;     // side lines
const double lineHalf = 1.0;  // half the width of a painted line
const double postZ = 66;      // the net's posts stand just outside the side lines
const double postRadius = 1.5;
const double postTop = 95;
const double clothHalf = 0.4; // half the thickness of the net cloth
const double topBandY = 88, topBandRadius = 2.0;       // cloth spans 50 .. 90
const double bottomBandY = 51.5, bottomBandRadius = 1.5;

enum HallMaterial { Floor, Wall, BackWall, Ceiling, Net, Post };

V3 toFile(V3 game) { return {game.x, -game.z, game.y}; }

// Wood of the court, as the floor shows it where the figures stand.
const Rgb courtWood = {0.80f, 0.56f, 0.32f};

double floorLight(double x, double z) {
    double light = 0.75 + 0.25 * std::exp(-(x / 200) * (x / 200) - ((z - 10) / 110) * ((z - 10) / 110));
    return light * (1.0 - 0.3 * std::exp(-(wallX - std::fabs(x)) / 6.0));
}

double coverage(double distance, double half, double pixel) {
    return std::clamp((half - distance) / pixel + 0.5, 0.0, 1.0);
}

// A flat rectangle from corner o along du and dv, in game coordinates, as
// one quad. Every flat surface of the hall is mapped linearly, so one quad
// shows exactly what a grid of smaller ones would; a software renderer pays
// for every triangle edge that crosses its tiles, and the big surfaces fill
// the picture.
void addRectangle(Mesh& mesh, V3 o, V3 du, V3 dv, V3 outward, int material,
                  const std::function<Uv(V3)>& uvOf) {
    int a = mesh.addVertex(o, outward), b = mesh.addVertex(o + du, outward);
    int c = mesh.addVertex(o + du + dv, outward), d = mesh.addVertex(o + dv, outward);
    mesh.addQuad(a, b, c, d, uvOf(mesh.positions[a]), uvOf(mesh.positions[b]), uvOf(mesh.positions[c]),
                 uvOf(mesh.positions[d]), material, outward);
}

// A cylinder round an axis from p to q (game coordinates), with caps when asked.
// u runs round it (u0 .. u1), v along it (v0 .. v1).
void addCylinder(Mesh& mesh, V3 p, V3 q, double radius, int sides, int material, double u0, double u1,
                 double v0, double v1, bool capP, bool capQ) {
    V3 axis = normalised(q - p);
    V3 side = std::fabs(axis.y) < 0.9 ? normalised(cross(axis, {0, 1, 0})) : normalised(cross(axis, {1, 0, 0}));
    V3 up = cross(side, axis);
    std::vector<int> ring0, ring1;
    for (int s = 0; s <= sides; ++s) {
        double a = 2 * pi * s / sides;
        V3 dir = side * std::cos(a) + up * std::sin(a);
        ring0.push_back(mesh.addVertex(p + dir * radius, dir));
        ring1.push_back(mesh.addVertex(q + dir * radius, dir));
    }
    for (int s = 0; s < sides; ++s) {
        double ua = u0 + (u1 - u0) * s / sides, ub = u0 + (u1 - u0) * (s + 1) / sides;
        V3 mid = (mesh.positions[ring0[s]] + mesh.positions[ring1[s + 1]]) * 0.5;
        V3 out = mid - (p + axis * dot(mid - p, axis));
        mesh.addQuad(ring0[s], ring0[s + 1], ring1[s + 1], ring1[s], {ua, v0}, {ub, v0}, {ub, v1}, {ua, v1},
                     material, out);
    }
    for (int end = 0; end < 2; ++end) {
        if (!(end == 0 ? capP : capQ)) continue;
        V3 centre = end == 0 ? p : q;
        V3 out = end == 0 ? axis * -1.0 : axis;
        int c = mesh.addVertex(centre, out);
        std::vector<int> rim;
        for (int s = 0; s <= sides; ++s) {
            double a = 2 * pi * s / sides;
            rim.push_back(mesh.addVertex(centre + (side * std::cos(a) + up * std::sin(a)) * radius, out));
        }
        double vc = end == 0 ? v0 : v1;
        for (int s = 0; s < sides; ++s) {
            mesh.addFacing(c, rim[s], rim[s + 1], {(u0 + u1) / 2, vc}, {u0, vc}, {u1, vc}, material, out);
        }
    }
}

Mesh buildHall() {
    Mesh mesh;
    const double lengthZ = backZ - frontZ;
    // Floor: texture top row at the back wall, left column at the left wall.
    addRectangle(mesh, {-wallX, 0, frontZ}, {2 * wallX, 0, 0}, {0, 0, lengthZ}, {0, 1, 0}, Floor,
                 [&](V3 p) { return Uv{(p.x + wallX) / (2 * wallX), (backZ - p.z) / lengthZ}; });
    // Side walls, facing the court; both read the wall texture from front to back.
    for (double side : {-1.0, 1.0}) {
        addRectangle(mesh, {side * wallX, 0, frontZ}, {0, 0, lengthZ}, {0, ceilingY, 0}, {-side, 0, 0},
                     Wall, [&](V3 p) { return Uv{(p.z - frontZ) / lengthZ, (ceilingY - p.y) / ceilingY}; });
    }
    addRectangle(mesh, {-wallX, 0, backZ}, {2 * wallX, 0, 0}, {0, ceilingY, 0}, {0, 0, -1}, BackWall,
                 [&](V3 p) { return Uv{(p.x + wallX) / (2 * wallX), (ceilingY - p.y) / ceilingY}; });
    addRectangle(mesh, {-wallX, ceilingY, frontZ}, {2 * wallX, 0, 0}, {0, 0, lengthZ}, {0, -1, 0},
                 Ceiling, [&](V3 p) { return Uv{(p.x + wallX) / (2 * wallX), (p.z - frontZ) / lengthZ}; });

    // Net cloth: a thin slab between the bands, the mesh pattern on both faces.
    const double clothTop = topBandY, clothBottom = bottomBandY, clothZ = postZ - postRadius;
    auto clothUv = [&](V3 p) {
        return Uv{0.02 + 0.68 * (p.z + clothZ) / (2 * clothZ), 0.02 + 0.96 * (clothTop - p.y) / (clothTop - clothBottom)};
    };
    for (double side : {-1.0, 1.0}) {
        addRectangle(mesh, {side * clothHalf, clothBottom, -clothZ}, {0, 0, 2 * clothZ},
                     {0, clothTop - clothBottom, 0}, {side, 0, 0}, Net, clothUv);
    }
    // Rounded edges: a white band along the top and a thinner one along the bottom.
    addCylinder(mesh, {0, topBandY, -clothZ}, {0, topBandY, clothZ}, topBandRadius, 12, Net, 0.78, 0.98,
                0.1, 0.9, true, true);
    addCylinder(mesh, {0, bottomBandY, -clothZ}, {0, bottomBandY, clothZ}, bottomBandRadius, 12, Net, 0.78,
                0.98, 0.1, 0.9, true, true);
    // Posts at the court's sides, from the floor to just above the net.
    for (double side : {-1.0, 1.0}) {
        addCylinder(mesh, {0, 0, side * postZ}, {0, postTop, side * postZ}, postRadius, 14, Post, 0.0, 1.0,
                    1.0, 0.05, false, true);
    }
    for (V3& p : mesh.positions) p = toFile(p);
    for (V3& n : mesh.normals) n = toFile(n);
    return mesh;
}

// ---- textures ----

Image floorTexture() {
    const int size = 1024;
    Image image(size, size, {0, 0, 0});
    Rng rng(1107);
    // Boards 6 units wide across z, their ends staggered along x.
    const double board = 6.0;
    const int boards = 48;
    std::vector<double> shade(boards * 8), joint(boards);
    for (double& s : shade) s = 0.93 + 0.10 * rng.uniform();
    for (double& j : joint) j = rng.uniform() * 45;
    const double px = 2 * wallX / size, pz = (backZ - frontZ) / size;
    const Rgb zone = {0.20f, 0.36f, 0.50f}, line = {0.96f, 0.96f, 0.92f};
    for (int y = 0; y < size; ++y) {
        double z = backZ - (y + 0.5) * pz;
        int b = std::clamp(int(std::floor((z - frontZ) / board)), 0, boards - 1);
        double inBoard = std::fmod(z - frontZ, board) / board;
        for (int x = 0; x < size; ++x) {
            double wx = -wallX + (x + 0.5) * px;
            double along = wx + 110 + joint[b];
            int piece = int(std::floor(along / 45.0)) & 7;
            double grain = 1.0 + 0.035 * std::sin(inBoard * 19.0 + std::sin(along * 0.21) * 1.7) +
                           0.02 * std::sin(along * 0.9 + b);
            Rgb wood = scaled(courtWood, shade[size_t(b) * 8 + piece] * grain);
            // Seams between boards and at board ends.
            double seamZ = std::min(inBoard, 1 - inBoard) * board;
            double seamX = std::fabs(std::fmod(along, 45.0));
            seamX = std::min(seamX, 45.0 - seamX);
            if (seamZ < 0.18 || seamX < 0.15) wood = scaled(wood, 0.8);
            Rgb c = wood;
            // Painted free zones in front of and behind the court; beyond the
            // end lines the boards run on to the walls, so that a figure's
            // shadow there still fades into wood.
            bool inCourt = std::fabs(z) <= courtZ + lineHalf;
            if (!inCourt) c = mix(scaled(zone, grain), wood, 0.15);
            // Painted lines: end lines, side lines, centre line, attack lines.
            double cover = 0;
            if (std::fabs(z) <= courtZ + lineHalf) {
                cover = std::max(cover, coverage(std::fabs(std::fabs(wx) - courtX), lineHalf, px));
                cover = std::max(cover, coverage(std::fabs(wx), lineHalf, px));
                cover = std::max(cover, coverage(std::fabs(std::fabs(wx) - 33), lineHalf * 0.8, px));
            }
            if (std::fabs(wx) <= courtX + lineHalf) {
                cover = std::max(cover, coverage(std::fabs(std::fabs(z) - courtZ), lineHalf, pz));
            }
            c = mix(c, line, cover);
            image.set(x, y, scaled(c, floorLight(wx, z)));
        }
    }
    // Stored at a quarter of the depth: seen from the players' bench the
    // floor's depth shrinks to a few hundred pixels, so 256 texels down it
    // are all a picture can show, and the lines across keep their width.
    return image.resized(size, size / 4);
}

// Side and back walls share a design: blue padding below, a yellow stripe,
// light block wall above with high windows.
Rgb wallColour(double along, double height) {
    const Rgb pad = {0.13f, 0.22f, 0.48f}, stripe = {0.95f, 0.75f, 0.15f}, block = {0.80f, 0.81f, 0.80f};
    Rgb c;
    if (height < 34) {
        double seam = std::fabs(std::fmod(along, 20.0));
        c = std::min(seam, 20.0 - seam) < 0.4 ? scaled(pad, 0.7) : pad;
        if (height > 32.5) c = scaled(pad, 0.75);
    } else if (height < 38) {
        c = stripe;
    } else {
        double row = std::fmod(height - 38, 10.0);
        double offset = (int(std::floor((height - 38) / 10.0)) % 2) * 10.0;
        double col = std::fabs(std::fmod(along + offset, 20.0));
        bool mortar = row < 0.5 || std::min(col, 20.0 - col) < 0.4;
        c = mortar ? scaled(block, 0.86) : block;
        if (height > 128 && height < 164) {
            double w = std::fmod(along + 1000, 40.0);
            if (w > 6 && w < 34) {
                double frame = std::min({w - 6, 34 - w, height - 128, 164 - height});
                c = frame < 1.2 ? Rgb{0.35f, 0.37f, 0.40f} : Rgb{0.72f, 0.84f, 0.95f};
            }
        }
    }
    // Lights hang over the court: the walls darken towards the ceiling and the floor.
    double light = 0.72 + 0.28 * std::exp(-((height - 75) / 90) * ((height - 75) / 90));
    return scaled(c, light);
}

Image wallTexture() {
    const int size = 512;
    Image image(size, size, {0, 0, 0});
    const double length = backZ - frontZ;
    for (int y = 0; y < size; ++y) {
        double height = ceilingY * (1 - (y + 0.5) / size);
        for (int x = 0; x < size; ++x) {
            double z = frontZ + (x + 0.5) / size * length;
            // Towards the front the walls leave the lit court: a little darker.
            double depth = 0.85 + 0.15 * std::clamp((z + 80) / 160, 0.0, 1.0);
            image.set(x, y, scaled(wallColour(z, height), depth));
        }
    }
    return image;
}

Image backWallTexture(TextPainter& text) {
    const int size = 1024;
    Image image(size, size, {0, 0, 0});
    for (int y = 0; y < size; ++y) {
        double height = ceilingY * (1 - (y + 0.5) / size);
        for (int x = 0; x < size; ++x) {
            double wx = -wallX + (x + 0.5) / size * 2 * wallX;
            image.set(x, y, wallColour(wx + 10, height));
        }
    }
    // The club's banner, between the two scores.
    auto toPx = [&](double wx) { return (wx + wallX) / (2 * wallX) * size; };
    auto toPy = [&](double h) { return (ceilingY - h) / ceilingY * size; };
    image.fillRect(toPx(-42), toPy(126), toPx(42), toPy(108), {0.10f, 0.16f, 0.36f});
    image.fillRect(toPx(-42), toPy(108.6), toPx(42), toPy(108), {0.95f, 0.75f, 0.15f});
    text.drawCentred(image, "KALVORO", 72, toPx(0), toPy(111.5), {0.95f, 0.80f, 0.30f});
    // Drawn at 1024 and stored at 512: the back wall fills little more than
    // half the screen's width, so 512 texels still meet every pixel, at a
    // quarter of the memory.
    return image.resized(512, 512);
}

Image ceilingTexture() {
    const int size = 256;
    Image image(size, size, {0.55f, 0.56f, 0.58f});
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double u = (x + 0.5) / size * 8, v = (y + 0.5) / size * 10;
            double fu = u - std::floor(u), fv = v - std::floor(v);
            bool lamp = fu > 0.3 && fu < 0.7 && fv > 0.35 && fv < 0.65;
            bool beam = fu < 0.04 || fv < 0.04;
            Rgb c = lamp ? Rgb{1.0f, 0.98f, 0.9f} : beam ? Rgb{0.35f, 0.36f, 0.38f} : Rgb{0.55f, 0.56f, 0.58f};
            image.set(x, y, c);
        }
    }
    return image;
}

Image netTexture() {
    const int size = 256;
    Image image(size, size, {0, 0, 0});
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double u = (x + 0.5) / size, v = (y + 0.5) / size;
            Rgb c;
            if (u < 0.74) {
                // Dark cords 4 units apart over the light hall behind them.
                double cu = std::fmod(u / 0.68 * 124 / 4.0, 1.0), cv = std::fmod(v * 36 / 4.0, 1.0);
                double cord = std::max(coverage(std::min(cu, 1 - cu), 0.09, 0.06),
                                       coverage(std::min(cv, 1 - cv), 0.09, 0.06));
                c = mix({0.70f, 0.72f, 0.74f}, {0.06f, 0.06f, 0.07f}, cord);
            } else {
                // The white bands, shaded round their circumference.
                double a = (u - 0.78) / 0.20 * 2 * pi;
                double shade = 0.78 + 0.22 * std::sin(a);
                c = scaled({0.97f, 0.97f, 0.95f}, shade);
            }
            image.set(x, y, c);
        }
    }
    return image;
}

Image postTexture() {
    const int size = 256;
    Image image(size, size, {0, 0, 0});
    for (int y = 0; y < size; ++y) {
        double v = (y + 0.5) / size;
        for (int x = 0; x < size; ++x) {
            double a = (x + 0.5) / size * 2 * pi;
            double shine = 0.55 + 0.35 * std::pow(0.5 + 0.5 * std::cos(a - 1.0), 3) + 0.1 * std::sin(a);
            Rgb c = scaled({0.80f, 0.82f, 0.86f}, shine * (v > 0.93 ? 0.6 : 1.0));
            image.set(x, y, c);
        }
    }
    return image;
}

} // namespace

void writeHall(const std::string& meshDir, const std::string& textureDir) {
    TextPainter text;
    writeJpeg(textureDir + "/floor.jpg", floorTexture());
    writeJpeg(textureDir + "/wall.jpg", wallTexture());
    writeJpeg(textureDir + "/backwall.jpg", backWallTexture(text));
    writeJpeg(textureDir + "/ceiling.jpg", ceilingTexture());
    writeJpeg(textureDir + "/net.jpg", netTexture());
    writeJpeg(textureDir + "/post.jpg", postTexture());
    writeAse(meshDir + "/sali.ase", "sali", buildHall(),
             {{"floor", "floor.jpg"}, {"wall", "wall.jpg"}, {"backwall", "backwall.jpg"},
              {"ceiling", "ceiling.jpg"}, {"net", "net.jpg"}, {"post", "post.jpg"}});
}

// Colour of the court's wood where the figures and the ball cast their shadows.
Rgb shadowFloorColour() { return scaled(courtWood, floorLight(50, 0)); }
