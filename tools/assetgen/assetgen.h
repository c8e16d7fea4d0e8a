#pragma once
// The asset generator: writes every model, texture, picture and sound the
// game ships, deterministically (fixed seeds, no clock), under <outdir>/data.
#include <cstdint>
#include <string>
#include <vector>

// ---- random numbers: a fixed 32-bit generator, same stream on every host ----
struct Rng {
    uint32_t state;
    explicit Rng(uint32_t seed) : state(seed ? seed : 1u) {}
    uint32_t next();
    double uniform();       // [0, 1)
    double symmetric();     // [-1, 1)
};

// ---- images ----
struct Rgb {
    float r, g, b; // 0 .. 1
};

inline Rgb scaled(Rgb c, double s) { return {float(c.r * s), float(c.g * s), float(c.b * s)}; }
inline Rgb mix(Rgb a, Rgb b, double t) {
    return {float(a.r + (b.r - a.r) * t), float(a.g + (b.g - a.g) * t), float(a.b + (b.b - a.b) * t)};
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> pixels; // r, g, b per pixel, row by row from the top

    Image(int w, int h, Rgb fill);
    Rgb get(int x, int y) const;
    void set(int x, int y, Rgb c);
    // Mixes c over the pixel with coverage alpha (0 .. 1).
    void blend(int x, int y, Rgb c, float alpha);
    // Filled disc / rectangle with soft (one pixel) edges.
    void fillCircle(double cx, double cy, double radius, Rgb c, float alpha = 1.0f);
    void fillRect(double x0, double y0, double x1, double y1, Rgb c, float alpha = 1.0f);
    // Image scaled to w x h by area averaging (down) or bilinear (up).
    Image resized(int w, int h) const;
};

// Writes a baseline JPEG (quality 90, 4:4:4 sampling so coloured text stays sharp).
void writeJpeg(const std::string& path, const Image& image, int quality = 90);

// FreeType text in the bold DejaVu face.
class TextPainter {
public:
    TextPainter();
    ~TextPainter();
    TextPainter(const TextPainter&) = delete;
    TextPainter& operator=(const TextPainter&) = delete;
    // Width in pixels of text at pixel size px.
    double measure(const std::string& text, int px);
    // Draws text with its baseline at y, starting at x.
    void draw(Image& image, const std::string& text, int px, double x, double y, Rgb c);
    void drawCentred(Image& image, const std::string& text, int px, double cx, double y, Rgb c);

private:
    void* library = nullptr;
    void* face = nullptr;
};

void writePictures(const std::string& textureDir);
// The captions' font picture, font.pgm.
void writeFont(const std::string& textureDir);

// ---- sounds ----
// Writes 16-bit PCM mono 44100 Hz; samples in -1 .. 1 are first freed of DC,
// faded at both ends (in over 2 ms, out over fadeOut seconds) and scaled to a
// peak of -1 dBFS.
void writeWav(const std::string& path, std::vector<double> samples, double fadeOut = 0.03);
void writeSounds(const std::string& soundDir);

// ---- models, each with its textures ----
// The court's wood where shadows fall, so that a shadow's edge fades into the floor.
Rgb shadowFloorColour();
void writeHall(const std::string& meshDir, const std::string& textureDir);
void writeBallAndShadows(const std::string& meshDir, const std::string& textureDir);
void writeFigure(const std::string& meshDir, const std::string& textureDir);
void writeDigits(const std::string& meshDir, const std::string& textureDir);
