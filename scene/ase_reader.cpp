#include "scene/ase_reader.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.h"
#include "platform/files.h"

namespace {

constexpr int maxLineLength = 254; // characters, not counting the line end
constexpr size_t blockSize = 1 << 16;
constexpr int maxFields = 16;

// Character classes for splitting a line into fields: whitespace as the C
// library knows it (blank, tab, CR, LF, VT, FF), the zero that ends the line,
// and everything else.
enum CharClass : unsigned char { FieldChar = 0, BlankChar = 1, EndChar = 2 };
struct CharTable {
    unsigned char kind[256] = {};
    constexpr CharTable()
    {
        for (char c : {' ', '\t', '\r', '\n', '\v', '\f'}) {
            kind[static_cast<unsigned char>(c)] = BlankChar;
        }
        kind[0] = EndChar;
    }
};
constexpr CharTable chars;

unsigned char kindOf(char c)
{
    return chars.kind[static_cast<unsigned char>(c)];
}

bool isBlank(char c)
{
    return kindOf(c) == BlankChar;
}

// Bit i set: character i of the 64 is whitespace.
uint64_t blankMask(const char* chunk)
{
#if defined(__SSE2__)
    uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * part));
        __m128i space = _mm_cmpeq_epi8(c, _mm_set1_epi8(' '));
        // Tab, LF, VT, FF, CR are 9 to 13.
        __m128i low = _mm_sub_epi8(c, _mm_set1_epi8(9));
        __m128i control = _mm_and_si128(_mm_cmpgt_epi8(low, _mm_set1_epi8(-1)),
                                        _mm_cmplt_epi8(low, _mm_set1_epi8(5)));
        uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(space, control)));
        mask |= static_cast<uint64_t>(bits) << (16 * part);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        mask |= static_cast<uint64_t>(isBlank(chunk[i])) << i;
    }
    return mask;
#endif
}

// The keyword as the player should read it in a message: without the blank
// that keeps it from matching longer keywords.
const char* shown(const char* keyword, char (&buffer)[40])
{
    std::snprintf(buffer, sizeof buffer, "%s", keyword);
    size_t length = std::strlen(buffer);
    while (length > 0 && buffer[length - 1] == ' ') {
        buffer[--length] = '\0';
    }
    return buffer;
}

// atoi's rules on one field (optional sign, then digits up to the first other
// character), without its undefined overflow: the value saturates far beyond
// any count or index the reader accepts.
long long fieldInteger(const char* text)
{
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    long long value = 0;
    while (*text >= '0' && *text <= '9') {
        if (value < (1LL << 40)) {
            value = value * 10 + (*text - '0');
        }
        ++text;
    }
    return negative ? -value : value;
}

// The exporter's usual reals ("-12.3456": at most 15 digits, no exponent)
// are read as digits / 10^k: both exact in double precision, so the one
// division rounds exactly as atof would.
bool shortDecimal(const char* p, double* out)
{
    static const double powers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = *p == '-';
    p += negative ? 1 : 0;
    uint64_t digits = 0;
    const char* start = p;
    while (static_cast<unsigned>(*p - '0') < 10) {
        digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
    }
    int whole = static_cast<int>(p - start);
    int fraction = 0;
    if (*p == '.') {
        const char* point = ++p;
        while (static_cast<unsigned>(*p - '0') < 10) {
            digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
        }
        fraction = static_cast<int>(p - point);
    }
    // Up to 15 digits (overflow past them is thrown away with the result).
    if (whole + fraction == 0 || whole + fraction > 15 || kindOf(*p) == FieldChar) {
        return false;
    }
    double value = static_cast<double>(digits) / powers[fraction];
    *out = negative ? -value : value;
    return true;
}

// The double rounded to the nearest float, as the conversion rounds: a value
// a little above the largest float (up to half a step of the float's top
// binade past it) is the largest float; only values at or beyond that
// boundary become infinite. The conversion itself is left for the range
// where it is defined.
float nearestFloat(double value)
{
    const double roundingBoundary = 0x1.ffffffp127; // FLT_MAX + half its last step, 2^128 - 2^103
    if (value >= roundingBoundary) {
        return HUGE_VALF;
    }
    if (value <= -roundingBoundary) {
        return -HUGE_VALF;
    }
    if (value > FLT_MAX) {
        return FLT_MAX;
    }
    if (value < -FLT_MAX) {
        return -FLT_MAX;
    }
    return static_cast<float>(value);
}

