// The game's own assets: the generator gives exactly the committed files;
// every model loads through the game's reader and fits the hall, the camera
// and the figures' reach; the score digits share one topology; the sounds are
// clean 16-bit mono PCM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "graphics/jpeg_decode.h"
#include "graphics/transform.h"
#include "platform/files.h"
#include "scene/scene.h"
#include "tests/support/assets_files.h"
#include "tests/support/assets_geometry.h"

#ifdef KALVORO_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

namespace fs = std::filesystem;

namespace {

const fs::path committedData = fs::path(KALVORO_SOURCE_DIR) / "data";

// The seventeen models in the game's load order.
std::vector<std::string> gameModels() {
    std::vector<std::string> files = {"ukkeli", "ukkeli", "sali", "vpallo", "p_varjo", "varjo2", "varjo2"};
    for (int d = 0; d <= 9; ++d) files.push_back("num_" + std::to_string(d));
    for (std::string& f : files) f = "data\\mesh\\" + f + ".ase";
    return files;
}

enum ObjectIndex { Figure0 = 0, Figure1 = 1, Hall = 2, Ball = 3, BallShadow = 4, FigureShadow = 5, Digit0 = 7 };

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

} // namespace

TEST(AssetGenerator, ReproducesTheCommittedFiles) {
    AssetScratch out("kalvoro_assetgen");
    std::string command = std::string("\"") + KALVORO_BINARY_DIR + "/assetgen\" \"" + out.path.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out.path / "data")) {
        if (!entry.is_regular_file()) continue;
        fs::path relative = fs::relative(entry.path(), out.path / "data");
        fs::path committed = committedData / relative;
        SCOPED_TRACE(relative.string());
        ASSERT_TRUE(fs::exists(committed)) << "generated but not committed";
        ++compared;
        std::string made = assetReadFile(entry.path()), kept = assetReadFile(committed);
        if (made == kept) continue;
        std::string where;
        std::string ext = relative.extension().string();
        if (ext == ".ase") {
            EXPECT_TRUE(assetSameModelText(made, kept, &where)) << where;
        } else if (ext == ".jpg") {
            EXPECT_TRUE(assetSameJpeg(entry.path(), committed, 2, &where)) << where;
        } else if (ext == ".wav") {
            AssetWav a = assetReadWav(entry.path()), b = assetReadWav(committed);
            ASSERT_TRUE(a.ok && b.ok);
            ASSERT_EQ(a.samples.size(), b.samples.size());
            for (size_t i = 0; i < a.samples.size(); ++i) ASSERT_LE(std::abs(a.samples[i] - b.samples[i]), 1) << i;
        } else {
            ADD_FAILURE() << "differs";
        }
    }
    // 15 models, 12 textures (the figure in two shirts), the two pictures and
    // the font, 6 sounds.
    EXPECT_EQ(compared, 15 + 15 + 6);

    // Nothing stale: every committed asset is one the generator makes.
    for (const char* folder : {"mesh", "texture", "sound"}) {
        for (const auto& entry : fs::directory_iterator(committedData / folder)) {
            EXPECT_TRUE(fs::exists(out.path / "data" / folder / entry.path().filename()))
                << entry.path() << " is committed but no longer generated";
        }
    }
}

TEST(AssetModels, LinesFitTheReadersLineBuffer) {
    // The game's reader holds 254 characters of a line.
    for (const auto& entry : fs::directory_iterator(committedData / "mesh")) {
        SCOPED_TRACE(entry.path().filename().string());
        std::string text = assetReadFile(entry.path());
        size_t longest = 0, start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            longest = std::max(longest, end - start);
            start = end + 1;
        }
        EXPECT_LT(longest, 254u);
    }
}

// All seventeen models loaded into one headless scene, from a scratch working
// folder holding a copy of the committed data, as the game loads them.
class GameModels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = std::make_unique<AssetScratch>("kalvoro_assets_scene");
        fs::copy(committedData, scratch->path / "data", fs::copy_options::recursive);
        AssetWorkingFolder here(scratch->path);
        scene = std::make_unique<Scene>(nullptr, 800, 600);
        try {
            for (const std::string& file : gameModels()) scene->addObject(file.c_str());
        } catch (const Error& e) {
            loadError = e.message;
        }
    }
    static void TearDownTestSuite() {
        scene.reset();
        scratch.reset();
    }
    void SetUp() override { ASSERT_EQ(loadError, "") << "a model did not load"; }

    // One digit model read on its own, so that it keeps its own texture lists.
    static std::unique_ptr<Scene> loadAlone(const std::string& file) {
        AssetWorkingFolder here(scratch->path);
        auto alone = std::make_unique<Scene>(nullptr, 800, 600);
        alone->addObject(file.c_str());
        return alone;
    }

    static const SceneObject& object(int i) { return scene->objects[i]; }

    static std::unique_ptr<AssetScratch> scratch;
    static std::unique_ptr<Scene> scene;
    static std::string loadError;
};

