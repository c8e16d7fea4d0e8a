// ASE text in the layout of the modelling package's exporter, so that both our
// reader (keyword- and line-driven) and general ASE readers take the files.
#include <cstdarg>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

#include "mesh.h"

namespace {

// Turns a finished Mesh and its material list into one ASE text file. writeAse first checks the
// material ids, then writes the scene header, the material list and a single geometry object, in
// that order. Out owns the open file and puts the tabs and the newline round each line. The
// helpers write at the depth d they are given, so the caller sets the nesting. Faces and texture
// faces refer to vertices by their zero-based place in the lists, so the order of those lists must
// not change between writing one and the other.
class Out {
public:
    // Binary mode keeps each newline a single byte on every host. If this throws, the destructor
    // does not run, so it never closes a null file.
    explicit Out(const std::string& path) : file(std::fopen(path.c_str(), "wb")) {
        if (!file) throw std::runtime_error("cannot write " + path);
    }
    ~Out() { std::fclose(file); }
    // A copy would close the same FILE a second time.
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    // printf's format (the compiler checks each call's arguments against it).
    __attribute__((format(printf, 3, 4))) void line(int depth, const char* format, ...) {
        char text[256];
        std::va_list args;
        va_start(args, format);
        // vsnprintf returns the length the whole text would have had, even when it cuts it to fit
        // the buffer, so the check below also catches cut text. Tabs count too: at depth 3 a text
        // may have 247 characters. The check comes before any output, so a refused line leaves
        // nothing of itself in the file.
        int n = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        // Our reader holds 254 characters of a line.
        if (n < 0 || n + depth > 250) throw std::runtime_error("ASE line too long");
        for (int i = 0; i < depth; ++i) std::fputc('\t', file);
        std::fputs(text, file);
        std::fputc('\n', file);
    }

private:
    // Owned, and not null once the constructor has finished.
    FILE* file;
};

// -0.0000 and 0.0000 print alike.
double tidy(double v) { return (v > -0.00005 && v < 0.00005) ? 0.0 : v; }

// Writes the properties only; the caller opens and closes the braces round them. Of the spec only
// the name is read, so a parent material needs no bitmap.
void writeMaterialBody(Out& out, int d, const MaterialSpec& m, const char* className) {
    out.line(d, "*MATERIAL_NAME \"%s\"", m.name.c_str());
    out.line(d, "*MATERIAL_CLASS \"%s\"", className);
    out.line(d, "*MATERIAL_AMBIENT 0.5882\t0.5882\t0.5882");
    out.line(d, "*MATERIAL_DIFFUSE 0.5882\t0.5882\t0.5882");
    out.line(d, "*MATERIAL_SPECULAR 0.9000\t0.9000\t0.9000");
    out.line(d, "*MATERIAL_SHINE 0.1000");
    out.line(d, "*MATERIAL_SHINESTRENGTH 0.0000");
    out.line(d, "*MATERIAL_TRANSPARENCY 0.0000");
    out.line(d, "*MATERIAL_WIRESIZE 1.0000");
    out.line(d, "*MATERIAL_SHADING Blinn");
    out.line(d, "*MATERIAL_XP_FALLOFF 0.0000");
    out.line(d, "*MATERIAL_SELFILLUM 1.0000");
    out.line(d, "*MATERIAL_FALLOFF In");
    out.line(d, "*MATERIAL_XP_TYPE Filter");
}

void writeBitmap(Out& out, int d, const MaterialSpec& m) {
    // The name up to its first dot: "vpallo.jpg" gives "vpallo". Without a dot, find returns npos
    // and the whole name is kept.
    std::string base = m.bitmap.substr(0, m.bitmap.find('.'));
    out.line(d, "*MAP_DIFFUSE {");
    out.line(d + 1, "*MAP_NAME \"%s\"", base.c_str());
    out.line(d + 1, "*MAP_CLASS \"Bitmap\"");
    out.line(d + 1, "*MAP_SUBNO 1");
    out.line(d + 1, "*MAP_AMOUNT 1.0000");
    out.line(d + 1, "*BITMAP \"C:\\kalvoro\\texture\\%s\"", m.bitmap.c_str());
    out.line(d + 1, "*MAP_TYPE Screen");
    out.line(d + 1, "*UVW_U_OFFSET 0.0000");
    out.line(d + 1, "*UVW_V_OFFSET 0.0000");
    out.line(d + 1, "*UVW_U_TILING 1.0000");
    out.line(d + 1, "*UVW_V_TILING 1.0000");
    out.line(d + 1, "*UVW_ANGLE 0.0000");
    out.line(d + 1, "*UVW_BLUR 1.0000");
    out.line(d + 1, "*UVW_BLUR_OFFSET 0.0000");
    out.line(d + 1, "*UVW_NOUSE_AMT 1.0000");
    out.line(d + 1, "*UVW_NOISE_SIZE 1.0000");
    out.line(d + 1, "*UVW_NOISE_LEVEL 1");
    out.line(d + 1, "*UVW_NOISE_PHASE 0.0000");
    out.line(d + 1, "*BITMAP_FILTER Pyramidal");
    out.line(d, "}");
}

// tfaces holds three indices into tverts for each triangle, in the order of the mesh's triangles,
// so its size divided by 3 is the face count.
void writeTextureBlock(Out& out, int d, const std::vector<Uv>& tverts,
                       const std::vector<int>& tfaces) {
    out.line(d, "*MESH_NUMTVERTEX %d", int(tverts.size()));
    out.line(d, "*MESH_TVERTLIST {");
    for (size_t i = 0; i < tverts.size(); ++i) {
        out.line(d + 1, "*MESH_TVERT %d\t%.4f\t%.4f\t0.0000", int(i), tidy(tverts[i].u),
                 tidy(tverts[i].v));
    }
    out.line(d, "}");
    out.line(d, "*MESH_NUMTVFACES %d", int(tfaces.size() / 3));
    out.line(d, "*MESH_TFACELIST {");
    for (size_t f = 0; f < tfaces.size() / 3; ++f) {
        out.line(d + 1, "*MESH_TFACE %d\t%d\t%d\t%d", int(f), tfaces[3 * f], tfaces[3 * f + 1],
                 tfaces[3 * f + 2]);
    }
    out.line(d, "}");
}

} // namespace

