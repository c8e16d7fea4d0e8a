// Pixels, JPEG output and FreeType text for the generated pictures and textures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include "assetgen.h"

// A state of zero would stay zero for good, so the seed must not be zero. The results depend on
// the order of the calls: an added draw shifts every later one from the same generator.
uint32_t Rng::next() {
    // xorshift32: small, fast and the same on every compiler.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Dropping the low 8 bits leaves 24, divided by 2^24, so the result is at least 0 and always below
// 1.
double Rng::uniform() { return (next() >> 8) / 16777216.0; }

double Rng::symmetric() { return uniform() * 2.0 - 1.0; }

Image::Image(int w, int h, Rgb fill) : width(w), height(h), pixels(size_t(w) * h * 3) {
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = fill.r;
        pixels[i + 1] = fill.g;
        pixels[i + 2] = fill.b;
    }
}

// Coordinates outside the image read the nearest edge pixel, so the image needs at least one
// pixel.
Rgb Image::get(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    const float* p = &pixels[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

// Pixels outside the image are ignored, so callers may draw across the border. The colour is
// stored unclamped; values outside 0 to 1 are cut only in writeJpeg.
void Image::set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    float* p = &pixels[(size_t(y) * width + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// Moves the pixel towards c by alpha: 0.2 blended with 1.0 at alpha 0.25 becomes 0.4. The shapes
// and the text below draw through here and rely on its bounds check.
void Image::blend(int x, int y, Rgb c, float alpha) {
    if (x < 0 || y < 0 || x >= width || y >= height || alpha <= 0) return;
    alpha = std::min(alpha, 1.0f);
    float* p = &pixels[(size_t(y) * width + x) * 3];
    p[0] += (c.r - p[0]) * alpha;
    p[1] += (c.g - p[1]) * alpha;
    p[2] += (c.b - p[2]) * alpha;
}

void Image::fillCircle(double cx, double cy, double radius, Rgb c, float alpha) {
    // The extra pixel on each side makes room for the soft edge, which reaches half a pixel beyond
    // the radius.
    int x0 = int(std::floor(cx - radius - 1)), x1 = int(std::ceil(cx + radius + 1));
    int y0 = int(std::floor(cy - radius - 1)), y1 = int(std::ceil(cy + radius + 1));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            double cover = std::clamp(radius - d + 0.5, 0.0, 1.0);
            blend(x, y, c, float(cover) * alpha);
        }
    }
}

void Image::fillRect(double x0, double y0, double x1, double y1, Rgb c, float alpha) {
    for (int y = int(std::floor(y0)); y < int(std::ceil(y1)); ++y) {
        // The share of this pixel row that the rectangle covers; columns work alike and the
        // product is the covered area. From x0 = 2.25 to x1 = 4.5, columns 2, 3 and 4 get 0.75, 1
        // and 0.5.
        double cy = std::clamp(std::min(y + 1.0, y1) - std::max(double(y), y0), 0.0, 1.0);
        for (int x = int(std::floor(x0)); x < int(std::ceil(x1)); ++x) {
            double cx = std::clamp(std::min(x + 1.0, x1) - std::max(double(x), x0), 0.0, 1.0);
            blend(x, y, c, float(cx * cy) * alpha);
        }
    }
}

// One axis of a separable resampling: for each output pixel the weights of the
// source pixels it covers (a box for shrinking, a tent for enlarging).
static std::vector<std::vector<std::pair<int, double>>> resampleWeights(int from, int to) {
    std::vector<std::vector<std::pair<int, double>>> weights(to);
    double scale = double(from) / to;
    // The tent reaches this far to each side of the centre, in source pixels. It widens when
    // shrinking so that no source pixel is skipped, and stays at 1 when enlarging, which gives
    // linear interpolation.
    double support = std::max(scale, 1.0);
    for (int i = 0; i < to; ++i) {
        double centre = (i + 0.5) * scale;
        int lo = int(std::floor(centre - support)), hi = int(std::ceil(centre + support));
        double sum = 0;
        for (int s = lo; s <= hi; ++s) {
            double w = 1.0 - std::fabs(s + 0.5 - centre) / support;
            if (w <= 0) continue;
            // Positions past the border count for the edge pixel, so an index may occur twice.
            // Going from 4 pixels to 2, output 0 has its centre at 1 and takes pixels 0, 0, 1, 2
            // with weights 0.25, 0.75, 0.75, 0.25.
            weights[i].push_back({std::clamp(s, 0, from - 1), w});
            sum += w;
        }
        // Weights that add up to 1 keep a flat colour unchanged, at the borders too.
        for (auto& entry : weights[i]) entry.second /= sum;
    }
    return weights;
}

// Resamples the rows first, into an image of the new width and old height, then the columns of
// that. The weights depend on one axis only, so each list is computed once and shared by all rows
// or columns.
Image Image::resized(int w, int h) const {
    auto wx = resampleWeights(width, w);
    auto wy = resampleWeights(height, h);
    Image across(w, height, {0, 0, 0});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < w; ++x) {
            double r = 0, g = 0, b = 0;
            for (auto [s, weight] : wx[x]) {
                Rgb c = get(s, y);
                r += c.r * weight;
                g += c.g * weight;
                b += c.b * weight;
            }
            across.set(x, y, {float(r), float(g), float(b)});
        }
    }
    Image out(w, h, {0, 0, 0});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double r = 0, g = 0, b = 0;
            for (auto [s, weight] : wy[y]) {
                Rgb c = across.get(x, s);
                r += c.r * weight;
                g += c.g * weight;
                b += c.b * weight;
            }
            out.set(x, y, {float(r), float(g), float(b)});
        }
    }
    return out;
}