std::unique_ptr<AssetScratch> GameModels::scratch;
std::unique_ptr<Scene> GameModels::scene;
std::string GameModels::loadError;

TEST_F(GameModels, LoadWithTheirMaterialsAndTextures) {
    ASSERT_EQ(scene->objectCount, 17);
    // Figure 1, hall 6 (floor, walls, back wall, ceiling, net, posts), ball 1,
    // two shadows, the digits 1: the second figure, the second figure shadow
    // and digits 1 to 9 bring no material of their own.
    EXPECT_EQ(scene->materialCount, 11);
    int total = 0;
    for (int i = 0; i < scene->objectCount; ++i) {
        const SceneObject& o = object(i);
        SCOPED_TRACE(gameModels()[i]);
        EXPECT_GT(o.numFaces, 0);
        total += o.numFaces;
        // What the drawing relies on and the reader does not check.
        for (int k = 0; k < o.numFaces; ++k) {
            const Face& f = o.faces[k];
            ASSERT_TRUE(f.a >= 0 && f.a < o.numVertices && f.b >= 0 && f.b < o.numVertices && f.c >= 0 &&
                        f.c < o.numVertices);
            ASSERT_TRUE(f.material >= 0 && f.material < scene->materialCount);
            const Material& m = scene->materials[f.material];
            ASSERT_LT(k, m.numTexFaces);
            const TexFace& t = m.texFaces[k];
            ASSERT_TRUE(t.a >= 0 && t.a < m.numTexVertices && t.b >= 0 && t.b < m.numTexVertices && t.c >= 0 &&
                        t.c < m.numTexVertices);
        }
    }
    EXPECT_EQ(scene->totalFaces, total);
    EXPECT_EQ(object(Figure0).faces[0].material, object(Figure1).faces[0].material);

    // Textures: JPEG, power-of-two sides from 256 to 1024, no lightmaps shipped.
    for (const Material& m : scene->materials) {
        SCOPED_TRACE(m.textureName);
        JpegImage image;
        ASSERT_EQ(decodeJpegFile((scratch->path / hostPath(m.textureName)).string(), &image), JpegResult::Ok);
        EXPECT_TRUE(isPowerOfTwo(image.width) && image.width >= 256 && image.width <= 1024) << image.width;
        EXPECT_TRUE(isPowerOfTwo(image.height) && image.height >= 256 && image.height <= 1024) << image.height;
        EXPECT_FALSE(m.hasLightmap);
    }

    // The hall uses several materials, so it is drawn in several runs.
    {
        AssetWorkingFolder here(scratch->path);
        scene->objects[Hall].rotate(-3.1415926535 / 2, 0, 0);
        ASSERT_NO_THROW(scene->sceneReady(7));
    }
    int hallRuns = 0;
    while (hallRuns < Scene::maxRuns && scene->runEnds[Hall][hallRuns] != 0) ++hallRuns;
    EXPECT_GE(hallRuns, 6);
    EXPECT_LE(hallRuns, Scene::maxRuns);
    EXPECT_EQ(scene->runEnds[Hall][hallRuns - 1], object(Hall).numFaces);
}