// atof's rules on one field, read as a double and stored as float32. Short decimals take the path
// above and other plain decimals the exactly rounded from_chars; anything else
// (hex, inf, nan, a leading plus) goes to strtod, which stops at the blank
// after the field.
float fieldReal(const char* text, const char* lineEnd)
{
    double fast = 0;
    if (shortDecimal(text, &fast)) {
        return static_cast<float>(fast);
    }
    const char* p = text;
    if (*p == '-') {
        ++p;
    }
    bool plainDecimal = (*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9');
    if (plainDecimal && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        plainDecimal = false;
    }
    double value = 0;
    bool parsed = false;
    if (plainDecimal) {
        std::from_chars_result result = std::from_chars(text, lineEnd, value);
        parsed = result.ec == std::errc();
    }
    if (!parsed) {
        value = std::strtod(text, nullptr);
    }
    return nearestFloat(value);
}

// The file, read forward one line at a time into one fixed buffer. "The
// current line" is the line read last; after the end of the file it is empty.
class AseReader {
public:
    explicit AseReader(const char* path) : path(path)
    {
        file = openGameFile(path, "rb");
        if (file == nullptr) {
            throw Error::format("Can't find file %s", path);
        }
        fileSize = std::max<long long>(openFileSize(file), 0);
        memoryLimit = readerMemoryLimit();
        block.reset(new char[blockSize]);
    }

    ~AseReader()
    {
        if (file != nullptr) {
            std::fclose(file);
        }
    }

    AseReader(const AseReader&) = delete;
    AseReader& operator=(const AseReader&) = delete;

    [[noreturn]] void fail(const char* fault) const
    {
        if (lineNumber > 0 && !atEnd) {
            throw Error::format("%s line %d: %s", path, lineNumber, fault);
        }
        throw Error::format("%s: %s", path, fault);
    }

    // Reads the next line; false at the end of the file.
    bool next()
    {
        if (atEnd) {
            return false;
        }
        size_t length = 0;
        bool any = false;
        for (;;) {
            if (blockPos == blockLength) {
                blockLength = std::fread(block.get(), 1, blockSize, file);
                blockPos = 0;
                // Text has no zero bytes; lines are checked one by one only
                // once a block holds one.
                zeroSeen = zeroSeen || std::memchr(block.get(), '\0', blockLength) != nullptr;
                if (blockLength == 0) {
                    if (std::ferror(file)) {
                        ++lineNumber;
                        fail("the file cannot be read");
                    }
                    if (!any) {
                        atEnd = true;
                        line[0] = '\0';
                        lineLength = 0;
                        fieldCount = 0;
                        fieldsSplit = true;
                        return false;
                    }
                    break;
                }
            }
            any = true;
            const char* start = block.get() + blockPos;
            size_t available = blockLength - blockPos;
            const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
            size_t take = newline != nullptr ? static_cast<size_t>(newline - start) : available;
            // One character more than a line may hold leaves room for a CR.
            if (length + take > maxLineLength + 1) {
                ++lineNumber;
                fail("line longer than 254 characters");
            }
            std::memcpy(line + length, start, take);
            length += take;
            blockPos += take;
            offset += static_cast<long long>(take);
            if (newline != nullptr) {
                ++blockPos;
                ++offset;
                break;
            }
        }
        ++lineNumber;
        if (length > 0 && line[length - 1] == '\r') {
            --length;
        }
        if (length > maxLineLength) {
            fail("line longer than 254 characters");
        }
        if (zeroSeen && std::memchr(line, '\0', length) != nullptr) {
            fail("zero byte in a text line");
        }
        line[length] = '\0';
        lineLength = length;
        lineStart = offset;
        fieldsSplit = false;
        return true;
    }

    bool contains(const char* keyword) const { return find(line, keyword) != nullptr; }

    // The keyword anywhere in the current line from text on, as strstr would
    // find it; lines are short, so a scan for the first letter beats strstr's set-up.
    const char* find(const char* text, const char* keyword) const
    {
        const size_t length = std::strlen(keyword);
        const char* end = line + lineLength;
        const char* p = text;
        while (static_cast<size_t>(end - p) >= length) {
            p = static_cast<const char*>(std::memchr(p, keyword[0], end - p - length + 1));
            if (p == nullptr) {
                return nullptr;
            }
            if (std::memcmp(p, keyword, length) == 0) {
                return p;
            }
            ++p;
        }
        return nullptr;
    }

    // Tests the current line, then the lines after it, until one holds the keyword.
    void search(const char* keyword)
    {
        while (!contains(keyword)) {
            if (!next()) {
                char buffer[40];
                char fault[80];
                std::snprintf(fault, sizeof fault, "file ends before \"%s\"", shown(keyword, buffer));
                fail(fault);
            }
        }
    }

    // The line for element index of a counted list: the current line for the
    // first, the next line for each further one.
    void listLine(int index, int count, const char* list)
    {
        if ((index > 0 && !next()) || atEnd) {
            char fault[128]; // the list's name (under 60) and two counts always fit
            std::snprintf(fault, sizeof fault, "file ends inside the %s (%d of %d lines)", list, index,
                          count);
            fail(fault);
        }
    }

    // Start of field k of the current line.
    const char* field(int k)
    {
        if (!fieldsSplit) {
            split();
        }
        if (k >= fieldCount) {
            char fault[40];
            std::snprintf(fault, sizeof fault, "missing field %d", k);
            fail(fault);
        }
        return fields[k];
    }

    long long integer(int k) { return fieldInteger(field(k)); }
    float real(int k) { return fieldReal(field(k), line + lineLength); }

    // The count in field 1, refused when negative, larger than the rest of
    // the file could hold with lines of at least minLineBytes each, or when
    // its elements (elementBytes each) would take more memory than a reader
    // may. Allocates nothing.
    int32_t count(const char* what, int minLineBytes, size_t elementBytes)
    {
        long long value = integer(1);
        char fault[90];
        if (value < 0) {
            std::snprintf(fault, sizeof fault, "negative %s %lld", what, value);
            fail(fault);
        }
        long long remaining = std::max(fileSize - lineStart + 1, 0LL);
        if (value > remaining / minLineBytes) {
            std::snprintf(fault, sizeof fault, "%s %lld cannot fit the file", what, value);
            fail(fault);
        }
        // Three normal lines per triangle are counted in an int.
        if (value > INT32_MAX / 3 || static_cast<uint64_t>(value) * elementBytes > memoryLimit) {
            std::snprintf(fault, sizeof fault, "%s %lld needs more memory than the game may take", what,
                          value);
            fail(fault);
        }
        return static_cast<int32_t>(value);
    }

    // Makes room for a list of count elements, with the file's fault when
    // the memory is not there after all.
    template <typename T>
    void reserve(std::vector<T>& list, int32_t count, const char* what)
    {
        try {
            list.reserve(static_cast<size_t>(count));
        } catch (const std::bad_alloc&) {
            char fault[90];
            std::snprintf(fault, sizeof fault, "no memory for %s %d", what, count);
            fail(fault);
        }
    }

    // Index in field k, which must be below limit.
    int32_t index(int k, int32_t limit, const char* what)
    {
        long long value = integer(k);
        if (value < 0 || value >= limit) {
            char fault[90];
            std::snprintf(fault, sizeof fault, "%s %lld out of range (%d)", what, value, limit);
            fail(fault);
        }
        return static_cast<int32_t>(value);
    }

    // The current line, zero-terminated; the buffer is read in whole 64-byte
    // words when the line is split.
    char line[256] = {};
    size_t lineLength = 0;

private:
    // Finds where the fields of the current line start: a field starts at a
    // character that is not blank and follows a blank or the line's start.
    // Works on 64 characters at a time, so the boundaries cost no branches.
    void split()
    {
        fieldCount = 0;
        fieldsSplit = true;
        uint64_t blankBefore = 1; // the line's start counts as blank
        for (size_t word = 0; word * 64 < lineLength && fieldCount < maxFields; ++word) {
            const char* chunk = line + word * 64;
            uint64_t blank = blankMask(chunk);
            size_t used = lineLength - word * 64;
            if (used < 64) {
                blank |= ~0ULL << used; // past the end of the line
            }
            uint64_t starts = ~blank & ((blank << 1) | blankBefore);
            blankBefore = blank >> 63;
            while (starts != 0 && fieldCount < maxFields) {
                fields[fieldCount++] = chunk + __builtin_ctzll(starts);
                starts &= starts - 1;
            }
        }
    }

    const char* path;
    FILE* file = nullptr;
    long long fileSize = 0;
    uint64_t memoryLimit = 0; // bytes all of one list may take
    std::unique_ptr<char[]> block;
    size_t blockLength = 0;
    size_t blockPos = 0;
    long long offset = 0;    // bytes consumed so far
    long long lineStart = 0; // offset where the line after the current one begins
    int lineNumber = 0;
    bool atEnd = false;
    bool zeroSeen = false;
    const char* fields[maxFields] = {};
    int fieldCount = 0; // fields of the current line, once split
    bool fieldsSplit = false;
};

// Copies "data\texture\" + the pieces into out (100 bytes); false if the name
// would not fit in 99 characters.
bool textureFileName(char (&out)[100], const char* base, size_t baseLength, const char* tail,
                     size_t tailLength)
{
    static const char folder[] = "data\\texture\\";
    size_t folderLength = sizeof folder - 1;
    if (folderLength + baseLength + tailLength > sizeof out - 1) {
        return false;
    }
    std::memcpy(out, folder, folderLength);
    std::memcpy(out + folderLength, base, baseLength);
    std::memcpy(out + folderLength + baseLength, tail, tailLength);
    out[folderLength + baseLength + tailLength] = '\0';
    return true;
}

bool holdsPathPart(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\\' || text[i] == '/') {
            return true;
        }
        if (text[i] == '.' && i + 1 < length && text[i + 1] == '.') {
            return true;
        }
    }
    return false;
}

