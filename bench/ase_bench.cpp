// How fast the model reader reads a large model, against assimp's ASE
// importer (no post-processing) on the same file, and whether its time grows
// in line with the file: a grid model of about 100,000 triangles (some 35 MB)
// and one ten times larger.
//
// After the benchmarks, a summary takes the best of seven turns of each (in
// processor time of the thread) and prints both times, the ratio (goal: at least 3 times faster than assimp) and
// the growth for the 10x file (goal: at most 11 times the time).
#include <benchmark/benchmark.h>

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "scene/scene.h"
#include "tests/support/scene_data.h"

namespace {

// A side x side grid of vertices, two triangles per cell, one material, in
// the exporter's layout. Returns the number of triangles.
int writeGridModel(const std::string& path, int side)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return 0;
    }
    std::vector<char> buffer(1 << 20);
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    const int vertices = side * side;
    const int faces = 2 * (side - 1) * (side - 1);
    std::fprintf(out, "*3DSMAX_ASCIIEXPORT\t200\n*COMMENT \"Kalvoro benchmark grid\"\n"
                      "*SCENE {\n\t*SCENE_FILENAME \"grid.max\"\n}\n"
                      "*MATERIAL_LIST {\n\t*MATERIAL_COUNT 1\n\t*MATERIAL 0 {\n"
                      "\t\t*MATERIAL_NAME \"floor\"\n\t\t*MATERIAL_CLASS \"Standard\"\n"
                      "\t\t*MATERIAL_AMBIENT 0.5882\t0.5882\t0.5882\n"
                      "\t\t*MATERIAL_DIFFUSE 0.5882\t0.5882\t0.5882\n"
                      "\t\t*MATERIAL_SPECULAR 0.9000\t0.9000\t0.9000\n"
                      "\t\t*MATERIAL_SHINE 0.1000\n\t\t*MATERIAL_TRANSPARENCY 0.0000\n"
                      "\t\t*MAP_DIFFUSE {\n\t\t\t*MAP_NAME \"floor\"\n\t\t\t*MAP_CLASS \"Bitmap\"\n"
                      "\t\t\t*MAP_SUBNO 1\n\t\t\t*MAP_AMOUNT 1.0000\n"
                      "\t\t\t*BITMAP \"D:\\art\\court\\floor.jpg\"\n\t\t\t*MAP_TYPE Screen\n"
                      "\t\t}\n\t}\n}\n"
                      "*GEOMOBJECT {\n\t*NODE_NAME \"Grid01\"\n\t*NODE_TM {\n"
                      "\t\t*NODE_NAME \"Grid01\"\n\t\t*TM_ROW0 1.0000\t0.0000\t0.0000\n"
                      "\t\t*TM_ROW1 0.0000\t1.0000\t0.0000\n\t\t*TM_ROW2 0.0000\t0.0000\t1.0000\n"
                      "\t\t*TM_ROW3 0.0000\t0.0000\t0.0000\n\t}\n"
                      "\t*MESH {\n\t\t*TIMEVALUE 0\n\t\t*MESH_NUMVERTEX %d\n\t\t*MESH_NUMFACES %d\n"
                      "\t\t*MESH_VERTEX_LIST {\n",
                 vertices, faces);
    for (int i = 0; i < vertices; ++i) {
        std::fprintf(out, "\t\t\t*MESH_VERTEX %5d\t%.4f\t%.4f\t%.4f\n", i, (i % side) * 1.5,
                     (i / side) * 1.5, ((i * 7) % 13) * 0.25);
    }
    std::fprintf(out, "\t\t}\n\t\t*MESH_FACE_LIST {\n");
    std::vector<int> corners;
    corners.reserve(static_cast<size_t>(faces) * 3);
    for (int y = 0; y + 1 < side; ++y) {
        for (int x = 0; x + 1 < side; ++x) {
            int v = y * side + x;
            corners.insert(corners.end(), {v, v + side, v + side + 1, v, v + side + 1, v + 1});
        }
    }
    for (int f = 0; f < faces; ++f) {
        std::fprintf(out,
                     "\t\t\t*MESH_FACE %5d:    A: %5d B: %5d C: %5d AB:    1 BC:    1 CA:    0"
                     "\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\n",
                     f, corners[3 * f], corners[3 * f + 1], corners[3 * f + 2]);
    }
    std::fprintf(out, "\t\t}\n\t\t*MESH_NUMTVERTEX %d\n\t\t*MESH_TVERTLIST {\n", vertices);
    for (int i = 0; i < vertices; ++i) {
        std::fprintf(out, "\t\t\t*MESH_TVERT %d\t%.4f\t%.4f\t0.0000\n", i,
                     (i % side) / static_cast<double>(side), (i / side) / static_cast<double>(side));
    }
    std::fprintf(out, "\t\t}\n\t\t*MESH_NUMTVFACES %d\n\t\t*MESH_TFACELIST {\n", faces);
    for (int f = 0; f < faces; ++f) {
        std::fprintf(out, "\t\t\t*MESH_TFACE %d\t%d\t%d\t%d\n", f, corners[3 * f], corners[3 * f + 1],
                     corners[3 * f + 2]);
    }
    std::fprintf(out, "\t\t}\n\t\t*MESH_NORMALS {\n");
    for (int f = 0; f < faces; ++f) {
        std::fprintf(out, "\t\t\t*MESH_FACENORMAL %d\t0.0000\t0.0000\t1.0000\n", f);
        for (int c = 0; c < 3; ++c) {
            std::fprintf(out, "\t\t\t\t*MESH_VERTEXNORMAL %d\t0.0000\t0.0000\t1.0000\n",
                         corners[3 * f + c]);
        }
    }
    std::fprintf(out, "\t\t}\n\t}\n\t*MATERIAL_REF 0\n}\n");
    std::fclose(out);
    return faces;
}