#ifdef KALVORO_HAVE_ASSIMP
TEST_F(GameModels, ReadByAGeneralAseReaderAlike) {
    // assimp reads the same triangles and one material per bitmap, its hall
    // split into one mesh per material.
    struct Case {
        int index;
        const char* file;
        unsigned materials;
    };
    const Case cases[] = {{Figure0, "ukkeli", 1}, {Hall, "sali", 6},      {Ball, "vpallo", 1},
                          {BallShadow, "p_varjo", 1}, {FigureShadow, "varjo2", 1}, {Digit0 + 8, "num_8", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Assimp::Importer importer;
        fs::path path = committedData / "mesh" / (std::string(c.file) + ".ase");
        const aiScene* read = importer.ReadFile(path.string(), aiProcess_ValidateDataStructure);
        ASSERT_NE(read, nullptr) << importer.GetErrorString();
        unsigned faces = 0;
        for (unsigned m = 0; m < read->mNumMeshes; ++m) {
            faces += read->mMeshes[m]->mNumFaces;
            EXPECT_TRUE(read->mMeshes[m]->HasTextureCoords(0));
        }
        EXPECT_EQ(faces, unsigned(object(c.index).numFaces));
        EXPECT_EQ(read->mNumMeshes, c.materials);
    }
}
#endif

TEST_F(GameModels, FigureHeadsFromItsOriginAndStandsOnItsFeet) {
    const SceneObject& figure = object(Figure1);
    AssetBounds b = assetBounds(figure, assetGameAxes);
    // Its origin stands 15 above the floor: the soles reach 15 below it.
    EXPECT_NEAR(b.lo.y, -15.0, 0.2);
    // The head is centred on the origin: as far above as to either side.
    EXPECT_GT(b.hi.y, 5.0);
    EXPECT_LT(b.hi.y, 9.0);
    EXPECT_NEAR(b.lo.z, -b.hi.z, 0.01) << "both sides of the figure alike";
    EXPECT_LT(b.hi.z, 9.0);
    // It looks along its own -x: the face (nose) reaches further than the back of the head.
    EXPECT_LT(b.lo.x, -(b.hi.x + 0.5));
    EXPECT_LT(b.lo.x, -6.5);
    EXPECT_GT(b.hi.x, 4.0);
    // Every part is closed and faces outward, but for faces left out where
    // they lie inside another part: no opening can be seen.
    AssetSurfaceCheck surface = assetCheckSurface(figure);
    EXPECT_GT(surface.unmatchedEdges, 0) << "the hidden faces are left out";
    EXPECT_EQ(assetVisibleOpenEdges(figure), 0);
    EXPECT_GT(surface.volume, 0);
    // A face missing from the top of the head leaves an opening in sight.
    SceneObject holed = figure;
    holed.faces.erase(holed.faces.begin());
    holed.numFaces -= 1;
    EXPECT_EQ(assetVisibleOpenEdges(holed), 3);
}

TEST_F(GameModels, BallIsAClosedSphereOfRadiusTen) {
    const SceneObject& ball = object(Ball);
    for (const Vec3f& p : ball.positions) {
        ASSERT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 10.0, 0.01);
    }
    AssetSurfaceCheck surface = assetCheckSurface(ball);
    EXPECT_EQ(surface.unmatchedEdges, 0);
    // Near the volume of the round ball (4/3 pi r^3 = 4189), from inside.
    EXPECT_GT(surface.volume, 3900);
    EXPECT_LT(surface.volume, 4189);
}

TEST_F(GameModels, ShadowsLieFlatAndFaceUp) {
    struct Case {
        int index;
        double halfX, halfY;
        double lift; // above the origin, which the game lays 0.1 above the floor
    };
    // The ball's shadow lies above the figures' so that it is drawn over them
    // where they cross, rather than flickering in the depth test: by more than
    // a step of the 16-bit depth buffer at the back of the court (about 0.02),
    // and well below the ball's lowest point.
    for (Case c : {Case{BallShadow, 10, 10, 0.06}, Case{FigureShadow, 15, 6, 0}}) {
        const SceneObject& shadow = object(c.index);
        SCOPED_TRACE(c.index);
        AssetBounds b = assetBounds(shadow, assetFileAxes);
        EXPECT_NEAR(b.lo.z, c.lift, 1e-6);
        EXPECT_NEAR(b.hi.z, c.lift, 1e-6);
        EXPECT_NEAR(b.hi.x, c.halfX, 0.5);
        EXPECT_NEAR(-b.lo.x, c.halfX, 0.5);
        EXPECT_NEAR(b.hi.y, c.halfY, 0.5);
        EXPECT_NEAR(-b.lo.y, c.halfY, 0.5);
        // The file's +z is the game's up: seen from above after the start-up turn.
        for (const Face& f : shadow.faces) ASSERT_GT(assetFaceNormal(shadow, f).z, 0);
    }
}