// A material from a "*BITMAP " line. The bitmap's folder is dropped: the base
// name runs from the nearest "\" or "/" before the first "." of the line (or,
// with no folder, from the opening quote) up to that "."; the extension is
// the three characters after it. Texture and lightmap both lie in
// "data\texture\"; the lightmap is the base name + "lm.jpg".
Material bitmapMaterial(AseReader& reader)
{
    const char* line = reader.line;
    const char* dot = std::strchr(line, '.');
    if (dot == nullptr) {
        reader.fail("*BITMAP name without \".\"");
    }
    const char* base = nullptr;
    for (const char* p = dot; p > line; --p) {
        if (p[-1] == '\\' || p[-1] == '/') {
            base = p;
            break;
        }
    }
    if (base == nullptr) {
        const char* quote = static_cast<const char*>(std::memchr(line, '"', dot - line));
        if (quote == nullptr) {
            reader.fail("*BITMAP name without folder or opening quote");
        }
        base = quote + 1;
    }
    size_t baseLength = static_cast<size_t>(dot - base);
    const char* extension = dot + 1;
    size_t extensionLength = std::strlen(extension);
    if (extensionLength > 3) {
        extensionLength = 3;
    }

    Material material;
    char tail[5] = {'.'};
    std::memcpy(tail + 1, extension, extensionLength);
    if (!textureFileName(material.textureName, base, baseLength, tail, 1 + extensionLength) ||
        !textureFileName(material.lightmapName, base, baseLength, "lm.jpg", 6)) {
        reader.fail("texture or lightmap name longer than 99 characters");
    }
    // Such a name would leave data\texture\; no file there can match it.
    if (holdsPathPart(base, baseLength) || holdsPathPart(extension, extensionLength)) {
        throw Error::format("Can't find texturefile %s", material.textureName);
    }
    FILE* texture = openGameFile(material.textureName, "rb");
    if (texture == nullptr) {
        throw Error::format("Can't find texturefile %s", material.textureName);
    }
    std::fclose(texture);
    FILE* lightmap = openGameFile(material.lightmapName, "rb");
    material.hasLightmap = lightmap != nullptr;
    if (lightmap != nullptr) {
        std::fclose(lightmap);
    }
    return material;
}

