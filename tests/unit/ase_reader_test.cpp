// The model reader: what a model file gives the scene (objects, materials,
// names, texture coordinates, normals), the merge of materials shared between
// files, and the clear message every broken file gets instead of a crash.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/error.h"
#include "scene/ase_reader.h"
#include "scene/scene.h"
#include "tests/support/scene_data.h"

namespace {

// Runs the load and returns the Error's message ("" when nothing was raised).
std::string loadError(Scene& scene, const std::string& path)
{
    try {
        scene.addObject(path.c_str());
    } catch (const Error& error) {
        EXPECT_LT(std::strlen(error.message), sizeof error.message);
        return error.message;
    }
    return "";
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

int traceCount(const Scene& scene, const std::string& op)
{
    int count = 0;
    for (const DeviceCall& call : scene.device.trace()) {
        count += call.op == op ? 1 : 0;
    }
    return count;
}

} // namespace

// A walk through one file with two bitmaps: five triangles A A B B A, one
// texture-coordinate block per material, textures made for both.
TEST(AseReader, ReadsTwoMaterialFixture)
{
    SceneDataFolder folder;
    folder.texture("red.jpg");
    folder.texture("green.jpg");
    folder.texture("redlm.jpg"); // red has a lightmap, green has none
    std::string path = folder.mesh("runs.ase", sceneReadFile(sceneFixturePath("runs_aabba.ase")));

    Scene scene(nullptr, 800, 600);
    scene.device.setTracing(true);
    scene.addObject(path.c_str());

    ASSERT_EQ(scene.objectCount, 1);
    ASSERT_EQ(scene.materialCount, 2);
    EXPECT_EQ(scene.totalFaces, 5);
    const SceneObject& object = scene.objects[0];
    EXPECT_EQ(object.numVertices, 7);
    EXPECT_EQ(object.numFaces, 5);
    EXPECT_FLOAT_EQ(object.positions[1].x, -20.0f);
    EXPECT_FLOAT_EQ(object.positions[1].y, 10.0f);
    EXPECT_FLOAT_EQ(object.normals[6].z, -1.0f);
    const int expectedMaterials[5] = {0, 0, 1, 1, 0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(object.faces[k].material, expectedMaterials[k]) << "triangle " << k;
    }
    EXPECT_EQ(object.faces[1].a, 2);
    EXPECT_EQ(object.faces[1].b, 1);
    EXPECT_EQ(object.faces[1].c, 3);

    const Material& red = scene.materials[0];
    const Material& green = scene.materials[1];
    EXPECT_STREQ(red.textureName, "data\\texture\\red.jpg");
    EXPECT_STREQ(red.lightmapName, "data\\texture\\redlm.jpg");
    EXPECT_TRUE(red.hasLightmap);
    EXPECT_NE(red.lightmap, 0);
    EXPECT_STREQ(green.textureName, "data\\texture\\green.jpg");
    EXPECT_FALSE(green.hasLightmap);
    EXPECT_EQ(green.lightmap, 0);
    EXPECT_NE(red.texture, 0);
    EXPECT_NE(green.texture, 0);
    EXPECT_NE(red.texture, green.texture);
    // Material 1's coordinates come from the mesh's second block.
    ASSERT_EQ(green.numTexVertices, 7);
    EXPECT_FLOAT_EQ(red.texVertices[0].u, -3.0f);
    EXPECT_FLOAT_EQ(green.texVertices[0].u, -6.0f);
    ASSERT_EQ(green.numTexFaces, 5);
    EXPECT_EQ(green.texFaces[3].a, 4);
    EXPECT_EQ(green.texFaces[3].c, 5);
    EXPECT_EQ(traceCount(scene, "createTextureFromFile"), 3); // two textures, one lightmap
}

// CRLF line ends, a bitmap named with "/" and a bitmap with no folder at all.
TEST(AseReader, ReadsCrlfAndForeignBitmapPaths)
{
    SceneDataFolder folder;
    folder.texture("blue.jpg");
    folder.texture("digits.jpg");
    std::string quad = folder.mesh("quad.ase", sceneReadFile(sceneFixturePath("quad_crlf.ase")));
    std::string digit = folder.mesh("digit.ase", sceneReadFile(sceneFixturePath("digit.ase")));
    Scene scene(nullptr, 800, 600);
    scene.addObject(quad.c_str());
    scene.addObject(digit.c_str());
    ASSERT_EQ(scene.materialCount, 2);
    EXPECT_STREQ(scene.materials[0].textureName, "data\\texture\\blue.jpg");
    EXPECT_STREQ(scene.materials[1].textureName, "data\\texture\\digits.jpg");
    EXPECT_STREQ(scene.materials[1].lightmapName, "data\\texture\\digitslm.jpg");
    EXPECT_EQ(scene.objects[0].numFaces, 2);
    EXPECT_FLOAT_EQ(scene.objects[0].positions[3].x, 10.0f);
    EXPECT_FLOAT_EQ(scene.objects[0].positions[3].y, -10.0f);
    EXPECT_EQ(scene.objects[1].numFaces, 4);
    EXPECT_EQ(scene.objects[1].faces[3].material, 1);
}

// The base name runs from the nearest "\" or "/" before the line's first "."
// (or from the opening quote), the extension is three characters; names that
// would leave data\texture\ are refused without opening anything.
TEST(AseReader, TextureNamesFromBitmapLines)
{
    struct Case {
        const char* bitmap;
        const char* textureFile; // stand-in to create, or nullptr
        const char* texture;     // expected textureName, or nullptr for an error
        const char* lightmap;
        const char* error; // part of the expected message
    };
    // 13 + 81 + 6 characters: the lightmap name no longer fits.
    static const std::string longBitmap = "D:\\art\\" + std::string(81, 'a') + ".jpg";
    const Case cases[] = {
        {"D:\\art\\court\\floor.jpg", "floor.jpg", "data\\texture\\floor.jpg",
         "data\\texture\\floorlm.jpg", nullptr},
        {"models/props/lamp.tga", "lamp.tga", "data\\texture\\lamp.tga", "data\\texture\\lamplm.jpg",
         nullptr},
        {"C:/mixed\\seps/net.jpg", "net.jpg", "data\\texture\\net.jpg", "data\\texture\\netlm.jpg",
         nullptr},
        {"ball.jpg", "ball.jpg", "data\\texture\\ball.jpg", "data\\texture\\balllm.jpg", nullptr},
        {"D:\\art\\floor.jpeg", "floor.jpe", "data\\texture\\floor.jpe", "data\\texture\\floorlm.jpg",
         nullptr},
        // An earlier "." (a folder with a dot) moves the cut.
        {"D:\\my.art\\floor.jpg", "my.art", "data\\texture\\my.art", "data\\texture\\mylm.jpg",
         nullptr},
        {"D:\\art.v2\\court\\floor.jpg", "floor.jpg", nullptr, nullptr,
         "Can't find texturefile data\\texture\\art.v2\\"},
        {"..\\3DS\\plane.png", nullptr, nullptr, nullptr, "Can't find texturefile data\\texture\\..\\3"},
        {"D:\\art\\missing.jpg", nullptr, nullptr, nullptr,
         "Can't find texturefile data\\texture\\missing.jpg"},
        {"D:\\art\\floor", nullptr, nullptr, nullptr, "line 10: *BITMAP name without \".\""},
        {longBitmap.c_str(), nullptr, nullptr, nullptr, "line 10: texture or lightmap name longer than 99"},
    };
    for (const Case& c : cases) {
        SceneDataFolder folder;
        // A file where the "..\3" name would lead: it must not be opened.
        sceneWriteJpeg((folder.root / "data" / "3").string(), 8, 8, 1, 2, 3);
        if (c.textureFile != nullptr) {
            folder.texture(c.textureFile);
        }
        std::string path = folder.mesh("m.ase", sceneTriangleModel(c.bitmap).text());
        Scene scene(nullptr, 800, 600);
        std::string error = loadError(scene, path);
        if (c.texture != nullptr) {
            ASSERT_EQ(error, "") << c.bitmap;
            EXPECT_STREQ(scene.materials[0].textureName, c.texture) << c.bitmap;
            EXPECT_STREQ(scene.materials[0].lightmapName, c.lightmap) << c.bitmap;
        } else {
            EXPECT_TRUE(contains(error, c.error)) << c.bitmap << " gave: " << error;
            EXPECT_EQ(scene.objectCount, 0);
        }
    }
}

// Loading the same file twice, and a second file naming the same bitmap,
// adds objects but no material; no texture is made a second time. Names that
// differ only in case are different materials.
TEST(AseReader, SharedMaterialsAreMerged)
{
    SceneDataFolder folder;
    folder.texture("floor.jpg");
    folder.texture("Floor.jpg");
    folder.texture("wall.jpg");
    AseText first = sceneTriangleModel("D:\\art\\wall.jpg");
    first.bitmaps.push_back("D:\\art\\floor.jpg");
    first.faces.push_back({2, 1, 0, 1});
    std::string one = folder.mesh("one.ase", first.text());
    // Its first bitmap names the first file's wall.jpg; its second differs from
    // floor.jpg in case only, is new, and moves down into the gap.
    AseText second = sceneTriangleModel("E:\\other\\wall.jpg");
    second.bitmaps = {"E:\\other\\wall.jpg", "E:\\Floor.jpg"};
    second.faces = {{0, 1, 2, 1}, {0, 2, 1, 0}};
    std::string two = folder.mesh("two.ase", second.text());

    Scene scene(nullptr, 800, 600);
    scene.device.setTracing(true);
    scene.addObject(one.c_str());
    scene.addObject(one.c_str());
    EXPECT_EQ(scene.objectCount, 2);
    EXPECT_EQ(scene.materialCount, 2);
    EXPECT_EQ(scene.totalFaces, 4);
    EXPECT_EQ(scene.objects[1].faces[0].material, 0);
    EXPECT_EQ(scene.objects[1].faces[1].material, 1);
    // Separate geometry and poses.
    EXPECT_NE(scene.objects[0].positions.data(), scene.objects[1].positions.data());
    EXPECT_EQ(traceCount(scene, "createTextureFromFile"), 2);

    scene.addObject(two.c_str());
    ASSERT_EQ(scene.materialCount, 3);
    EXPECT_STREQ(scene.materials[2].textureName, "data\\texture\\Floor.jpg");
    EXPECT_EQ(scene.objects[2].faces[0].material, 2);
    EXPECT_EQ(scene.objects[2].faces[1].material, 0);
    EXPECT_EQ(traceCount(scene, "createTextureFromFile"), 3);
}

TEST(AseReader, MaterialsAreEqualByNameAndLightmap)
{
    Material a;
    std::strcpy(a.textureName, "data\\texture\\floor.jpg");
    Material b = a;
    std::strcpy(b.lightmapName, "data\\texture\\otherlm.jpg"); // plays no part
    b.texVertices.push_back({1, 2});
    EXPECT_TRUE(a.sameAs(b));
    b.hasLightmap = true;
    EXPECT_FALSE(a.sameAs(b));
    Material c = a;
    std::strcpy(c.textureName, "data\\texture\\Floor.jpg");
    EXPECT_FALSE(a.sameAs(c));
}

// A vertex named by several normal lines keeps the last; one that none names
// keeps a zero normal.
TEST(AseReader, LastNormalWinsAndUnnamedVerticesGetZero)
{
    SceneDataFolder folder;
    folder.texture("floor.jpg");
    AseText model = sceneTriangleModel("floor.jpg");
    model.vertices.push_back({5, 5, 5}); // named by no triangle and no normal
    model.normals = {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::string path = folder.mesh("m.ase", model.text());
    Scene scene(nullptr, 800, 600);
    scene.addObject(path.c_str());
    const SceneObject& object = scene.objects[0];
    EXPECT_FLOAT_EQ(object.normals[0].x, 0.0f);
    EXPECT_FLOAT_EQ(object.normals[0].z, 1.0f);
    EXPECT_FLOAT_EQ(object.normals[1].z, 0.0f);
    EXPECT_FLOAT_EQ(object.normals[3].x, 0.0f);
    EXPECT_FLOAT_EQ(object.normals[3].y, 0.0f);
    EXPECT_FLOAT_EQ(object.normals[3].z, 0.0f);
}

// Nothing after the last normal line is read: the file may end there, even
// without a line end. A zero count still needs its keyword line.
TEST(AseReader, FileEndsAfterLastNormalAndZeroCounts)
{
    SceneDataFolder folder;
    folder.texture("floor.jpg");
    std::string text = sceneTriangleModel("floor.jpg").text();
    text = text.substr(0, text.rfind("*MESH_VERTEXNORMAL"));
    text += "*MESH_VERTEXNORMAL 2\t0.0\t1.0\t0.0";
    std::string cut = folder.mesh("cut.ase", text);

    const std::string empty =
        "*MATERIAL_AMBIENT 0 0 0\n*MATERIAL_DIFFUSE 0 0 0\n*MATERIAL_SPECULAR 0 0 0\n"
        "*MATERIAL_TRANSPARENCY 0\n*MESH {\n*MESH_NUMVERTEX 0\n*MESH_NUMFACES 0\n"
        "*MESH_VERTEX  (none)\n*MESH_FACE  (none)\n";
    std::string zero = folder.mesh("zero.ase", empty);
    std::string noKeyword = folder.mesh("nokey.ase", sceneReplace(empty, "*MESH_VERTEX  (none)\n", ""));

    Scene scene(nullptr, 800, 600);
    scene.addObject(cut.c_str());
    EXPECT_FLOAT_EQ(scene.objects[0].normals[2].y, 1.0f);
    scene.addObject(zero.c_str());
    EXPECT_EQ(scene.objects[1].numVertices, 0);
    EXPECT_EQ(scene.objects[1].numFaces, 0);
    EXPECT_EQ(loadError(scene, noKeyword), "data\\mesh\\nokey.ase: file ends before \"*MESH_VERTEX\"");
    EXPECT_EQ(scene.objectCount, 2);
}

// Every broken file gives an Error naming the file and the fault, and the
// scene stays as it was.
TEST(AseReader, BrokenFilesGiveClearErrors)
{
    const std::string good = sceneTriangleModel("floor.jpg").text();
    const auto cutAfter = [&](const std::string& marker) {
        return good.substr(0, good.find(marker) + marker.size()) + "\n";
    };
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"empty", "", "m.ase: file ends before \"*MATERIAL_AMBIENT\""},
        {"no mesh", cutAfter("*BITMAP_FILTER Pyramidal"), "file ends before the mesh"},
        {"no face count", sceneReplace(good, "*MESH_NUMFACES", "*MESH_NUMFACE"),
         "file ends before \"*MESH_NUMFACES\""},
        {"ends in vertices", cutAfter("*MESH_VERTEX    1\t10.0000\t0.0000\t0.0000"),
         "file ends inside the vertex list (2 of 3 lines)"},
        {"ends in triangles", sceneReplace(cutAfter("*MESH_MTLID 0"), "*MESH_NUMFACES 1", "*MESH_NUMFACES 2"),
         "file ends inside the triangle list (1 of 2 lines)"},
        {"ends in tex vertices", cutAfter("*MESH_TVERT 0\t0.0000\t0.0000\t0.0000"),
         "file ends inside the texture vertex list of material 0 (1 of 3 lines)"},
        {"ends before tex faces", cutAfter("*MESH_TFACELIST {"), "file ends before \"*MESH_TFACE\""},
        {"ends in normals", cutAfter("*MESH_VERTEXNORMAL 0\t0.0000\t0.0000\t-1.0000"),
         "file ends inside the vertex normals (1 of 3 lines)"},
        {"long line", sceneReplace(good, "*MESH_NUMVERTEX 3", "*MESH_NUMVERTEX 3 " + std::string(250, 'x')),
         "line longer than 254 characters"},
        {"zero byte", sceneReplace(good, "*MESH_NUMFACES 1", std::string("*MESH_NUMFACES 1\0", 17)),
         "zero byte"},
        {"negative count", sceneReplace(good, "*MESH_NUMVERTEX 3", "*MESH_NUMVERTEX -3"),
         "negative vertex count -3"},
        {"absurd count", sceneReplace(good, "*MESH_NUMFACES 1", "*MESH_NUMFACES 99999999999"),
         "face count 99999999999 cannot fit the file"},
        {"count above a million beyond file", sceneReplace(good, "*MESH_NUMVERTEX 3", "*MESH_NUMVERTEX 1602050"),
         "vertex count 1602050 cannot fit the file"},
        {"count beyond file", sceneReplace(good, "*MESH_NUMTVERTEX 3", "*MESH_NUMTVERTEX 900"),
         "texture vertex count 900 cannot fit the file"},
        {"vertex index", sceneReplace(good, "C:    2", "C:    3"), "vertex 3 out of range (3)"},
        {"negative vertex index", sceneReplace(good, "A:    0", "A:   -1"), "vertex -1 out of range (3)"},
        {"texture vertex index", sceneReplace(good, "*MESH_TFACE 0\t0\t1\t2", "*MESH_TFACE 0\t0\t1\t7"),
         "texture vertex 7 out of range (3)"},
        {"normal index", sceneReplace(good, "*MESH_VERTEXNORMAL 1", "*MESH_VERTEXNORMAL 4"),
         "normal for vertex 4 out of range (3)"},
        {"material id", sceneReplace(good, "*MESH_MTLID 0", "*MESH_MTLID 1"),
         "material id 1, but the file has 1 materials"},
        {"no material id", sceneReplace(good, "*MESH_MTLID 0", "*MESH_MTL 0"),
         "triangle line without \"*MESH_MTLID\""},
        {"short texture faces",
         sceneReplace(good, "*MESH_NUMTVFACES 1", "*MESH_NUMTVFACES 0"),
         "triangle 0 has no texture face in data\\texture\\floor.jpg"},
        {"missing field", sceneReplace(good, "*MESH_TVERT 1\t1.0000\t0.0000\t0.0000", "*MESH_TVERT 1\t1.0"),
         "missing field 3"},
    };
    for (const Case& c : cases) {
        SceneDataFolder folder;
        folder.texture("floor.jpg");
        std::string path = folder.mesh("m.ase", c.text);
        Scene scene(nullptr, 800, 600);
        std::string error = loadError(scene, path);
        EXPECT_TRUE(contains(error, c.error)) << c.name << " gave: " << error;
        EXPECT_EQ(error.rfind("data\\mesh\\m.ase", 0), 0u) << c.name << " gave: " << error;
        EXPECT_EQ(scene.objectCount, 0) << c.name;
        EXPECT_EQ(scene.materialCount, 0) << c.name;
        EXPECT_EQ(scene.totalFaces, 0) << c.name;
    }
}