TEST_F(GameModels, HallStandsRoundTheCourt) {
    const SceneObject& hall = object(Hall);
    AssetBounds b = assetBounds(hall, assetGameAxes);
    EXPECT_DOUBLE_EQ(b.lo.y, 0.0);
    EXPECT_NEAR(b.hi.y, 180.0, 1e-4);
    EXPECT_NEAR(b.lo.x, -110.0, 1e-4);
    EXPECT_NEAR(b.hi.x, 110.0, 1e-4);
    EXPECT_NEAR(b.hi.z, 100.0, 1e-4);

    int floorFaces = 0, wallFaces = 0, netFaces = 0;
    double netLow = 1e9, netHigh = -1e9, postHigh = 0, postLow = 1e9;
    for (const Face& f : hall.faces) {
        AssetPoint c = assetGameAxes({float(assetFaceCentre(hall, f).x), float(assetFaceCentre(hall, f).y),
                                      float(assetFaceCentre(hall, f).z)});
        AssetPoint fileNormal = assetFaceNormal(hall, f);
        AssetPoint n = {fileNormal.x, fileNormal.z, -fileNormal.y};
        // The shell faces the court: floor up, side walls and back wall inward, ceiling down.
        if (c.y < 1e-4) {
            ++floorFaces;
            EXPECT_GT(n.y, 0);
        } else if (std::fabs(std::fabs(c.x) - 110) < 1e-4) {
            ++wallFaces;
            EXPECT_LT(n.x * c.x, 0);
        } else if (std::fabs(c.z - 100) < 1e-4) {
            ++wallFaces;
            EXPECT_LT(n.z, 0);
        } else if (std::fabs(c.y - 180) < 1e-4) {
            ++wallFaces;
            EXPECT_LT(n.y, 0);
        } else if (std::fabs(c.x) < 3 && std::fabs(c.z) < 63) {
            ++netFaces;
            for (int corner : {f.a, f.b, f.c}) {
                AssetPoint p = assetGameAxes(hall.positions[corner]);
                netLow = std::min(netLow, p.y);
                netHigh = std::max(netHigh, p.y);
            }
        } else if (std::fabs(c.x) < 3) {
            for (int corner : {f.a, f.b, f.c}) {
                AssetPoint p = assetGameAxes(hall.positions[corner]);
                postLow = std::min(postLow, p.y);
                postHigh = std::max(postHigh, p.y);
            }
        }
    }
    EXPECT_GT(floorFaces, 0);
    EXPECT_GT(wallFaces, 0);
    ASSERT_GT(netFaces, 0);
    // The cloth spans 50 to 90 and leaves the space below open for a ball at 40.
    EXPECT_NEAR(netLow, 50.0, 0.01);
    EXPECT_NEAR(netHigh, 90.0, 0.01);
    EXPECT_DOUBLE_EQ(postLow, 0.0);
    EXPECT_GE(postHigh, 90.0);

    // Everything lies nearer than the far plane (400) for every camera pose of
    // a match: pans up to 20 aside, turns after the ball anywhere in play.
    for (double pan : {-20.0, 0.0, 20.0}) {
        for (double ballX : {-100.0, 100.0}) {
            for (double ballY : {10.0, 170.0}) {
                Transform camera;
                camera.translate(0, -120, 270);
                camera.translate(float(pan), 0, 0);
                camera.setRotation(float((ballY - 250) / 9000 - 0.18), float(-ballX / 5000), 0);
                const auto& m = camera.matrix.m;
                for (const Vec3f& fp : hall.positions) {
                    AssetPoint p = assetGameAxes(fp);
                    double depth = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
                    ASSERT_LT(depth, 399.0) << p.x << " " << p.y << " " << p.z;
                }
            }
        }
    }
}

