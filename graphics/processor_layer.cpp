#include "graphics/processor_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

struct ClipCorner {
    double x, y, z, w; // clip space
    double u, v, depth;
};

// Where the edge from a to b meets the plane their distances d(a) and d(b)
// (of opposite signs) say. Worked out from the same end whichever way the
// edge is walked, so two triangles that share it cut it at the same point.
ClipCorner cut(ClipCorner a, ClipCorner b, double da, double db)
{
    if (std::tie(a.x, a.y, a.z, a.w) > std::tie(b.x, b.y, b.z, b.w)) {
        std::swap(a, b);
        std::swap(da, db);
    }
    const double t = da / (da - db);
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t,
            a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t, a.depth + (b.depth - a.depth) * t};
}

// Keeps the part of the polygon where distance(corner) >= 0.
template <typename Distance>
int clipPolygon(const ClipCorner* in, int n, ClipCorner* out, Distance distance)
{
    int m = 0;
    for (int i = 0; i < n; i++) {
        const ClipCorner& a = in[i];
        const ClipCorner& b = in[(i + 1) % n];
        const double da = distance(a);
        const double db = distance(b);
        if (da >= 0) {
            out[m++] = a;
        }
        if ((da >= 0) != (db >= 0)) {
            out[m++] = cut(a, b, da, db);
        }
    }
    return m;
}

void transform(const Matrix& m, double x, double y, double z, double out[4])
{
    for (int c = 0; c < 4; c++) {
        out[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
    }
}

#if defined(__x86_64__)
// A pixel's texels, as pairs (the texel and the one right of it) in the
// row above and the row below, and its weight pairs: (256 - w, w) in the
// two halves of each word, across and down.
struct Corners {
    __m256i upper, lower, across, down;
};

// One channel (shift, bits) of eight pixels widened to 8 bits (its top
// bits repeated) and filtered, across and then down, each step rounded to
// 8 bits. Shifted as a word, each half of a pair keeps its own texel's bits.
__attribute__((target("avx2,fma"))) inline __m256i filterChannel(const Corners& c, int shift, int bits)
{
    const int mask = (1 << bits) - 1;
    const __m256i m = _mm256_set1_epi32(mask | mask << 16);
    const __m256i r = _mm256_set1_epi32(128);
    auto widen = [&](__m256i v) __attribute__((target("avx2"))) {
        return _mm256_or_si256(_mm256_slli_epi16(v, 8 - bits), _mm256_srli_epi16(v, 2 * bits - 8));
    };
    const __m256i a = widen(_mm256_and_si256(_mm256_srli_epi32(c.upper, shift), m));
    const __m256i b = widen(_mm256_and_si256(_mm256_srli_epi32(c.lower, shift), m));
    const __m256i top = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, c.across), r), 8);
    const __m256i bottom = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(b, c.across), r), 8);
    const __m256i pair = _mm256_or_si256(top, _mm256_slli_epi32(bottom, 16));
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pair, c.down), r), 8);
}

// 1 / x to about 23 bits: enough to choose a level by.
__attribute__((target("avx2,fma"))) inline __m128 reciprocal(__m128 x)
{
    const __m128 r = _mm_rcp_ps(x);
    return _mm_mul_ps(r, _mm_fnmadd_ps(x, r, _mm_set1_ps(2.0f)));
}

#endif

int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// A screen position in the renderer's 1/256 pixels, kept within a guard
// band far outside any picture.
int64_t snap(double pixels)
{
    const double limit = double(1 << 20);
    return std::llround(std::clamp(pixels, -limit, limit) * 256.0);
}

} // namespace

bool processorLayerRuns()
{
#if defined(__x86_64__)
    static const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return runs;
#else
    return false;
#endif
}

bool processorCanSample(int width, int height)
{
    // Up to 2^15 a side: at most 16 levels.
    auto powerOfTwo = [](int n) { return n > 0 && n <= (1 << 15) && (n & (n - 1)) == 0; };
    return powerOfTwo(width) && powerOfTwo(height);
}

void ProcessorLayer::begin(int width, int height, uint32_t clearColour)
{
    width_ = width;
    height_ = height;
    clear_ = clearColour;
    triangles_.clear();
}

