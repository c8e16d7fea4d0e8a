/*
 * Scales pictures in two passes driven by tables. preparePictureScaler works out, for each output
 * column and row, which source pixels it blends and with what weights, and must run before the
 * other calls. scalePictureRows then scales the needed source rows across into two kept buffers
 * and blends those downwards into the target. The SSE2 loops and the plain loops do the same
 * integer arithmetic, so a pixel comes out the same whichever handles it. A scaler's buffers
 * change while it works, so one scaler cannot serve two calls at once.
 */
#include "graphics/picture_scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Source index and weight of the next one for each output position, as GL's
// linear filter with clamp-to-edge finds them.
void axisTable(int sourceSize, int size, std::vector<int32_t>* first, std::vector<uint16_t>* weight)
{
    first->resize(static_cast<size_t>(size));
    weight->resize(static_cast<size_t>(size));
    const double step = static_cast<double>(sourceSize) / size;
    for (int i = 0; i < size; i++) {
        // Pixel centres are matched, not corners. From 2 pixels to 4 the step is 0.5 and s runs
        // -0.25, 0.25, 0.75, 1.25; after the clamps below that gives index 0, 0, 0, 1 with weights
        // 0, 64, 192, 0.
        const double s = (i + 0.5) * step - 0.5;
        double base = std::floor(s);
        int w = static_cast<int>(std::lround((s - base) * 256.0));
        // A fraction just under 1 can round up to 256; it is carried into the index so that
        // weights stay within 0 to 255.
        if (w == 256) {
            base += 1;
            w = 0;
        }
        int index = static_cast<int>(base);
        if (index < 0) {
            index = 0;
            w = 0;
        }
        // The last source pixel has no neighbour after it, so it is taken whole.
        if (index >= sourceSize - 1) {
            index = sourceSize - 1;
            w = 0;
        }
        (*first)[static_cast<size_t>(i)] = index;
        (*weight)[static_cast<size_t>(i)] = static_cast<uint16_t>(w);
    }
}

uint32_t lerpPixel(uint32_t a, uint32_t b, uint32_t w)
{
    // Two channels at a time in 16-bit halves of a 32-bit word.
    const uint32_t inverse = 256 - w;
    // A channel reaches at most 255 * 256 + 128 = 65408, which stays inside its 16 bits and never
    // carries into its neighbour. The added 128 rounds to nearest: 0 and 255 at w = 64 give 16448
    // >> 8 = 64. The shift also drops bits of the upper channel into the gap, which the mask below
    // clears.
    uint32_t rb = ((a & 0x00FF00FFu) * inverse + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8;
    uint32_t ga = (((a >> 8) & 0x00FF00FFu) * inverse + ((b >> 8) & 0x00FF00FFu) * w + 0x00800080u) >> 8;
    return (rb & 0x00FF00FFu) | ((ga & 0x00FF00FFu) << 8);
}

// out = a * (256 - w) + b * w, per byte, for n pixels.
void blendRows(const uint32_t* a, const uint32_t* b, uint32_t w, uint32_t* out, int n)
{
    int i = 0;
    // Here b is not read at all; the caller passes a twice in this case.
    if (w == 0) {
        std::copy(a, a + n, out);
        return;
    }
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i half = _mm_set1_epi16(128);
    for (; i + 4 <= n; i += 4) {
        __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb));
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb));
        // The sums may pass 32767, so the shift has to be the logical one; an arithmetic shift
        // would treat them as negative. The results are at most 255, so the packing below doesn't
        // clip them.
        lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; i++) {
        out[i] = lerpPixel(a[i], b[i], w);
    }
}

// One source row scaled across into out (the output's width).
void scaleAcross(const PictureScaler& s, const uint32_t* in, uint32_t* out)
{
    const int32_t* column = s.column.data();
    // With a single source pixel there is no pair to load, and reading in[1] would run past the
    // row.
    if (s.sourceWidth == 1) {
        std::fill(out, out + s.width, in[0]);
        return;
    }
    int x = 0;
#if defined(__SSE2__)
    const uint16_t* firstWeights = s.firstWeights.data();
    const uint16_t* secondWeights = s.secondWeights.data();
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    // Each 8-byte load takes the pixel at column[x] and the one after it, which relies on column
    // never naming the last source pixel.
    for (; x + 2 <= s.width; x += 2) {
        // Each output pixel's two source pixels, as 16-bit channels.
        __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + column[x])), zero);
        __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + column[x + 1])), zero);
        __m128i left = _mm_unpacklo_epi64(p0, p1);
        __m128i right = _mm_unpackhi_epi64(p0, p1);
        // Since each weight is stored four times, one load at 4 * x covers all eight channels of
        // two output pixels.
        __m128i wl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(firstWeights + 4 * x));
        __m128i wr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(secondWeights + 4 * x));
        __m128i sum = _mm_add_epi16(_mm_mullo_epi16(left, wl), _mm_mullo_epi16(right, wr));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(sum, zero));
    }
#endif
    for (; x < s.width; x++) {
        const uint32_t* p = in + column[x];
        // The weight may be 256 here, which leaves p[0] a share of 0 and returns p[1] exactly.
        out[x] = lerpPixel(p[0], p[1], s.secondWeights[4 * static_cast<size_t>(x)]);
    }
}

