// Model files made by other people's exporters (3ds Max, Q3Map2) and two
// hand-made broken ones, kept in tests/fixtures/ase-samples (its SOURCES.md
// says where each comes from and under which licence). A file that fits the
// reader's subset loads with the counts of its own count lines; any other
// gives a clear Error. Each is read twice: as it is, and behind the four
// material lines and one bitmap of the subset, so that its mesh is read too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/error.h"
#include "scene/scene.h"
#include "tests/support/scene_data.h"

namespace {

const std::string samplesFolder = std::string(KALVORO_SOURCE_DIR) + "/tests/fixtures/ase-samples/";

const char* const subsetHeader = "*MATERIAL_AMBIENT 0 0 0\n*MATERIAL_DIFFUSE 0 0 0\n"
                                 "*MATERIAL_SPECULAR 0 0 0\n*MATERIAL_TRANSPARENCY 0\n"
                                 "*BITMAP \"D:\\maps\\stand.jpg\"\n";

// Field 1 of the first line holding the keyword, as the file itself counts.
int countLine(const std::string& text, const std::string& keyword)
{
    size_t at = text.find(keyword);
    EXPECT_NE(at, std::string::npos) << keyword;
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + keyword.size());
}

// Every index later code follows lies inside its list.
void expectIndicesInBounds(const Scene& scene)
{
    for (const SceneObject& object : scene.objects) {
        ASSERT_EQ(object.positions.size(), static_cast<size_t>(object.numVertices));
        ASSERT_EQ(object.normals.size(), static_cast<size_t>(object.numVertices));
        ASSERT_EQ(object.faces.size(), static_cast<size_t>(object.numFaces));
        for (int k = 0; k < object.numFaces; ++k) {
            const Face& face = object.faces[k];
            for (int corner : {face.a, face.b, face.c}) {
                ASSERT_GE(corner, 0);
                ASSERT_LT(corner, object.numVertices);
            }
            ASSERT_GE(face.material, 0);
            ASSERT_LT(face.material, scene.materialCount);
            const Material& material = scene.materials[face.material];
            ASSERT_GT(material.numTexFaces, k);
            const TexFace& t = material.texFaces[k];
            for (int corner : {t.a, t.b, t.c}) {
                ASSERT_GE(corner, 0);
                ASSERT_LT(corner, material.numTexVertices);
            }
        }
    }
}

} // namespace

TEST(AseSamples, EachFileLoadsOrGivesAClearError)
{
    struct Case {
        const char* file;
        bool withHeader;
        const char* error; // nullptr: the file loads
    };
    const Case cases[] = {
        {"ceiling_light.ase", false, nullptr},
        // Two materials now, and only one texture-coordinate block.
        {"ceiling_light.ase", true, "s.ase: file ends before \"*MESH_NUMTVERTEX\""},
        // Its bitmap path begins with "..": the name would leave data\texture\.
        {"uv_transform_plane.ase", false, "Can't find texturefile data\\texture\\..\\3"},
        {"uv_transform_plane.ase", true, "Can't find texturefile data\\texture\\..\\3"},
        {"rotating_cube.ase", false, "s.ase: file ends before \"*MATERIAL_AMBIENT\""},
        {"rotating_cube.ase", true, "s.ase line 53: material id 1, but the file has 1 materials"},
        // Q3Map2 puts a tab after every keyword: "*MESH_VERTEX " never matches.
        {"grass.ase", false, "s.ase: file ends before \"*MATERIAL_AMBIENT\""},
        {"grass.ase", true, "s.ase: file ends before \"*MESH_VERTEX\""},
        {"wedge_45.ase", false, "s.ase: file ends before \"*MATERIAL_AMBIENT\""},
        {"wedge_45.ase", true, "s.ase: file ends before \"*MESH_VERTEX\""},
        {"invalid_uv_index.ase", false, "s.ase: file ends before \"*MATERIAL_AMBIENT\""},
        {"invalid_uv_index.ase", true, "s.ase line 40: texture vertex 7 out of range (3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.withHeader ? " behind the subset header" : ""));
        SceneDataFolder folder;
        folder.texture("ceilinglight1.tga");
        folder.texture("stand.jpg");
        folder.texture("UVTransformTestImg.png");
        std::string text = sceneReadFile(samplesFolder + c.file);
        ASSERT_FALSE(text.empty());
        std::string path = folder.mesh("s.ase", c.withHeader ? subsetHeader + text : text);
        Scene scene(nullptr, 800, 600);
        std::string error;
        try {
            scene.addObject(path.c_str());
        } catch (const Error& raised) {
            error = raised.message;
        }
        if (c.error != nullptr) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(scene.objectCount, 0);
            continue;
        }
        ASSERT_EQ(error, "");
        ASSERT_EQ(scene.objectCount, 1);
        const SceneObject& object = scene.objects[0];
        EXPECT_EQ(object.numVertices, countLine(text, "*MESH_NUMVERTEX "));
        EXPECT_EQ(object.numFaces, countLine(text, "*MESH_NUMFACES "));
        ASSERT_EQ(scene.materialCount, 1);
        EXPECT_EQ(scene.materials[0].numTexVertices, countLine(text, "*MESH_NUMTVERTEX "));
        EXPECT_EQ(scene.materials[0].numTexFaces, countLine(text, "*MESH_NUMTVFACES "));
        expectIndicesInBounds(scene);
        // The "/" path of the 3ds Max export gives the plain base name.
        EXPECT_STREQ(scene.materials[0].textureName, "data\\texture\\ceilinglight1.tga");
        EXPECT_FALSE(scene.materials[0].hasLightmap);
        scene.sceneReady(0);
        EXPECT_EQ(scene.device.vertexBufferLength(scene.vertexBuffer), 2u * 3u * 340u * 32u);
    }
}