void ProcessorLayer::addTriangles(const Matrix& toClip, const Matrix& toEye, const uint8_t* vertices,
                                  uint32_t stride, uint32_t uvOffset, uint32_t count,
                                  const ProcessorTexture* texture, uint32_t cullMode, const ProcessorFog& fog)
{
    for (uint32_t t = 0; t < count; t++) {
        ClipCorner corners[3];
        for (int c = 0; c < 3; c++) {
            const uint8_t* vertex = vertices + (size_t(t) * 3 + size_t(c)) * stride;
            float p[3];
            float uv[2];
            std::memcpy(p, vertex, sizeof p);
            std::memcpy(uv, vertex + uvOffset, sizeof uv);
            double clip[4];
            double eye[4];
            transform(toClip, p[0], p[1], p[2], clip);
            transform(toEye, p[0], p[1], p[2], eye);
            corners[c] = {clip[0], clip[1], clip[2], clip[3], uv[0], uv[1], std::fabs(eye[2])};
        }
        // Near plane (z >= 0), then far (z <= w).
        ClipCorner nearCut[4];
        ClipCorner clipped[5];
        const int nearCount = clipPolygon(corners, 3, nearCut, [](const ClipCorner& c) { return c.z; });
        const int n = clipPolygon(nearCut, nearCount, clipped, [](const ClipCorner& c) { return c.w - c.z; });
        if (n < 3) {
            continue;
        }
        Triangle tri;
        tri.corners = n;
        tri.texture = texture;
        tri.fog = fog;
        double sx[5], sy[5], fu[5], fv[5], fq[5], fd[5];
        for (int i = 0; i < n; i++) {
            const ClipCorner& c = clipped[i];
            const double q = 1.0 / c.w;
            sx[i] = (c.x * q * 0.5 + 0.5) * width_;
            sy[i] = (0.5 - c.y * q * 0.5) * height_;
            fu[i] = c.u * q;
            fv[i] = c.v * q;
            fq[i] = q;
            fd[i] = c.depth * q;
        }
        // Winding on screen (rows downwards: clockwise is positive), and the
        // corners spanning the most area for the planes.
        double area = 0;
        double bestArea = 0;
        int best = 1;
        for (int i = 1; i + 1 < n; i++) {
            const double a = (sx[i] - sx[0]) * (sy[i + 1] - sy[0]) - (sx[i + 1] - sx[0]) * (sy[i] - sy[0]);
            area += a;
            if (std::fabs(a) > std::fabs(bestArea)) {
                bestArea = a;
                best = i;
            }
        }
        if (area == 0 || (cullMode == 3 && area < 0) || (cullMode == 2 && area > 0)) {
            continue;
        }
        const int i1 = best;
        const int i2 = best + 1;
        const double det = bestArea;
        auto plane = [&](const double* f, float out[3]) {
            const double ax = ((f[i1] - f[0]) * (sy[i2] - sy[0]) - (f[i2] - f[0]) * (sy[i1] - sy[0])) / det;
            const double ay = ((f[i2] - f[0]) * (sx[i1] - sx[0]) - (f[i1] - f[0]) * (sx[i2] - sx[0])) / det;
            // At the centre of pixel (0, 0), so a pixel's value is a + ax * x + ay * y.
            out[0] = static_cast<float>(f[0] + ax * (0.5 - sx[0]) + ay * (0.5 - sy[0]));
            out[1] = static_cast<float>(ax);
            out[2] = static_cast<float>(ay);
        };
        plane(fu, tri.u);
        plane(fv, tri.v);
        plane(fq, tri.q);
        plane(fd, tri.depth);
        // Clockwise, so that inside every edge function is positive.
        for (int i = 0; i < n; i++) {
            const int k = area > 0 ? i : n - 1 - i;
            tri.x[i] = snap(sx[k]);
            tri.y[i] = snap(sy[k]);
        }
        const int64_t top = *std::min_element(tri.y, tri.y + n);
        const int64_t bottom = *std::max_element(tri.y, tri.y + n);
        // Rows whose centre (row * 256 + 128) lies between them.
        tri.top = static_cast<int>(std::max<int64_t>(0, ceilDiv(top - 128, 256)));
        tri.bottom = static_cast<int>(std::min<int64_t>(height_ - 1, floorDiv(bottom - 128, 256)));
        if (tri.top > tri.bottom) {
            continue;
        }
        triangles_.push_back(tri);
    }
}