// Source row r scaled across, from the two kept or made now in place of
// the one not needed by row keep.
const uint32_t* across(PictureScaler* s, const uint32_t* source, int sourceStride, int base, int r,
                       int keep)
{
    for (int k = 0; k < 2; k++) {
        if (s->acrossRow[k] == r) {
            return s->across[k].data();
        }
    }
    // The row named by keep must survive, since the caller may hold a pointer to it or ask for it
    // next. Going from rows 0 and 1 to rows 1 and 2, row 1 stays in slot 1 and row 2 replaces row
    // 0 in slot 0.
    const int slot = s->acrossRow[0] == keep ? 1 : 0;
    // r counts from the top of the whole source picture, while source begins at row base.
    scaleAcross(*s, source + static_cast<std::ptrdiff_t>(r - base) * sourceStride, s->across[slot].data());
    s->acrossRow[slot] = r;
    return s->across[slot].data();
}

} // namespace

void preparePictureScaler(PictureScaler* scaler, int sourceWidth, int sourceHeight, int width,
                          int height)
{
    // The tables depend on these four sizes alone. A new scaler holds zeros, so its first call
    // with real sizes builds them.
    if (scaler->sourceWidth == sourceWidth && scaler->sourceHeight == sourceHeight &&
        scaler->width == width && scaler->height == height) {
        return;
    }
    scaler->sourceWidth = sourceWidth;
    scaler->sourceHeight = sourceHeight;
    scaler->width = width;
    scaler->height = height;
    std::vector<uint16_t> weight;
    axisTable(sourceWidth, width, &scaler->column, &weight);
    scaler->firstWeights.assign(4 * static_cast<size_t>(width), 0);
    scaler->secondWeights.assign(4 * static_cast<size_t>(width), 0);
    for (int x = 0; x < width; x++) {
        int w = weight[static_cast<size_t>(x)];
        int32_t& first = scaler->column[static_cast<size_t>(x)];
        // Moves the pair back by one so both pixels lie in the row. From 2 pixels to 4, the last
        // column changes from index 1, weight 0 to index 0, weight 256: the same pixel, reached as
        // the second of its pair. A source one pixel wide is left alone, as scaleAcross fills from
        // it directly.
        if (sourceWidth > 1 && first == sourceWidth - 1) {
            first = sourceWidth - 2; // the last pixel, as all of the pair's second
            w = 256;
        }
        for (int c = 0; c < 4; c++) {
            scaler->firstWeights[4 * static_cast<size_t>(x) + c] = static_cast<uint16_t>(256 - w);
            scaler->secondWeights[4 * static_cast<size_t>(x) + c] = static_cast<uint16_t>(w);
        }
    }
    // Rows keep their plain index and weight, since a row of weight 0 is copied without its
    // neighbour being read.
    axisTable(sourceHeight, height, &scaler->row, &scaler->rowWeight);
    for (std::vector<uint32_t>& r : scaler->across) {
        r.assign(static_cast<size_t>(width), 0);
    }
}

void pictureScalerSourceRows(const PictureScaler& scaler, int first, int count, int* sourceFirst,
                             int* sourceCount)
{
    // Row indices never decrease down the picture, so the first and last output rows bound all
    // those between. count must be at least 1. The row after the last index is included even if
    // its weight turns out to be 0.
    const int top = scaler.row[static_cast<size_t>(first)];
    const int last = std::min(scaler.row[static_cast<size_t>(first + count - 1)] + 1, scaler.sourceHeight - 1);
    *sourceFirst = top;
    *sourceCount = last - top + 1;
}

void scalePictureRows(PictureScaler* scaler, const uint32_t* source, int sourceStride, int first,
                      int count, uint32_t* target, int targetStride)
{
    // Across first, then down: each source row is scaled across once for
    // the (one or two) output rows it is part of.
    const int sh = scaler->sourceHeight;
    const int base = scaler->row[static_cast<size_t>(first)];
    // The kept rows are known only by number, and source may hold other pixels than in the last
    // call, so nothing is carried over.
    scaler->acrossRow[0] = -1;
    scaler->acrossRow[1] = -1;
    for (int y = first; y < first + count; y++) {
        const int r = scaler->row[static_cast<size_t>(y)];
        const int w = scaler->rowWeight[static_cast<size_t>(y)];
        const int next = std::min(r + 1, sh - 1);
        // Naming next as the row to keep stops this call from overwriting it if it is already
        // scaled; the second call keeps r in turn, so a stays valid for the blend.
        const uint32_t* a = across(scaler, source, sourceStride, base, r, w == 0 ? r : next);
        const uint32_t* b = w == 0 ? a : across(scaler, source, sourceStride, base, next, r);
        // The signed offset lets a negative targetStride write the rows upwards from target.
        blendRows(a, b, static_cast<uint32_t>(w), target + static_cast<std::ptrdiff_t>(y - first) * targetStride,
                  scaler->width);
    }
}

void scalePicture(PictureScaler* scaler, const uint32_t* source, int sourceStride, uint32_t* target,
                  int targetStride)
{
    scalePictureRows(scaler, source, sourceStride, 0, scaler->height, target, targetStride);
}