TEST(AseReader, MissingFilesAndLongPaths)
{
    SceneDataFolder folder;
    Scene scene(nullptr, 800, 600);
    EXPECT_EQ(loadError(scene, "data\\mesh\\none.ase"), "Can't find file data\\mesh\\none.ase");
    std::string longPath = "data\\mesh\\" + std::string(150, 'n') + ".ase";
    std::string error = loadError(scene, longPath);
    EXPECT_EQ(error.size(), 99u);
    EXPECT_EQ(error.rfind("Can't find file data\\mesh\\nnn", 0), 0u);
    // A folder is no file.
    EXPECT_EQ(loadError(scene, "data\\mesh"), "Can't find file data\\mesh");
}

// Textures are made only after the whole file has been read and merged: a
// broken mesh is reported before a broken texture, and a broken texture or
// lightmap that exists gives the device's message.
TEST(AseReader, TexturesAreCreatedAfterTheFile)
{
    SceneDataFolder folder;
    sceneWriteFile((folder.root / "data" / "texture" / "bad.jpg").string(), "not a picture");
    folder.texture("good.jpg");
    sceneWriteFile((folder.root / "data" / "texture" / "goodlm.jpg").string(), "not a picture");
    std::string good = sceneTriangleModel("bad.jpg").text();
    std::string broken = folder.mesh("broken.ase", sceneReplace(good, "C:    2", "C:    9"));
    std::string badTexture = folder.mesh("bad.ase", good);
    std::string badLightmap = folder.mesh("lm.ase", sceneTriangleModel("good.jpg").text());

    Scene scene(nullptr, 800, 600);
    EXPECT_TRUE(contains(loadError(scene, broken), "vertex 9 out of range"));
    EXPECT_EQ(loadError(scene, badTexture), "Error in CreateTexture(scene)");
    EXPECT_EQ(loadError(scene, badLightmap), "Error in CreateTexture(scene,lightmap)");
    EXPECT_EQ(scene.objectCount, 0);
}