void ProcessorLayer::drawRows(int first, int count, uint32_t* out, int outStride) const
{
    struct Run {
        const Triangle* triangle;
        int left, right; // pixels [left, right)
    };
    std::vector<Run> runs;
    std::vector<std::pair<int, int>> covered;
    for (int row = first; row < first + count; row++) {
        uint32_t* line = out + static_cast<std::ptrdiff_t>(row - first) * outStride;
        runs.clear();
        for (const Triangle& t : triangles_) {
            if (row < t.top || row > t.bottom) {
                continue;
            }
            // The pixels whose centres every edge function finds inside (or
            // on a left or top edge, as the renderer's fill rule has it).
            const int64_t yc = int64_t(row) * 256 + 128;
            int64_t l = 0;
            int64_t rgt = width_ - 1;
            for (int i = 0; i < t.corners && l <= rgt; i++) {
                const int j = i + 1 == t.corners ? 0 : i + 1;
                const int64_t dx = t.x[j] - t.x[i];
                const int64_t dy = t.y[j] - t.y[i];
                // Edge function at (px, yc): a - dy * px, positive inside.
                const int64_t a = dx * (yc - t.y[i]) + dy * t.x[i];
                if (dy < 0) {
                    // A left edge: centres at or right of it.
                    const int64_t centre = ceilDiv(-a, -dy);
                    l = std::max(l, ceilDiv(centre - 128, 256));
                } else if (dy > 0) {
                    const int64_t centre = floorDiv(a - 1, dy);
                    rgt = std::min(rgt, floorDiv(centre - 128, 256));
                } else if (dx * (yc - t.y[i]) < 0 || (dx * (yc - t.y[i]) == 0 && dx <= 0)) {
                    rgt = -1; // below a bottom edge, or on it
                }
            }
            if (l <= rgt) {
                runs.push_back({&t, static_cast<int>(l), static_cast<int>(rgt) + 1});
            }
        }
        // The clear colour only where no triangle covers the row.
        covered.clear();
        for (const Run& run : runs) {
            covered.emplace_back(run.left, run.right);
        }
        std::sort(covered.begin(), covered.end());
        int filled = 0;
        for (const auto& [left, right] : covered) {
            if (left > filled) {
                std::fill(line + filled, line + left, clear_);
            }
            filled = std::max(filled, right);
        }
        std::fill(line + filled, line + width_, clear_);
        for (const Run& run : runs) {
            span(*run.triangle, row, run.left, run.right, line);
        }
    }
}