void readTextureBlock(AseReader& reader, Material& material, int number)
{
    char list[60];
    reader.search("*MESH_NUMTVERTEX ");
    material.numTexVertices = reader.count("texture vertex count", 8, sizeof(TexVertex));
    reader.reserve(material.texVertices, material.numTexVertices, "texture vertex count");
    reader.search("*MESH_TVERT ");
    std::snprintf(list, sizeof list, "texture vertex list of material %d", number);
    for (int i = 0; i < material.numTexVertices; ++i) {
        reader.listLine(i, material.numTexVertices, list);
        material.texVertices.push_back(TexVertex{reader.real(2), reader.real(3)});
    }
    if (material.numTexVertices > 0) {
        reader.next();
    }

    reader.search("*MESH_NUMTVFACES ");
    material.numTexFaces = reader.count("texture face count", 10, sizeof(TexFace));
    reader.reserve(material.texFaces, material.numTexFaces, "texture face count");
    reader.search("*MESH_TFACE ");
    std::snprintf(list, sizeof list, "texture face list of material %d", number);
    for (int i = 0; i < material.numTexFaces; ++i) {
        reader.listLine(i, material.numTexFaces, list);
        int32_t limit = material.numTexVertices;
        material.texFaces.push_back(TexFace{reader.index(2, limit, "texture vertex"),
                                            reader.index(3, limit, "texture vertex"),
                                            reader.index(4, limit, "texture vertex")});
    }
    if (material.numTexFaces > 0) {
        reader.next();
    }
}