// Reals are read by atof's rules and stored as float32, integers by atoi's,
// whatever shortcut the reader takes for the exporter's usual "%.4f" numbers.
TEST(AseReader, NumbersReadAsTheCLibraryReadsThem)
{
    const char* reals[] = {"1.5",         "-0.0000",  "-12.3456", "334.5000", "0.1",
                           "123456.7891", "1234567890123456.5",   "0.000000000001234",
                           "1e3",         "-2.5E-3",  "0x1p4",    "+2.5",     "1.",
                           ".5",          "-.5",      "16777217.0",           "nan",      "inf",      "1.5abc",   "abc",
                           "-",           "1,5",      "00012.50", "-0",       "9999999.9999999"};
    SceneDataFolder folder;
    folder.texture("floor.jpg");
    const std::string good = sceneTriangleModel("floor.jpg").text();
    for (const char* real : reals) {
        std::string text = sceneReplace(good, "*MESH_VERTEX    2\t0.0000\t10.0000",
                                        std::string("*MESH_VERTEX    2\t") + real + "\t10.0000");
        std::string path = folder.mesh("n.ase", text);
        Scene scene(nullptr, 800, 600);
        scene.addObject(path.c_str());
        float expected = static_cast<float>(std::atof(real));
        float got = scene.objects[0].positions[2].x;
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << real;
        } else {
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                << real << ": " << got << " instead of " << expected;
        }
    }

    // At the float limit the double is rounded to the nearest float: just
    // above the largest float is the largest float; only from the rounding
    // boundary (the largest float plus half its last step) on is it infinite.
    struct Limit {
        const char* real;
        float expected;
    };
    const Limit limits[] = {
        {"3.40282347e+38", FLT_MAX},
        {"-3.40282347e+38", -FLT_MAX},
        {"3.4028235e38", FLT_MAX},
        {"3.4028235677973362e38", FLT_MAX},                          // one double below the boundary
        {"340282356779733661637539395458142568448", HUGE_VALF},     // the boundary itself
        {"3.4028236e38", HUGE_VALF},
        {"-3.4028236e38", -HUGE_VALF},
        {"3.4e39", HUGE_VALF},
        {"-1e400", -HUGE_VALF},
    };
    for (const Limit& limit : limits) {
        std::string text = sceneReplace(good, "*MESH_VERTEX    2\t0.0000\t10.0000",
                                        std::string("*MESH_VERTEX    2\t") + limit.real + "\t10.0000");
        std::string path = folder.mesh("n.ase", text);
        Scene scene(nullptr, 800, 600);
        scene.addObject(path.c_str());
        EXPECT_EQ(scene.objects[0].positions[2].x, limit.expected) << limit.real;
    }

    // Counts and corners: a sign, leading zeros, a colon after the digits.
    std::string text = sceneReplace(good, "*MESH_NUMVERTEX 3", "*MESH_NUMVERTEX 003:");
    text = sceneReplace(text, "C:    2", "C:   +2");
    text = sceneReplace(text, "B:    1", "B: 0001");
    std::string path = folder.mesh("i.ase", text);
    Scene scene(nullptr, 800, 600);
    scene.addObject(path.c_str());
    EXPECT_EQ(scene.objects[0].numVertices, 3);
    EXPECT_EQ(scene.objects[0].faces[0].b, 1);
    EXPECT_EQ(scene.objects[0].faces[0].c, 2);
}

