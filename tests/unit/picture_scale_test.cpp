// Scaling the off-screen picture on the processor: it must filter as GL's
// linear filter with clamp-to-edge does, whatever the sizes, and give the
// same picture stripe by stripe as at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "graphics/picture_scale.h"

namespace {

// Each byte of a pixel its own smooth ramp, so a mixed-up channel, a
// shifted sample or a wrong weight all show.
std::vector<uint32_t> ramps(int width, int height)
{
    std::vector<uint32_t> p(size_t(width) * height);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const uint32_t b = uint32_t(x * 255 / std::max(1, width - 1));
            const uint32_t g = uint32_t(y * 255 / std::max(1, height - 1));
            const uint32_t r = uint32_t((x + y) * 255 / std::max(1, width + height - 2));
            const uint32_t a = 255 - b;
            p[size_t(y) * width + x] = b | g << 8 | r << 16 | a << 24;
        }
    }
    return p;
}

int channel(uint32_t pixel, int c) { return int((pixel >> (8 * c)) & 0xFF); }

// GL's linear filter at the centre of output pixel (x, y), in floating point.
double glLinear(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh, int x, int y, int c)
{
    auto clampIndex = [](int i, int n) { return std::min(std::max(i, 0), n - 1); };
    const double s = (x + 0.5) * sw / dw - 0.5;
    const double t = (y + 0.5) * sh / dh - 0.5;
    const int x0 = int(std::floor(s));
    const int y0 = int(std::floor(t));
    const double fx = s - x0;
    const double fy = t - y0;
    auto at = [&](int xx, int yy) {
        return double(channel(src[size_t(clampIndex(yy, sh)) * sw + clampIndex(xx, sw)], c));
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

} // namespace

TEST(PictureScale, FiltersAsGlsLinearFilterAtEverySize)
{
    struct Case {
        int sw, sh, dw, dh;
    };
    const Case cases[] = {
        {800, 600, 1024, 768}, // the common screen
        {800, 600, 933, 701},  // odd sizes: the two-pixel loop's tail
        {800, 600, 640, 480},  // smaller than the picture
        {800, 600, 1600, 1200}, // exactly twice
        {5, 3, 17, 11},        // a tiny picture stretched far
        {1, 1, 4, 3},          // one pixel: every output is it
        {800, 600, 800, 600},  // its own size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        const std::vector<uint32_t> src = ramps(c.sw, c.sh);
        std::vector<uint32_t> out(size_t(c.dw) * c.dh, 0xDEADBEEF);
        PictureScaler scaler;
        preparePictureScaler(&scaler, c.sw, c.sh, c.dw, c.dh);
        scalePicture(&scaler, src.data(), c.sw, out.data(), c.dw);
        int worst = 0;
        for (int y = 0; y < c.dh; y++) {
            for (int x = 0; x < c.dw; x++) {
                for (int ch = 0; ch < 4; ch++) {
                    const double want = glLinear(src, c.sw, c.sh, c.dw, c.dh, x, y, ch);
                    const int got = channel(out[size_t(y) * c.dw + x], ch);
                    worst = std::max(worst, int(std::ceil(std::abs(got - want) - 1e-9)));
                }
            }
        }
        // 8-bit weights, as the renderer's own filter has them.
        EXPECT_LE(worst, 2);
        if (c.sw == c.dw && c.sh == c.dh) {
            EXPECT_EQ(src, out) << "at its own size the picture is copied unchanged";
        }
    }
}

TEST(PictureScale, StripesMakeThePictureScaledAtOnce)
{
    const int sw = 800, sh = 600, dw = 1023, dh = 767;
    const std::vector<uint32_t> src = ramps(sw, sh);
    PictureScaler scaler;
    preparePictureScaler(&scaler, sw, sh, dw, dh);
    std::vector<uint32_t> whole(size_t(dw) * dh);
    scalePicture(&scaler, src.data(), sw, whole.data(), dw);

    // Stripes of 32 rows (the last one short), each read from only the
    // source rows it names, written last row first as the window wants them.
    std::vector<uint32_t> striped(size_t(dw) * dh, 0);
    for (int first = 0; first < dh; first += 32) {
        const int count = std::min(32, dh - first);
        int sourceFirst = -1;
        int sourceCount = 0;
        pictureScalerSourceRows(scaler, first, count, &sourceFirst, &sourceCount);
        ASSERT_GE(sourceFirst, 0);
        ASSERT_LE(sourceFirst + sourceCount, sh);
        std::vector<uint32_t> rows(src.begin() + std::ptrdiff_t(sourceFirst) * sw,
                                   src.begin() + std::ptrdiff_t(sourceFirst + sourceCount) * sw);
        std::vector<uint32_t> stripe(size_t(dw) * count);
        scalePictureRows(&scaler, rows.data(), sw, first, count, stripe.data() + size_t(count - 1) * dw, -dw);
        for (int k = 0; k < count; k++) {
            std::copy(stripe.begin() + std::ptrdiff_t(count - 1 - k) * dw,
                      stripe.begin() + std::ptrdiff_t(count - k) * dw,
                      striped.begin() + std::ptrdiff_t(first + k) * dw);
        }
    }
    EXPECT_EQ(whole, striped);
}