TEST_F(GameModels, DigitsShareOneTopology) {
    const SceneObject& zero = object(Digit0);
    auto reference = loadAlone("data\\mesh\\num_0.ase");
    const Material& refMaterial = reference->materials[0];
    for (int d = 0; d <= 9; ++d) {
        SCOPED_TRACE(d);
        const SceneObject& digit = object(Digit0 + d);
        ASSERT_EQ(digit.numFaces, zero.numFaces);
        ASSERT_EQ(digit.numVertices, zero.numVertices);
        // One texture for all digits.
        for (const Face& f : digit.faces) ASSERT_EQ(f.material, zero.faces[0].material);
        // Face f corner c is the same corner in every digit: same vertex slot and
        // the same texture coordinates as digit 0 gives it (the game draws every
        // digit with digit 0's coordinates).
        auto alone = loadAlone("data\\mesh\\num_" + std::to_string(d) + ".ase");
        const Material& own = alone->materials[0];
        ASSERT_EQ(own.numTexFaces, refMaterial.numTexFaces);
        for (int f = 0; f < digit.numFaces; ++f) {
            ASSERT_EQ(digit.faces[f].a, zero.faces[f].a);
            ASSERT_EQ(digit.faces[f].b, zero.faces[f].b);
            ASSERT_EQ(digit.faces[f].c, zero.faces[f].c);
            const TexFace& t = own.texFaces[f];
            const TexFace& r = refMaterial.texFaces[f];
            for (int c = 0; c < 3; ++c) {
                const TexVertex& u = own.texVertices[(&t.a)[c]];
                const TexVertex& v = refMaterial.texVertices[(&r.a)[c]];
                ASSERT_EQ(u.u, v.u);
                ASSERT_EQ(u.v, v.v);
            }
        }
        // About 65 tall in the file's x-z plane, thin along y, closed and
        // facing outward, so the side towards +y (the player) is drawn.
        AssetBounds b = assetBounds(digit, assetFileAxes);
        EXPECT_GT(b.hi.z - b.lo.z, 60.0);
        EXPECT_LT(b.hi.z - b.lo.z, 70.0);
        EXPECT_LT(b.hi.y - b.lo.y, 12.0);
        EXPECT_GT(b.hi.x - b.lo.x, 25.0);
        EXPECT_LT(b.hi.x - b.lo.x, 50.0);
        AssetSurfaceCheck surface = assetCheckSurface(digit);
        EXPECT_EQ(surface.unmatchedEdges, 0);
        EXPECT_GT(surface.volume, 0);
        if (d > 0) {
            // A different shape at the same corners, so the morph has somewhere to go.
            double moved = 0;
            for (int i = 0; i < digit.numVertices; ++i) {
                const Vec3f& p = digit.positions[i];
                const Vec3f& q = object(Digit0 + d - 1).positions[i];
                moved = std::max(moved, double(std::fabs(p.x - q.x) + std::fabs(p.z - q.z)));
            }
            EXPECT_GT(moved, 10.0);
        }
    }
}

TEST_F(GameModels, TheZeroIsAnUprightOblongLikeTheOtherDigits) {
    // A zero as wide as it is round reads as a ring on the wall: it stands
    // well taller than wide, and no wider than the eight.
    auto width = [this](int d) {
        AssetBounds b = assetBounds(object(Digit0 + d), assetFileAxes);
        return b.hi.x - b.lo.x;
    };
    AssetBounds zero = assetBounds(object(Digit0), assetFileAxes);
    EXPECT_LT(width(0) / (zero.hi.z - zero.lo.z), 0.6);
    EXPECT_LE(width(0), width(8));
}

TEST_F(GameModels, TwoDigitScoresReadAsOneNumber) {
    // The game sets a score's tens and units digits 23 apart at a scale of
    // 0.4: 57.5 of the files' units, and its scores run to 15. In each of
    // 10 to 15 the two digits stand apart, but by less than half a digit's
    // height, as in a printed number, so that "14" reads as fourteen and not
    // as a one and a four (a bare stem of a one stood 36 units off the four,
    // 0.73 of the height).
    const double pitch = (85.0 - 62.0) / 0.4;
    const AssetBounds one = assetBounds(object(Digit0 + 1), assetFileAxes);
    for (int units = 0; units <= 5; ++units) {
        const AssetBounds u = assetBounds(object(Digit0 + units), assetFileAxes);
        const double gap = pitch + u.lo.x - one.hi.x;
        const double height = std::max(one.hi.z - one.lo.z, u.hi.z - u.lo.z);
        EXPECT_GT(gap, 4.0) << "1" << units << ": the digits touch";
        EXPECT_LT(gap, 0.5 * height) << "1" << units << ": a gap of " << gap;
    }
}

// Surface area of a digit's triangles over the given corner positions.
double digitArea(const SceneObject& digit, const std::vector<AssetPoint>& at) {
    double area = 0;
    for (const Face& f : digit.faces) {
        AssetPoint n = assetCross(assetSub(at[f.b], at[f.a]), assetSub(at[f.c], at[f.a]));
        area += std::sqrt(assetDot(n, n)) / 2;
    }
    return area;
}