// The material list at the head of the file, up to the first line naming the
// mesh, which is then the current line.
std::vector<Material> readMaterialList(AseReader& reader)
{
    std::vector<Material> materials;
    // The colours and transparency have no effect; their lines only have to be there.
    reader.next();
    reader.search("*MATERIAL_AMBIENT ");
    reader.search("*MATERIAL_DIFFUSE ");
    reader.search("*MATERIAL_SPECULAR ");
    reader.search("*MATERIAL_TRANSPARENCY ");

    // Every "*BITMAP " line up to the first line naming the mesh makes a material.
    for (;;) {
        if (!reader.next()) {
            reader.fail("file ends before the mesh (no line with \"MESH\")");
        }
        if (reader.contains("*BITMAP ")) {
            materials.push_back(bitmapMaterial(reader));
        }
        if (reader.contains("MESH")) {
            return materials;
        }
    }
}

} // namespace

std::vector<Material> readAseMaterials(const char* path)
{
    AseReader reader(path);
    return readMaterialList(reader);
}

AseModel readAseModel(const char* path)
{
    AseReader reader(path);
    AseModel model;
    SceneObject& object = model.object;
    model.materials = readMaterialList(reader);
    const int32_t materialCount = static_cast<int32_t>(model.materials.size());

    reader.search("*MESH_NUMVERTEX");
    object.numVertices = reader.count("vertex count", 10, 2 * sizeof(Vec3f));
    reader.search("*MESH_NUMFACES");
    object.numFaces = reader.count("face count", 16, sizeof(Face));
    // Each list is allocated once from its count and filled as it is read.
    reader.reserve(object.positions, object.numVertices, "vertex count");
    reader.reserve(object.normals, object.numVertices, "vertex count");
    // A vertex that no normal line names keeps a zero normal.
    object.normals.assign(static_cast<size_t>(object.numVertices), Vec3f{0, 0, 0});
    reader.reserve(object.faces, object.numFaces, "face count");

    reader.search("*MESH_VERTEX ");
    for (int i = 0; i < object.numVertices; ++i) {
        reader.listLine(i, object.numVertices, "vertex list");
        object.positions.push_back(Vec3f{reader.real(2), reader.real(3), reader.real(4)});
    }
    if (object.numVertices > 0) {
        reader.next();
    }

    reader.search("*MESH_FACE ");
    for (int i = 0; i < object.numFaces; ++i) {
        reader.listLine(i, object.numFaces, "triangle list");
        Face face;
        face.a = reader.index(3, object.numVertices, "vertex");
        face.b = reader.index(5, object.numVertices, "vertex");
        face.c = reader.index(7, object.numVertices, "vertex");
        const char* tag = reader.find(reader.field(7), "*MESH_MTLID ");
        if (tag == nullptr) {
            reader.fail("triangle line without \"*MESH_MTLID\"");
        }
        tag += std::strlen("*MESH_MTLID ");
        while (isBlank(*tag)) {
            ++tag;
        }
        long long id = fieldInteger(tag);
        if (id < 0 || id >= materialCount) {
            char fault[80];
            std::snprintf(fault, sizeof fault, "material id %lld, but the file has %d materials", id,
                          materialCount);
            reader.fail(fault);
        }
        face.material = static_cast<int32_t>(id);
        object.faces.push_back(face);
    }
    if (object.numFaces > 0) {
        reader.next();
    }

    for (int m = 0; m < materialCount; ++m) {
        readTextureBlock(reader, model.materials[m], m);
    }

    // Three normal lines per triangle; a vertex named again keeps the last one.
    // Nothing after the last of them is read.
    const int normalLines = 3 * object.numFaces;
    for (int j = 0; j < normalLines; ++j) {
        if (j > 0 && !reader.next()) {
            char fault[80];
            std::snprintf(fault, sizeof fault, "file ends inside the vertex normals (%d of %d lines)", j,
                          normalLines);
            reader.fail(fault);
        }
        reader.search("*MESH_VERTEXNORMAL ");
        int32_t i = reader.index(1, object.numVertices, "normal for vertex");
        object.normals[i] = Vec3f{reader.real(2), reader.real(3), reader.real(4)};
    }
    return model;
}