// The look ahead for textures reads only the head of a model: the same
// materials as the whole read, and it stops before a broken mesh.
TEST(AseReader, MaterialsAloneAsTheWholeReadFindsThem)
{
    SceneDataFolder folder;
    folder.texture("floor.jpg");
    folder.texture("floorlm.jpg");
    folder.texture("red.jpg");
    AseText text = sceneTriangleModel("floor.jpg");
    text.bitmaps.push_back("red.jpg");
    std::string path = folder.mesh("two.ase", text.text());
    std::vector<Material> head = readAseMaterials(path.c_str());
    AseModel whole = readAseModel(path.c_str());
    ASSERT_EQ(head.size(), 2u);
    ASSERT_EQ(whole.materials.size(), 2u);
    for (size_t m = 0; m < 2; ++m) {
        EXPECT_STREQ(head[m].textureName, whole.materials[m].textureName);
        EXPECT_EQ(head[m].hasLightmap, whole.materials[m].hasLightmap);
    }
    EXPECT_TRUE(head[0].hasLightmap);
    EXPECT_FALSE(head[1].hasLightmap);

    std::string broken = folder.mesh("broken.ase", sceneReplace(text.text(), "C:    2", "C:    9"));
    EXPECT_EQ(readAseMaterials(broken.c_str()).size(), 2u);
}