struct Models {
    SceneDataFolder folder;
    std::string large;      // game path of the ~100,000 triangle model
    std::string largeHost;  // its host path, for assimp
    std::string larger;     // ten times the triangles
    int largeFaces = 0;
    int largerFaces = 0;
    long long largeBytes = 0;
    long long largerBytes = 0;
};

Models& models()
{
    // Lives to the end of the program, which then removes the folder.
    static Models models;
    static Models* made = nullptr;
    if (made == nullptr) {
        made = &models;
        made->folder.texture("floor.jpg");
        made->largeFaces = writeGridModel("data/mesh/large.ase", 224);
        made->largerFaces = writeGridModel("data/mesh/larger.ase", 708);
        made->large = "data\\mesh\\large.ase";
        made->larger = "data\\mesh\\larger.ase";
        made->largeHost = (made->folder.root / "data" / "mesh" / "large.ase").string();
        made->largeBytes = static_cast<long long>(std::filesystem::file_size("data/mesh/large.ase"));
        made->largerBytes = static_cast<long long>(std::filesystem::file_size("data/mesh/larger.ase"));
    }
    return *made;
}

int readWithAssimp(const std::string& hostPath)
{
    const aiScene* scene = aiImportFile(hostPath.c_str(), 0);
    int faces = 0;
    if (scene != nullptr) {
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
            faces += static_cast<int>(scene->mMeshes[m]->mNumFaces);
        }
        aiReleaseImport(scene);
    }
    return faces;
}

void addObjectBenchmark(benchmark::State& state, bool larger)
{
    Models& m = models();
    const std::string& path = larger ? m.larger : m.large;
    int expected = larger ? m.largerFaces : m.largeFaces;
    // The scene's making and freeing are not counted.
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Scene> scene(new Scene(nullptr, 800, 600));
        state.ResumeTiming();
        scene->addObject(path.c_str());
        state.PauseTiming();
        int faces = scene->objects[0].numFaces;
        scene.reset();
        state.ResumeTiming();
        if (faces != expected) {
            state.SkipWithError("wrong triangle count");
        }
    }
    state.SetBytesProcessed(state.iterations() * (larger ? m.largerBytes : m.largeBytes));
    state.counters["faces"] = expected;
}

void BM_addObject_100k(benchmark::State& state) { addObjectBenchmark(state, false); }
void BM_addObject_1M(benchmark::State& state) { addObjectBenchmark(state, true); }

void BM_assimp_100k(benchmark::State& state)
{
    Models& m = models();
    for (auto _ : state) {
        if (readWithAssimp(m.largeHost) != m.largeFaces) {
            state.SkipWithError("assimp read a different triangle count");
        }
    }
    state.SetBytesProcessed(state.iterations() * m.largeBytes);
}

BENCHMARK(BM_addObject_100k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_assimp_100k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_addObject_1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// Processor time of this thread: other programs on a busy machine do not count.
double threadSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename Read>
double timed(Read read)
{
    double start = threadSeconds();
    read();
    return threadSeconds() - start;
}

void printSummary()
{
    Models& m = models();
    double ours = 1e9;
    double theirs = 1e9;
    double oursLarger = 1e9;
    // Turn about, so that both meet the same conditions; the best of each.
    for (int run = 0; run < 7; ++run) {
        Scene scene(nullptr, 800, 600);
        ours = std::min(ours, timed([&] { scene.addObject(m.large.c_str()); }));
        theirs = std::min(theirs, timed([&] { readWithAssimp(m.largeHost); }));
    }
    for (int run = 0; run < 5; ++run) {
        Scene scene(nullptr, 800, 600);
        oursLarger = std::min(oursLarger, timed([&] { scene.addObject(m.larger.c_str()); }));
    }
    std::printf("\nmodel: %d triangles, %.1f MB; 10x model: %d triangles, %.1f MB\n", m.largeFaces,
                m.largeBytes / 1e6, m.largerFaces, m.largerBytes / 1e6);
    std::printf("addObject %.1f ms, assimp %.1f ms: %.2f times faster (goal >= 3)\n", ours * 1e3,
                theirs * 1e3, theirs / ours);
    std::printf("10x model: addObject %.1f ms, %.2f times the time for %.2f times the triangles "
                "and %.2f times the bytes (goal <= 11)\n",
                oursLarger * 1e3, oursLarger / ours,
                static_cast<double>(m.largerFaces) / m.largeFaces,
                static_cast<double>(m.largerBytes) / m.largeBytes);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    try {
        models();
        benchmark::RunSpecifiedBenchmarks();
        printSummary();
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", error.message);
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