TEST_F(GameModels, DigitMorphsKeepAStrokeHalfWay) {
    // The score morphs each digit into the next and 9 into 0, corner by
    // corner. Half way the tube must keep most of a digit's surface, not
    // shrink into a short knot because the two strokes run opposite ways.
    for (int d = 0; d <= 9; ++d) {
        SCOPED_TRACE(std::to_string(d) + " to " + std::to_string((d + 1) % 10));
        const SceneObject& a = object(Digit0 + d);
        const SceneObject& b = object(Digit0 + (d + 1) % 10);
        std::vector<AssetPoint> pa, pb, half;
        for (int i = 0; i < a.numVertices; ++i) {
            AssetPoint p = assetFileAxes(a.positions[i]), q = assetFileAxes(b.positions[i]);
            pa.push_back(p);
            pb.push_back(q);
            half.push_back({(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2});
        }
        EXPECT_GT(digitArea(a, half), 0.6 * std::min(digitArea(a, pa), digitArea(a, pb)));
    }
}

TEST_F(GameModels, DigitsReadTheRightWayRoundFromThePlayer) {
    // Seen from the file's +y (the player, after the digit places' turn) the
    // file's +x is on the right: a 7's foot and a 4's crossbar start are on
    // the left, a 4's stem on the right.
    auto lowMeanX = [](const SceneObject& o) {
        AssetBounds b = assetBounds(o, assetFileAxes);
        double sum = 0;
        int n = 0;
        for (const Vec3f& p : o.positions) {
            if (p.z < b.lo.z + 8) {
                sum += p.x;
                ++n;
            }
        }
        return sum / n;
    };
    EXPECT_LT(lowMeanX(object(Digit0 + 7)), -1.5);
    EXPECT_GT(lowMeanX(object(Digit0 + 4)), 2.0);
}

TEST(AssetSounds, AreCleanSixteenBitMonoAtFullLevel) {
    struct Case {
        const char* name;
        double shortest, longest; // seconds
    };
    const Case cases[] = {{"head_03", 0.1, 0.6}, {"head_04", 0.1, 0.6}, {"head_05", 0.1, 0.6},
                          {"floor_01", 0.1, 0.6}, {"floor_02", 0.1, 0.6}, {"cong", 1.0, 1.5}};
    std::vector<double> crossingsPerSecond;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssetWav wav = assetReadWav(committedData / "sound" / (std::string(c.name) + ".wav"));
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.format, 1);
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.rate, 44100);
        EXPECT_EQ(wav.bits, 16);
        double seconds = double(wav.samples.size()) / 44100;
        EXPECT_GE(seconds, c.shortest);
        EXPECT_LE(seconds, c.longest);

        int peak = 0, crossings = 0;
        double sum = 0;
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            int s = wav.samples[i];
            peak = std::max(peak, std::abs(s));
            sum += s;
            if (i > 0 && (s >= 0) != (wav.samples[i - 1] >= 0)) ++crossings;
        }
        crossingsPerSecond.push_back(crossings / seconds);
        double peakDb = 20 * std::log10(peak / 32768.0);
        EXPECT_GT(peakDb, -1.5);
        EXPECT_LT(peakDb, -0.5);
        EXPECT_LT(peak, 32767) << "clipped";
        EXPECT_LT(std::fabs(sum / wav.samples.size()), 0.001 * 32768) << "DC offset";
        // No click: both ends start and stop at silence and ramp gently.
        const size_t ms = 44;
        int head = 0, tail = 0;
        for (size_t i = 0; i < ms / 4; ++i) {
            head = std::max(head, std::abs(int(wav.samples[i])));
            tail = std::max(tail, std::abs(int(wav.samples[wav.samples.size() - 1 - i])));
        }
        EXPECT_LT(head, 0.05 * 32768);
        EXPECT_LT(tail, 0.05 * 32768);
        EXPECT_LE(std::abs(int(wav.samples.front())), 1);
        EXPECT_LE(std::abs(int(wav.samples.back())), 1);
    }
    // Three headers of distinct pitch; the chime is the brightest of all.
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b) {
            EXPECT_GT(std::fabs(crossingsPerSecond[a] - crossingsPerSecond[b]),
                      0.1 * std::min(crossingsPerSecond[a], crossingsPerSecond[b]))
                << cases[a].name << " and " << cases[b].name;
        }
    }
    for (int i = 0; i < 5; ++i) EXPECT_GT(crossingsPerSecond[5], 3 * crossingsPerSecond[i]) << cases[i].name;
}

TEST(AssetPictures, SplashAndMenuDecode) {
    for (const char* name : {"kalvoro.jpg", "menu.jpg"}) {
        SCOPED_TRACE(name);
        JpegImage image;
        ASSERT_EQ(decodeJpegFile((committedData / "texture" / name).string(), &image), JpegResult::Ok);
        // Stretched over the 800 x 600 screen: no coarser than that.
        EXPECT_GE(image.width, 800);
        EXPECT_GE(image.height, 600);
    }
}