void writeAse(const std::string& path, const std::string& objectName, const Mesh& mesh,
              const std::vector<MaterialSpec>& materials) {
    // These checks stand before the file is opened, because opening it empties it: a refused mesh
    // leaves an existing file as it was.
    if (materials.empty()) throw std::runtime_error("a model needs a material: " + path);
    for (const Triangle& t : mesh.triangles) {
        // Valid ids run from 0 to size - 1; with one material only 0 passes.
        if (t.material < 0 || t.material >= int(materials.size())) {
            throw std::runtime_error("material id out of range in " + path);
        }
    }
    Out out(path);
    out.line(0, "*3DSMAX_ASCIIEXPORT\t200");
    out.line(0, "*COMMENT \"Kalvoro asset generator: %s\"", objectName.c_str());
    out.line(0, "*SCENE {");
    out.line(1, "*SCENE_FILENAME \"%s.max\"", objectName.c_str());
    out.line(1, "*SCENE_FIRSTFRAME 0");
    out.line(1, "*SCENE_LASTFRAME 100");
    out.line(1, "*SCENE_FRAMESPEED 30");
    out.line(1, "*SCENE_TICKSPERFRAME 160");
    out.line(1, "*SCENE_BACKGROUND_STATIC 0.0000\t0.0000\t0.0000");
    out.line(1, "*SCENE_AMBIENT_STATIC 0.0000\t0.0000\t0.0000");
    out.line(0, "}");

    // One material; several bitmaps become sub-materials chosen by the
    // triangles' material ids.
    out.line(0, "*MATERIAL_LIST {");
    out.line(1, "*MATERIAL_COUNT 1");
    out.line(1, "*MATERIAL 0 {");
    if (materials.size() == 1) {
        writeMaterialBody(out, 2, materials[0], "Standard");
        writeBitmap(out, 2, materials[0]);
    } else {
        writeMaterialBody(out, 2, {objectName, ""}, "Multi/Sub-Object");
        out.line(2, "*NUMSUBMTLS %d", int(materials.size()));
        for (size_t m = 0; m < materials.size(); ++m) {
            // The number written here is the place in materials, the same number a triangle
            // carries as its material id. Reordering the list therefore repaints the model.
            out.line(2, "*SUBMATERIAL %d {", int(m));
            writeMaterialBody(out, 3, materials[m], "Standard");
            writeBitmap(out, 3, materials[m]);
            out.line(2, "}");
        }
    }
    out.line(1, "}");
    out.line(0, "}");

    out.line(0, "*GEOMOBJECT {");
    out.line(1, "*NODE_NAME \"%s\"", objectName.c_str());
    out.line(1, "*NODE_TM {");
    out.line(2, "*NODE_NAME \"%s\"", objectName.c_str());
    out.line(2, "*INHERIT_POS 0 0 0");
    out.line(2, "*INHERIT_ROT 0 0 0");
    out.line(2, "*INHERIT_SCL 0 0 0");
    // An identity matrix without offset, so the vertex positions below need no conversion.
    out.line(2, "*TM_ROW0 1.0000\t0.0000\t0.0000");
    out.line(2, "*TM_ROW1 0.0000\t1.0000\t0.0000");
    out.line(2, "*TM_ROW2 0.0000\t0.0000\t1.0000");
    out.line(2, "*TM_ROW3 0.0000\t0.0000\t0.0000");
    out.line(2, "*TM_POS 0.0000\t0.0000\t0.0000");
    out.line(2, "*TM_ROTAXIS 0.0000\t0.0000\t0.0000");
    out.line(2, "*TM_ROTANGLE 0.0000");
    out.line(2, "*TM_SCALE 1.0000\t1.0000\t1.0000");
    out.line(2, "*TM_SCALEAXIS 0.0000\t0.0000\t0.0000");
    out.line(2, "*TM_SCALEAXISANG 0.0000");
    out.line(1, "}");
    out.line(1, "*MESH {");
    out.line(2, "*TIMEVALUE 0");
    out.line(2, "*MESH_NUMVERTEX %d", int(mesh.positions.size()));
    out.line(2, "*MESH_NUMFACES %d", int(mesh.triangles.size()));
    out.line(2, "*MESH_VERTEX_LIST {");
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        const V3& p = mesh.positions[i];
        out.line(3, "*MESH_VERTEX %4d\t%.4f\t%.4f\t%.4f", int(i), tidy(p.x), tidy(p.y), tidy(p.z));
    }
    out.line(2, "}");
    out.line(2, "*MESH_FACE_LIST {");
    for (size_t f = 0; f < mesh.triangles.size(); ++f) {
        const Triangle& t = mesh.triangles[f];
        // The corners are places in the vertex list above. Every face gets the same edge flags and
        // smoothing group; only corners and material id vary.
        out.line(3,
                 "*MESH_FACE %4d:    A: %4d B: %4d C: %4d AB:    1 BC:    1 CA:    1\t "
                 "*MESH_SMOOTHING 1 \t*MESH_MTLID %d",
                 int(f), t.corner[0], t.corner[1], t.corner[2], t.material);
    }
    out.line(2, "}");

    // Texture vertices shared where corners agree, in order of first use.
    std::map<std::pair<long, long>, int> index;
    std::vector<Uv> tverts;
    std::vector<int> tfaces;
    for (const Triangle& t : mesh.triangles) {
        for (const Uv& uv : t.uv) {
            // Rounded to the four decimals that are printed, so corners that would print alike
            // share an entry: 0.12341 and 0.12344 both become 1234.
            std::pair<long, long> key(std::lround(uv.u * 10000), std::lround(uv.v * 10000));
            auto found = index.find(key);
            if (found == index.end()) {
                // The size before push_back is the index the new entry will have, so the two steps
                // must stay in this order.
                found = index.emplace(key, int(tverts.size())).first;
                tverts.push_back(uv);
            }
            // One entry for each corner, shared or not. A square of two triangles that agree on
            // two corners gives four texture vertices and six entries, such as 0 1 2 0 2 3.
            tfaces.push_back(found->second);
        }
    }
    writeTextureBlock(out, 2, tverts, tfaces);
    out.line(2, "*MESH_NUMCVERTEX 0");
    // Each further material reads its coordinates from the next block; all
    // blocks are the same, so any reader draws every triangle alike.
    for (size_t m = 1; m < materials.size(); ++m) {
        // The block written above serves the first material, so numbering goes on from 2: three
        // materials add channels 2 and 3, a single one adds none.
        out.line(2, "*MESH_MAPPINGCHANNEL %d {", int(m + 1));
        writeTextureBlock(out, 3, tverts, tfaces);
        out.line(2, "}");
    }
    out.line(2, "*MESH_NORMALS {");
    for (size_t f = 0; f < mesh.triangles.size(); ++f) {
        const Triangle& t = mesh.triangles[f];
        V3 a = mesh.positions[t.corner[0]], b = mesh.positions[t.corner[1]],
           c = mesh.positions[t.corner[2]];
        // The winding a, b, c decides the side: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1),
        // and swapping two of them turns the normal round.
        V3 n = normalised(cross(b - a, c - a));
        out.line(3, "*MESH_FACENORMAL %d\t%.4f\t%.4f\t%.4f", int(f), tidy(n.x), tidy(n.y), tidy(n.z));
        for (int corner : t.corner) {
            // Normals are looked up by the same index as positions, so the mesh must hold one for
            // each vertex. A vertex shared by several faces is written again under each of them.
            const V3& vn = mesh.normals[corner];
            out.line(4, "*MESH_VERTEXNORMAL %d\t%.4f\t%.4f\t%.4f", corner, tidy(vn.x), tidy(vn.y),
                     tidy(vn.z));
        }
    }
    out.line(2, "}");
    out.line(1, "}");
    out.line(1, "*PROP_MOTIONBLUR 0");
    out.line(1, "*PROP_CASTSHADOW 1");
    out.line(1, "*PROP_RECVSHADOW 1");
    // Points to the single "*MATERIAL 0" above; with several bitmaps each face's material id then
    // picks the sub-material.
    out.line(1, "*MATERIAL_REF 0");
    out.line(0, "}");
}