#if defined(__x86_64__)
// Eight pixels at a time. The texture's level is chosen for each pixel;
// each channel is filtered at its own 5 or 6 bits with 8-bit weights (two
// 16-bit products summed at a time) and only then widened to 8 bits, as
// repeating its top bits would.
__attribute__((target("avx2,fma"))) void ProcessorLayer::span(const Triangle& t, int row, int left, int right,
                                                               uint32_t* out) const
{
    const ProcessorTexture& tex = *t.texture;
    const float y = static_cast<float>(row);
    const __m256 ux = _mm256_set1_ps(t.u[1]);
    const __m256 vx = _mm256_set1_ps(t.v[1]);
    const __m256 qx = _mm256_set1_ps(t.q[1]);
    const __m256 u0 = _mm256_set1_ps(t.u[0] + t.u[2] * y);
    const __m256 v0 = _mm256_set1_ps(t.v[0] + t.v[2] * y);
    const __m256 q0 = _mm256_set1_ps(t.q[0] + t.q[2] * y);
    const __m256 d0 = _mm256_set1_ps(t.depth[0] + t.depth[2] * y), dx = _mm256_set1_ps(t.depth[1]);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i byteMask = _mm256_set1_epi32(255);
    const __m256i weightOne = _mm256_set1_epi32(256);
    const __m256i widthShift = _mm256_set1_epi32(tex.widthShift);
    const __m256i heightShift = _mm256_set1_epi32(tex.heightShift);
    const __m256i half = _mm256_set1_epi32(128);
    const __m256 fogEnd = _mm256_set1_ps(t.fog.end);
    const float range = t.fog.end - t.fog.start;
    const __m256 fogScale = _mm256_set1_ps(range != 0.0f ? 1.0f / range : 0.0f);
    alignas(32) int32_t starts[16] = {};
    for (int i = 0; i < tex.levels && i < 16; i++) {
        starts[i] = static_cast<int32_t>(tex.levelStart[static_cast<size_t>(i)]);
    }
    const __m256i startsLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(starts));
    const __m256i startsHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(starts + 8));
    const uint16_t* texels = tex.texels.data();
    const __m256 step = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    // The blocks' top row, and the values there.
    const float blockRow = static_cast<float>(row & ~1);
    const __m128 ub = _mm_set1_ps(t.u[0] + t.u[2] * blockRow);
    const __m128 vb = _mm_set1_ps(t.v[0] + t.v[2] * blockRow);
    const __m128 qb = _mm_set1_ps(t.q[0] + t.q[2] * blockRow);
    const __m128 ux4 = _mm_set1_ps(t.u[1]), uy4 = _mm_set1_ps(t.u[2]);
    const __m128 vx4 = _mm_set1_ps(t.v[1]), vy4 = _mm_set1_ps(t.v[2]);
    const __m128 qx4 = _mm_set1_ps(t.q[1]), qy4 = _mm_set1_ps(t.q[2]);
    const __m128 w4 = _mm_set1_ps(static_cast<float>(tex.width));
    const __m128 h4 = _mm_set1_ps(static_cast<float>(tex.height));
    const __m128i maxLevel4 = _mm_set1_epi32(tex.levels - 1);
    const __m128 blockStep = _mm_setr_ps(0, 2, 4, 6);
    const __m256i pairUp = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i laneAt = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // From the block's left column, so that each eight pixels are four blocks.
    for (int x = left & ~1; x < right; x += 8) {
        const __m256 fx = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), step);
        const __m256 q = _mm256_fmadd_ps(qx, fx, q0);
        const __m256 inverse = _mm256_div_ps(_mm256_set1_ps(1.0f), q);
        const __m256 u = _mm256_mul_ps(_mm256_fmadd_ps(ux, fx, u0), inverse);
        const __m256 v = _mm256_mul_ps(_mm256_fmadd_ps(vx, fx, v0), inverse);
        // The level, as the renderer chooses it for each 2 x 2 block of
        // pixels (the eight pixels are four blocks' tops or bottoms): how
        // far the texture moves (in the top level's texels) from the
        // block's top left pixel to the one right of it and the one below.
        const __m128 bx = _mm_add_ps(_mm_set1_ps(static_cast<float>(x)), blockStep);
        const __m128 q00 = _mm_fmadd_ps(qx4, bx, qb);
        const __m128 i00 = reciprocal(q00);
        const __m128 i10 = reciprocal(_mm_add_ps(q00, qx4));
        const __m128 i01 = reciprocal(_mm_add_ps(q00, qy4));
        const __m128 u00 = _mm_fmadd_ps(ux4, bx, ub), v00 = _mm_fmadd_ps(vx4, bx, vb);
        const __m128 s00 = _mm_mul_ps(u00, i00), t00 = _mm_mul_ps(v00, i00);
        const __m128 dux = _mm_mul_ps(_mm_fmsub_ps(_mm_add_ps(u00, ux4), i10, s00), w4);
        const __m128 dvx = _mm_mul_ps(_mm_fmsub_ps(_mm_add_ps(v00, vx4), i10, t00), h4);
        const __m128 duy = _mm_mul_ps(_mm_fmsub_ps(_mm_add_ps(u00, uy4), i01, s00), w4);
        const __m128 dvy = _mm_mul_ps(_mm_fmsub_ps(_mm_add_ps(v00, vy4), i01, t00), h4);
        const __m128 reach = _mm_max_ps(_mm_fmadd_ps(dux, dux, _mm_mul_ps(dvx, dvx)),
                                        _mm_fmadd_ps(duy, duy, _mm_mul_ps(dvy, dvy)));
        __m128i blockLevel = _mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(reach), 23), _mm_set1_epi32(127));
        blockLevel = _mm_srai_epi32(_mm_add_epi32(blockLevel, _mm_set1_epi32(1)), 1);
        blockLevel = _mm_min_epi32(_mm_max_epi32(blockLevel, _mm_setzero_si128()), maxLevel4);
        const __m256i level = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(blockLevel), pairUp);
        // The level's size (sides halve down to 1) and where it begins.
        const __m256i ws = _mm256_max_epi32(_mm256_sub_epi32(widthShift, level), zero);
        const __m256i hs = _mm256_max_epi32(_mm256_sub_epi32(heightShift, level), zero);
        const __m256i lw = _mm256_sllv_epi32(one, ws);
        const __m256i lh = _mm256_sllv_epi32(one, hs);
        const __m256i base = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(startsLow, level),
                                                _mm256_permutevar8x32_epi32(startsHigh, level),
                                                _mm256_cmpgt_epi32(level, _mm256_set1_epi32(7)));
        const __m256 su = _mm256_mul_ps(u, _mm256_cvtepi32_ps(_mm256_slli_epi32(lw, 8)));
        const __m256 sv = _mm256_mul_ps(v, _mm256_cvtepi32_ps(_mm256_slli_epi32(lh, 8)));
        const __m256i s = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_floor_ps(su)), half);
        const __m256i tt = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_floor_ps(sv)), half);
        const __m256i wmask = _mm256_sub_epi32(lw, one), hmask = _mm256_sub_epi32(lh, one);
        const __m256i xa = _mm256_and_si256(_mm256_srai_epi32(s, 8), wmask);
        const __m256i ya = _mm256_and_si256(_mm256_srai_epi32(tt, 8), hmask);
        const __m256i yb = _mm256_and_si256(_mm256_add_epi32(ya, one), hmask);
        const __m256i wx = _mm256_and_si256(s, byteMask);
        const __m256i wy = _mm256_and_si256(tt, byteMask);
        // Rows are lw + 1 texels long (their first texel again at the end), so
        // one word holds a texel and the one right of it, wrapping round.
        const __m256i rowA = _mm256_add_epi32(base, _mm256_add_epi32(_mm256_sllv_epi32(ya, ws), ya));
        const __m256i rowB = _mm256_add_epi32(base, _mm256_add_epi32(_mm256_sllv_epi32(yb, ws), yb));
        alignas(32) int32_t at[16];
        alignas(32) uint32_t pairs[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(rowA, xa));
        _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8), _mm256_add_epi32(rowB, xa));
        for (int i = 0; i < 16; i++) {
            std::memcpy(&pairs[i], texels + at[i], sizeof(uint32_t));
        }
        const __m256i upper = _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs));
        const __m256i lower = _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + 8));
        const __m256i across = _mm256_or_si256(_mm256_sub_epi32(weightOne, wx), _mm256_slli_epi32(wx, 16));
        const __m256i down = _mm256_or_si256(_mm256_sub_epi32(weightOne, wy), _mm256_slli_epi32(wy, 16));
        const Corners corners{upper, lower, across, down};
        const __m256i red = filterChannel(corners, 11, 5);
        const __m256i green = filterChannel(corners, 5, 6);
        const __m256i blue = filterChannel(corners, 0, 5);
        __m256i colour =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(red, 16), _mm256_slli_epi32(green, 8)), blue);
        if (t.fog.on) {
            // The colour's share by the eye's depth, the rest the fog's,
            // mixed as the renderer mixes them: in floating point, rounded.
            const __m256 depth = _mm256_mul_ps(_mm256_fmadd_ps(dx, fx, d0), inverse);
            __m256 share = _mm256_mul_ps(_mm256_sub_ps(fogEnd, depth), fogScale);
            if (range == 0.0f) {
                share = _mm256_and_ps(_mm256_cmp_ps(depth, fogEnd, _CMP_LT_OQ), _mm256_set1_ps(1.0f));
            }
            share = _mm256_min_ps(_mm256_max_ps(share, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
            auto mix = [&](__m256i c, int at) __attribute__((target("avx2,fma"))) {
                const __m256 value = _mm256_cvtepi32_ps(c);
                const __m256 fog = _mm256_set1_ps(static_cast<float>((t.fog.colour >> at) & 255u));
                return _mm256_cvtps_epi32(_mm256_fmadd_ps(_mm256_sub_ps(value, fog), share, fog));
            };
            colour = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi32(mix(red, 16), 16), _mm256_slli_epi32(mix(green, 8), 8)), mix(blue, 0));
        }
        colour = _mm256_or_si256(colour, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
        if (x >= left && x + 8 <= right) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), colour);
        } else {
            // The span's first or last pixels: only those inside it.
            const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(x), laneAt);
            const __m256i inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(left), at),
                                                       _mm256_cmpgt_epi32(_mm256_set1_epi32(right), at));
            _mm256_maskstore_epi32(reinterpret_cast<int*>(out + x), inside, colour);
        }
    }
}
#else
void ProcessorLayer::span(const Triangle&, int, int, int, uint32_t*) const {}
#endif