void writeJpeg(const std::string& path, const Image& image, int quality) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler must be in place before the compressor is created, since creation can
    // already report errors. With libjpeg's standard handler a fatal error prints a message and
    // exits the program instead of throwing.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space set above, and they overwrite the quality and
    // sampling settings, so those have to follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = JDCT_ISLOW; // the exact integer transform, same on every host
    for (int c = 0; c < 3; ++c) {
        // Factors of 1 for every component store colour at full resolution; the defaults would
        // halve it both ways and smear thin coloured edges.
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(size_t(image.width) * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (info.next_scanline < info.image_height) {
        const float* p = &image.pixels[size_t(info.next_scanline) * image.width * 3];
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = (unsigned char)std::lround(std::clamp(p[i], 0.0f, 1.0f) * 255.0f);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

TextPainter::TextPainter() {
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) throw std::runtime_error("FreeType does not start");
    library = lib;
    FT_Face f;
    if (FT_New_Face(lib, KALVORO_FONT, 0, &f)) {
        throw std::runtime_error(std::string("cannot open the font ") + KALVORO_FONT);
    }
    face = f;
}

TextPainter::~TextPainter() {
    // The face goes before its library, because closing the library also frees the faces still
    // open in it.
    FT_Done_Face(FT_Face(face));
    FT_Done_FreeType(FT_Library(library));
}

// Adds up advances and kerning exactly as draw does, without rendering; the two must stay in step
// or centred text drifts off its centre. FreeType gives both in 64ths of a pixel.
double TextPainter::measure(const std::string& text, int px) {
    FT_Face f = FT_Face(face);
    FT_Set_Pixel_Sizes(f, 0, px);
    double width = 0;
    FT_UInt previous = 0;
    // Each byte is taken as one character code, so a multi-byte UTF-8 character would come out as
    // several glyphs. Unsigned keeps bytes above 127 from turning negative.
    for (unsigned char ch : text) {
        FT_UInt glyph = FT_Get_Char_Index(f, ch);
        if (previous && glyph && FT_HAS_KERNING(f)) {
            FT_Vector kern;
            FT_Get_Kerning(f, previous, glyph, FT_KERNING_DEFAULT, &kern);
            width += kern.x / 64.0;
        }
        if (FT_Load_Glyph(f, glyph, FT_LOAD_DEFAULT)) continue;
        width += f->glyph->advance.x / 64.0;
        previous = glyph;
    }
    return width;
}

// Here y is the baseline, not the top of the text, and x is where the pen starts.
void TextPainter::draw(Image& image, const std::string& text, int px, double x, double y, Rgb c) {
    FT_Face f = FT_Face(face);
    FT_Set_Pixel_Sizes(f, 0, px);
    double pen = x;
    FT_UInt previous = 0;
    for (unsigned char ch : text) {
        FT_UInt glyph = FT_Get_Char_Index(f, ch);
        if (previous && glyph && FT_HAS_KERNING(f)) {
            FT_Vector kern;
            FT_Get_Kerning(f, previous, glyph, FT_KERNING_DEFAULT, &kern);
            pen += kern.x / 64.0;
        }
        if (FT_Load_Glyph(f, glyph, FT_LOAD_RENDER)) continue;
        FT_GlyphSlot slot = f->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        // Only the placement is rounded; the pen keeps its fraction, so rounding errors do not add
        // up along the text.
        int left = int(std::lround(pen)) + slot->bitmap_left;
        // bitmap_top counts upwards from the baseline while rows count downwards: with y = 100 and
        // bitmap_top = 30 the glyph starts at row 70.
        int top = int(std::lround(y)) - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            for (unsigned col = 0; col < bitmap.width; ++col) {
                // Rows lie pitch bytes apart, which can be more than the bitmap's width. The slot
                // is reused by the next FT_Load_Glyph, so bitmap and advance must be used before
                // then.
                float alpha = bitmap.buffer[row * bitmap.pitch + col] / 255.0f;
                image.blend(left + int(col), top + int(row), c, alpha);
            }
        }
        pen += slot->advance.x / 64.0;
        previous = glyph;
    }
}

void TextPainter::drawCentred(Image& image, const std::string& text, int px, double cx, double y,
                              Rgb c) {
    draw(image, text, px, cx - measure(text, px) / 2, y, c);
}