// No fixed limit on a list: a well-formed model of more than a million
// triangles reads (written here with the shortest lines the reader takes,
// about 110 bytes a triangle), and a count is bounded by the file that holds
// it, one triangle short of the lines there are.
TEST(AseReader, ModelAboveAMillionTrianglesReads)
{
    SceneDataFolder folder;
    folder.texture("big.jpg");
    const int faces = 1000001;
    std::string text = "*MATERIAL_AMBIENT 0\n*MATERIAL_DIFFUSE 0\n*MATERIAL_SPECULAR 0\n"
                       "*MATERIAL_TRANSPARENCY 0\n*BITMAP \"big.jpg\"\n*MESH {\n"
                       "*MESH_NUMVERTEX 3\n*MESH_NUMFACES " + std::to_string(faces) + "\n"
                       "*MESH_VERTEX 0 0 0 0\n*MESH_VERTEX 1 1 0 0\n*MESH_VERTEX 2 0 1 0\n";
    text.reserve(text.size() + size_t(faces) * 112 + 200);
    for (int i = 0; i < faces; ++i) {
        text += "*MESH_FACE 0 A 0 B 1 C 2 *MESH_MTLID 0\n";
    }
    text += "*MESH_NUMTVERTEX 0\n*MESH_TVERT \n*MESH_NUMTVFACES 0\n*MESH_TFACE \n";
    for (int i = 0; i < faces; ++i) {
        text += "*MESH_VERTEXNORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 1 0 0 1\n*MESH_VERTEXNORMAL 2 0 0 1\n";
    }
    std::string path = folder.mesh("big.ase", text);
    AseModel model;
    try {
        model = readAseModel(path.c_str());
    } catch (const Error& error) {
        FAIL() << error.message;
    }
    EXPECT_EQ(model.object.numFaces, faces);
    ASSERT_EQ(model.object.faces.size(), size_t(faces));
    EXPECT_EQ(model.object.faces.back().c, 2);
    EXPECT_EQ(model.object.normals[2].z, 1.0f);

    // The same file claiming far more triangles than its lines could be.
    const std::string claim = "*MESH_NUMFACES " + std::to_string(faces);
    std::string tooMany = sceneReplace(text, claim, "*MESH_NUMFACES 99000000");
    path = folder.mesh("claims.ase", tooMany);
    try {
        readAseModel(path.c_str());
        ADD_FAILURE() << "read a model whose face count the file cannot hold";
    } catch (const Error& error) {
        EXPECT_STREQ(error.message, "data\\mesh\\claims.ase line 8: face count 99000000 cannot fit the file");
    }
}
